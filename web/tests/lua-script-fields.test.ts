import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { SCRIPT_ACTIONS, SCRIPT_NOTES, allowedActionsOf, regrantedGimmicks, withAllowedAction } from "../src/editor/lua-script-fields";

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

test("regression: a declared action ticked after the script was chosen reaches the gimmicks running it", () => {
  const gate = {
    id: "automation_gate", title: "門", script_id: "script_1", trigger: { type: "area.entered", object_id: "object.gate" },
    actions: [{ type: "object.set_visible", target_object_id: "object.box", visible: false }],
    capabilities: { actions: ["object.set_visible"], objects: ["object.box"] },
  };
  const other = { ...gate, id: "automation_other", script_id: "script_2", capabilities: { actions: ["object.set_visible"] } };
  const narrowed = { ...gate, id: "automation_narrowed", capabilities: { actions: ["object.set_visible"] } };
  const document = { automations: { automation_gate: gate, automation_other: other } };
  const upsert = (a: Record<string, unknown>, actions: string[]) => ({
    type: "automation.upsert", automation_id: a.id, value: { ...a, capabilities: { ...(a.capabilities as object), actions } },
  });
  const declared = (...actions: string[]) => (actions.length > 0 ? { ...script, allowed_actions: actions } : script);
  const cases: [string, unknown, Record<string, unknown>, Record<string, unknown>, unknown[]][] = [
    ["ticked: granted to the script's gimmicks only", document, declared(), declared("state.set"),
      [upsert(gate, ["object.set_visible", "state.set"])]],
    ["unticked: taken off", { automations: { automation_gate: { ...gate, capabilities: { ...gate.capabilities, actions: ["object.set_visible", "state.set"] } } } },
      declared("state.set"), declared(), [upsert(gate, ["object.set_visible"])]],
    ["unticked but the gimmick's own action needs it: kept, no edit", document,
      declared("object.set_visible"), declared(), []],
    // The author took state.set off this gimmick's grant; a tick of
    // another action leaves that as it was.
    ["another tick keeps a narrowed grant narrowed", { automations: { automation_narrowed: narrowed } },
      declared("state.set"), declared("state.set", "audio.play"), [upsert(narrowed, ["audio.play", "object.set_visible"])]],
    ["no gimmick runs the script", { automations: { automation_other: other } }, declared(), declared("state.set"), []],
    ["no automations at all", {}, declared(), declared("state.set"), []],
  ];
  for (const [name, doc, before, after, expected] of cases) {
    assert.deepEqual(regrantedGimmicks(doc, "script_1", before, after), expected, name);
  }
});

// The window never said how to read a variable that may be unset, nor
// that pcall is missing; the notes name every global the sandbox takes out.
test("the notes under the actions name every function the sandbox removes and how to guard an unset variable", () => {
  const root = process.env.CORVALEN_WEB_SRC;
  assert.ok(root, "CORVALEN_WEB_SRC names the front end's sources");
  const sandbox = readFileSync(join(root!, "..", "..", "automation", "src", "lua_sandbox.cpp"), "utf8");
  const list = /kRemovedGlobals\[\] = \{([^}]*)\}/.exec(sandbox);
  assert.ok(list, "the sandbox lists the globals it removes");
  const removed = [...list![1].matchAll(/"([a-z]+)"/g)].map((m) => m[1]);
  assert.ok(removed.includes("pcall") && removed.length >= 8, removed.join(","));
  const notes = SCRIPT_NOTES.join("\n");
  for (const name of removed) assert.ok(new RegExp(`\\b${name}\\b`).test(notes), `${name} is not named`);
  assert.ok(notes.includes("State variable is undefined") && notes.includes("state.increment"), notes);
});
