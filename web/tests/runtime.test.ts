import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { SceneRuntime } from "../src/scene/runtime";
import { projectAssetAddress } from "../src/scene/asset-address";
import { TextureCache } from "../src/scene/texture-loader";

const identity = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
const at = (x: number, y: number, z: number) => ({ ...identity, position: [x, y, z] });
const box = (size = [1, 1, 1]) => ({ geometry: { primitive: "box", size } });

function fakeModels() {
  const asked: string[] = [];
  return {
    asked,
    load: async (address: string) => {
      asked.push(address);
      if (address.includes("broken")) throw new Error("壊れています");
      const g = new THREE.Group();
      g.add(new THREE.Mesh(new THREE.BoxGeometry(2, 2, 2), new THREE.MeshStandardMaterial({ name: "木" })));
      return g;
    },
  };
}

const document = {
  scene_presets: { s: {} },
  objects: {
    root: { kind: "group", transform: identity },
    parent: { kind: "group", parent_id: "root", transform: at(10, 0, 0) },
    child: { kind: "mesh", parent_id: "parent", transform: at(1, 0, 0), components: box([2, 2, 2]) },
    hidden: { kind: "mesh", parent_id: "root", visible: false, transform: identity, components: box() },
    model: { kind: "mesh", parent_id: "root", transform: at(0, 5, 0), components: { model: { asset_id: "tree" } } },
    light: { kind: "light", parent_id: "root", transform: at(0, 3, 0), components: { light: { type: "point" } } },
    elsewhere: { kind: "mesh", parent_id: "root", scene_id: "other", transform: identity, components: box() },
  },
};

test("nodes follow the document: hierarchy, transforms, membership", async () => {
  const models = fakeModels();
  const runtime = new SceneRuntime({ models, now: () => 1000 });
  runtime.load(document, "s");
  assert.deepEqual([...runtime.nodes.keys()], ["root", "light", "model", "parent", "child"]);
  await runtime.whenLoaded();
  assert.ok(runtime.isReady());
  runtime.tick();
  assert.deepEqual(runtime.worldBox("child"), { min: [10, -1, -1], max: [12, 1, 1] });
  assert.deepEqual(runtime.worldBox("model"), { min: [-1, 4, -1], max: [1, 6, 1] });
  assert.deepEqual(models.asked, [projectAssetAddress("tree")]);
  assert.deepEqual(runtime.materialChoices("model"), [{ index: 0, name: "木", supported: true }]);
  // The light's marker is editor-only: not part of the boxes.
  assert.deepEqual(runtime.worldBox("light").min, [Infinity, Infinity, Infinity]);
  const hit = new THREE.Raycaster(new THREE.Vector3(11, 0, 10), new THREE.Vector3(0, 0, -1)).intersectObject(runtime.root, true);
  assert.equal(runtime.objectIdOf(hit[0].object), "child");
});

test("model failures and bad asset ids are reported, not thrown", async () => {
  const models = fakeModels();
  const runtime = new SceneRuntime({ models });
  runtime.load(
    {
      objects: {
        a: { components: { model: { asset_id: "broken" } } },
        b: { components: { model: { asset_id: "" } } },
      },
    },
    null,
  );
  await runtime.whenLoaded();
  assert.ok(!runtime.isReady());
  assert.deepEqual(runtime.errors.sort(), ["物体「a」のモデルを読み込めませんでした: 壊れています", "素材のIDを確認してください。"].sort());
});

test("with a catalogue, an asset outside it is refused before loading", async () => {
  const models = fakeModels();
  const runtime = new SceneRuntime({ models, assets: { tree: {} }, missingAssetMessage: "撮影データに素材がありません。" });
  runtime.load({ objects: { a: { components: { model: { asset_id: "rock" } } } } }, null);
  await runtime.whenLoaded();
  assert.deepEqual(runtime.errors, ["撮影データに素材がありません。"]);
  assert.deepEqual(models.asked, []);
});

test("material choices tell which materials take the PBR settings", async () => {
  const materials = [
    new THREE.MeshStandardMaterial({ name: "木" }),
    new THREE.MeshPhysicalMaterial({ name: "硝子" }),
    new THREE.ShaderMaterial({ name: "肌" }),
    new THREE.MeshBasicMaterial({ name: "影" }),
  ];
  const models = {
    load: async () => {
      const g = new THREE.Group();
      g.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), materials.slice(0, 2)));
      g.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), materials[2]));
      g.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), materials[3]));
      return g;
    },
  };
  const runtime = new SceneRuntime({ models });
  runtime.load({ objects: { avatar: { components: { model: { asset_id: "avatar" } } } } }, null);
  await runtime.whenLoaded();
  assert.deepEqual(runtime.materialChoices("avatar"), [
    { index: 0, name: "木", supported: true },
    { index: 1, name: "硝子", supported: true },
    { index: 2, name: "肌", supported: false },
    { index: 3, name: "影", supported: false },
  ]);
});

test("boxes of one shape and material share their geometry and material", () => {
  const objects: Record<string, unknown> = {};
  for (let i = 0; i < 50; i++) objects["b" + i] = { transform: at(i, 0, 0), components: { ...box(), material: { parameters: { base_color: "#ff0000" } } } };
  const runtime = new SceneRuntime({ models: fakeModels() });
  runtime.load({ objects }, null);
  const meshes: THREE.Mesh[] = [];
  runtime.root.traverse((o) => (o as THREE.Mesh).isMesh && meshes.push(o as THREE.Mesh));
  assert.equal(meshes.length, 50);
  assert.equal(new Set(meshes.map((m) => m.geometry)).size, 1);
  assert.equal(new Set(meshes.map((m) => m.material)).size, 1);
});

test("image maps load once per address and colour space, placed by the UV transform", async () => {
  const asked: string[] = [];
  const textures = new TextureCache(async (address) => {
    asked.push(address);
    if (address.includes("missing")) throw new Error("404");
    return new THREE.Texture();
  });
  const pbr = (parameters: Record<string, unknown>) => ({ geometry: { primitive: "box" }, material: { preset: "pbr", parameters } });
  const runtime = new SceneRuntime({ models: fakeModels(), textures });
  runtime.load(
    {
      objects: {
        a: { components: pbr({ base_color_asset_id: "stone", uv_transform: { repeat: [2, 3] } }) },
        b: { components: pbr({ base_color_asset_id: "stone", roughness_asset_id: "stone", alpha_mode: "mask" }) },
        c: { components: pbr({ normal_asset_id: "missing" }) },
        d: { components: pbr({ emissive_asset_id: "a\u0000b" }) },
      },
    },
    null,
  );
  await runtime.whenLoaded();
  assert.deepEqual(asked.sort(), [projectAssetAddress("missing"), projectAssetAddress("stone"), projectAssetAddress("stone")].sort());
  const material = (id: string) => (runtime.nodes.get(id)!.children[0] as THREE.Mesh).material as THREE.MeshStandardMaterial;
  assert.deepEqual(material("a").map!.repeat.toArray(), [2, 3]);
  assert.equal(material("a").map!.colorSpace, THREE.SRGBColorSpace);
  assert.equal(material("b").roughnessMap!.colorSpace, THREE.NoColorSpace);
  assert.equal(material("b").alphaTest, 0.5);
  assert.deepEqual(runtime.errors.sort(), ["素材のIDを確認してください。", "素材「missing」の画像を読み込めませんでした: 404"].sort());
});

// Six boxes of one material in a row and two more far away, one of another
// colour, and four transparent ones.
function crowd() {
  const objects: Record<string, unknown> = {};
  const grey = { material: { preset: "pbr", parameters: { base_color: "#808080" } } };
  const add = (id: string, x: number, extra: Record<string, unknown> = grey) =>
    (objects[id] = { kind: "mesh", transform: at(x, 0, 0), components: { ...box(), ...extra } });
  for (let i = 0; i < 6; i++) add(`g${i}`, i * 2);
  add("red", 20, { material: { preset: "pbr", parameters: { base_color: "#ff0000" } } });
  for (let i = 0; i < 4; i++) add(`glass${i}`, 1 + i * 2, { material: { preset: "pbr", parameters: { opacity: 0.5 } } });
  add("far0", 100);
  add("far1", 101);
  return { objects };
}

function instanced(runtime: SceneRuntime): THREE.InstancedMesh[] {
  const found: THREE.InstancedMesh[] = [];
  runtime.root.traverse((o) => (o as THREE.InstancedMesh).isInstancedMesh && found.push(o as THREE.InstancedMesh));
  return found;
}

// The world scale along x of each instance.
function instanceScales(mesh: THREE.InstancedMesh): number[] {
  const m = new THREE.Matrix4();
  return Array.from({ length: mesh.count }, (_, i) => {
    mesh.getMatrixAt(i, m);
    return Math.round(new THREE.Vector3().setFromMatrixScale(m).x * 1000) / 1000;
  });
}

// The world x of each instance drawn.
function instanceXs(mesh: THREE.InstancedMesh): number[] {
  const m = new THREE.Matrix4();
  return Array.from({ length: mesh.count }, (_, i) => {
    mesh.getMatrixAt(i, m);
    return new THREE.Vector3().setFromMatrixPosition(m).x;
  });
}

// The height each instance stretches its shape by and where it stands
// along x.
function instanceHeightsAndXs(mesh: THREE.InstancedMesh): Array<[number, number]> {
  const m = new THREE.Matrix4();
  return Array.from({ length: mesh.count }, (_, i) => {
    mesh.getMatrixAt(i, m);
    return [new THREE.Vector3().setFromMatrixColumn(m, 1).length(), new THREE.Vector3().setFromMatrixPosition(m).x];
  });
}

// A camera at `from` looking at `to`, outside any scene: as the renderer
// does, the frame works out its world matrix.
function cameraAt(from: [number, number, number], to: [number, number, number]): THREE.PerspectiveCamera {
  const camera = new THREE.PerspectiveCamera();
  camera.position.set(...from);
  camera.lookAt(...to);
  return camera;
}

test("shapes of one geometry and material are drawn together, each still its own object", () => {
  // Sees the whole crowd.
  const camera = cameraAt([50, 0, 300], [50, 0, 0]);
  const runtime = new SceneRuntime({ models: fakeModels(), drawTogether: true });
  runtime.load(crowd(), null);
  assert.equal(runtime.batchCount, 1);
  const [batch] = instanced(runtime);
  assert.equal(batch.count, 8);
  assert.deepEqual(instanceXs(batch), [100, 101, 0, 2, 4, 6, 8, 10]);
  // The object's own mesh is not drawn by a camera, yet is picked, boxed and
  // listed; it stands where its node does.
  const own = runtime.nodes.get("g1")!.children[0];
  assert.equal(own.matrixWorld, runtime.nodes.get("g1")!.matrixWorld);
  assert.equal(own.layers.test(camera.layers), false);
  assert.equal(runtime.nodes.get("red")!.children[0].layers.test(camera.layers), true);
  assert.equal(runtime.nodes.get("glass0")!.children[0].layers.test(camera.layers), true);
  assert.equal(runtime.nodes.get("far0")!.children[0].layers.test(camera.layers), false);
  const ray = new THREE.Raycaster(new THREE.Vector3(2, 0, 10), new THREE.Vector3(0, 0, -1));
  assert.deepEqual(runtime.intersect(ray).map((h) => runtime.objectIdOf(h.object)), ["g1", "g1"]);
  assert.deepEqual(runtime.ownBox("g1"), { min: [1.5, -0.5, -0.5], max: [2.5, 0.5, 0.5] });
  assert.deepEqual(runtime.sceneBox(), { min: [-0.5, -0.5, -0.5], max: [101.5, 0.5, 0.5] });
  assert.deepEqual(runtime.materialChoices("g1"), [{ index: 0, name: "", supported: true }]);

  // Moved and hidden, then a frame's matrix pass: the instances follow, the
  // hidden one left out.
  runtime.nodes.get("g0")!.position.x = -4;
  runtime.nodes.get("g3")!.visible = false;
  runtime.root.updateMatrixWorld();
  runtime.beforeFrame(camera);
  assert.deepEqual(instanceXs(batch), [100, 101, -4, 2, 4, 8, 10]);
  assert.deepEqual(instanceScales(batch), [1, 1, 1, 1, 1, 1, 1]);
  // Its bounds are made again for the view's culling, the hidden one adding nothing.
  assert.equal(batch.boundingSphere, null);
  batch.computeBoundingSphere();
  assert.ok(Math.abs(batch.boundingSphere!.center.x - 48.5) < 1e-9);
  // Nothing moved: the instances are not sent again.
  const version = batch.instanceMatrix.version;
  runtime.root.updateMatrixWorld();
  runtime.beforeFrame(camera);
  assert.equal(batch.instanceMatrix.version, version);
  assert.notEqual(batch.boundingSphere, null);
  // A hidden parent hides its children's instances too.
  runtime.nodes.get("g3")!.visible = true;
  const parent = new THREE.Group();
  runtime.root.add(parent);
  parent.add(runtime.nodes.get("g5")!);
  parent.visible = false;
  runtime.root.updateMatrixWorld();
  runtime.beforeFrame(camera);
  assert.deepEqual(instanceXs(batch), [100, 101, -4, 2, 4, 6, 8]);
  assert.notEqual(batch.instanceMatrix.version, version);

  // A view draws only the members it sees; one that sees none draws no instance.
  const views: Array<{ label: string; camera: THREE.PerspectiveCamera; xs: number[] }> = [
    { label: "close to the far two", camera: cameraAt([100.5, 0, 5], [100.5, 0, 0]), xs: [100, 101] },
    { label: "close to the first ones", camera: cameraAt([-1, 0, 5], [-1, 0, 0]), xs: [-4, 2] },
    { label: "turned away", camera: cameraAt([50, 0, 300], [50, 0, 600]), xs: [] },
    { label: "all again", camera, xs: [100, 101, -4, 2, 4, 6, 8] },
  ];
  for (const view of views) {
    runtime.beforeFrame(view.camera);
    assert.deepEqual(instanceXs(batch), view.xs, view.label);
    assert.equal(batch.visible, view.xs.length > 0, view.label);
  }
  // From about 300 m, a box of 1 m (its sphere's radius 0.87 m) spans
  // 0.62 % of a view 50° high.
  const specks: Array<{ least: number; xs: number[] }> = [
    { least: 0.01, xs: [] },
    { least: 0.005, xs: [100, 101, -4, 2, 4, 6, 8] },
    { least: 0, xs: [100, 101, -4, 2, 4, 6, 8] },
  ];
  for (const speck of specks) {
    runtime.beforeFrame(camera, speck.least);
    assert.deepEqual(instanceXs(batch), speck.xs, String(speck.least));
  }
  runtime.dispose();
  assert.equal(runtime.batchCount, 0);
});

test("the sun's shadow map follows the view: what casts into it is drawn unseen, what lies beyond it only when seen", () => {
  // The sun shines from the left and down (towards the origin from where
  // it stands); a row of towers left of the boxes at x 100-106 casts onto
  // them.
  const objects: Record<string, unknown> = {
    sun: { kind: "light", transform: at(-10, 10, 0), components: { light: { type: "directional" } } },
  };
  for (const z of [-1.5, -0.5, 0.5, 1.5]) objects[`t${z}`] = { kind: "mesh", transform: at(88, 13, z), components: box([1, 26, 1]) };
  for (const x of [0, 2, 4, 6, 100, 102, 104, 106]) objects[`b${x}`] = { kind: "mesh", transform: at(x, 0, 0), components: box() };
  const runtime = new SceneRuntime({ models: fakeModels(), drawTogether: true });
  runtime.load({ objects }, null);
  // Drawn by one group, the towers and the cubes told apart by the height
  // their instances stretch the unit box to.
  const drawn = (tall: boolean) =>
    instanced(runtime)
      .flatMap(instanceHeightsAndXs)
      .filter(([height]) => height > 20 === tall)
      .map(([, x]) => x)
      .sort((a, b) => a - b);
  const tower = () => ({ count: drawn(true).length });
  const cubes = () => drawn(false);
  const views: Array<{ label: string; camera: THREE.PerspectiveCamera; cubes: number[]; tower: number }> = [
    // The tower is out of view there; its shadow falls into it.
    { label: "the far ones seen", camera: cameraAt([103, 1, 6], [103, 0, 0]), cubes: [100, 102, 104, 106], tower: 4 },
    { label: "the near ones seen", camera: cameraAt([3, 1, 6], [3, 0, 0]), cubes: [0, 2, 4, 6], tower: 0 },
  ];
  for (const view of views) {
    runtime.beforeFrame(view.camera);
    assert.deepEqual(cubes(), view.cubes, view.label);
    assert.equal(tower().count, view.tower, view.label);
  }
  runtime.dispose();
});

test("without drawTogether every shape is drawn on its own", () => {
  const runtime = new SceneRuntime({ models: fakeModels() });
  runtime.load(crowd(), null);
  assert.equal(runtime.batchCount, 0);
  assert.deepEqual(instanced(runtime), []);
  const camera = new THREE.PerspectiveCamera();
  assert.equal(runtime.nodes.get("g1")!.children[0].layers.test(camera.layers), true);
});

// A ship of a hull and six planks drawn together, beside a dock of four
// boxes of the same kind and material, and a lamp.
function harbour() {
  const plank = (id: string, parent: string, x: number) => ({ kind: "mesh", parent_id: parent, transform: at(x, 0, 0), components: box() });
  const objects: Record<string, unknown> = {
    root: { kind: "group", transform: identity },
    ship: { kind: "group", parent_id: "root", transform: at(0, 0, 0) },
    lamp: { kind: "light", parent_id: "root", transform: at(0, 4, 0), components: { light: { type: "point", range: 5 } } },
  };
  for (let i = 0; i < 6; i++) objects[`plank${i}`] = plank(`plank${i}`, "ship", i);
  for (let i = 0; i < 4; i++) objects[`dock${i}`] = plank(`dock${i}`, "root", 20 + i);
  return { objects } as { objects: Record<string, Record<string, unknown>> };
}

// The document with a copy of the ship 10 m along z (ids "copy" and
// "copy_plankN"), as a duplicate leaves it.
function withCopy(document: ReturnType<typeof harbour>) {
  const objects: Record<string, unknown> = { ...document.objects, copy: { ...document.objects.ship, transform: at(0, 0, 10) } };
  for (let i = 0; i < 6; i++) objects[`copy_plank${i}`] = { ...document.objects[`plank${i}`], parent_id: "copy" };
  objects.copy_lamp = { ...document.objects.lamp, parent_id: "copy" };
  return { objects } as { objects: Record<string, Record<string, unknown>> };
}

const copyIds = ["copy", "copy_lamp", ...Array.from({ length: 6 }, (_, i) => `copy_plank${i}`)];

test("a copy and its undo are followed in place: their nodes built and taken away, the rest of the world as it was", () => {
  const camera = cameraAt([10, 20, 60], [10, 0, 5]);
  const runtime = new SceneRuntime({ models: fakeModels(), drawTogether: true });
  const before = harbour();
  runtime.load(before, null);
  runtime.tick();
  runtime.beforeFrame(camera);
  const zs = () => instanced(runtime).flatMap((mesh) => {
    const m = new THREE.Matrix4();
    return Array.from({ length: mesh.count }, (_, i) => (mesh.getMatrixAt(i, m), new THREE.Vector3().setFromMatrixPosition(m).z));
  }).sort((a, b) => a - b);
  assert.deepEqual(zs(), new Array(10).fill(0));
  const dock = runtime.nodes.get("dock0");
  const batches = runtime.batchCount;

  const after = withCopy(before);
  assert.equal(runtime.apply(before, after, copyIds), true);
  runtime.beforeFrame(camera);
  // The copy's planks are drawn where the copy stands; the nodes of the
  // rest are the ones built before.
  assert.deepEqual(zs(), [...new Array(10).fill(0), ...new Array(6).fill(10)]);
  assert.equal(runtime.nodes.get("dock0"), dock);
  assert.equal(runtime.nodes.get("copy_plank3")!.parent, runtime.nodes.get("copy"));
  assert.equal(runtime.nodes.size, 3 + 10 + 8);
  assert.deepEqual(runtime.worldBox("copy"), { min: [-0.5, -0.5, 9.5], max: [5.5, 0.5, 10.5] });
  assert.equal(runtime.litLamps().filter((id) => id !== null).length, 2);
  assert.ok(runtime.batchCount > batches);

  // The undo: the copy's nodes go, their instances with them, and the
  // groups they formed.
  assert.equal(runtime.apply(after, before, copyIds), true);
  runtime.beforeFrame(camera);
  assert.deepEqual(zs(), new Array(10).fill(0));
  assert.equal(runtime.nodes.size, 3 + 10);
  assert.equal(runtime.batchCount, batches);
  assert.deepEqual(runtime.litLamps().filter((id) => id !== null), ["lamp"]);
  assert.deepEqual(runtime.sceneBox(), { min: [-0.5, -0.5, -0.5], max: [23.5, 0.5, 0.5] });
  runtime.dispose();
});

test("a change of what an object draws builds its node's contents again; one that may move objects in or out of the scene is refused", () => {
  const runtime = new SceneRuntime({ models: fakeModels(), drawTogether: true });
  const before = harbour();
  runtime.load(before, null);
  runtime.tick();
  const ship = runtime.nodes.get("ship")!;
  const recoloured = { objects: { ...before.objects, plank2: { ...before.objects.plank2, components: { ...box([2, 2, 2]), material: { preset: "pbr", parameters: { base_color: "#ff0000" } } } } } };
  assert.equal(runtime.apply(before, recoloured, ["plank2"]), true);
  runtime.tick();
  assert.deepEqual(runtime.ownBox("plank2"), { min: [1, -1, -1], max: [3, 1, 1] });
  assert.equal(runtime.nodes.get("ship"), ship);
  // A move and an order among its siblings follow in place.
  const moved = { objects: { ...recoloured.objects, ship: { ...before.objects.ship, order: 3, name: "船", transform: at(0, 1, 0) } } };
  assert.equal(runtime.apply(recoloured, moved, ["ship"]), true);
  runtime.tick();
  assert.equal(runtime.nodes.get("ship")!.name, "船");
  assert.deepEqual(runtime.worldBox("plank0"), { min: [-0.5, 0.5, -0.5], max: [0.5, 1.5, 0.5] });
  const refused: Array<[string, Record<string, unknown>]> = [
    ["another parent", { parent_id: "ship" }],
    ["hidden", { visible: false }],
    ["another scene", { scene_id: "other" }],
    ["not rendered", { components: { ...box(), visibility: { render_enabled: false } } }],
  ];
  for (const [label, change] of refused) {
    const after = { objects: { ...moved.objects, dock1: { ...before.objects.dock1, ...change } } };
    assert.equal(runtime.apply(moved, after, ["dock1"]), false, label);
    assert.ok(runtime.nodes.has("dock1"), label);
  }
  // A new object that the scene does not draw gets no node.
  const unseen = { objects: { ...moved.objects, ghost: { kind: "mesh", parent_id: "root", visible: false, transform: identity, components: box() } } };
  assert.equal(runtime.apply(moved, unseen, ["ghost"]), true);
  assert.equal(runtime.nodes.has("ghost"), false);
  runtime.dispose();
});

test("a model added is placed once it loads, and one whose object went meanwhile is not", async () => {
  const runtime = new SceneRuntime({ models: fakeModels(), drawTogether: true });
  const before = harbour();
  runtime.load(before, null);
  await runtime.whenLoaded();
  const tree = { kind: "mesh", parent_id: "root", transform: at(0, 0, 30), components: { model: { asset_id: "tree" } } };
  const planted = { objects: { ...before.objects, tree, tree2: { ...tree, transform: at(0, 0, 40) } } };
  assert.equal(runtime.apply(before, planted, ["tree", "tree2"]), true);
  const felled = { objects: { ...planted.objects } } as { objects: Record<string, unknown> };
  delete felled.objects.tree2;
  assert.equal(runtime.apply(planted, felled, ["tree2"]), true);
  await runtime.whenLoaded();
  runtime.tick();
  assert.deepEqual(runtime.worldBox("tree"), { min: [-1, -1, 29], max: [1, 1, 31] });
  assert.equal(runtime.nodes.has("tree2"), false);
  assert.deepEqual(runtime.sceneBox().max[2], 31);
  runtime.dispose();
});
