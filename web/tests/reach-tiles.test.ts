import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { MAX_TILES, ReachTiles, TILE_SPAN, tilesAlong } from "../src/scene/reach-tiles";
import type { Volume } from "../src/scene/instance-culling";
import { SceneRuntime } from "../src/scene/runtime";

const lamp = (x: number, z: number, radius: number): Volume => ({ center: [x, 1, z], radius });

// The triangles of the index, each as its sorted corners.
function triangles(index: ArrayLike<number>, from = 0, to = index.length): string[] {
  const out: string[] = [];
  for (let i = from; i < to; i += 3) out.push([index[i], index[i + 1], index[i + 2]].sort((a, b) => a - b).join(","));
  return out;
}

test("a side is built of tiles at most the span wide, and of at most the most tiles", () => {
  const cases: Array<[number, number]> = [
    [1, 1], [TILE_SPAN, 1], [TILE_SPAN + 0.01, 2], [340, 22], [420, 27], [TILE_SPAN * MAX_TILES * 3, MAX_TILES],
  ];
  for (const [length, tiles] of cases) assert.equal(tilesAlong(length), tiles, `${length} m`);
});

test("the triangles a lamp reaches come first in the index, the shape's place and the lamp's moves followed", () => {
  // A floor 64 m square of 4 by 4 tiles, two triangles each.
  const geometry = new THREE.PlaneGeometry(64, 64, 4, 4).rotateX(-Math.PI / 2);
  const all = triangles(geometry.index!.array).sort();
  const tiles = new ReachTiles(geometry);
  assert.equal(tiles.triangles, 32);
  const at = new THREE.Matrix4();
  const cases: Array<{ label: string; reaches: Volume[]; place?: THREE.Matrix4; count: number }> = [
    { label: "a lamp over the middle of one tile", reaches: [lamp(-24, -24, 3)], count: 2 },
    { label: "a lamp where four tiles meet", reaches: [lamp(0, 0, 3)], count: 8 },
    { label: "two lamps", reaches: [lamp(-24, -24, 3), lamp(24, 24, 3)], count: 4 },
    { label: "a lamp off the floor's edge", reaches: [lamp(100, 0, 10)], count: 0 },
    { label: "a lamp without a range", reaches: [{ planes: [] }], count: 32 },
    { label: "the floor moved under the lamp off its edge", reaches: [lamp(108, 8, 3)], place: new THREE.Matrix4().makeTranslation(100, 0, 0), count: 2 },
    { label: "no lamp", reaches: [], count: 0 },
  ];
  for (const c of cases) {
    const count = tiles.split(c.place ?? at, c.reaches);
    assert.equal(count, c.count, c.label);
    const index = geometry.index!.array;
    // Every triangle still there once, the reached ones first.
    assert.deepEqual(triangles(index).sort(), all, c.label);
    const position = geometry.getAttribute("position");
    const world = new THREE.Vector3();
    for (let i = 0; i < count * 3; i++) {
      world.fromBufferAttribute(position, index[i]).applyMatrix4(c.place ?? at);
      // A corner of a reached triangle lies within its tile of the lamp.
      const near = c.reaches.some((v) => !("center" in v) || Math.hypot(world.x - v.center[0], world.z - v.center[2]) <= v.radius + 16 * Math.SQRT2);
      assert.ok(near, `${c.label}: corner ${i}`);
    }
    tiles.group();
    assert.deepEqual(geometry.groups.map((g) => [g.start, g.count, g.materialIndex]), [[0, count * 3, 0], [count * 3, 96 - count * 3, 1]], c.label);
  }
});

test("a large floor is drawn with the lamps where they reach it and without them elsewhere, its own material after the draw", () => {
  const identity = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
  const world = {
    objects: {
      sun: { kind: "light", transform: { ...identity, position: [0, 30, 0] }, components: { light: { type: "directional" } } },
      lamp: { kind: "light", transform: { ...identity, position: [-70, 2, -70] }, components: { light: { type: "point", range: 6 } } },
      floor: { kind: "mesh", transform: { ...identity, position: [0, -0.1, 0] }, components: { geometry: { primitive: "box", size: [160, 0.2, 160] } } },
      crate: { kind: "mesh", transform: identity, components: { geometry: { primitive: "box", size: [1, 1, 1] } } },
    },
  };
  const runtime = new SceneRuntime({ models: { load: async () => new THREE.Group() }, drawTogether: true });
  runtime.load(world, null);
  runtime.root.updateMatrixWorld(true);
  const meshOf = (id: string) => runtime.nodes.get(id)!.children.find((c) => (c as THREE.Mesh).isMesh) as THREE.Mesh;
  const floor = meshOf("floor");
  const own = floor.material as THREE.Material;
  // Ten by ten tiles; a small box is built whole.
  assert.equal(floor.geometry.index!.count, 6 * (10 * 10 * 2 + 10 * 2 * 2));
  assert.equal(meshOf("crate").geometry.index!.count, 36);

  const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 2000);
  camera.position.set(0, 200, 1);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  const seen: { material: THREE.Material | THREE.Material[] } = { material: own };
  let groups: Array<[number, number, number]> = [];
  const renderer = {
    render: () => {
      seen.material = floor.material;
      groups = floor.geometry.groups.map((g) => [g.start, g.count!, g.materialIndex!]);
    },
  } as unknown as THREE.WebGLRenderer;
  const scene = new THREE.Scene().add(runtime.root);
  runtime.beforeFrame(camera);
  runtime.render(renderer, scene, camera);
  assert.ok(Array.isArray(seen.material));
  const [lit, unlit] = seen.material as THREE.Material[];
  assert.equal(lit, own);
  assert.notEqual(unlit, own);
  assert.equal(unlit.customProgramCacheKey(), "without point lights");
  // The lamp in the corner reaches the corner tile's top (and its sides).
  assert.ok(groups[0][1] > 0 && groups[0][1] < 60, `reached ${groups[0][1]}`);
  assert.equal(groups[0][1] + groups[1][1], floor.geometry.index!.count);
  assert.equal(floor.material, own);

  // The lamp taken away: the floor is drawn whole without point lights.
  runtime.nodes.get("lamp")!.visible = false;
  runtime.beforeFrame(camera);
  runtime.render(renderer, scene, camera);
  assert.equal(seen.material, unlit);
  assert.equal(floor.material, own);
  runtime.dispose();
});
