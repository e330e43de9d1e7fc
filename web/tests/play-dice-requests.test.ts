import { test } from "node:test";
import assert from "node:assert/strict";
import { answeredDiceJobs, forgetAnsweredDice, waitingDiceRows } from "../src/play/dice-requests";
import { PlaySession, type PreviewApi } from "../src/play/session";

const rolled = { id: "m1", kind: "dice", dice_job_id: "job1", text: "2D6 → 4,3 → 7", result: { total: 7 } };
const refused = { id: "m2", kind: "dice", dice_job_id: "job2", text: "CC<=50：このダイスシステムはローカル試遊では振れません。Web版でお試しください。" };

test("a request waits until a dice message of the roller names its job, rolled or refused", () => {
  const pending = new Map<string, unknown>([
    ["job1", { id: "job1", command: "2d6" }],
    ["job2", { id: "job2", command: "CC<=50" }],
    ["job3", { id: "job3", command: "1d100" }],
  ]);
  const cases: [string, unknown, string[]][] = [
    ["no messages yet", undefined, ["2d6", "CC<=50", "1d100"]],
    ["one rolled", [rolled], ["CC<=50", "1d100"]],
    ["one rolled, one refused, and a text that names a job", [rolled, refused, { kind: "text", dice_job_id: "job3" }], ["1d100"]],
    ["a dice message of no job, without a result", [{ id: "m9", kind: "dice", command: "3d6" }], ["2d6", "CC<=50", "1d100", "3d6"]],
  ];
  for (const [name, messages, shown] of cases) {
    assert.deepEqual(waitingDiceRows(messages, pending).map((r) => r.what), shown, name);
  }
  assert.deepEqual([...answeredDiceJobs([rolled, refused, "x", null])], ["job1", "job2"]);
  forgetAnsweredDice(pending, [rolled, refused]);
  assert.deepEqual([...pending.keys()], ["job3"]);
});

// Regression: the dice panel said "ロール待ち" for ever, even after the roll.
test("the session forgets a request once a view holds its roll", async () => {
  let now = 5;
  const view = (messages: unknown[] = []) => ({
    state_epoch: 1, participant_id: "p_author", participants: { p_author: { presence_generation: "presence_1" } },
    objects: {}, messages,
    physics: { scene_id: "s1", revision: "r1", generation: null, authority_participant_id: null, object_ids: [] },
  });
  const api = {
    start: () => Promise.resolve(view()),
    stop: () => Promise.resolve({ ok: true }),
    state: () => Promise.resolve(view()),
    command: (c: { type: string }) =>
      Promise.resolve(c.type === "dice.request" ? { ack: { result: { dice_job: { id: "job1" } } }, state: view() } : { ack: {}, state: view() }),
    presence: () => Promise.resolve({ ok: true }),
    tick: () => Promise.resolve({ changed: true, state: view([rolled]) }),
    physicsReady: () => Promise.resolve({ changed: false }),
    physicsUpdate: () => Promise.resolve({ changed: false }),
    automation: () => Promise.resolve({}),
  } as unknown as PreviewApi;
  const session = new PlaySession(api, { view: () => {}, say: () => {}, ended: () => {} }, 1, () => now, () => "t");
  await session.open();
  await session.command("dice.request", { text: "2d6" });
  assert.deepEqual([...session.pendingDice.keys()], ["job1"]);
  now += 1000;
  await session.tick();
  assert.equal(session.pendingDice.size, 0);
});
