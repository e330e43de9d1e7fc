import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import {
  CELL_COUNT, CLUSTERS, cellOf, type ClusterView, LAMPS_A_CELL, LAMPS_IN_VIEW, LampClusters, sliceOf, tileOf,
} from "../src/scene/lamp-clusters";
import { FLOATS_A_LAMP, type Lamp, NO_CONE, packLamps, SPOT_CONE, viewSpheres } from "../src/scene/lamp-data";
import { chunkWithLamps, fragmentWithLamps, LAMP_UNIFORMS, LampFrame, shadeWithLamps, takesLamps } from "../src/scene/lamp-shading";

// A fixed sequence of numbers in [0, 1).
function numbers(seed: number): () => number {
  let x = seed;
  return () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648);
}

function lampAt(x: number, y: number, z: number, reach: number): Lamp {
  return { position: [x, y, z], color: [1, 1, 1], intensity: 20, distance: reach, reach, cone: null };
}

// The town floor's lamps: 10 × 15, 8 m apart, 2.6 m up, reaching 4 m.
const FLOOR_LAMPS: Lamp[] = [];
for (let r = 0; r < 15; r++) for (let c = 0; c < 10; c++) FLOOR_LAMPS.push(lampAt((c - 4.5) * 8, 2.6, (r - 7) * 8, 4));

function viewOf(camera: THREE.Camera): ClusterView {
  const c = camera as THREE.PerspectiveCamera;
  return { projection: camera.projectionMatrix.elements, orthographic: (camera as THREE.OrthographicCamera).isOrthographicCamera === true, near: c.near, far: c.far };
}

function clustersFor(camera: THREE.Camera, lamps: readonly Lamp[]): LampClusters {
  camera.updateMatrixWorld();
  const spheres = new Float32Array(lamps.length * 4);
  viewSpheres(lamps, camera.matrixWorldInverse.elements, spheres);
  const clusters = new LampClusters();
  clusters.assign(spheres, lamps.length, viewOf(camera));
  return clusters;
}

// The cell a shader finds for the world point (as lamp-shading.ts does),
// or null where it looks for no lamp.
function cellAt(camera: THREE.Camera, clusters: LampClusters, point: THREE.Vector3): number | null {
  const inView = point.clone().applyMatrix4(camera.matrixWorldInverse);
  const ndc = inView.clone().applyMatrix4(camera.projectionMatrix);
  const slice = sliceOf(-inView.z, clusters.slicing);
  if (slice < 0 || slice >= CLUSTERS.deep) return null;
  return cellOf(tileOf(ndc.x, CLUSTERS.across), tileOf(ndc.y, CLUSTERS.up), slice);
}

const cameras: Array<[string, () => THREE.Camera]> = [
  ["from above, perspective", () => {
    const c = new THREE.PerspectiveCamera(50, 16 / 9, 0.1, 2000);
    c.position.set(0, 140, 40);
    c.lookAt(0, 0, 0);
    return c;
  }],
  ["along the floor at eye level", () => {
    const c = new THREE.PerspectiveCamera(70, 16 / 9, 0.05, 500);
    c.position.set(3, 1.7, 70);
    c.lookAt(-10, 1, -60);
    return c;
  }],
  ["from above, orthographic", () => {
    const c = new THREE.OrthographicCamera(-70, 70, 60, -60, 0.1, 400);
    c.position.set(0, 200, 0.01);
    c.lookAt(0, 0, 0);
    return c;
  }],
];

test("every lamp that reaches a point of the view is listed in that point's cell", () => {
  for (const [label, make] of cameras) {
    const camera = make();
    const clusters = clustersFor(camera, FLOOR_LAMPS);
    const next = numbers(7);
    let reached = 0;
    for (let n = 0; n < 4000; n++) {
      // On the floor, or a little above it, where the lamps light.
      const point = new THREE.Vector3((next() - 0.5) * 90, next() * 3, (next() - 0.5) * 130);
      const inView = point.clone().applyMatrix4(camera.matrixWorldInverse).applyMatrix4(camera.projectionMatrix);
      if (Math.abs(inView.x) > 1 || Math.abs(inView.y) > 1 || Math.abs(inView.z) > 1) continue;
      const reaching = FLOOR_LAMPS.flatMap((l, i) => (point.distanceTo(new THREE.Vector3(...l.position)) < l.reach ? [i] : []));
      const cell = cellAt(camera, clusters, point);
      if (reaching.length > 0) reached++;
      if (cell === null) {
        assert.deepEqual(reaching, [], `${label}: a point past every lamp's slice is reached`);
        continue;
      }
      const listed = clusters.lampsOf(cell).map((k) => clusters.kept[k]);
      for (const lamp of reaching) assert.ok(listed.includes(lamp), `${label}: lamp ${lamp} missing at ${point.toArray()}`);
    }
    assert.ok(reached > 100, `${label}: only ${reached} points reached`);
  }
});

test("a cell lists only the lamps near it: a pixel's cost does not grow with the lamps of the world", () => {
  for (const [label, make] of cameras) {
    const clusters = clustersFor(make(), FLOOR_LAMPS);
    let most = 0;
    let filled = 0;
    for (let cell = 0; cell < CELL_COUNT; cell++) {
      const count = clusters.cells[cell * 2 + 1];
      most = Math.max(most, count);
      if (count > 0) filled++;
    }
    assert.ok(filled > 0, label);
    // A tile of the far views spans some 10 m: a few lamps' pools.
    assert.ok(most <= 12, `${label}: a cell lists ${most} of the 150 lamps`);
    assert.ok(clusters.entries / filled < 5, `${label}: ${clusters.entries / filled} lamps a cell`);
  }
  // From above, all 150 are in view.
  assert.equal(clustersFor(cameras[0][1](), FLOOR_LAMPS).kept.length, 150);
});

test("the slices span the lamps' depths, not the camera's first metres", () => {
  // A view from high above (its lamps 130 to 170 m deep) and one along
  // the floor (a lamp 1.1 m from the eye): the slices past the first are
  // each some lamp's, and the nearest lamps' depths get the thinnest.
  const cases: Array<[string, THREE.Camera, number]> = [
    ["from high above, near plane 0.05 m", (() => {
      const c = new THREE.PerspectiveCamera(50, 16 / 9, 0.05, 2000);
      c.position.set(0, 140, 40);
      c.lookAt(0, 0, 0);
      return c;
    })(), 31],
    ["along the floor at eye level", cameras[1][1](), 28],
  ];
  for (const [label, camera, least] of cases) {
    const clusters = clustersFor(camera, FLOOR_LAMPS);
    const used = new Set<number>();
    for (let cell = 0; cell < CELL_COUNT; cell++) {
      if (clusters.cells[cell * 2 + 1] > 0) used.add(Math.floor(cell / (CLUSTERS.across * CLUSTERS.up)));
    }
    assert.ok(used.size >= least, `${label}: ${used.size} slices list a lamp`);
  }
});

test("lamps the view cannot show are left out; a crowded cell and a crowded view keep their nearest", () => {
  const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 100);
  camera.position.set(0, 0, 0);
  camera.lookAt(0, 0, -1);
  const cases: Array<[string, Lamp, boolean]> = [
    ["ahead", lampAt(0, 0, -10, 2), true],
    ["behind, its reach short of the camera", lampAt(0, 0, 5, 2), false],
    ["behind, its reach holding the camera", lampAt(0, 0, 1, 2), true],
    ["far out to the side", lampAt(50, 0, -10, 2), false],
    ["past the far plane", lampAt(0, 0, -150, 10), false],
    ["of no reach", lampAt(0, 0, -10, 0), false],
  ];
  for (const [label, lamp, kept] of cases) assert.equal(clustersFor(camera, [lamp]).kept.length === 1, kept, label);

  // 80 lamps at one place, the nearer ones first: a cell keeps LAMPS_A_CELL of them.
  const crowd = Array.from({ length: 80 }, (_, i) => lampAt(0, 0, -10 - i * 0.01, 3));
  const crowded = clustersFor(camera, crowd);
  const cell = cellAt(camera, crowded, new THREE.Vector3(0, 0, -10.2))!;
  const listed = crowded.lampsOf(cell).map((k) => crowded.kept[k]);
  assert.equal(listed.length, LAMPS_A_CELL);
  assert.deepEqual(listed, Array.from({ length: LAMPS_A_CELL }, (_, i) => i));

  // More lamps than a frame shades: the nearest LAMPS_IN_VIEW.
  const many = Array.from({ length: LAMPS_IN_VIEW + 50 }, (_, i) => lampAt(((i % 10) - 5) * 0.5, 0, -5 - Math.floor(i / 10) * 0.05, 0.2));
  const kept = clustersFor(camera, many).kept;
  assert.equal(kept.length, LAMPS_IN_VIEW);
  assert.deepEqual([...kept].sort((a, b) => a - b), Array.from({ length: LAMPS_IN_VIEW }, (_, i) => i));
  // None: every cell empty.
  const none = clustersFor(camera, []);
  assert.equal(none.entries, 0);
  assert.ok(none.cells.every((v) => v === 0));
});

test("the lamps are laid out for the shaders in the camera's space", () => {
  // A camera at (0, 10, 0) looking down −y: the world's −y is its −z, the
  // world's −z its +y.
  const camera = new THREE.PerspectiveCamera(50, 1, 0.1, 100);
  camera.position.set(0, 10, 0);
  camera.up.set(0, 0, -1);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  const lamps: Lamp[] = [
    { position: [1, 2, 3], color: [1, 0.5, 0.25], intensity: 4, distance: 6, reach: 6, cone: null },
    { position: [0, 4, 0], color: [1, 1, 1], intensity: 2, distance: 0, reach: 44, cone: { aim: [0, -1, 0], ...SPOT_CONE } },
  ];
  const out = new Float32Array(2 * FLOATS_A_LAMP);
  packLamps(lamps, [1, 0], camera.matrixWorldInverse.elements, out);
  const close = (actual: Float32Array, expected: number[]) =>
    assert.deepEqual(Array.from(actual, (v) => Math.round(v * 1e5) / 1e5 + 0), expected);
  // The spot, first as `kept` asks: 6 m before the camera, shining away
  // from it (towards the light is the camera's +z).
  close(out.subarray(0, 12), [0, 0, -6, 0, 2, 2, 2, Math.round(SPOT_CONE.edge * 1e5) / 1e5, 0, 0, 1, Math.round(SPOT_CONE.soft * 1e5) / 1e5]);
  // The point light: 8 m before the camera, 1 m right and 3 m down the image.
  close(out.subarray(12, 24), [1, -3, -8, 6, 4, 2, 1, NO_CONE, 0, 0, 0, 0]);
});

test("a lit material's shader reads the lamps after three.js's own lights, whatever its kind", () => {
  const chunk = THREE.ShaderChunk.lights_fragment_begin;
  const lit = chunkWithLamps(chunk);
  // A three.js whose chunk has no place for the loop would leave the lamps dark.
  assert.notEqual(lit, chunk);
  assert.ok(lit.indexOf("lampCells") > lit.indexOf("IncidentLight directLight;"));
  assert.ok(lit.indexOf("lampCells") < lit.indexOf("NUM_POINT_LIGHTS > 0 ) && defined( RE_Direct )"));
  for (const kind of ["standard", "physical", "lambert", "phong", "toon"] as const) {
    const fragment = fragmentWithLamps(THREE.ShaderLib[kind].fragmentShader);
    assert.ok(!fragment.includes("#include <lights_fragment_begin>"), kind);
    assert.equal(fragment.split("uniform highp sampler2D lampCells;").length, 2, kind);
    assert.ok(fragment.indexOf("uniform vec4 lampSlicing;") < fragment.indexOf("lampSlicing.w > 0.5"), kind);
  }
  // An unlit material's shader is left as it is.
  assert.equal(fragmentWithLamps(THREE.ShaderLib.basic.fragmentShader), THREE.ShaderLib.basic.fragmentShader);

  const standard = new THREE.MeshStandardMaterial();
  shadeWithLamps(standard);
  shadeWithLamps(standard);
  const shader = { uniforms: {} as Record<string, unknown>, fragmentShader: THREE.ShaderLib.standard.fragmentShader, vertexShader: "" };
  standard.onBeforeCompile(shader as never, null as never);
  assert.equal(shader.uniforms.lampCells, LAMP_UNIFORMS.lampCells, "every material shares the one set of uniforms");
  assert.equal(shader.fragmentShader.split("lampSlicing.w > 0.5").length, 2, "patched once");
  // Every lit material shares one program key, whatever its colour.
  const other = new THREE.MeshStandardMaterial({ color: "#ff0000" });
  shadeWithLamps(other);
  assert.equal(other.customProgramCacheKey(), standard.customProgramCacheKey());
  assert.ok(!takesLamps(new THREE.MeshBasicMaterial()));
  assert.ok(!takesLamps(new THREE.ShaderMaterial()));
  // A material that builds its shader its own way keeps it.
  const own = new THREE.MeshStandardMaterial();
  const mine = () => {};
  own.onBeforeCompile = mine;
  shadeWithLamps(own);
  assert.equal(own.onBeforeCompile, mine);
});

test("the runtime's shapes and the models it loads shade with the lamps", async () => {
  const { SceneRuntime } = await import("../src/scene/runtime");
  const identity = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
  const models = {
    load: async () => {
      const model = new THREE.Group();
      model.add(new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshPhysicalMaterial()));
      model.add(new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshBasicMaterial()));
      return model;
    },
  };
  const runtime = new SceneRuntime({ models, drawTogether: true });
  runtime.load({ objects: {
    box: { kind: "mesh", transform: identity, components: { geometry: { primitive: "box" } } },
    tree: { kind: "mesh", transform: identity, components: { model: { asset_id: "tree" } } },
  } }, null);
  await runtime.whenLoaded();
  const keys: string[] = [];
  runtime.root.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (mesh.isMesh) keys.push(`${(mesh.material as THREE.Material).type}:${(mesh.material as THREE.Material).customProgramCacheKey()}`);
  });
  assert.ok(keys.includes("MeshStandardMaterial:lamps"), keys.join());
  assert.ok(keys.includes("MeshPhysicalMaterial:lamps"), keys.join());
  assert.ok(!keys.some((k) => k.startsWith("MeshBasicMaterial:lamps")), keys.join());
  runtime.dispose();
});

test("a frame that shows the same lamps from the same place sends nothing again; a moved lamp or camera, or a spot turned, sends the cells afresh", () => {
  const camera = cameras[0][1]();
  camera.updateMatrixWorld();
  const lamps = FLOOR_LAMPS.map((l) => ({ ...l, position: [...l.position] as [number, number, number] }));
  lamps.push({ ...lampAt(0, 2.6, 0, 4), cone: { aim: [0, -1, 0], ...SPOT_CONE } });
  const frame = new LampFrame();
  const versions = () => {
    frame.apply();
    return [LAMP_UNIFORMS.lampCells.value.version, LAMP_UNIFORMS.lampList.value.version];
  };
  frame.update(camera, lamps);
  const first = versions();
  // Only the rows of the list in use are sent, each within its row.
  const ranges = (LAMP_UNIFORMS.lampList.value as THREE.DataTexture).updateRanges;
  const sent = ranges.reduce((sum, r) => sum + r.count, 0);
  assert.ok(sent > 0 && sent % FLOATS_A_LAMP === 0, `${sent} floats sent`);
  assert.ok(sent < (LAMP_UNIFORMS.lampList.value.image as { data: Float32Array }).data.length, "the whole list sent");
  frame.update(camera, lamps.map((l) => ({ ...l })));
  assert.deepEqual(versions(), first, "the same frame again");
  const changes: Array<[string, () => void]> = [
    ["a lamp moved", () => { lamps[3].position[0] += 0.5; }],
    ["a lamp brighter", () => { lamps[3].intensity += 1; }],
    ["the spot turned", () => { lamps[150].cone = { ...lamps[150].cone!, aim: [1, 0, 0] }; }],
    ["the camera moved", () => { camera.position.x += 1; camera.updateMatrixWorld(); }],
  ];
  let last = first;
  for (const [label, change] of changes) {
    change();
    frame.update(camera, lamps);
    const now = versions();
    assert.ok(now[0] > last[0] && now[1] > last[1], `${label}: ${now} after ${last}`);
    last = now;
  }
  frame.dispose();
});
