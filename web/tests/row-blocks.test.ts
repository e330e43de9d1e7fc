import { test } from "node:test";
import assert from "node:assert/strict";
import { planBlocks } from "../src/editor/row-blocks";

const ids = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

// The rows of each planned block, and the block it continues.
const shape = (plan: ReturnType<typeof planBlocks>) => plan.map((b) => [b.from, b.ids.join(",")]);

test("rows are placed in blocks, and an edit keeps every row in its block but those it changed", () => {
  const a = ids("a", 4);
  const b = ids("b", 4);
  const before = [a, b];
  const cases: Array<[string, string[], Array<[number | null, string]>]> = [
    ["nothing changed", [...a, ...b], [[0, a.join(",")], [1, b.join(",")]]],
    ["rows inserted after a row join its block", [...a.slice(0, 2), "n0", "n1", ...a.slice(2), ...b],
      [[0, "a0,a1,n0,n1,a2,a3"], [1, b.join(",")]]],
    ["rows inserted at the start join the first block", ["n0", ...a, ...b], [[0, "n0," + a.join(",")], [1, b.join(",")]]],
    ["a row removed leaves the other block alone", [...a.slice(1), ...b], [[0, "a1,a2,a3"], [1, b.join(",")]]],
    ["an emptied block goes", [...b], [[1, b.join(",")]]],
    ["a row moved back stays with the rows around it", [...a, "b0", "b1", "b3", "b2"], [[0, a.join(",")], [1, "b0,b1,b3,b2"]]],
    ["a row moved to an earlier block goes there", ["a0", "b2", ...a.slice(1), "b0", "b1", "b3"],
      [[0, "a0,b2,a1,a2,a3"], [1, "b0,b1,b3"]]],
  ];
  for (const [label, after, expected] of cases) assert.deepEqual(shape(planBlocks(before, after, 4)), expected, label);
  // Rows of the last block moved to the start go with the first block;
  // the blocks between keep theirs.
  const c = ids("c", 4);
  assert.deepEqual(shape(planBlocks([a, b, c], ["c0", "c1", ...a, ...b, "c2", "c3"], 4)),
    [[0, "c0,c1," + a.join(",")], [1, b.join(",")], [2, "c2,c3"]]);
});

test("a first draw makes blocks of the size, and a block grown past twice the size is split", () => {
  assert.deepEqual(shape(planBlocks([], ids("r", 10), 4)), [[null, "r0,r1,r2,r3"], [null, "r4,r5,r6,r7"], [null, "r8,r9"]]);
  assert.deepEqual(planBlocks([], []), []);
  const a = ids("a", 4);
  // Up to twice the size a block keeps growing; past it, it is split and
  // the first part goes on as the block it was.
  assert.deepEqual(shape(planBlocks([a], [...a, ...ids("n", 4)], 4)), [[0, [...a, ...ids("n", 4)].join(",")]]);
  assert.deepEqual(shape(planBlocks([a], [...a, ...ids("n", 5)], 4)),
    [[0, a.join(",")], [null, "n0,n1,n2,n3"], [null, "n4"]]);
});
