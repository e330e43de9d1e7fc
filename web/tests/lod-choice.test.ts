import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { chooseLevel, coveredFraction } from "../src/scene/lod-choice";
import { SceneRuntime } from "../src/scene/runtime";
import { projectAssetAddress } from "../src/scene/asset-address";

test("the level shown is the one whose threshold the covered fraction fell below last", () => {
  const cases: Array<[number[], number, number]> = [
    // Middle below 0.25, far below 0.05.
    [[0.25, 0.05], 0.9, 0],
    [[0.25, 0.05], 0.2501, 0],
    // Exactly at a threshold has not fallen below it.
    [[0.25, 0.05], 0.25, 0],
    [[0.25, 0.05], 0.2499, 1],
    [[0.25, 0.05], 0.11, 1],
    [[0.25, 0.05], 0.05, 1],
    [[0.25, 0.05], 0.0499, 2],
    [[0.25, 0.05], 0, 2],
    // One level; a threshold of 1 takes over as soon as the model is
    // smaller than the whole view.
    [[0.3], 0.31, 0],
    [[0.3], 0.29, 1],
    [[1], 0.999, 1],
    [[1], 1, 0],
    // Levels in another order: the threshold closest above the fraction wins.
    [[0.05, 0.25], 0.11, 2],
    [[0.05, 0.25], 0.01, 1],
    // No levels, a camera inside the model, a fraction that is no number.
    [[], 0.01, 0],
    [[0.25, 0.05], Infinity, 0],
    [[0.25, 0.05], NaN, 0],
  ];
  for (const [thresholds, covered, level] of cases) {
    assert.equal(chooseLevel(thresholds, covered), level, `${JSON.stringify(thresholds)} at ${covered}`);
  }
});

const unitBox = { min: [-0.5, -0.5, -0.5], max: [0.5, 0.5, 0.5] } as { min: [number, number, number]; max: [number, number, number] };

function toClip(camera: THREE.Camera, world = new THREE.Matrix4()): number[] {
  camera.updateMatrixWorld();
  return new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse).multiply(world).elements;
}

test("the covered fraction is the box's projected height over the view's", () => {
  // A 90° view at distance d from a unit cube's near face: the face spans
  // 1 / (2·d·tan 45°) of the height, the far face less.
  const perspective = new THREE.PerspectiveCamera(90, 1.5, 0.1, 1000);
  for (const distance of [2, 10, 40]) {
    perspective.position.set(0, 0, distance + 0.5);
    perspective.lookAt(0, 0, 0);
    assert.ok(Math.abs(coveredFraction(unitBox, toClip(perspective)) - 1 / (2 * distance)) < 1e-9, `at ${distance}`);
  }
  // The box's world matrix counts: a cube scaled twice as tall covers twice as much.
  perspective.position.set(0, 0, 20.5);
  perspective.lookAt(0, 0, 0);
  const tall = new THREE.Matrix4().makeScale(1, 2, 1);
  assert.ok(Math.abs(coveredFraction(unitBox, toClip(perspective, tall)) - 2 / (2 * 20)) < 1e-9);
  // Orthographic: the box's height over the frustum's, whatever the distance.
  const orthographic = new THREE.OrthographicCamera(-4, 4, 2, -2, 0.1, 1000);
  for (const distance of [3, 300]) {
    orthographic.position.set(0, 0, distance);
    orthographic.lookAt(0, 0, 0);
    assert.ok(Math.abs(coveredFraction(unitBox, toClip(orthographic)) - 0.25) < 1e-9, `orthographic at ${distance}`);
  }
  // A model reaching out of the view above is not cut at the view's edge.
  perspective.position.set(0, -3, 1.5);
  perspective.lookAt(0, -3, 0);
  const tower = { min: [-0.5, -4, -0.5], max: [0.5, 40, 0.5] } as typeof unitBox;
  assert.ok(coveredFraction(tower, toClip(perspective)) > 1);
  // The camera inside the box, or a corner behind it: the nearest level.
  perspective.position.set(0, 0, 0);
  assert.equal(coveredFraction(unitBox, toClip(perspective)), Infinity);
  assert.equal(coveredFraction({ min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] }, toClip(perspective)), 0);
});

// Models of one box each, the level's own height, so a test sees which
// copy is drawn.
function fakeModels() {
  const asked: string[] = [];
  return {
    asked,
    load: async (address: string) => {
      asked.push(address);
      if (address.includes("broken")) throw new Error("壊れています");
      const height = address.includes("far") ? 8 : address.includes("mid") ? 4 : 2;
      const group = new THREE.Group();
      group.name = address;
      group.add(new THREE.Mesh(new THREE.BoxGeometry(2, height, 2), new THREE.MeshStandardMaterial({ name: address })));
      return group;
    },
  };
}

const identity = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
const towerDocument = (levels: unknown) => ({
  model_lod_sets: { tower: levels },
  objects: {
    a: { kind: "mesh", transform: identity, components: { model: { asset_id: "tower" } } },
    b: { kind: "mesh", transform: { ...identity, position: [10, 0, 0] }, components: { model: { asset_id: "tower" } } },
    plain: { kind: "mesh", transform: identity, components: { model: { asset_id: "rock" } } },
  },
});

function drawn(runtime: SceneRuntime, id: string): string[] {
  const names: string[] = [];
  runtime.nodes.get(id)!.traverseVisible((o) => {
    if ((o as THREE.Mesh).isMesh) names.push(String(((o as THREE.Mesh).material as THREE.Material).name));
  });
  return names;
}

test("a placed model shows the level its covered height asks for, each level loaded once", async () => {
  const models = fakeModels();
  const runtime = new SceneRuntime({ models });
  runtime.load(towerDocument([{ asset_id: "mid", switch_below_screen_height: 0.25 }, { asset_id: "far", switch_below_screen_height: 0.05 }]), null);
  await runtime.whenLoaded();
  assert.ok(runtime.isReady());
  runtime.tick();
  const address = (id: string) => projectAssetAddress(id);
  assert.deepEqual([...new Set(models.asked)].sort(), [address("far"), address("mid"), address("rock"), address("tower")].sort());
  // Before any view chooses: the near model.
  assert.deepEqual(drawn(runtime, "a"), [address("tower")]);
  assert.equal(runtime.shownLevel("plain"), null);

  // The near tower is 2 high; a 90° camera at distance d from its front
  // sees it cover 2 / (2·d) of the height.
  const camera = new THREE.PerspectiveCamera(90, 1, 0.1, 5000);
  const expected: Array<[number, number, string]> = [
    [3, 0, "tower"], // 0.33
    [5, 1, "mid"], // 0.2
    [40, 2, "far"], // 0.025
    [3, 0, "tower"], // and back
  ];
  for (const [distance, level, asset] of expected) {
    camera.position.set(0, 0, distance + 1);
    camera.lookAt(0, 0, 0);
    runtime.chooseLevels(camera);
    assert.equal(runtime.shownLevel("a"), level, `at ${distance}`);
    assert.deepEqual(drawn(runtime, "a"), [address(asset)], `at ${distance}`);
    assert.deepEqual(drawn(runtime, "plain"), [address("rock")]);
  }
  // The far model (8 high) drawn does not change the object's box, nor
  // its materials: both are the near model's.
  camera.position.set(0, 0, 41);
  camera.lookAt(0, 0, 0);
  runtime.chooseLevels(camera);
  assert.deepEqual(drawn(runtime, "a"), [address("far")]);
  assert.deepEqual(runtime.worldBox("a"), { min: [-1, -1, -1], max: [1, 1, 1] });
  assert.deepEqual(runtime.materialChoices("a").map((c) => c.name), [address("tower")]);
  // Each object chooses from its own place: b, 10 to the side, is seen askew.
  assert.equal(runtime.shownLevel("b"), 2);
});

test("a level that fails to load is reported, and the nearer model stays shown", async () => {
  const models = fakeModels();
  const runtime = new SceneRuntime({ models });
  runtime.load(towerDocument([{ asset_id: "mid", switch_below_screen_height: 0.25 }, { asset_id: "broken", switch_below_screen_height: 0.05 }]), null);
  await runtime.whenLoaded();
  assert.deepEqual(runtime.errors, ["物体「a」のモデルを読み込めませんでした: 壊れています", "物体「b」のモデルを読み込めませんでした: 壊れています"]);
  runtime.tick();
  const camera = new THREE.PerspectiveCamera(90, 1, 0.1, 5000);
  camera.position.set(0, 0, 100);
  camera.lookAt(0, 0, 0);
  runtime.chooseLevels(camera);
  assert.equal(runtime.shownLevel("a"), 1);
  assert.deepEqual(drawn(runtime, "a"), [projectAssetAddress("mid")]);
});
