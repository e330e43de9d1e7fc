import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { chooseLights, LIGHT_SLOTS, type LightCandidate, type ViewReach } from "../src/scene/light-choice";
import { fitSunShadow } from "../src/scene/shadow-fit";
import { SceneRuntime } from "../src/scene/runtime";
import type { Box } from "../src/scene/camera-fit";

const identity = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
const at = (x: number, y: number, z: number) => ({ ...identity, position: [x, y, z] });
const models = { load: async () => new THREE.Group() };

// A view from the origin that sees the half-space x >= 0.
const rightHalf: ViewReach = { eye: [0, 0, 0], meets: (c, r) => c[0] + r >= 0 };

test("the slots take the lights that weigh most for the view: in reach of it, near, bright", () => {
  const lamp = (x: number, intensity = 1, range = 0): LightCandidate => ({ position: [x, 0, 0], intensity, range });
  const cases: Array<{ label: string; lights: LightCandidate[]; slots: number; chosen: number[] }> = [
    { label: "nearest first", lights: [lamp(9), lamp(3), lamp(5)], slots: 3, chosen: [1, 2, 0] },
    { label: "no more than the slots", lights: [lamp(9), lamp(3), lamp(5)], slots: 2, chosen: [1, 2] },
    { label: "a bright far one over a dim near one", lights: [lamp(2, 0.1), lamp(6, 50)], slots: 1, chosen: [1] },
    { label: "a range that cannot reach the view counts nothing", lights: [lamp(-3, 1, 2), lamp(20)], slots: 2, chosen: [1] },
    { label: "a range reaching into it counts", lights: [lamp(-3, 1, 4), lamp(20)], slots: 2, chosen: [0, 1] },
    { label: "without a range it lights everywhere", lights: [lamp(-3), lamp(20)], slots: 2, chosen: [0, 1] },
    { label: "a light of no strength takes no slot", lights: [lamp(1, 0), lamp(4)], slots: 2, chosen: [1] },
    { label: "equal weights in the document's order", lights: [lamp(4), lamp(-4), lamp(4)], slots: 3, chosen: [0, 1, 2] },
    { label: "no slots", lights: [lamp(1)], slots: 0, chosen: [] },
  ];
  for (const c of cases) assert.deepEqual(chooseLights(c.lights, rightHalf, c.slots), c.chosen, c.label);
  // Suns reach everywhere: by strength alone, wherever they stand.
  assert.deepEqual(chooseLights([lamp(-100, 1), lamp(1, 3), lamp(5, 2)], null, 2), [1, 2]);
});

function lampWorld(lamps: number): Record<string, unknown> {
  const objects: Record<string, unknown> = {
    sun: { kind: "light", transform: at(3, 6, 2), components: { light: { type: "directional" } } },
  };
  for (let i = 0; i < lamps; i++) {
    objects[`box${i}`] = { kind: "mesh", transform: at(i * 2, 0, 0), components: { geometry: { primitive: "box", size: [1, 1, 1] } } };
    objects[`lamp${i}`] = { kind: "light", transform: at(i * 2, 3, 0), components: { light: { type: "point", range: 6 } } };
  }
  return { objects };
}

// The lights the renderer would shade with, by type.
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
  return camera;
}

test("a world of 300 lamps is shaded with a few fixed slots, filled with the lamps near what the view shows", () => {
  const world = lampWorld(300);
  const runtime = new SceneRuntime({ models, drawTogether: true });
  runtime.load(world, null);
  const slots = { DirectionalLight: 1, PointLight: LIGHT_SLOTS.point.slots, HemisphereLight: 1 };
  assert.deepEqual(lightCounts(runtime), slots);
  const lamps = (camera: THREE.Camera) => {
    runtime.beforeFrame(camera);
    return runtime.slotted("point");
  };
  // Just right of lamp 100 looking down: the nearest four, the one below first.
  assert.deepEqual(lamps(cameraAt([200.3, 8, 0.01], [200.3, 0, 0])), ["lamp100", "lamp101", "lamp99", "lamp102"]);
  // Along the row from beyond its end: the nearest in front.
  assert.deepEqual(lamps(cameraAt([610, 3, 0], [400, 3, 0])), ["lamp299", "lamp298", "lamp297", "lamp296"]);
  // At its end looking out: of the lamps behind, only one whose range
  // reaches past the camera, however near the others.
  assert.deepEqual(lamps(cameraAt([603, 3, 0], [800, 3, 0])), ["lamp299", null, null, null]);
  assert.deepEqual(runtime.slotted("directional"), ["sun"]);
  // A hidden lamp lights nothing and takes no slot.
  runtime.nodes.get("lamp100")!.visible = false;
  assert.deepEqual(lamps(cameraAt([200.3, 8, 0.01], [200.3, 0, 0])), ["lamp101", "lamp99", "lamp102", "lamp98"]);
  runtime.dispose();

  // The same world built again (an edit's), and one with other lamps: the
  // same lights, so the shaders already made serve them.
  for (const again of [lampWorld(300), lampWorld(150), lampWorld(5)]) {
    const next = new SceneRuntime({ models, drawTogether: true });
    next.load(again, null);
    assert.deepEqual(lightCounts(next), slots);
    next.dispose();
  }
  // Fewer lamps than slots: a slot for each.
  const few = new SceneRuntime({ models });
  few.load(lampWorld(2), null);
  assert.deepEqual(lightCounts(few), { ...slots, PointLight: 2 });
  few.dispose();
});

test("only the first sun and the first spot cast shadows, no lamp does, and an empty slot draws no map", () => {
  const world = lampWorld(6) as { objects: Record<string, unknown> };
  for (let i = 0; i < 3; i++) {
    world.objects[`spot${i}`] = { kind: "light", transform: at(i * 2, 5, 1), components: { light: { type: "spot", range: 8 } } };
    world.objects[`sun${i}`] = { kind: "light", transform: at(i, 9, 3), components: { light: { type: "directional" } } };
  }
  const runtime = new SceneRuntime({ models });
  runtime.load(world, null);
  const casting: Record<string, boolean[]> = {};
  runtime.root.traverse((o) => {
    if ((o as THREE.Light).isLight && o.type !== "HemisphereLight") (casting[o.type] ??= []).push(o.castShadow);
  });
  assert.deepEqual(casting, {
    DirectionalLight: [true, false],
    PointLight: [false, false, false, false],
    SpotLight: [true, false],
  });
  const spots: THREE.SpotLight[] = [];
  runtime.root.traverse((o) => (o as THREE.SpotLight).isSpotLight && spots.push(o as THREE.SpotLight));
  // Looking away from every lamp's and spot's reach: each slot lit at nothing.
  runtime.beforeFrame(cameraAt([0, 3, 40], [0, 3, 80]));
  assert.deepEqual(runtime.slotted("point"), [null, null, null, null]);
  assert.deepEqual(runtime.slotted("spot"), [null, null]);
  assert.deepEqual([spots[0].intensity, spots[0].shadow.autoUpdate], [0, false]);
  runtime.beforeFrame(cameraAt([4, 8, 1.01], [4, 0, 1]));
  assert.deepEqual(runtime.slotted("spot"), ["spot2", "spot1"]);
  assert.deepEqual([spots[0].intensity, spots[0].shadow.autoUpdate, spots[0].position.toArray()], [1, true, [4, 5, 1]]);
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
