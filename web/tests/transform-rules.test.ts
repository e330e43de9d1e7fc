import { test } from "node:test";
import assert from "node:assert/strict";
import { localTransformFromWorld, type Matrix, transformRefusal, TRANSFORM_TEXTS, type TransformOrRefusal } from "../src/scene/transform-rules";
import type { Transform } from "../src/scene/document";

const identity = (): number[] => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
const diagonal = (x: number, y: number, z: number, t: [number, number, number] = [0, 0, 0]): number[] => [
  x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, t[0], t[1], t[2], 1,
];
const translation = (x: number, y: number, z: number) => diagonal(1, 1, 1, [x, y, z]);
const at = (index: number, value: number, m = identity()) => {
  m[index] = value;
  return m;
};
const H = Math.SQRT1_2;
const unit: Transform = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };

function near(result: TransformOrRefusal, expected: Transform, name: string): void {
  if ("refusal" in result) throw new Error(`${name}: refused with ${result.refusal}`);
  const flat = (t: Transform) => [...t.position, ...t.rotation, ...t.scale];
  const got = flat(result.transform);
  flat(expected).forEach((v, i) => assert.ok(Math.abs(got[i] - v) < 1e-12, `${name}: ${JSON.stringify(result.transform)}`));
}

test("a world placement converts into the local transform under its parent", () => {
  const quarterTurn = [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
  const turnedAndMoved = [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1];
  const projective = translation(3, 4, 5);
  [projective[3], projective[7], projective[11], projective[15]] = [7, 8, 9, 10];
  const cases: Array<[string, Matrix | null, Matrix, Transform]> = [
    ["identity, no parent", null, identity(), unit],
    ["parent scaled by 2 and moved", diagonal(2, 2, 2, [10, 0, 0]), translation(12, 0, 0), { position: [1, 0, 0], rotation: [0, 0, 0, 1], scale: [0.5, 0.5, 0.5] }],
    ["world equal to its parent", turnedAndMoved, turnedAndMoved, unit],
    // m11 + m00 is exactly 0: the branch for a sum of at most 0, so w is negative.
    ["parent turned a quarter about z", quarterTurn, translation(0, 5, 0), { position: [5, 0, 0], rotation: [0, 0, H, -H], scale: [1, 1, 1] }],
    ["half turn about x", null, diagonal(1, -1, -1), { ...unit, rotation: [1, 0, 0, 0] }],
    ["half turn about y", null, diagonal(-1, 1, -1), { ...unit, rotation: [0, 1, 0, 0] }],
    ["half turn about z", null, diagonal(-1, -1, 1), { ...unit, rotation: [0, 0, 1, 0] }],
    ["the projective row is ignored", null, projective, { ...unit, position: [3, 4, 5] }],
    ["a parent of determinant exactly 1e-12", at(15, 1e-12), identity(), unit],
  ];
  for (const [name, parent, world, expected] of cases) near(localTransformFromWorld(parent, world), expected, name);
});

test("a placement that cannot be converted is refused with the draft's text", () => {
  const cases: Array<[string, Matrix | null, Matrix, string]> = [
    ["parent determinant below 1e-12", at(15, 0.99e-12), identity(), TRANSFORM_TEXTS.parentNotInvertible],
    ["parent scaled to nothing", diagonal(0, 1, 1), identity(), TRANSFORM_TEXTS.parentNotInvertible],
    ["zero x axis", null, diagonal(0, 1, 1), TRANSFORM_TEXTS.resultNotFinite],
    ["zero z axis", null, diagonal(1, 1, 0), TRANSFORM_TEXTS.resultNotFinite],
    ["lengths that overflow", null, diagonal(1e200, 1e200, 1e200), TRANSFORM_TEXTS.resultNotFinite],
    ["mirrored in x", null, diagonal(-1, 1, 1, [3, 4, 5]), TRANSFORM_TEXTS.scaleNotPositive],
    ["mirrored in y", null, diagonal(1, -1, 1), TRANSFORM_TEXTS.scaleNotPositive],
    ["NaN in the world", null, at(7, NaN), TRANSFORM_TEXTS.matrixNotFinite],
    ["infinity in the parent", at(0, Infinity), identity(), TRANSFORM_TEXTS.matrixNotFinite],
    // The world is examined before the parent.
    ["NaN world under a flat parent", diagonal(0, 0, 0), at(0, NaN), TRANSFORM_TEXTS.matrixNotFinite],
  ];
  for (const [name, parent, world, refusal] of cases) assert.deepEqual(localTransformFromWorld(parent, world), { refusal }, name);
});

test("a sheared placement still gives a unit rotation, about z alone", () => {
  const result = localTransformFromWorld(null, [1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
  if ("refusal" in result) throw new Error(result.refusal);
  const { rotation, scale } = result.transform;
  assert.ok(Math.abs(scale[0] - 1) < 1e-12 && Math.abs(scale[1] - Math.SQRT2) < 1e-12 && Math.abs(scale[2] - 1) < 1e-12, `${scale}`);
  assert.equal(rotation[0], 0);
  assert.equal(rotation[1], 0);
  assert.notEqual(rotation[2], 0);
  assert.ok(Math.abs(Math.hypot(...rotation) - 1) < 1e-12);
});

test("the draft's transform rules", () => {
  const t = (position: unknown, rotation: unknown = [0, 0, 0, 1], scale: unknown = [1, 1, 1]) => ({ position, rotation, scale });
  const cases: Array<[string, unknown, string | null]> = [
    ["an empty record", {}, "transform.positionが必要です"],
    ["no record", null, "transform.positionが必要です"],
    ["two numbers", t([0, 0]), "不正なtransform.position"],
    ["a text among the numbers", t([0, 0, "1"]), "不正なtransform.position"],
    ["integers", t([1, 2, 3]), null],
    ["1e308", t([0, 1e308, 0]), null],
    ["an infinite position", t([0, Infinity, 0]), "不正なtransform.position"],
    ["no rotation", { position: [0, 0, 0], scale: [1, 1, 1] }, "transform.rotationが必要です"],
    ["a zero scale", t([0, 0, 0], [0, 0, 0, 1], [1, 0, 1]), "不正なtransform.scale"],
    ["a negative zero scale", t([0, 0, 0], [0, 0, 0, 1], [1, -0, 1]), "不正なtransform.scale"],
    ["a tiny scale", t([0, 0, 0], [0, 0, 0, 1], [1, 1e-300, 1]), null],
    ["a rotation just long enough", t([0, 0, 0], [0, 0, 0, 1.0009]), null],
    ["a rotation too long", t([0, 0, 0], [0, 0, 0, 1.002]), "rotationは正規化したクォータニオンにしてください"],
    ["a zero rotation", t([0, 0, 0], [0, 0, 0, 0]), "rotationは正規化したクォータニオンにしてください"],
    ["a rotation whose length overflows", t([0, 0, 0], [1e200, 0, 0, 0]), "rotationは正規化したクォータニオンにしてください"],
  ];
  for (const [name, transform, refusal] of cases) assert.equal(transformRefusal(transform), refusal, name);
});
