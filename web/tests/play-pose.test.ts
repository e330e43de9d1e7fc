import { test } from "node:test";
import assert from "node:assert/strict";
import { isValidPose, presenceSample, PresenceRate, SentBodyPositions, type AvatarPose } from "../src/play/pose";

const identity = { position: [0, 0, 0] as [number, number, number], rotation: [0, 0, 0, 1] as [number, number, number, number] };
const pose = (over: Partial<AvatarPose> = {}): AvatarPose => ({
  body: identity,
  head: identity,
  stance: "standing",
  fly: false,
  sprinting: false,
  ...over,
});
const context = { stateEpoch: 3, presenceGeneration: "presence_ab" };

test("poses are valid exactly within the host's limits", () => {
  const cases: [unknown, boolean][] = [
    [{ position: [0, 0, 0], rotation: [0, 0, 0, 1.004] }, true],
    [{ position: [0, 0, 0], rotation: [0, 0, 0, 1.006] }, false],
    [{ position: [100000, -100000, 0], rotation: [0, 0, 0, 1] }, true],
    [{ position: [100000.5, 0, 0], rotation: [0, 0, 0, 1] }, false],
    [{ position: [0, 0], rotation: [0, 0, 0, 1] }, false],
    [{ position: [0, 0, NaN], rotation: [0, 0, 0, 1] }, false],
    [{ position: [0, 0, 0], rotation: [0, 0, 1] }, false],
    [{}, false],
    [null, false],
  ];
  for (const [value, valid] of cases) assert.equal(isValidPose(value), valid, JSON.stringify(value));
});

test("a sample carries the view's epoch and generation and only values the host accepts", () => {
  const sample = presenceSample(
    context,
    pose({
      body: { position: [200000, NaN, -3], rotation: [0, 0, 0, 2] },
      head: { position: [0, 1.6, 0], rotation: [0, 0, 0, 0] },
      rightHand: null,
      stance: "prone",
      grounded: true,
      verticalVelocity: -250,
      speaking: 1.7,
      expression: "あいうえおかきくけこさしす",
    }),
    1234.9,
  );
  assert.deepEqual(sample, {
    state_epoch: 3,
    presence_generation: "presence_ab",
    body: { position: [100000, 0, -3], rotation: [0, 0, 0, 1] },
    head: { position: [0, 1.6, 0], rotation: [0, 0, 0, 1] },
    fly: false,
    sprinting: false,
    stance: "prone",
    grounded: true,
    vertical_velocity: -100,
    sample_time_ms: 1234,
    speaking: 1,
    expression: "あいうえおかきくけこさしす",
  });
  assert.ok(isValidPose(sample.body) && isValidPose(sample.head));
  // 14 Japanese characters are 42 bytes: beyond what the host keeps.
  assert.equal(presenceSample(context, pose({ expression: "あいうえおかきくけこさしすせ" }), 0).expression, undefined);
});

test("samples go out at most every 100 ms, one at a time, and slowly while the author stands still", () => {
  const rate = new PresenceRate(100, 2000);
  const still = presenceSample(context, pose(), 0);
  const moved = presenceSample(context, pose({ body: { position: [1, 0, 0], rotation: [0, 0, 0, 1] } }), 0);
  assert.equal(rate.due(0, still), true);
  rate.sent(0, still);
  assert.equal(rate.due(500, moved), false, "the first is still unanswered");
  rate.answered();
  assert.equal(rate.due(50, moved), false, "too soon");
  assert.equal(rate.due(100, moved), true);
  assert.equal(rate.due(100, still), false, "same pose: waits for the idle interval");
  assert.equal(rate.due(1999, still), false);
  assert.equal(rate.due(2000, still), true);
  rate.reset();
  assert.equal(rate.due(2001, still), true, "a new generation sends at once");
});

test("the sent body positions are the last few, matched exactly", () => {
  const sent = new SentBodyPositions(3);
  for (let i = 0; i < 5; i++) sent.remember([i, 0, 0.1 * i]);
  const cases: [unknown, boolean][] = [
    [[4, 0, 0.4], true],
    [[2, 0, 0.2], true],
    [[1, 0, 0.1], false], // dropped: older than the last three
    [[4, 0, 0.41], false],
    [[4, 0], false],
    ["4,0,0.4", false],
    [[4, 0, "0.4"], false],
  ];
  for (const [position, expected] of cases) assert.equal(sent.includes(position), expected, JSON.stringify(position));
});
