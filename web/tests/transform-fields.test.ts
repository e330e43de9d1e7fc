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
