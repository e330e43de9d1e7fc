import { test } from "node:test";
import assert from "node:assert/strict";
import { headRotation, NO_INPUT, nextStance, STANCE_SHAPES, Walker } from "../src/play/walker";
import { isValidPose } from "../src/play/pose";

const flat = () => 0;
const near = (a: number[], b: number[], eps = 1e-6) => a.every((v, i) => Math.abs(v - b[i]) <= eps);

test("walking forward goes along the heading at the stance's speed; sprinting only when standing", () => {
  const w = new Walker([0, 0, 0], 0);
  w.step(0.1, { ...NO_INPUT, forward: true }, flat);
  assert.ok(near(w.position, [0, 0, -0.3]), String(w.position));
  w.yaw = Math.PI / 2; // facing -x
  w.step(0.1, { ...NO_INPUT, forward: true, sprint: true }, flat);
  assert.ok(near(w.position, [-0.54, 0, -0.3]), String(w.position));
  assert.equal(w.sprinting, true);
  w.stance = "crouching";
  w.step(0.1, { ...NO_INPUT, forward: true, sprint: true }, flat);
  assert.equal(w.sprinting, false);
  assert.ok(near(w.position, [-0.69, 0, -0.3]), String(w.position));
  // Diagonals are no faster.
  const d = new Walker();
  d.step(0.1, { ...NO_INPUT, forward: true, right: true }, flat);
  assert.ok(Math.abs(Math.hypot(d.position[0], d.position[2]) - 0.3) < 1e-9);
});

test("gravity brings a jump back to the ground; the ground holds the avatar", () => {
  const w = new Walker([0, 0, 0]);
  w.step(0.05, { ...NO_INPUT, up: true }, flat);
  assert.ok(w.position[1] > 0 && !w.grounded);
  for (let i = 0; i < 40; i++) w.step(0.05, NO_INPUT, flat);
  assert.equal(w.position[1], 0);
  assert.equal(w.grounded, true);
  const onBox = new Walker([0, 5, 0]);
  for (let i = 0; i < 60; i++) onBox.step(0.05, NO_INPUT, () => 1.25);
  assert.equal(onBox.position[1], 1.25);
});

test("stances toggle, set the head height, and every pose is one the host accepts", () => {
  assert.equal(nextStance("standing", "crouching"), "crouching");
  assert.equal(nextStance("crouching", "crouching"), "standing");
  assert.equal(nextStance("crouching", "prone"), "prone");
  const w = new Walker([2, 0, 3], 1);
  w.look(300, -900);
  for (const stance of ["standing", "crouching", "prone"] as const) {
    w.stance = stance;
    const pose = w.pose();
    assert.equal(pose.stance, stance);
    assert.equal(pose.head.position[1], STANCE_SHAPES[stance].eyeHeight);
    for (const p of [pose.body, pose.head, pose.leftHand, pose.rightHand]) assert.ok(isValidPose(p), JSON.stringify(p));
  }
  assert.ok(w.pitch <= 1.4);
  const q = headRotation(0.7, -0.3);
  assert.ok(Math.abs(Math.hypot(...q) - 1) < 1e-12);
});

test("the camera follows behind the head", () => {
  const w = new Walker([0, 0, 0], 0);
  const c = w.camera();
  assert.ok(c.position[2] > 3 && c.position[1] > c.target[1], JSON.stringify(c));
  assert.deepEqual(c.target, [0, 1.6, 0]);
});

test("a wall keeps the avatar in place across the ground, not in the air", () => {
  const w = new Walker([0, 2, 0], 0);
  w.step(0.1, { ...NO_INPUT, forward: true }, flat, () => true);
  assert.equal(w.position[0], 0);
  assert.equal(w.position[2], 0);
  assert.ok(w.position[1] < 2, "still falls");
  w.fly = true;
  w.step(0.1, { ...NO_INPUT, forward: true }, flat, () => true);
  assert.ok(w.position[2] < 0, "flying passes");
});
