import { test } from "node:test";
import assert from "node:assert/strict";
import { instanceGroups, MAX_GROUP, MIN_GROUP } from "../src/scene/instance-groups";
import type { Vec3 } from "../src/scene/document";

const item = (name: string, position: Vec3, shape = "box", surface = "grey") => ({ name, shape, surface, position });
const names = (groups: { name: string }[][]) => groups.map((g) => g.map((i) => i.name));
const row = (prefix: string, count: number, at: (i: number) => Vec3, shape?: string, surface?: string) =>
  Array.from({ length: count }, (_, i) => item(`${prefix}${i}`, at(i), shape, surface));

test("shapes are grouped by geometry and material, small groups drawn alone", () => {
  assert.equal(MAX_GROUP, 64);
  assert.equal(MIN_GROUP, 4);
  const cases: Array<{ label: string; items: ReturnType<typeof item>[]; together: string[][]; alone: string[] }> = [
    {
      label: "one key, wherever they stand",
      items: row("a", 4, (i) => [i * 1000, -i * 1000, 0]),
      together: [["a0", "a1", "a2", "a3"]],
      alone: [],
    },
    {
      label: "fewer than four are drawn alone",
      items: row("a", 3, (i) => [i, 0, 0]),
      together: [],
      alone: ["a0", "a1", "a2"],
    },
    {
      label: "another geometry or material is another group, members in the order they came",
      items: [
        item("a0", [0, 0, 0]), item("s0", [0, 0, 0], "sphere"), item("r0", [0, 0, 0], "box", "red"),
        ...row("a", 3, (i) => [i, 0, 0]).map((a, i) => ({ ...a, name: `a${i + 1}` })),
        ...row("s", 3, (i) => [i, 0, 0], "sphere").map((s, i) => ({ ...s, name: `s${i + 1}` })),
        ...row("r", 2, (i) => [i, 0, 0], "box", "red").map((r, i) => ({ ...r, name: `r${i + 1}` })),
      ],
      together: [["a0", "a1", "a2", "a3"], ["s0", "s1", "s2", "s3"]],
      alone: ["r0", "r1", "r2"],
    },
    {
      label: "a place that is no number stands alone",
      items: [...row("a", 4, (i) => [i, 0, 0]), item("x", [NaN, 0, 0]), item("y", [0, Infinity, 0])],
      together: [["a0", "a1", "a2", "a3"]],
      alone: ["x", "y"],
    },
  ];
  for (const c of cases) {
    const groups = instanceGroups(c.items);
    assert.deepEqual(names(groups.together), c.together, c.label);
    assert.deepEqual(groups.alone.map((i) => i.name), c.alone, c.label);
  }
});

test("a group larger than the most is halved along its widest extent", () => {
  // Sixteen along z (1 m apart) and, shuffled in, spread 0.1 m along x.
  const items = Array.from({ length: 16 }, (_, i) => item(`b${i}`, [((i * 7) % 16) * 0.1, 0, -((i * 5) % 16)]));
  const groups = instanceGroups(items, 8);
  const zs = groups.together.map((g) => g.map((i) => -i.position[2]).sort((a, b) => a - b));
  // The far half first (the lower z).
  assert.deepEqual(zs, [[8, 9, 10, 11, 12, 13, 14, 15], [0, 1, 2, 3, 4, 5, 6, 7]]);
  // Each part keeps the order the items came in.
  for (const g of groups.together) {
    const order = g.map((i) => items.indexOf(i));
    assert.deepEqual(order, [...order].sort((a, b) => a - b));
  }
  // Four levels down to groups of two would be smaller than the least: the
  // split stops where both halves still hold four.
  assert.deepEqual(instanceGroups(items, 2).together.map((g) => g.length), [4, 4, 4, 4]);
  assert.deepEqual(instanceGroups(items, 16).together.map((g) => g.length), [16]);
});

test("ten thousand boxes of eight kinds make groups of at most 64", () => {
  const items = Array.from({ length: 9900 }, (_, i) =>
    item(`w${i}`, [(i % 99) * 1.5, 0, Math.floor(i / 99) * 1.5], i % 3 ? "small" : "large", String(i % 4)));
  const { together, alone } = instanceGroups(items);
  assert.deepEqual(alone, []);
  assert.ok(together.every((g) => g.length <= 64 && g.length >= 32), "sizes");
  assert.equal(together.reduce((n, g) => n + g.length, 0), 9900);
  // 825 of each large kind halved four times, 1,650 of each small one five times.
  assert.equal(together.length, 4 * 16 + 4 * 32);
  assert.ok(together.every((g) => new Set(g.map((i) => i.shape + i.surface)).size === 1), "one key each");
});
