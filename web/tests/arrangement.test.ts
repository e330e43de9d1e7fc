import { test } from "node:test";
import assert from "node:assert/strict";
import { align, distribute, ground, type ArrangeItem } from "../src/scene/arrangement";

const item = (id: string, min: [number, number, number], max: [number, number, number]): ArrangeItem => ({ id, box: { min, max } });
const deltas = (moves: { id: string; delta: number[] }[]) => Object.fromEntries(moves.map((m) => [m.id, m.delta]));

test("align moves the chosen side of each box to the common one", () => {
  const items = [item("a", [0, 0, 0], [1, 1, 1]), item("b", [3, 2, 0], [5, 3, 1])];
  assert.deepEqual(deltas(align(items, "x", "min")), { a: [0, 0, 0], b: [-3, 0, 0] });
  assert.deepEqual(deltas(align(items, "x", "max")), { a: [4, 0, 0], b: [0, 0, 0] });
  // The union spans 0..5 on x: both centres go to 2.5.
  assert.deepEqual(deltas(align(items, "x", "center")), { a: [2, 0, 0], b: [-1.5, 0, 0] });
  assert.deepEqual(deltas(align(items, "y", "min")), { a: [0, 0, 0], b: [0, -2, 0] });
});

test("distribute leaves the ends and evens the gaps", () => {
  const items = [item("end", [10, 0, 0], [12, 1, 1]), item("m1", [2, 0, 0], [3, 1, 1]), item("start", [0, 0, 0], [1, 1, 1]), item("m2", [3, 0, 0], [5, 1, 1])];
  const moves = deltas(distribute(items, "x"));
  assert.deepEqual(moves.start, [0, 0, 0]);
  assert.deepEqual(moves.end, [0, 0, 0]);
  // Free room 10 - 1 - (1 + 2) = 6, three gaps of 2: m1 at 3..4, m2 at 6..8.
  assert.deepEqual(moves.m1, [1, 0, 0]);
  assert.deepEqual(moves.m2, [3, 0, 0]);
});

test("ground rests boxes on the highest surface below them, else on y = 0", () => {
  const table = { min: [0, 0, 0] as [number, number, number], max: [2, 0.8, 2] as [number, number, number] };
  const shelf = { min: [0, 0, 0] as [number, number, number], max: [1, 1.5, 1] as [number, number, number] };
  const items = [item("cup", [0.5, 2, 0.5], [0.7, 2.2, 0.7]), item("far", [5, 3, 5], [6, 4, 6]), item("sunk", [1.5, -1, 1.5], [1.8, 0, 1.8])];
  const moves = deltas(ground(items, [table, shelf]));
  assert.deepEqual(moves.cup, [0, 1.5 - 2, 0]);
  assert.deepEqual(moves.far, [0, -3, 0]);
  assert.deepEqual(moves.sunk, [0, 0.8 + 1, 0]);
  assert.deepEqual(deltas(ground([item("x", [0, 1, 0], [1, 2, 1])])), { x: [0, -1, 0] });
});
