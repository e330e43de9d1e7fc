import { test } from "node:test";
import assert from "node:assert/strict";
import committed from "./fixtures/gimmick-skeletons.json";
import { buildFixture, FIXTURE_ASSETS, FIXTURE_DOCUMENT } from "./gimmick-fixture";
import { applyAutomationAnswer } from "../src/editor/edit-answers";
import { ACTIONS, actionReferences, draftChoices, grantedCapabilities, narrowableActions, triggerFor } from "../src/editor/gimmick-skeletons";
import {
  deleteAutomation,
  duplicated,
  fromJsonText,
  gimmickRows,
  JSON_REFUSAL,
  newGimmick,
  renamed,
  upsertAutomation,
  withActionField,
  withAddedAction,
  withEnabled,
  withoutAction,
  withoutCondition,
  withScript,
  withTrigger,
  withScriptAction,
  type Automation,
} from "../src/editor/gimmick-edits";

const ids = () => "op_1";
const choices = draftChoices(FIXTURE_DOCUMENT, FIXTURE_ASSETS);
const gate = newGimmick("門", "area.entered", "object.gate", null)!;

test("the builders make exactly the gimmicks the native test checks", () => {
  const made = { document: FIXTURE_DOCUMENT, assets: FIXTURE_ASSETS, ...buildFixture() };
  assert.deepEqual(JSON.parse(JSON.stringify(made)), committed);
  assert.equal(Object.keys(made.action_gimmicks).length, 28);
});

test("every reference of a skeleton is chosen from the draft, never made up", () => {
  assert.deepEqual(choices.trigger, [{ id: "object.gate", label: "門" }]);
  assert.deepEqual(choices.object.map((c) => c.id), ["object.box", "object.gate"]);
  assert.deepEqual(choices.effect_asset, [{ id: "asset_veil", label: "幕" }]);
  assert.deepEqual(choices.scene, [{ id: "scene.start", label: "はじまり" }]);
  const known = new Set(["object.box", "object.gate", "asset_veil", "asset_bell", "scene.start", "cutin.hello", "script.bell"]);
  for (const entry of ACTIONS) {
    const action = withAddedAction(gate, entry.type, choices, new Set(), FIXTURE_DOCUMENT, "object.set_visible")!.actions as Record<string, unknown>[];
    for (const field of entry.fields) {
      const value = action[0][field.key];
      const plain = ["text", "number", "boolean", "choice", "transform", "vector", "value", "collision", "physics", "material", "event"];
      if (!plain.includes(field.kind) && !field.kind.endsWith("_id") && value !== undefined) {
        assert.ok(known.has(value as string), `${entry.type}.${field.key} = ${String(value)}`);
      }
    }
  }
  // Unready uploads are not offered.
  assert.deepEqual(draftChoices(FIXTURE_DOCUMENT, [{ id: "a", kind: "effect", status: "uploading" }]).effect_asset, []);
});

test("each change makes one edit batch of one operation", () => {
  const draft = { entity_revisions: { "automation:auto_a": 3 } };
  const cases: [string, ReturnType<typeof upsertAutomation>, Record<string, unknown>][] = [
    ["create", upsertAutomation({}, "auto_a", gate, ids),
      { type: "automation.upsert", automation_id: "auto_a", value: { ...gate, id: "auto_a" } }],
    ["disable", upsertAutomation(draft, "auto_a", withEnabled(gate, false), ids),
      { type: "automation.upsert", automation_id: "auto_a", value: { ...gate, enabled: false, id: "auto_a" } }],
    ["rename (the old name member goes)", upsertAutomation(draft, "auto_a", renamed({ ...gate, name: "旧" }, "新しい門"), ids),
      { type: "automation.upsert", automation_id: "auto_a", value: { ...gate, title: "新しい門", id: "auto_a" } }],
    ["delete", deleteAutomation(draft, "auto_a", ids), { type: "automation.delete", automation_id: "auto_a" }],
  ];
  for (const [name, command, operation] of cases) {
    assert.equal(command.type, "edit.batch", name);
    assert.deepEqual(command.payload, { operations: [operation] }, name);
  }
  assert.deepEqual(cases[1][1].preconditions, [{ entity_type: "automation", entity_id: "auto_a", revision: 3 }]);
  assert.deepEqual(cases[0][1].preconditions, [{ entity_type: "automation", entity_id: "auto_a", revision: 0 }]);
  // A copy is its own: changing it leaves the original as it was.
  const original = withAddedAction(gate, "object.set_visible", choices, new Set(), FIXTURE_DOCUMENT)!;
  const copy = duplicated(original, (t) => `${t}のコピー`, "auto_a");
  assert.equal(copy.title, "門のコピー");
  (copy.actions as Record<string, unknown>[])[0].visible = true;
  assert.equal((original.actions as Record<string, unknown>[])[0].visible, false);
});

test("capabilities follow the actions, conditions and script chosen", () => {
  const grant = (actions: unknown[], extra: Automation = {}) => grantedCapabilities({ ...gate, ...extra, actions }, FIXTURE_DOCUMENT);
  const cases: [string, Record<string, unknown>][] = [
    ["nothing", grant([])],
    ["an object shown", grant([{ type: "object.set_visible", target_object_id: "object.box", visible: true }])],
    ["an effect asset", grant([{ type: "effect.play", id: "e", asset_id: "asset_veil" }])],
    ["a scene and a cut-in", grant([{ type: "scene.activate", scene_id: "scene.start" }, { type: "presentation.show", id: "p", cutin_id: "cutin.hello" }])],
    ["a spawn's template and parent", grant([{ type: "object.spawn", template_object_id: "object.box", parent_id: "object.gate" }])],
    ["a timeline's steps", grant([{ type: "timeline.start", id: "t", steps: [{ at_ms: 0, action: { type: "audio.play", asset_id: "asset_bell" } },
      { at_ms: 5, action: { type: "object.despawn", target_object_id: "object.box" } }] }])],
    ["a condition on an object", grant([], { condition: { all: [{ type: "object.state", object_id: "object.gate", path: "visible" }] } })],
    ["a script's declared actions", grant([], { script_id: "script.bell" })],
    ["the author's other members kept", grant([], { capabilities: { actions: ["dice.request"], note: 1 } })],
  ];
  assert.deepEqual(Object.fromEntries(cases), {
    nothing: { actions: [] },
    "an object shown": { actions: ["object.set_visible"], objects: ["object.box"] },
    "an effect asset": { actions: ["effect.play"], assets: ["asset_veil"] },
    "a scene and a cut-in": { actions: ["presentation.show", "scene.activate"], scenes: ["scene.start"], cutins: ["cutin.hello"] },
    "a spawn's template and parent": { actions: ["object.spawn"], objects: ["object.box", "object.gate"] },
    "a timeline's steps": { actions: ["audio.play", "object.despawn", "timeline.start"], objects: ["object.box"], assets: ["asset_bell"] },
    "a condition on an object": { actions: [], objects: ["object.gate"] },
    "a script's declared actions": { actions: ["audio.play", "audio.stop"] },
    "the author's other members kept": { actions: [], note: 1 },
  });
});

test("an action taken out takes its grant with it; a script action the author took off stays off", () => {
  let a = withAddedAction(gate, "object.set_visible", choices, new Set(), FIXTURE_DOCUMENT)!;
  a = withoutAction(a, 0, FIXTURE_DOCUMENT);
  assert.deepEqual(a.capabilities, { actions: [] });
  a = withScript(a, "script.bell", FIXTURE_DOCUMENT);
  assert.deepEqual(narrowableActions(a, FIXTURE_DOCUMENT), ["audio.play", "audio.stop"]);
  a = withScriptAction(a, "audio.stop", false);
  a = withAddedAction(a, "object.set_visible", choices, new Set(), FIXTURE_DOCUMENT)!;
  a = withActionField(a, 0, null, "visible", true, FIXTURE_DOCUMENT);
  assert.deepEqual(a.capabilities, { actions: ["audio.play", "object.set_visible"], objects: ["object.box"] });
  // An action the gimmick itself holds is never narrowed away.
  a = withAddedAction(a, "audio.stop", choices, new Set(), FIXTURE_DOCUMENT)!;
  assert.deepEqual((a.capabilities as { actions: string[] }).actions, ["audio.play", "audio.stop", "object.set_visible"]);
  assert.deepEqual(narrowableActions(a, FIXTURE_DOCUMENT), ["audio.play"]);
  const plain = withoutCondition({ ...gate, condition: { type: "object.state", object_id: "object.box", path: "visible" } }, 0, FIXTURE_DOCUMENT);
  assert.equal("condition" in plain, false);
});

test("each event asks for its own target", () => {
  const cases: [string, string | number | null, Record<string, unknown> | null][] = [
    ["area.entered", "object.gate", { type: "area.entered", object_id: "object.gate" }],
    ["area.entered", null, null],
    // Regression: a timer gimmick stored a time that nothing reads (the
    // session timer that elapses carries its own), so it looked set to fire.
    ["timer.elapsed", 2500, { type: "timer.elapsed" }],
    ["timer.elapsed", null, { type: "timer.elapsed" }],
    ["chat.label_matched", "扉", { type: "chat.label_matched", label: "扉" }],
    ["interaction.used", null, { type: "interaction.used" }],
    ["manual.triggered", "object.gate", { type: "manual.triggered" }],
    ["no.such", null, null],
  ];
  for (const [type, target, trigger] of cases) assert.deepEqual(triggerFor(type, target), trigger, `${type} ${String(target)}`);
  // A manual gimmick runs in a scene: the one the author is looking at.
  assert.equal(newGimmick("手動", "manual.triggered", null, null), null);
  assert.equal(newGimmick("手動", "manual.triggered", null, "scene.start")!.scene_id, "scene.start");
  // Turned manual later, it takes the scene shown; turned back, its trigger holds only what the event asks.
  const manual = withTrigger(gate, "manual.triggered", "object.gate", "scene.start")!;
  assert.deepEqual([manual.trigger, manual.scene_id], [{ type: "manual.triggered" }, "scene.start"]);
  assert.equal(withTrigger(gate, "manual.triggered", null, null), null);
  assert.deepEqual(withTrigger(manual, "area.exited", "object.gate", null)!.trigger, { type: "area.exited", object_id: "object.gate" });
});

test("the list shows title, event, enabled and the number of actions", () => {
  const rows = gimmickRows({
    automations: {
      b: { name: "古い名前", trigger: { type: "timer.elapsed" }, actions: [{}, {}], enabled: false },
      a: { title: "<b>門</b>", trigger: { type: "area.entered" }, actions: [{}] },
      c: { trigger: {} },
      d: 7,
    },
  });
  assert.deepEqual(rows, [
    { id: "a", title: "<b>門</b>", event: "範囲に入ったとき", enabled: true, actionCount: 1 },
    { id: "b", title: "古い名前", event: "タイマーが終わったとき", enabled: false, actionCount: 2 },
    { id: "c", title: "c", event: "（きっかけなし）", enabled: true, actionCount: 0 },
  ]);
});

test("the JSON field takes an object and nothing else", () => {
  assert.deepEqual(fromJsonText('{"title": "x"}'), { title: "x" });
  for (const text of ["", "[1]", "null", "{", "7"]) assert.equal(fromJsonText(text), JSON_REFUSAL, text);
});

test("an automation's edit is settled by its answer, or the draft is read again", () => {
  const draft = {
    draft_revision: 4,
    document: { objects: {}, automations: { auto_a: { id: "auto_a", title: "門" }, auto_b: { id: "auto_b" } } },
    entity_revisions: { "automation:auto_a": 2 },
    history: [{ id: "h1", actor: "local-author", undone: true }],
    redo: { "local-author": ["h1"] },
  };
  const upsert = upsertAutomation(draft, "auto_a", { title: "新しい門" }, ids);
  const answer = (changes: Partial<{ draft_revision: number; changed: string[] }> = {}) => ({
    operation_id: "op_1", draft_revision: changes.draft_revision ?? 5,
    result: { changed: changes.changed ?? ["auto_a"], history_id: "h2" },
  });
  assert.deepEqual(applyAutomationAnswer(draft, upsert, answer(), "local-author"), {
    draft_revision: 5,
    document: { objects: {}, automations: { auto_a: { title: "新しい門", id: "auto_a" }, auto_b: { id: "auto_b" } } },
    entity_revisions: { "automation:auto_a": 3 },
    history: [{ id: "h1", actor: "local-author", undone: true }, { id: "h2", actor: "local-author", undone: false }],
    redo: { "local-author": [] },
  });
  const removed = applyAutomationAnswer(draft, deleteAutomation(draft, "auto_b", ids), answer({ changed: ["auto_b"] }), "local-author");
  assert.deepEqual(Object.keys((removed!.document as { automations: object }).automations), ["auto_a"]);
  // Another command came in between, the answer names more, or the batch
  // is not one automation edit: read again.
  assert.equal(applyAutomationAnswer(draft, upsert, answer({ draft_revision: 6 }), "local-author"), null);
  assert.equal(applyAutomationAnswer(draft, upsert, answer({ changed: ["auto_a", "initial_scene_id"] }), "local-author"), null);
  const two = { ...upsert, payload: { operations: [...(upsert.payload.operations as unknown[]), ...(upsert.payload.operations as unknown[])] } };
  assert.equal(applyAutomationAnswer(draft, two, answer(), "local-author"), null);
  assert.equal(applyAutomationAnswer(draft, renameObjectCommand(), answer(), "local-author"), null);
  // The page's copy is not the value the command carried.
  const settled = applyAutomationAnswer(draft, upsert, answer(), "local-author")!;
  ((upsert.payload.operations as Record<string, Record<string, unknown>>[])[0].value).title = "後から";
  assert.equal((settled.document as unknown as { automations: Record<string, { title: string }> }).automations.auto_a.title, "新しい門");
});

function renameObjectCommand() {
  return { operation_id: "op_1", type: "edit.batch" as const, payload: { operations: [{ type: "object.rename", target_object_id: "auto_a", name: "x" }] } };
}

test("references are found as the document rules find them", () => {
  assert.deepEqual(actionReferences({
    scene_id: "s1",
    nested: { image_asset_id: "a2", asset_ids: ["a1", 3], _asset_id: "a3" },
    cutin_id: "c1",
    body: "![x](corvalen-asset://id)",
  }), [["cutins", "c1"], ["assets", "a3"], ["assets", "a1"], ["assets", "a2"], ["scenes", "s1"]]);
  assert.deepEqual(actionReferences({ scene_id: { asset_id: "hidden" } }), []);
});

// The action editor asked the author for 「表示の名前」, the show's id.
test("regression: a cut-in is chosen from the draft's cut-ins, and the show's id is made up, never asked", () => {
  const show = ACTIONS.find((a) => a.type === "presentation.show")!;
  assert.deepEqual(show.fields.map((f) => [f.key, f.label, f.kind]), [
    ["cutin_id", "カットイン", "cutin"],
    ["text", "文字", "text"],
    ["duration_ms", "表示時間（ミリ秒）", "number"],
  ]);
  assert.deepEqual(choices.cutin, [{ id: "cutin.hello", label: "挨拶" }]);
  const taken = new Set(["presentation.1"]);
  assert.deepEqual(show.skeleton(choices, taken), { id: "presentation.2", cutin_id: "cutin.hello", duration_ms: 3000 });
  // The hide action offers a show by what it shows.
  const document = {
    ...FIXTURE_DOCUMENT,
    cutins: { "cutin.lever": { id: "cutin.lever", title: "レバーが動いた！⚙️" } },
    automations: {
      a: { actions: [{ type: "presentation.show", id: "presentation.1", cutin_id: "cutin.lever" }] },
      b: { actions: [{ type: "presentation.show", id: "presentation.2", text: "扉が開いた" }, { type: "presentation.show", id: "presentation.3" }] },
    },
  };
  assert.deepEqual(draftChoices(document, FIXTURE_ASSETS).presentation_id, [
    { id: "presentation.1", label: "レバーが動いた！⚙️" },
    { id: "presentation.2", label: "扉が開いた" },
    { id: "presentation.3", label: "presentation.3" },
  ]);
});
