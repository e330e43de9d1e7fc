import assert from "node:assert/strict";
import { test } from "node:test";
import { automationLogLine, automationLogRows } from "../src/play/gimmick-log";
import { lookHintText } from "../src/play/look-hint";
import { consoleLines } from "../src/play/panels";

function diagnostic(trigger: string, acted: string[], actions: Record<string, number>, at = 1) {
  return {
    event: "automation.diagnostic", trigger, at, audience: { scope: "gm" }, level: "info", message: "ギミックの実行診断",
    automation_ids: acted,
    metrics: {
      elapsed_ms: 0.4123,
      actions: Object.fromEntries(Object.entries(actions).map(([type, count]) => [type, { count, elapsed_ms: 0.1 }])),
    },
  };
}

const gate = { title: "門を開く", trigger: { type: "area.entered" }, actions: [{ type: "object.set_visible" }] };

test("a gimmick is named alone, its made-up id only beside a name another gimmick shares", () => {
  const cases: [string, string[], Record<string, unknown>, string][] = [
    ["a named gimmick", ["automation_7348da10c2b54e7f90a1b2c3"], { automation_7348da10c2b54e7f90a1b2c3: gate },
      "門を開く: 範囲に入ったとき → 物体の表示を切り替える ×1（0.41 ms）"],
    ["two of the same name", ["automation_a1", "automation_b2"], { automation_a1: gate, automation_b2: { ...gate } },
      "門を開く（automation_a1）、門を開く（automation_b2）: 範囲に入ったとき → 物体の表示を切り替える ×1（0.41 ms）"],
    ["one of two of the same name", ["automation_b2"], { automation_a1: gate, automation_b2: { ...gate } },
      "門を開く（automation_b2）: 範囲に入ったとき → 物体の表示を切り替える ×1（0.41 ms）"],
    ["a gimmick without a name, never by its id", ["automation_c3"], { automation_c3: { ...gate, title: "" } },
      "名前のないギミック: 範囲に入ったとき → 物体の表示を切り替える ×1（0.41 ms）"],
  ];
  for (const [what, acted, automations, line] of cases) {
    assert.equal(automationLogLine(diagnostic("area.entered", acted, { "object.set_visible": 1 }), automations), line, what);
  }
});

test("a console run lists each variable it changed by scope, name and value", () => {
  const answer = {
    ok: true,
    changes: [
      {
        collection: "state", id: "variables",
        before: { session: { 扉: false, 残り: 3, 古い: "x" }, scene: {} },
        after: { session: { 扉: true, 残り: 3 }, scene: { 回数: 1, 合言葉: "1" } },
      },
      { collection: "session", id: "active_scene_id", before: "scene.a", after: "scene.b" },
    ],
    logs: [],
    pending_dice_count: 0,
  };
  assert.deepEqual(consoleLines(answer), [
    "表示の変化：2",
    "・セッション変数: 古い（削除）",
    "・セッション変数: 扉 = true",
    "・シーン変数: 合言葉 = \"1\"",
    "・シーン変数: 回数 = 1",
    "・セッション: 表示中のシーン",
  ]);
});

test("the log panel holds the console runs' entries among the session's, newest first", () => {
  const automations = { automation_g: gate };
  const session = [diagnostic("area.entered", ["automation_g"], { "object.set_visible": 1 }, 30), { at: 10, message: "扉が開いた" }];
  const consoleRun = [diagnostic("manual.triggered", [], { "object.set_visible": 2 }, 20)];
  assert.deepEqual(automationLogRows(session, consoleRun, automations), [
    { text: "門を開く: 範囲に入ったとき → 物体の表示を切り替える ×1（0.41 ms）", title: "area.entered → object.set_visible ×1", console: false, failed: false },
    { text: "（該当するギミックなし）: 手動で実行したとき → 物体の表示を切り替える ×2（0.41 ms）", title: "manual.triggered → object.set_visible ×2", console: true, failed: false },
    { text: "扉が開いた", title: null, console: false, failed: false },
  ]);
  // Before any session entry, a console run alone fills the log.
  assert.equal(automationLogRows(undefined, consoleRun, automations).length, 1);
});

test("while the view holds the mouse the hint says how to get it back", () => {
  assert.equal(lookHintText(true), "Escで操作に戻ります");
  assert.equal(lookHintText(false), "画面をクリックすると見回せます");
});
