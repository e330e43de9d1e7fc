import { test } from "node:test";
import assert from "node:assert/strict";
import { SCRIPT_ACTIONS, allowedActionsOf, withAllowedAction } from "../src/editor/lua-script-fields";

const script = { id: "script_1", name: "門番", source: "emit.log(1)", order: 0 };

test("the checkboxes offer every action a gimmick can hold, event.emit among them, in Japanese", () => {
  assert.equal(SCRIPT_ACTIONS.length, 28);
  assert.deepEqual(SCRIPT_ACTIONS[0], { type: "object.set_visible", label: "物体の表示を切り替える" });
  assert.ok(SCRIPT_ACTIONS.some((a) => a.type === "event.emit" && a.label === "イベントを起こす"));
  assert.ok(SCRIPT_ACTIONS.some((a) => a.type === "state.set" && a.label === "状態を設定する"));
  assert.equal(new Set(SCRIPT_ACTIONS.map((a) => a.type)).size, SCRIPT_ACTIONS.length);
});

test("declaring and withdrawing an action gives the whole script again", () => {
  const cases: [Record<string, unknown>, string, boolean, Record<string, unknown>][] = [
    // The first declared action makes the list; others are appended.
    [script, "state.set", true, { ...script, allowed_actions: ["state.set"] }],
    [{ ...script, allowed_actions: ["state.set"] }, "event.emit", true, { ...script, allowed_actions: ["state.set", "event.emit"] }],
    // Withdrawing the last one takes the list out, as a new script has none.
    [{ ...script, allowed_actions: ["state.set"] }, "state.set", false, script],
    [{ ...script, allowed_actions: ["state.set", "event.emit"] }, "state.set", false, { ...script, allowed_actions: ["event.emit"] }],
    // What the section does not offer is the document rules' to judge: kept.
    [{ ...script, allowed_actions: [5, "x.unknown"] }, "audio.play", true, { ...script, allowed_actions: [5, "x.unknown", "audio.play"] }],
    // A list that is not an array is replaced by the declared action.
    [{ ...script, allowed_actions: "state.set" }, "state.set", true, { ...script, allowed_actions: ["state.set"] }],
  ];
  for (const [before, type, allowed, after] of cases) {
    assert.deepEqual(withAllowedAction(before, type, allowed), after, `${type} ${allowed} on ${JSON.stringify(before)}`);
  }
});

test("a change that changes nothing gives the same script", () => {
  const declared = { ...script, allowed_actions: ["state.set"] };
  assert.equal(withAllowedAction(declared, "state.set", true), declared);
  assert.equal(withAllowedAction(script, "state.set", false), script);
});

test("the declared actions read are the texts of the list", () => {
  assert.deepEqual(allowedActionsOf({ allowed_actions: ["state.set", 5, null, "event.emit"] }), ["state.set", "event.emit"]);
  assert.deepEqual(allowedActionsOf({ allowed_actions: "state.set" }), []);
  assert.deepEqual(allowedActionsOf(script), []);
});
