import { test } from "node:test";
import assert from "node:assert/strict";
import { automationLogLine, automationLogTypes } from "../src/play/gimmick-log";
import { ACTION_TYPE_LABELS, actionTypeLabel, EVENT_TYPE_LABELS, eventTypeLabel } from "../src/play/automation-labels";
import { consoleLines } from "../src/play/panels";
import { EVENTS } from "../src/editor/gimmick-skeletons";

const automations = {
  "auto.gate": {
    id: "auto.gate", name: "門を通ると灯りがつく",
    trigger: { type: "area.entered", object_id: "object.gate" },
    actions: [{ type: "object.set_visible" }, { type: "effect.play" }],
  },
  // Started by the same kind of event at another area, with actions of the
  // types the run did: it did not act, and is not named.
  "auto.tower": {
    id: "auto.tower", name: "塔の灯り",
    trigger: { type: "area.entered", object_id: "object.tower" },
    actions: [{ type: "effect.play" }],
  },
  "auto.door": { id: "auto.door", trigger: { type: "manual.triggered" }, actions: [{ type: "object.set_visible" }] },
  "auto.lamp": { id: "auto.lamp", title: "灯り", trigger: { type: "manual.triggered" }, actions: [{ type: "object.set_visible" }] },
};

function diagnostic(trigger: string, acted: string[], actions: Record<string, number>, extra: Record<string, unknown> = {}) {
  return {
    event: "automation.diagnostic", trigger, at: 1, audience: { scope: "gm" }, level: "info", message: "ギミックの実行診断",
    automation_ids: acted,
    metrics: {
      elapsed_ms: 0.4123, context_ms: 0, context_count: 0, wall_time_warning: false,
      actions: Object.fromEntries(Object.entries(actions).map(([type, count]) => [type, { count, elapsed_ms: 0.1 }])),
    },
    ...extra,
  };
}

test("a run's record names the gimmicks that acted and what they did, the event as the editor names the trigger", () => {
  const cases: Array<[string, Record<string, unknown>, string]> = [
    ["regression: the gimmick that acted, not another of the same event's type whose actions also ran",
      diagnostic("area.entered", ["auto.gate"], { "effect.play": 1, "object.set_visible": 1 }),
      "門を通ると灯りがつく: 範囲に入ったとき → エフェクトを再生する ×1、物体の表示を切り替える ×1（0.41 ms）"],
    ["two manual gimmicks that acted, one without a name, one with a title",
      diagnostic("manual.triggered", ["auto.door", "auto.lamp"], { "object.set_visible": 2 }),
      // The one without a name is not named by its id.
      "名前のないギミック、灯り: 手動で実行したとき → 物体の表示を切り替える ×2（0.41 ms）"],
    ["a gimmick the draft no longer holds, by its id",
      diagnostic("socket.inserted", ["auto.gone"], { "effect.play": 1 }),
      "auto.gone: 差し込み口に入れたとき → エフェクトを再生する ×1（0.41 ms）"],
    ["an event no gimmick acted on",
      diagnostic("chat.label_matched", [], { "chat.send": 1 }),
      "（該当するギミックなし）: チャットのラベルが一致したとき → chat.send ×1（0.41 ms）"],
    ["a record without the gimmicks that acted names none",
      diagnostic("area.entered", [], { "effect.play": 1 }, { automation_ids: undefined }),
      "（該当するギミックなし）: 範囲に入ったとき → エフェクトを再生する ×1（0.41 ms）"],
    ["a timeline's step, and the gimmick an event of its step started",
      diagnostic("timeline.step", ["auto.tower"], { "effect.play": 1 }),
      "タイムライン、塔の灯り: タイムラインの手順 → エフェクトを再生する ×1（0.41 ms）"],
    ["a slow run keeps its warning",
      diagnostic("area.entered", ["auto.gate"], { "effect.play": 1, "object.set_visible": 1 },
        { level: "warn", message: "ギミックの実行に100ms以上かかりました", metrics: { elapsed_ms: 153.2, actions: {
          "effect.play": { count: 1 }, "object.set_visible": { count: 1 } } } }),
      "門を通ると灯りがつく: 範囲に入ったとき → エフェクトを再生する ×1、物体の表示を切り替える ×1（153.2 ms） ギミックの実行に100ms以上かかりました"],
    ["a script's line by its message",
      { at: 1, event: "area.entered", message: "扉が開いた" },
      "扉が開いた"],
    ["a timer's failure by its message",
      { at: 1, code: "INVALID_TIMER", message: "タイマーが不正です", timer_id: "t1" },
      "タイマーが不正です"],
  ];
  for (const [what, entry, line] of cases) assert.equal(automationLogLine(entry, automations), line, what);
  // Without the draft's gimmicks the record still says what acted and ran.
  assert.equal(automationLogLine(diagnostic("area.entered", ["auto.gate"], { "effect.play": 1 }), undefined),
    "auto.gate: 範囲に入ったとき → エフェクトを再生する ×1（0.41 ms）");
});

test("the console's answer lists the log lines the same way", () => {
  const answer = { ok: true, changes: [], logs: [diagnostic("manual.triggered", ["auto.lamp"], { "object.set_visible": 1 })], pending_dice_count: 0 };
  assert.deepEqual(consoleLines(answer, { "auto.lamp": automations["auto.lamp"] }), [
    "表示の変化はありません。",
    "記録：灯り: 手動で実行したとき → 物体の表示を切り替える ×1（0.41 ms）",
  ]);
});

// One wording: the log says an event as the editor's list of triggers does.
test("the log words every trigger as the editor names it", () => {
  for (const e of EVENTS) assert.equal(eventTypeLabel(e.type), e.label, e.type);
});

// The log read "area.entered → effect.play ×2": code words where Japanese
// ones exist. The stored types stay in the line's tooltip.
test("regression: every event and action type reads in Japanese, the stored types in the tooltip", () => {
  const events = ["area.entered", "area.exited", "state.changed", "timer.elapsed", "dice.resolved", "scene.activated",
    "socket.inserted", "socket.removed", "manual.triggered", "interaction.used", "interaction.placed", "interaction.grabbed",
    "interaction.released", "chat.label_matched", "animation.finished", "timeline.step"];
  const actions = ["object.set_transform", "object.animate_transform", "object.set_visible", "object.set_collision",
    "object.set_physics", "object.set_material", "object.spawn", "object.despawn", "object.attach", "object.detach",
    "item.reclaim", "player.teleport", "state.set", "state.increment", "audio.play", "audio.stop", "audio.set_volume",
    "scene.activate", "effect.play", "effect.stop", "animation.play", "animation.stop", "presentation.show",
    "presentation.hide", "dice.request", "event.emit", "timeline.start", "timeline.stop"];
  const japanese = /[\u3040-\u30ff\u4e00-\u9fff]/;
  assert.deepEqual(Object.keys(EVENT_TYPE_LABELS).sort(), [...events].sort());
  assert.deepEqual(Object.keys(ACTION_TYPE_LABELS).sort(), [...actions].sort());
  for (const type of events) assert.ok(japanese.test(eventTypeLabel(type)), type);
  for (const type of actions) assert.ok(japanese.test(actionTypeLabel(type)), type);
  // The author's own events by their name; a type this build does not know as stored.
  const cases: Array<[string, string]> = [["custom.扉", "独自イベント「扉」"], ["custom.", "独自イベント"],
    ["future.event", "future.event"], ["__proto__", "__proto__"]];
  for (const [type, label] of cases) assert.equal(eventTypeLabel(type), label, type);
  assert.equal(actionTypeLabel("toString"), "toString");
  assert.equal(automationLogTypes(diagnostic("area.entered", ["auto.gate"], { "effect.play": 2 })), "area.entered → effect.play ×2");
  assert.equal(automationLogTypes(diagnostic("custom.扉", [], {})), "custom.扉 → 動作なし");
  assert.equal(automationLogTypes({ at: 1, message: "扉が開いた" }), null);
});
