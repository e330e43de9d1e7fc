import { test } from "node:test";
import assert from "node:assert/strict";
import { Euler, Quaternion } from "three";
import {
  editedTransform,
  fieldsOf,
  formatNumber,
  NOT_A_NUMBER_MESSAGE,
  transformFromFields,
  type TransformFields,
} from "../src/editor/transform-fields";
import type { Quat, Transform, Vec3 } from "../src/scene/document";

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

// The fields as shown, with the author's edits typed over them.
function typed(stored: Transform, edits: ReadonlyArray<[keyof TransformFields, number, string]>): TransformFields {
  const fields = fieldsOf(stored);
  for (const [key, i, text] of edits) fields[key][i] = text;
  return fields;
}

function sent(edit: ReturnType<typeof editedTransform>, name: string): Transform {
  if ("refusal" in edit) throw new Error(`${name}: refused with ${edit.refusal.message}`);
  return edit.transform;
}

const placed = (position: Vec3, scale: Vec3 = [1, 1, 1]): Transform => ({ position, rotation: [0, 0, 0, 1], scale });

test("an edit sends the numbers the author typed and keeps every other stored number exactly", () => {
  const cases: Array<{ name: string; stored: Transform; edits: Array<[keyof TransformFields, number, string]>; expected: Transform }> = [
    { name: "1e308 typed into y", stored: placed([1, 2, 3]), edits: [["position", 1, "1e308"]], expected: placed([1, 1e308, 3]) },
    { name: "x edited beside a stored 1e308", stored: placed([1, 1e308, 3]), edits: [["position", 0, "3"]], expected: placed([3, 1e308, 3]) },
    { name: "x edited beside -1e308", stored: placed([1, -1e308, 3]), edits: [["position", 0, "3"]], expected: placed([3, -1e308, 3]) },
    { name: "x edited beside 1.23456789", stored: placed([1, 1.23456789, 3]), edits: [["position", 0, "3"]], expected: placed([3, 1.23456789, 3]) },
    { name: "y edited beside -0", stored: placed([-0, 2, 3]), edits: [["position", 1, "5"]], expected: placed([-0, 5, 3]) },
    { name: "-0 typed", stored: placed([1, 2, 3]), edits: [["position", 2, "-0"]], expected: placed([1, 2, -0]) },
    { name: "a tiny scale shown as 0 stays", stored: placed([1, 2, 3], [1e-7, 1, 1]), edits: [["position", 0, "4"]], expected: placed([4, 2, 3], [1e-7, 1, 1]) },
    { name: "a tiny scale typed", stored: placed([1, 2, 3]), edits: [["scale", 1, "1e-300"]], expected: placed([1, 2, 3], [1, 1e-300, 1]) },
    { name: "a tiny position typed", stored: placed([1, 2, 3]), edits: [["position", 0, " 5e-324 "]], expected: placed([5e-324, 2, 3]) },
    { name: "a field retyped as shown keeps the stored number", stored: placed([1 / 3, 2, 3]), edits: [["position", 0, "0.3333"], ["position", 1, "7"]], expected: placed([1 / 3, 7, 3]) },
  ];
  for (const { name, stored, edits, expected } of cases) {
    const transform = sent(editedTransform(stored, typed(stored, edits)), name);
    // deepEqual tells -0 from 0 as Object.is does.
    assert.deepEqual(transform, expected, name);
  }
});

test("a large number shows readably and reads back as itself", () => {
  for (const value of [1e308, -1e308, Number.MAX_VALUE, 1e15, 123456789012345680000, 1.5e300]) {
    const shown = fieldsOf(placed([0, value, 0])).position[1];
    assert.equal(Number(shown), value, shown);
    assert.ok(!/Infinity|e\+/.test(shown), shown);
  }
  assert.equal(formatNumber(1e308), "1e308");
  assert.equal(formatNumber(1.23456789), "1.2346");
});

test("an edit the draft would refuse is refused with the draft's text, before sending", () => {
  const stored = placed([1, 1e308, 3]);
  const notANumber = { code: "", message: NOT_A_NUMBER_MESSAGE };
  const badScale = { code: "invalid_transform", message: "不正なtransform.scale" };
  const cases: Array<[keyof TransformFields, number, string, { code: string; message: string }]> = [
    ["position", 0, "abc", notANumber],
    ["position", 0, "", notANumber],
    ["position", 0, "1e400", notANumber],
    ["rotation", 1, "x", notANumber],
    ["scale", 0, "0", badScale],
    ["scale", 1, "-0", badScale],
    ["scale", 2, "-2", badScale],
  ];
  for (const [key, i, text, refusal] of cases) {
    assert.deepEqual(editedTransform(stored, typed(stored, [[key, i, text]])), { refusal }, `${key} ${i} ${JSON.stringify(text)}`);
  }
});

test("an edited angle keeps the other angles as stored, not as shown", () => {
  const stored: Transform = { ...identity, rotation: new Quaternion().setFromEuler(new Euler(0.1, 0.2, 0.3, "XYZ")).toArray() as Quat };
  const turned = sent(editedTransform(stored, typed(stored, [["rotation", 0, "10"]])), "x turned");
  const angles = new Euler().setFromQuaternion(new Quaternion(...turned.rotation), "XYZ");
  assert.ok(Math.abs(angles.x - Math.PI / 18) < 1e-12, `${angles.x}`);
  assert.ok(Math.abs(angles.y - 0.2) < 1e-12 && Math.abs(angles.z - 0.3) < 1e-12, `${angles.y} ${angles.z}`);
});
