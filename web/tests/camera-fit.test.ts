import { test } from "node:test";
import assert from "node:assert/strict";
import { PerspectiveCamera, Vector3 } from "three";
import { fitToBox, fromAbove, isEmptyBox, liftAboveGround, MIN_FRAMING_ELEVATION, ORBIT_MAX_POLAR, unionBoxes, type Box } from "../src/scene/camera-fit";
import type { Vec3 } from "../src/scene/document";

function corners(box: Box): Vector3[] {
  const out: Vector3[] = [];
  for (const x of [box.min[0], box.max[0]])
    for (const y of [box.min[1], box.max[1]]) for (const z of [box.min[2], box.max[2]]) out.push(new Vector3(x, y, z));
  return out;
}

test("the fitted camera sees the whole box, for wide and tall views", () => {
  const boxes: Box[] = [
    { min: [-1, 0, -1], max: [1, 2, 1] },
    { min: [10, -3, 4], max: [30, -2, 5] },
    { min: [0, 0, 0], max: [0.001, 0.001, 0.001] },
  ];
  for (const box of boxes) {
    for (const aspect of [0.5, 1, 16 / 9, 3]) {
      for (const fov of [20, 50, 100]) {
        const f = fitToBox(box, { fov, aspect, direction: [1, 0.8, 1.3] });
        const camera = new PerspectiveCamera(fov, aspect, f.near, f.far);
        camera.position.fromArray(f.position);
        camera.lookAt(new Vector3(...f.target));
        camera.updateMatrixWorld();
        for (const corner of corners(box)) {
          const p = corner.clone().project(camera);
          assert.ok(Math.abs(p.x) <= 1 && Math.abs(p.y) <= 1 && p.z > -1 && p.z < 1, `${JSON.stringify(box)} ${aspect} ${fov}`);
        }
      }
    }
  }
});

test("union and empty boxes", () => {
  const u = unionBoxes([{ min: [0, 0, 0], max: [1, 1, 1] }, { min: [-1, 2, 0], max: [0, 3, 0.5] }]);
  assert.deepEqual(u, { min: [-1, 0, 0], max: [1, 3, 1] });
  assert.ok(isEmptyBox(unionBoxes([])));
  const f = fitToBox(unionBoxes([]), { fov: 50, aspect: 1, direction: [0, 0, 0] });
  assert.ok(f.position.every(Number.isFinite) && f.far > f.near);
});

test("framing everything looks down from above, keeping the heading of a view that looked up", () => {
  const sin = Math.sin(MIN_FRAMING_ELEVATION);
  const cos = Math.cos(MIN_FRAMING_ELEVATION);
  const cases: Array<[string, Vec3, Vec3]> = [
    ["from below the floor", [3, -4, 0], [5 * cos, 5 * sin, 0]],
    ["level with the centre", [0, 0, -2], [0, 2 * sin, -2 * cos]],
    ["straight from below", [0, -3, 0], [0, 3 * sin, 3 * cos]],
    ["no direction at all", [0, 0, 0], [0, sin, cos]],
    ["already from above: kept", [5, 4.5, 7], [5, 4.5, 7]],
    ["straight from above: kept", [0, 6, 0], [0, 6, 0]],
  ];
  for (const [what, direction, expected] of cases) {
    const raised = fromAbove(direction);
    raised.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-9, `${what}: ${raised}`));
    const f = fitToBox({ min: [-1, 0, -1], max: [1, 2, 1] }, { fov: 50, aspect: 1, direction: raised });
    assert.ok(f.position[1] > f.target[1], what);
  }
  // The orbit stops short of level with its centre.
  assert.ok(ORBIT_MAX_POLAR < Math.PI / 2 && ORBIT_MAX_POLAR > Math.PI / 3);
});

test("a pan that takes the orbit's centre below the ground lifts it back to the ground", () => {
  const cases: [number, number][] = [[-2.5, 2.5], [-0.001, 0.001], [0, 0], [0.8, 0], [40, 0]];
  for (const [y, lift] of cases) assert.equal(liftAboveGround(y), lift, String(y));
});
