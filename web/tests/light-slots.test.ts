import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { chooseLights, type LightCandidate, type ViewReach } from "../src/scene/light-choice";
import { fitSunShadow } from "../src/scene/shadow-fit";
import { SceneRuntime } from "../src/scene/runtime";
import type { Box } from "../src/scene/camera-fit";

const identity = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
const at = (x: number, y: number, z: number) => ({ ...identity, position: [x, y, z] });
const models = { load: async () => new THREE.Group() };
// A quarter turn about z: the light's −y comes to point along +x.
const QUARTER_ABOUT_Z = [0, 0, Math.SQRT1_2, Math.SQRT1_2];

// A view from the origin that sees the half-space x >= 0.
const rightHalf: ViewReach = { eye: [0, 0, 0], meets: (c, r) => c[0] + r >= 0 };

test("the slots take the lights that weigh most for the view: in reach of it, near, bright", () => {
  const spot = (x: number, intensity = 1, reach = 1000): LightCandidate => ({ position: [x, 0, 0], intensity, reach });
  const cases: Array<{ label: string; lights: LightCandidate[]; slots: number; chosen: number[] }> = [
    { label: "nearest first", lights: [spot(9), spot(3), spot(5)], slots: 3, chosen: [1, 2, 0] },
    { label: "no more than the slots", lights: [spot(9), spot(3), spot(5)], slots: 2, chosen: [1, 2] },
    { label: "a bright far one over a dim near one", lights: [spot(2, 0.1), spot(6, 50)], slots: 1, chosen: [1] },
    { label: "a reach that cannot meet the view counts nothing", lights: [spot(-3, 1, 2), spot(20)], slots: 2, chosen: [1] },
    { label: "a reach meeting it counts", lights: [spot(-3, 1, 4), spot(20)], slots: 2, chosen: [0, 1] },
    { label: "a light of no strength takes no slot", lights: [spot(1, 0), spot(4)], slots: 2, chosen: [1] },
    { label: "equal weights in the document's order", lights: [spot(4), spot(-4), spot(4)], slots: 3, chosen: [0, 1, 2] },
    { label: "no slots", lights: [spot(1)], slots: 0, chosen: [] },
  ];
  for (const c of cases) assert.deepEqual(chooseLights(c.lights, rightHalf, c.slots), c.chosen, c.label);
  // Suns reach everywhere alike: by strength alone, wherever they stand.
  assert.deepEqual(chooseLights([spot(-100, 1), spot(1, 3), spot(5, 2)], null, 2), [1, 2]);
});

function lampWorld(lamps: number, light: Record<string, unknown> = { type: "point", distance: 6 }): { objects: Record<string, unknown> } {
  const objects: Record<string, unknown> = {
    sun: { kind: "light", transform: at(3, 6, 2), components: { light: { type: "directional" } } },
  };
  for (let i = 0; i < lamps; i++) {
    objects[`box${i}`] = { kind: "mesh", transform: at(i * 2, 0, 0), components: { geometry: { primitive: "box", size: [1, 1, 1] } } };
    objects[`lamp${i}`] = { kind: "light", transform: at(i * 2, 3, 0), components: { light } };
  }
  return { objects };
}

// The lights three.js itself shades with, by type.
function lightCounts(runtime: SceneRuntime): Record<string, number> {
  const counts: Record<string, number> = {};
  runtime.root.traverse((o) => {
    if ((o as THREE.Light).isLight) counts[o.type] = (counts[o.type] ?? 0) + 1;
  });
  return counts;
}

function cameraAt(from: [number, number, number], to: [number, number, number]): THREE.PerspectiveCamera {
  const camera = new THREE.PerspectiveCamera(50, 1, 0.05, 2000);
  camera.position.set(...from);
  camera.lookAt(...to);
  camera.updateMatrixWorld();
  return camera;
}

// The lamps whose reach (6 m) meets the camera's frustum.
function lampsInView(camera: THREE.PerspectiveCamera, count: number): string[] {
  const frustum = new THREE.Frustum().setFromProjectionMatrix(
    new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
  const ids: string[] = [];
  for (let i = 0; i < count; i++) {
    if (frustum.intersectsSphere(new THREE.Sphere(new THREE.Vector3(i * 2, 3, 0), 6))) ids.push(`lamp${i}`);
  }
  return ids;
}

test("every lamp whose reach meets the view is lit, and the lights three.js builds shaders for stay the same", () => {
  const world = lampWorld(300);
  const runtime = new SceneRuntime({ models, drawTogether: true });
  runtime.load(world, null);
  // No point light of three.js's own: the lamps are the shaders' data.
  const lights = { DirectionalLight: 1, HemisphereLight: 1 };
  assert.deepEqual(lightCounts(runtime), lights);
  const lit = (camera: THREE.PerspectiveCamera) => {
    runtime.beforeFrame(camera);
    return runtime.litLamps();
  };
  // From high above the whole row: all 300.
  const above = cameraAt([300, 700, 0.01], [300, 0, 0]);
  const all = lit(above);
  assert.equal(all.length, 300);
  assert.deepEqual(new Set(all), new Set(lampsInView(above, 300)));
  // Along the row from beyond its end: every lamp it sees, none behind it,
  // the nearest first.
  const along = cameraAt([610, 3, 0], [400, 3, 0]);
  assert.deepEqual(new Set(lit(along)), new Set(lampsInView(along, 300)));
  assert.equal(lit(along)[0], "lamp299");
  // At its end looking out: only the lamp whose reach holds the camera.
  assert.deepEqual(lit(cameraAt([603, 3, 0], [800, 3, 0])), ["lamp299"]);
  assert.deepEqual(runtime.slotted("directional"), ["sun"]);
  // A hidden lamp lights nothing; a lamp moved with its object lights where it went.
  runtime.nodes.get("lamp100")!.visible = false;
  const near = cameraAt([200.3, 8, 0.01], [200.3, 0, 0]);
  assert.ok(!lit(near).includes("lamp100"));
  assert.ok(lit(near).includes("lamp101"));
  runtime.dispose();

  // The same world built again (an edit's), and ones with other lamps: the
  // same lights, so the shaders already made serve them.
  for (const again of [lampWorld(300), lampWorld(150), lampWorld(5), lampWorld(0)]) {
    const next = new SceneRuntime({ models, drawTogether: true });
    next.load(again, null);
    assert.deepEqual(lightCounts(next), lights);
    next.dispose();
  }
});

test("a lamp reaches its distance, 15 m when it names none, and the range of older documents", () => {
  const lit = (light: Record<string, unknown>) => {
    const runtime = new SceneRuntime({ models });
    runtime.load(lampWorld(1, light), null);
    // Looking away, 10 m along from the lamp (at x 0).
    runtime.beforeFrame(cameraAt([10, 3, 0], [50, 3, 0]));
    const lamps = runtime.litLamps();
    runtime.dispose();
    return lamps.length === 1;
  };
  const cases: Array<[string, Record<string, unknown>, boolean]> = [
    ["distance 12 reaches past the camera", { type: "point", distance: 12 }, true],
    ["distance 8 ends short of it", { type: "point", distance: 8 }, false],
    ["no distance: 15 m", { type: "point" }, true],
    ["a range of 8, as this program wrote before", { type: "point", range: 8 }, false],
    ["a range of 12", { type: "point", range: 12 }, true],
    ["distance before range", { type: "point", distance: 8, range: 12 }, false],
    ["a distance that is no number counts as absent", { type: "point", distance: "12", range: 8 }, false],
    ["a negative distance counts as 0: without end", { type: "point", distance: -3 }, true],
    ["a spot light's distance", { type: "spot", distance: 8 }, false],
  ];
  for (const [label, light, expected] of cases) assert.equal(lit(light), expected, label);
});

test("the sun casts shadows unless told not to, a spot slot exists only for a spot light that casts, no lamp casts", () => {
  const casting = (world: { objects: Record<string, unknown> }) => {
    const runtime = new SceneRuntime({ models });
    runtime.load(world, null);
    const flags: Record<string, boolean[]> = {};
    runtime.root.traverse((o) => {
      if ((o as THREE.Light).isLight && o.type !== "HemisphereLight") (flags[o.type] ??= []).push(o.castShadow);
    });
    runtime.dispose();
    return flags;
  };
  const world = lampWorld(6);
  for (let i = 0; i < 3; i++) {
    world.objects[`spot${i}`] = { kind: "light", transform: at(i * 2, 5, 1), components: { light: { type: "spot", distance: 8 } } };
    world.objects[`sun${i}`] = { kind: "light", transform: at(i, 9, 3), components: { light: { type: "directional" } } };
  }
  assert.deepEqual(casting(world), { DirectionalLight: [true, false], SpotLight: [true] });
  // Told not to cast: no map at all, and the spots are all lamps.
  const quiet = lampWorld(2);
  quiet.objects.sun = { kind: "light", transform: at(3, 6, 2), components: { light: { type: "directional", cast_shadow: false } } };
  quiet.objects.spot = { kind: "light", transform: at(0, 5, 1), components: { light: { type: "spot", cast_shadow: false } } };
  assert.deepEqual(casting(quiet), { DirectionalLight: [false] });
  // Of a casting and a quiet sun, the casting one takes the casting slot.
  const two = { objects: {
    bright: { kind: "light", transform: at(0, 9, 0), components: { light: { type: "directional", intensity: 5, cast_shadow: false } } },
    dim: { kind: "light", transform: at(0, 9, 0), components: { light: { type: "directional", intensity: 1 } } },
  } };
  const runtime = new SceneRuntime({ models });
  runtime.load(two, null);
  runtime.beforeFrame(cameraAt([0, 20, 0.01], [0, 0, 0]));
  assert.deepEqual(runtime.slotted("directional"), ["dim", "bright"]);
  runtime.dispose();
});

test("the spot slot takes the casting spot light that weighs most; the others light as lamps", () => {
  const world = lampWorld(0);
  for (let i = 0; i < 3; i++) {
    world.objects[`spot${i}`] = { kind: "light", transform: at(i * 2, 5, 1), components: { light: { type: "spot", distance: 8 } } };
  }
  const runtime = new SceneRuntime({ models });
  runtime.load(world, null);
  const spots: THREE.SpotLight[] = [];
  runtime.root.traverse((o) => (o as THREE.SpotLight).isSpotLight && spots.push(o as THREE.SpotLight));
  // Looking away from every spot's reach: the slot lit at nothing, its map not drawn.
  runtime.beforeFrame(cameraAt([0, 3, 40], [0, 3, 80]));
  assert.deepEqual(runtime.slotted("spot"), [null]);
  assert.deepEqual([spots[0].intensity, spots[0].shadow.autoUpdate], [0, false]);
  runtime.beforeFrame(cameraAt([4, 8, 1.01], [4, 0, 1]));
  assert.deepEqual(runtime.slotted("spot"), ["spot2"]);
  assert.deepEqual([spots[0].intensity, spots[0].shadow.autoUpdate, spots[0].position.toArray()], [1, true, [4, 5, 1]]);
  assert.deepEqual(new Set(runtime.litLamps()), new Set(["spot0", "spot1"]));
  runtime.dispose();
});

test("spot lights shine along their object's −y, not at the world's origin; suns from where they stand, turned with their object", () => {
  const world = { objects: {
    turned: { kind: "group", transform: { ...at(20, 0, 0), rotation: QUARTER_ABOUT_Z } },
    spot: { kind: "light", parent_id: "turned", transform: at(0, 4, 0), components: { light: { type: "spot" } } },
    sun: { kind: "light", transform: at(3, 6, 2), components: { light: { type: "directional", cast_shadow: false } } },
  } };
  const runtime = new SceneRuntime({ models });
  runtime.load(world, null);
  runtime.tick();
  runtime.beforeFrame(cameraAt([10, 30, 0.01], [10, 0, 0]));
  const shine = (type: string) => {
    let light: THREE.DirectionalLight | THREE.SpotLight | undefined;
    runtime.root.traverse((o) => o.type === type && (light = o as THREE.DirectionalLight | THREE.SpotLight));
    const from = new THREE.Vector3().setFromMatrixPosition(light!.matrixWorld);
    const to = new THREE.Vector3().setFromMatrixPosition(light!.target.matrixWorld);
    return [from.toArray().map((v) => Math.round(v * 1e6) / 1e6 + 0), to.sub(from).normalize().toArray().map((v) => Math.round(v * 1e6) / 1e6 + 0)];
  };
  // The unrotated sun shines from where it stands towards the origin (the
  // template's sun lights the sides of what stands in the middle).
  const r = (v: number) => Math.round(v * 1e6) / 1e6 + 0;
  assert.deepEqual(shine("DirectionalLight"), [[3, 6, 2], [-3 / 7, -6 / 7, -2 / 7].map(r)]);
  // The spot under a group turned a quarter about z stands at (16, 0, 0)
  // and shines along +x.
  assert.deepEqual(shine("SpotLight"), [[16, 0, 0], [1, 0, 0]]);
  runtime.dispose();
});

// Whether the world point lies within the light's shadow camera.
function inShadowMap(fit: NonNullable<ReturnType<typeof fitSunShadow>>, point: THREE.Vector3): boolean {
  const camera = new THREE.OrthographicCamera(-fit.half, fit.half, fit.half, -fit.half, fit.near, fit.far);
  camera.position.copy(fit.position);
  camera.lookAt(fit.target);
  camera.updateMatrixWorld();
  const ndc = point.clone().project(camera);
  return Math.abs(ndc.x) <= 1 && Math.abs(ndc.y) <= 1 && Math.abs(ndc.z) <= 1;
}

test("the sun's map lies over what the view shows of the world, not around the origin", () => {
  // A maze 50 m square with walls up to 3 m.
  const maze: Box = { min: [-25, 0, -25], max: [25, 3, 25] };
  const down = new THREE.Vector3(-3, -6, -2).normalize();
  const corners = [[-24, -24], [24, -24], [24, 24], [-24, 24]].map(([x, z]) => new THREE.Vector3(x, 0, z));
  const top = cameraAt([0, 70, 0.01], [0, 0, 0]);
  top.updateMatrixWorld();
  const whole = fitSunShadow(top, down, maze, 100, 2048)!;
  for (const corner of corners) assert.ok(inShadowMap(whole, corner), `the top view's map holds ${corner.toArray()}`);
  // A wall's top casts into it too.
  assert.ok(inShadowMap(whole, new THREE.Vector3(20, 3, 20)));

  // Close over one corner: the map lies there, and no wider than what is seen.
  const corner = cameraAt([18, 12, 18.01], [18, 0, 18]);
  corner.updateMatrixWorld();
  const near = fitSunShadow(corner, down, maze, 100, 2048)!;
  assert.ok(inShadowMap(near, new THREE.Vector3(18, 0, 18)));
  assert.ok(!inShadowMap(near, new THREE.Vector3(0, 0, 0)), "not the origin");
  assert.ok(near.half < 15, String(near.half));
  // A view along the ground reaches `depth` metres in from the nearest content.
  const along = cameraAt([-30, 1.7, 0], [30, 1.7, 0]);
  along.updateMatrixWorld();
  const shallow = fitSunShadow(along, down, maze, 20, 2048)!;
  assert.ok(inShadowMap(shallow, new THREE.Vector3(-20, 0, 0)));
  assert.ok(!inShadowMap(shallow, new THREE.Vector3(15, 0, 0)));

  // A view of none of the world has no map; nor has a world of nothing.
  const away = cameraAt([0, 10, 60], [0, 10, 200]);
  away.updateMatrixWorld();
  assert.equal(fitSunShadow(away, down, maze, 100, 2048), null);
  assert.equal(fitSunShadow(top, down, { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] }, 100, 2048), null);

  // A small move of the view moves the map by whole texels.
  const moved = cameraAt([0.013, 70, 0.01], [0.013, 0, 0]);
  moved.updateMatrixWorld();
  const step = fitSunShadow(moved, down, maze, 100, 2048)!;
  const texel = (2 * step.half) / 2048;
  const shift = step.position.clone().sub(whole.position);
  const right = new THREE.Vector3().setFromMatrixColumn(new THREE.Matrix4().lookAt(new THREE.Vector3(), down, new THREE.Vector3(0, 1, 0)), 0);
  const across = shift.dot(right) / texel;
  assert.ok(Math.abs(across - Math.round(across)) < 1e-6, String(across));
});

test("lights an edit adds get the slots a fresh build would give them; a lamp an edit takes away is lit no more", () => {
  const flags = (runtime: SceneRuntime) => {
    const found: Record<string, boolean[]> = {};
    runtime.root.traverse((o) => {
      if ((o as THREE.Light).isLight && o.type !== "HemisphereLight") (found[o.type] ??= []).push(o.castShadow);
    });
    return found;
  };
  const camera = cameraAt([2, 12, 14], [2, 0, 0]);
  const quiet = lampWorld(2);
  quiet.objects.sun = { kind: "light", transform: at(3, 6, 2), components: { light: { type: "directional", cast_shadow: false } } };
  const runtime = new SceneRuntime({ models });
  runtime.load(quiet, null);
  runtime.beforeFrame(camera);
  assert.deepEqual(flags(runtime), { DirectionalLight: [false] });
  assert.deepEqual([...runtime.litLamps()].sort(), ["lamp0", "lamp1"]);

  const lit = { objects: { ...quiet.objects,
    sun2: { kind: "light", transform: at(0, 9, 0), components: { light: { type: "directional" } } },
    spot: { kind: "light", transform: at(0, 5, 1), components: { light: { type: "spot", distance: 8 } } },
  } };
  assert.equal(runtime.apply(quiet, lit, ["sun2", "spot"]), true);
  runtime.beforeFrame(camera);
  assert.deepEqual(flags(runtime), { DirectionalLight: [true, false], SpotLight: [true] });
  assert.deepEqual(runtime.slotted("directional"), ["sun2", "sun"]);
  assert.deepEqual(runtime.slotted("spot"), ["spot"]);

  const kept: Record<string, unknown> = { ...lit.objects };
  delete kept.lamp1;
  const fewer = { objects: kept };
  assert.equal(runtime.apply(lit, fewer, ["lamp1"]), true);
  runtime.beforeFrame(camera);
  assert.deepEqual(runtime.litLamps(), ["lamp0"]);
  runtime.dispose();
});
