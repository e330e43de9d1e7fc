import { test } from "node:test";
import assert from "node:assert/strict";
import { CELL_METRES, instanceGroups, MIN_GROUP } from "../src/scene/instance-groups";
import type { Vec3 } from "../src/scene/document";

const item = (name: string, position: Vec3, shape = "box", surface = "grey") => ({ name, shape, surface, position });
const names = (groups: { name: string }[][]) => groups.map((g) => g.map((i) => i.name));

test("the grid and the keys are what keeps shapes together", () => {
  assert.equal(CELL_METRES, 16);
  assert.equal(MIN_GROUP, 4);
  const cases: Array<{ label: string; items: ReturnType<typeof item>[]; together: string[][]; alone: string[] }> = [
    {
      label: "one key, one cell",
      items: ["a", "b", "c", "d"].map((n, i) => item(n, [i, 0, 0])),
      together: [["a", "b", "c", "d"]],
      alone: [],
    },
    {
      label: "fewer than four are drawn alone",
      items: ["a", "b", "c"].map((n, i) => item(n, [i, 0, 0])),
      together: [],
      alone: ["a", "b", "c"],
    },
    {
      label: "another geometry or material is another group",
      items: [
        ...["a", "b", "c", "d"].map((n) => item(n, [1, 0, 1])),
        ...["e", "f", "g", "h"].map((n) => item(n, [1, 0, 1], "sphere")),
        ...["i", "j", "k", "l"].map((n) => item(n, [1, 0, 1], "box", "red")),
      ],
      together: [["a", "b", "c", "d"], ["e", "f", "g", "h"], ["i", "j", "k", "l"]],
      alone: [],
    },
    {
      label: "cells split at multiples of 16 m, below zero too, on every axis",
      items: [
        ...["a", "b", "c", "d"].map((n) => item(n, [15.9, 0, 0])),
        ...["e", "f", "g", "h"].map((n) => item(n, [16, 0, 0])),
        ...["i", "j", "k", "l"].map((n) => item(n, [-0.1, 0, 0])),
        ...["m", "n", "o", "p"].map((n) => item(n, [0, 16, 0])),
        ...["q", "r", "s", "t"].map((n) => item(n, [0, 0, -16])),
      ],
      together: [["a", "b", "c", "d"], ["e", "f", "g", "h"], ["i", "j", "k", "l"], ["m", "n", "o", "p"], ["q", "r", "s", "t"]],
      alone: [],
    },
    {
      label: "members keep the order they came in; a place that is no number stands alone",
      items: [item("a", [0, 0, 0]), item("x", [NaN, 0, 0]), item("b", [40, 0, 0]), item("c", [1, 0, 0]),
        item("d", [2, 2, 2]), item("e", [3, 0, 0]), item("y", [0, Infinity, 0])],
      together: [["a", "c", "d", "e"]],
      alone: ["x", "y", "b"],
    },
  ];
  for (const c of cases) {
    const groups = instanceGroups(c.items);
    assert.deepEqual(names(groups.together), c.together, c.label);
    assert.deepEqual(groups.alone.map((i) => i.name), c.alone, c.label);
  }
});

test("the cell size and the smallest group may be given", () => {
  const items = ["a", "b", "c"].map((n, i) => item(n, [i * 5, 0, 0]));
  assert.deepEqual(names(instanceGroups(items, 4, 1).together), [["a"], ["b"], ["c"]]);
  assert.deepEqual(names(instanceGroups(items, 100, 3).together), [["a", "b", "c"]]);
});
