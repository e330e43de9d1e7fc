import { test } from "node:test";
import assert from "node:assert/strict";
import { collectMaterialChoices, MATERIAL_CHOICE_BUDGET } from "../src/capture/material-choices";

const choice = (index: number, name = `m${index}`) => ({ index, name, supported: true });

test("objects without choices are skipped and ids are visited once", () => {
  const r = collectMaterialChoices(["a", "b", "a"], (id) => (id === "a" ? [choice(0)] : []));
  assert.deepEqual(r, { choices: { a: [choice(0)] }, truncated: false });
});

test("more than 256 choices and long names are cut and flagged", () => {
  const many = Array.from({ length: 300 }, (_, i) => choice(i));
  const r = collectMaterialChoices(["a"], () => many);
  assert.equal(r.choices.a.length, 256);
  assert.equal(r.truncated, true);
  const long = collectMaterialChoices(["a"], () => [choice(0, "名".repeat(200))]);
  assert.equal([...long.choices.a[0].name].length, 128);
  assert.equal(long.truncated, true);
});

test("the whole result stays within the budget", () => {
  const ids = Array.from({ length: 2000 }, (_, i) => `object_${i}`);
  const r = collectMaterialChoices(ids, () => Array.from({ length: 20 }, (_, i) => choice(i)));
  assert.equal(r.truncated, true);
  const size = new TextEncoder().encode(
    JSON.stringify({ material_choices: r.choices, material_choices_truncated: true }),
  ).length;
  assert.ok(size <= MATERIAL_CHOICE_BUDGET, `${size}`);
  assert.ok(size > MATERIAL_CHOICE_BUDGET - 2000, `${size}`);
});
