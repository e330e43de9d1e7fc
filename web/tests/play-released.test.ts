import assert from "node:assert/strict";
import { test } from "node:test";
import {
  COLLECTION_FIRST_PAUSE_MS,
  COLLECTION_LONGEST_PAUSE_MS,
  COLLECTION_STEP_BYTES,
  COLLECTION_STEPS,
  collectUntilReleased,
  type CollectionSteps,
} from "../src/play/released";

// A collector that frees what it watches once enough has been asked for.
function collector(freesAfter: number | null) {
  let asked = 0;
  const pauses: number[] = [];
  const steps: CollectionSteps = {
    allocate: (bytes) => void (asked += bytes),
    pause: async (ms) => void pauses.push(ms),
  };
  const ref = { deref: () => (freesAfter !== null && asked >= freesAfter ? undefined : {}) };
  return { steps, ref, pauses: () => pauses.filter((ms) => ms > 0), asked: () => asked };
}

test("collections are asked for until what is watched is gone, and no more", async () => {
  const cases: Array<[string, number | null, boolean, number]> = [
    ["gone before anything is asked", 0, true, 0],
    ["gone after one step", 1, true, 1],
    ["gone after three steps", 3 * COLLECTION_STEP_BYTES, true, 3],
    ["still held: asked up to the bound", null, false, COLLECTION_STEPS],
  ];
  for (const [label, freesAfter, released, steps] of cases) {
    const c = collector(freesAfter);
    assert.deepEqual(await collectUntilReleased([c.ref], c.steps), { released, steps }, label);
    assert.equal(c.asked(), steps * COLLECTION_STEP_BYTES, label);
  }
});

test("the pauses between steps double up to the longest, so a late answer still lets the play go", async () => {
  const c = collector(null);
  await collectUntilReleased([c.ref], c.steps);
  const expected: number[] = [];
  for (let ms = COLLECTION_FIRST_PAUSE_MS; expected.length < COLLECTION_STEPS; ms = Math.min(2 * ms, COLLECTION_LONGEST_PAUSE_MS)) {
    expected.push(ms);
  }
  assert.deepEqual(c.pauses(), expected);
  assert.deepEqual(expected.slice(0, 6), [250, 500, 1000, 2000, 4000, 4000]);
});

test("every object watched must be gone", async () => {
  const gone = { deref: () => undefined };
  const c = collector(2 * COLLECTION_STEP_BYTES);
  assert.deepEqual(await collectUntilReleased([gone, c.ref], c.steps), { released: true, steps: 2 });
});
