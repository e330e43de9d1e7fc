import { test } from "node:test";
import assert from "node:assert/strict";
import { EMPTY_BOX } from "../src/scene/camera-fit";
import { planCamera } from "../src/capture/camera-plan";

const box = { min: [-1, 0, -1] as [number, number, number], max: [1, 2, 1] as [number, number, number] };

function close(a: number[], b: number[]) {
  a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) < 1e-9, `${a} vs ${b}`));
}

test("a given position without fit is kept, with the free view", () => {
  const plan = planCamera({ projection: "perspective", view: "top", position: [0, 0, 10], target: [0, 0, 0], fov: 40 }, 512, 256, box);
  assert.equal(plan.view, "free");
  close(plan.position, [0, 0, 10]);
  assert.equal(plan.fov, 40);
  assert.equal(plan.aspect, 2);
  assert.ok(plan.far >= 500);
});

test("fixed views sit at the target's distance along their axis", () => {
  const top = planCamera({ projection: "orthographic", view: "top", position: [0, 0, 3], target: [0, 0, 0], fov: 50, fit: "scene" }, 256, 256, EMPTY_BOX);
  close(top.position, [0, 3, 0]);
  close(top.up, [0, 0, -1]);
  const right = planCamera({ projection: "perspective", view: "right", fov: 50 }, 256, 256, EMPTY_BOX);
  const d = Math.hypot(5, 4.5 - 0.8, 7);
  close(right.position, [d, 0.8, 0]);
});

test("without a position the scene is framed, and the depth covers it", () => {
  const plan = planCamera(null, 960, 540, { min: [-100, 0, -100], max: [100, 5, 100] });
  const center = [0, 2.5, 0];
  close(plan.target, center);
  assert.ok(plan.far > Math.hypot(...plan.position.map((v, i) => v - center[i])));
});

test("orthographic heights: given, from the distance, or the default", () => {
  const given = planCamera({ projection: "orthographic", view: "free", fov: 50, orthographicSize: 4 }, 256, 256, EMPTY_BOX);
  assert.equal(given.top - given.bottom, 4);
  const placed = planCamera({ projection: "orthographic", view: "free", position: [0, 0, 2], target: [0, 0, 0], fov: 90 }, 512, 256, EMPTY_BOX);
  assert.ok(Math.abs(placed.top - placed.bottom - 4) < 1e-9);
  assert.ok(Math.abs(placed.right - placed.left - 8) < 1e-9);
  const plain = planCamera({ projection: "orthographic", view: "free", fov: 50 }, 256, 256, EMPTY_BOX);
  assert.equal(plain.top, 5);
});
