import { test } from "node:test";
import assert from "node:assert/strict";
import { remainingText, timerRows, timerStartPayload } from "../src/play/timers";

test("the start command's payload from the panel's fields, refused outside the session's bounds", () => {
  const refused = { refusal: "秒数は0.001から86400までの数で入力してください。" };
  const cases: Array<[string, string, unknown]> = [
    ["10", "", { payload: { duration_ms: 10000 } }],
    ["1.5", " 砂時計 ", { payload: { duration_ms: 1500, name: "砂時計" } }],
    ["0.001", "", { payload: { duration_ms: 1 } }],
    ["86400", "", { payload: { duration_ms: 86_400_000 } }],
    ["86400.001", "", refused],
    ["0.0004", "", refused],
    ["0", "", refused],
    ["-3", "", refused],
    ["", "", refused],
    ["十", "", refused],
  ];
  for (const [seconds, name, outcome] of cases) assert.deepEqual(timerStartPayload(seconds, name), outcome, `${seconds} ${name}`);
});

test("timers as the panel shows them: the time left while running, else the state", () => {
  const now = 1_000_000;
  const timers = {
    timer_b: { id: "timer_b", name: "砂時計", due_at: now + 65_001, remaining_ms: 70_000, paused: false },
    timer_a: { id: "timer_a", name: null, due_at: null, remaining_ms: 3000, paused: true },
    timer_c: { id: "timer_c", due_at: null, remaining_ms: 4000 },
    timer_d: { id: "timer_d", due_at: now - 5, remaining_ms: 0, completed: true },
    timer_e: "junk",
  };
  assert.deepEqual(timerRows(timers, now), [
    { id: "timer_a", name: "タイマー", state: "paused", shown: "一時停止中 0:03" },
    { id: "timer_b", name: "砂時計", state: "running", shown: "1:06" },
    { id: "timer_c", name: "タイマー", state: "waiting", shown: "待機中 0:04" },
    { id: "timer_d", name: "タイマー", state: "finished", shown: "終了" },
  ]);
  assert.deepEqual(timerRows(null, now), []);
  const texts: Array<[number, string]> = [[0, "0:00"], [-20, "0:00"], [1, "0:01"], [59_999, "1:00"], [3_600_000, "1:00:00"], [3_661_000, "1:01:01"]];
  for (const [ms, text] of texts) assert.equal(remainingText(ms), text, String(ms));
});
