import assert from "node:assert/strict";
import { test } from "node:test";
import type { ManualControlRow, ManualRun } from "../src/play/manual-controls";
import { ManualRunQueue, pressStateText } from "../src/play/manual-queue";

function row(id: string, title: string, extra: Partial<ManualControlRow> = {}): ManualControlRow {
  return { id, title, sceneId: "scene.deck", scene: "甲板", enabled: true, confirm: false, order: 0, ...extra };
}

const thunder = row("auto.thunder", "雷鳴");
const ghost = row("auto.ghost", "幽霊出現");

// A sender whose answers the test gives, one by one, in any order.
function harness() {
  const sent: { run: ManualRun; answer(status: string): void; refuse(): void }[] = [];
  const told: string[] = [];
  let changes = 0;
  const queue = new ManualRunQueue(
    (run) =>
      new Promise((resolve, reject) => {
        sent.push({
          run,
          answer: (status) => resolve({ operation_id: "op", result: { automation_id: run.payload.automation_id, status, action_count: 1 } }),
          refuse: () => reject(new Error("not_authorized: この仕掛けは無効です")),
        });
      }),
    { told: (text) => told.push(text), changed: () => changes++ },
  );
  return { queue, sent, told, changes: () => changes };
}

// The answers' callbacks run on the microtask queue.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("a press while another run is on its way waits for its answer, then goes, and each is told in the order pressed", async () => {
  const { queue, sent, told } = harness();
  assert.equal(queue.press(thunder, false), true);
  assert.equal(queue.press(ghost, false), true);
  assert.deepEqual(sent.map((s) => s.run.payload.automation_id), ["auto.thunder"]);
  assert.equal(queue.stateOf("auto.thunder"), "running");
  assert.equal(queue.stateOf("auto.ghost"), "waiting");
  assert.equal(queue.pending, 2);
  sent[0].answer("executed");
  await settle();
  assert.deepEqual(sent.map((s) => s.run.payload.automation_id), ["auto.thunder", "auto.ghost"]);
  assert.equal(queue.stateOf("auto.thunder"), "idle");
  assert.equal(queue.stateOf("auto.ghost"), "running");
  sent[1].answer("condition_not_met");
  await settle();
  assert.deepEqual(told, ["「雷鳴」を実行しました。", "「幽霊出現」は条件を満たさないため、動作は実行されませんでした。"]);
  assert.equal(queue.pending, 0);
  assert.equal(queue.stateOf("auto.ghost"), "idle");
});

test("a refused run (said by the session) does not hold back the presses behind it", async () => {
  const { queue, sent, told } = harness();
  queue.press(thunder, false);
  queue.press(ghost, false);
  sent[0].refuse();
  await settle();
  assert.equal(sent.length, 2);
  sent[1].answer("executed");
  await settle();
  assert.deepEqual(told, ["「幽霊出現」を実行しました。"]);
});

test("the same gimmick pressed twice runs twice, one after the other", async () => {
  const { queue, sent, told } = harness();
  queue.press(ghost, false);
  queue.press(ghost, false);
  assert.equal(sent.length, 1);
  assert.equal(queue.stateOf("auto.ghost"), "waiting");
  sent[0].answer("executed");
  await settle();
  assert.equal(sent.length, 2);
  assert.equal(queue.stateOf("auto.ghost"), "running");
  sent[1].answer("executed");
  await settle();
  assert.deepEqual(told, ["「幽霊出現」を実行しました。", "「幽霊出現」を実行しました。"]);
});

test("a press that makes no command is not queued: a gimmick switched off, one that asks first and was not confirmed", () => {
  const { queue, sent } = harness();
  const asks = row("auto.fireworks", "花火", { confirm: true });
  const cases: Array<[string, ManualControlRow, boolean, boolean]> = [
    ["switched off", row("auto.off", "片付け", { enabled: false }), true, false],
    ["asks first, not confirmed", asks, false, false],
    ["asks first, confirmed", asks, true, true],
  ];
  for (const [label, r, confirmed, queued] of cases) assert.equal(queue.press(r, confirmed), queued, label);
  assert.deepEqual(sent.map((s) => s.run), [{ type: "automation.run", payload: { automation_id: "auto.fireworks", confirmed: true } }]);
});

test("a sender that fails at once is a refusal like any other: the next press still goes", async () => {
  let calls = 0;
  const told: string[] = [];
  const queue = new ManualRunQueue(
    (run) => {
      calls++;
      if (run.payload.automation_id === "auto.thunder") throw new Error("play ended");
      return Promise.resolve({ result: { status: "executed" } });
    },
    { told: (text) => told.push(text), changed: () => {} },
  );
  queue.press(thunder, false);
  queue.press(ghost, false);
  await settle();
  assert.equal(calls, 2);
  assert.deepEqual(told, ["「幽霊出現」を実行しました。"]);
});

test("every change of a row's presses is announced, and the rows say it in words", async () => {
  const { queue, sent, changes } = harness();
  queue.press(thunder, false);
  const afterFirst = changes();
  queue.press(ghost, false);
  assert.ok(changes() > afterFirst);
  sent[0].answer("executed");
  await settle();
  const afterAnswer = changes();
  assert.ok(afterAnswer > afterFirst + 1);
  assert.deepEqual(
    (["idle", "running", "waiting"] as const).map(pressStateText),
    ["", "実行中…", "順番待ち"],
  );
});
