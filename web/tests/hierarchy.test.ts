import { test } from "node:test";
import assert from "node:assert/strict";
import { ancestry, compareCodePoints, independentIds, treeRows } from "../src/scene/hierarchy";
import type { ObjectMap } from "../src/scene/document";

const rows = (objects: ObjectMap) => treeRows(objects).map((r) => `${"  ".repeat(r.depth)}${r.id}${r.cyclic ? "!" : ""}`);

test("parents come first, siblings by order then id", () => {
  const objects: ObjectMap = {
    b: { parent_id: "root", order: 1 },
    root: { parent_id: null },
    a: { parent_id: "root", order: 1 },
    c: { parent_id: "root", order: -2 },
    "a.1": { parent_id: "a" },
    "a.0": { parent_id: "a", order: "5" }, // not a number: 0
    z: { parent_id: "root" },
  };
  assert.deepEqual(rows(objects), ["root", "  c", "  z", "  a", "    a.0", "    a.1", "  b"]);
});

test("dangling parents and self-parents show at the top; cycles are flagged", () => {
  const objects: ObjectMap = {
    orphan: { parent_id: "gone" },
    self: { parent_id: "self" },
    x: { parent_id: "y" },
    y: { parent_id: "x" },
    "x.child": { parent_id: "x" },
  };
  assert.deepEqual(rows(objects), ["orphan", "self", "x!", "  x.child", "  y"]);
  assert.equal(treeRows(objects).length, 5);
});

test("ids sort by code point, as their UTF-8 bytes do", () => {
  // UTF-16 order would put the emoji (a surrogate pair) before U+FF21.
  assert.ok(compareCodePoints("\uff21", "\u{1f600}") < 0);
  assert.ok(compareCodePoints("a", "ab") < 0);
  assert.equal(compareCodePoints("石", "石"), 0);
  assert.deepEqual(rows({ "\u{1f600}": {}, "\uff21": {}, b: {} }), ["b", "\uff21", "\u{1f600}"]);
});

test("a deep chain does not exhaust the stack", () => {
  const objects: ObjectMap = { n0: {} };
  for (let i = 1; i < 20000; i++) objects["n" + i] = { parent_id: "n" + (i - 1) };
  const listed = treeRows(objects);
  assert.equal(listed.length, 20000);
  assert.equal(listed[19999].depth, 19999);
});

test("ancestry and independent objects", () => {
  const objects: ObjectMap = { r: {}, a: { parent_id: "r" }, b: { parent_id: "a" }, c: { parent_id: "r" }, l1: { parent_id: "l2" }, l2: { parent_id: "l1" } };
  assert.deepEqual(ancestry(objects, "b"), ["b", "a", "r"]);
  assert.equal(ancestry(objects, "l1"), null);
  assert.deepEqual(independentIds(objects, ["b", "a", "c"]), ["a", "c"]);
  assert.deepEqual(independentIds(objects, ["b", "c"]), ["b", "c"]);
  assert.deepEqual(independentIds(objects, ["l1", "c"]), ["c"]);
});
