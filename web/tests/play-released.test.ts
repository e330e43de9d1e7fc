import assert from "node:assert/strict";
import { test } from "node:test";
import { COLLECTION_LIMIT_BYTES, COLLECTION_STEP_BYTES, collectUntilReleased, type CollectionSteps } from "../src/play/released";

// A collector that frees what it watches once enough has been asked for.
function collector(freesAfter: number | null) {
  let asked = 0;
  let tasks = 0;
  const steps: CollectionSteps = {
    allocate: (bytes) => void (asked += bytes),
    nextTask: async () => void tasks++,
  };
  const ref = { deref: () => (freesAfter !== null && asked >= freesAfter ? undefined : {}) };
  return { steps, ref, tasks: () => tasks };
}

test("collections are asked for until what is watched is gone, and no more", async () => {
  const cases: Array<[string, number | null, boolean, number]> = [
    ["gone before anything is asked", 0, true, 0],
    ["gone after one step", 1, true, COLLECTION_STEP_BYTES],
    ["gone after three steps", 3 * COLLECTION_STEP_BYTES, true, 3 * COLLECTION_STEP_BYTES],
    ["still held: asked up to the bound", null, false, COLLECTION_LIMIT_BYTES],
  ];
  for (const [label, freesAfter, released, asked] of cases) {
    const { steps, ref } = collector(freesAfter);
    assert.deepEqual(await collectUntilReleased([ref], steps), { released, asked }, label);
  }
});

test("every object watched must be gone, and each is looked at in a later task than the one that made its reference", async () => {
  const gone = { deref: () => undefined };
  const { steps, ref, tasks } = collector(2 * COLLECTION_STEP_BYTES);
  assert.deepEqual(await collectUntilReleased([gone, ref], steps), { released: true, asked: 2 * COLLECTION_STEP_BYTES });
  assert.equal(tasks(), 3);
});
