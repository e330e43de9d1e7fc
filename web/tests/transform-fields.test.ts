import { test } from "node:test";
import assert from "node:assert/strict";
import { fieldsOf, formatNumber, transformFromFields } from "../src/editor/transform-fields";
import type { Transform } from "../src/scene/document";

// A rotation whose Euler angles do not come out round.
const tilted: Transform = { position: [1, 2, 3], rotation: [0.1, 0.2, 0.3, 0.9273618495495704], scale: [1, 2, 1] };

test("moving keeps the stored rotation exactly", () => {
  const fields = fieldsOf(tilted);
  fields.position[0] = "5";
  const moved = transformFromFields(tilted, fields)!;
  assert.deepEqual(moved.position, [5, 2, 3]);
  assert.deepEqual(moved.rotation, tilted.rotation);
  assert.deepEqual(moved.scale, [1, 2, 1]);
});

test("an edited angle gives a new quaternion", () => {
  const fields = fieldsOf({ position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });
  assert.deepEqual(fields.rotation, ["0", "0", "0"]);
  fields.rotation[1] = "90";
  const turned = transformFromFields({ position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] }, fields)!;
  assert.ok(Math.abs(turned.rotation[1] - Math.SQRT1_2) < 1e-12 && Math.abs(turned.rotation[3] - Math.SQRT1_2) < 1e-12);
});

test("fields that are no numbers give nothing", () => {
  for (const bad of ["", " ", "abc", "1e400", "NaN", "Infinity"]) {
    const fields = fieldsOf(tilted);
    fields.scale[2] = bad;
    assert.equal(transformFromFields(tilted, fields), null, bad);
  }
  assert.equal(formatNumber(-0.00001), "0");
  assert.equal(formatNumber(1 / 3), "0.3333");
});

const identity: Transform = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };

function about(axis: 0 | 1 | 2, degrees: number): Transform {
  const half = (degrees * Math.PI) / 360;
  const rotation: [number, number, number, number] = [0, 0, 0, Math.cos(half)];
  rotation[axis] = Math.sin(half);
  return { ...identity, rotation };
}

function sameRotation(a: readonly number[], b: readonly number[]): boolean {
  // q and -q are the same rotation.
  const dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  return Math.abs(Math.abs(dot) - 1) < 1e-9;
}

test("a turn about one axis shows as that one angle, also past 90 degrees", () => {
  const cases: [0 | 1 | 2, number, [string, string, string]][] = [
    [1, 45, ["0", "45", "0"]],
    [1, 105.6, ["0", "105.6", "0"]],
    [1, 120, ["0", "120", "0"]],
    [1, 170, ["0", "170", "0"]],
    [1, -135, ["0", "-135", "0"]],
    [0, 150, ["150", "0", "0"]],
    [2, -100, ["0", "0", "-100"]],
  ];
  for (const [axis, degrees, shown] of cases) {
    assert.deepEqual(fieldsOf(about(axis, degrees)).rotation, shown, `${degrees} about axis ${axis}`);
  }
});

test("typing an angle past 90 into the shown fields turns by that angle", () => {
  // Shown as (0, 105.6, 0); the author types 120 into y.
  const turned = about(1, 105.6);
  const fields = fieldsOf(turned);
  fields.rotation[1] = "120";
  const edited = transformFromFields(turned, fields)!;
  assert.ok(sameRotation(edited.rotation, about(1, 120).rotation), JSON.stringify(edited.rotation));
  assert.deepEqual(fieldsOf(edited).rotation, ["0", "120", "0"]);
});

test("the angles shown give back the rotation they were read from", () => {
  const rotations: [number, number, number, number][] = [
    [0.1, 0.2, 0.3, 0.9273618495495704],
    [0.5, 0.5, 0.5, 0.5],
    [0.7, -0.1, 0.7, 0.1],
    [0, 0.7071067811865476, 0, 0.7071067811865476],
    [0.3, 0.9, -0.2, 0.2],
  ];
  for (const r of rotations) {
    const norm = Math.hypot(...r);
    const rotation = r.map((v) => v / norm) as [number, number, number, number];
    const fields = fieldsOf({ ...identity, rotation });
    // Typed back in as edited angles (a blank edit keeps the stored one).
    const typed = transformFromFields(identity, { ...fields, rotation: [...fields.rotation] })!;
    const back = fieldsOf(typed);
    assert.deepEqual(back.rotation, fields.rotation, JSON.stringify(r));
    for (const angle of fields.rotation) assert.ok(Math.abs(Number(angle)) <= 180, angle);
    assert.ok(sameRotation(typed.rotation, rotation), JSON.stringify(r));
  }
});
