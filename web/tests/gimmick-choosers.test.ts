import { test } from "node:test";
import assert from "node:assert/strict";
import { FIXTURE_ASSETS, FIXTURE_DOCUMENT } from "./gimmick-fixture";
import { ACTIONS, COMPARISONS, CONDITIONS, EVENTS, STEP_ACTIONS, ChoicesMemo, draftChoices, type Choices } from "../src/editor/gimmick-skeletons";
import { EVENT_MEMBERS, eventMembers } from "../src/editor/event-members";
import {
  CONDITION_TEXT,
  MAX_TIMELINE_STEPS,
  STEP_TEXT,
  neverMetConditions,
  newGimmick,
  withActionField,
  withoutCondition,
  withTrigger,
  sceneTargetOf,
  stepAdditionRefusal,
  stepRemovalRefusal,
  withAddedAction,
  withAddedCondition,
  withAddedStep,
  withEventPath,
  withoutStep,
  withSceneTarget,
  type Automation,
} from "../src/editor/gimmick-edits";

const document = {
  ...FIXTURE_DOCUMENT,
  scene_presets: { "scene.study": { title: "書斎", order: 1 }, "scene.cellar": { title: "地下室", order: 2 } },
  objects: {
    ...FIXTURE_DOCUMENT.objects,
    "object.lever": {
      id: "object.lever", name: "レバー", kind: "mesh", parent_id: "object.root",
      transform: { position: [2, 1, -3], rotation: [0, 0.7071, 0, 0.7071], scale: [0.3, 0.3, 0.3] },
      components: { interaction: { usable: true } },
    },
    "object.lamp": { id: "object.lamp", name: "灯り", kind: "light", parent_id: "object.root", components: { light: { type: "point" } } },
    "object.socket": { id: "object.socket", name: "台座", kind: "socket", parent_id: "object.root" },
  },
};
const choices: Choices = draftChoices(document, FIXTURE_ASSETS);
const must = (a: Automation | null): Automation => {
  if (!a) throw new Error("a builder refused the change");
  return a;
};

test("every event the section offers has its members listed, each of a kind the section can choose from", () => {
  for (const e of EVENTS) assert.ok(Object.hasOwn(EVENT_MEMBERS, e.type), e.type);
  const chosen = new Set(["object", "trigger", "socket", "scene", "participant", "character", "animation_id"]);
  for (const [type, members] of Object.entries(EVENT_MEMBERS)) {
    for (const m of members) {
      assert.ok(chosen.has(m.kind) || ["state_scope", "text", "value"].includes(m.kind), `${type} ${m.path}`);
      // Named in the author's words, located where the session puts it.
      assert.ok(/[\u3040-\u30ff\u4e00-\u9fff]/.test(m.label), `${type} ${m.path}`);
      assert.ok(m.path === "object_id" || m.path.startsWith("payload."), `${type} ${m.path}`);
    }
  }
  // What the session builds for these events.
  const paths = (type: string) => eventMembers(type).map((m) => [m.path, m.kind]);
  assert.deepEqual(paths("scene.activated"), [["payload.scene_id", "scene"]]);
  assert.deepEqual(paths("socket.inserted"), [["object_id", "socket"], ["payload.object_id", "object"]]);
  assert.deepEqual(paths("area.entered"), [["object_id", "trigger"], ["payload.participant_id", "participant"], ["payload.object_id", "object"]]);
  assert.deepEqual(paths("chat.label_matched").map(([p]) => p), ["payload.label", "payload.participant_id", "payload.character_id"]);
  assert.deepEqual(eventMembers("custom.opened"), []);
});

test("the condition on the event's content starts on the event's first member, compared with the first of its list", () => {
  const cases: [string, string | null, Record<string, unknown>][] = [
    ["scene.activated", null, { type: "event.match", path: "payload.scene_id", op: "eq", value: "scene.study" }],
    ["socket.inserted", "object.socket", { type: "event.match", path: "object_id", op: "eq", value: "object.socket" }],
    ["chat.label_matched", "扉", { type: "event.match", path: "payload.label", op: "eq", value: "" }],
    ["dice.resolved", null, { type: "event.match", path: "", op: "eq", value: "" }],
  ];
  for (const [type, target, leaf] of cases) {
    const gimmick = must(newGimmick("g", type, target, null));
    assert.deepEqual(must(withAddedCondition(gimmick, "event.match", choices, document)).condition, leaf, type);
  }
  // Another member: its value starts as one of its own kind.
  let inserted = must(withAddedCondition(must(newGimmick("g", "socket.inserted", "object.socket", null)), "event.match", choices, document));
  inserted = withEventPath(inserted, 0, "payload.object_id", choices, document);
  assert.deepEqual(inserted.condition, { type: "event.match", path: "payload.object_id", op: "eq", value: "object.box" });
});

test("a scene-start gimmick names its scene from the list, held as the condition on the started scene", () => {
  const made = must(newGimmick("書斎に入ったら", "scene.activated", "scene.cellar", null));
  assert.deepEqual(made.trigger, { type: "scene.activated" });
  assert.deepEqual(made.condition, { type: "event.match", path: "payload.scene_id", op: "eq", value: "scene.cellar" });
  assert.equal(sceneTargetOf(made), "scene.cellar");
  assert.equal(sceneTargetOf(must(newGimmick("どこでも", "scene.activated", null, null))), null);
  // Changed, kept beside the other conditions, and taken off for any scene.
  const withState = must(withAddedCondition(made, "state.compare", choices, document));
  const moved = withSceneTarget(withState, "scene.study", document);
  assert.deepEqual((moved.condition as { all: unknown[] }).all, [
    { type: "event.match", path: "payload.scene_id", op: "eq", value: "scene.study" },
    { type: "state.compare", scope: "session", key: "flag", op: "eq", value: true },
  ]);
  assert.equal(sceneTargetOf(moved), "scene.study");
  const any = withSceneTarget(moved, null, document);
  assert.deepEqual(any.condition, { type: "state.compare", scope: "session", key: "flag", op: "eq", value: true });
  assert.equal(withSceneTarget(any, null, document), any);
});

test("scopes, comparisons and channels are chosen by Japanese names, with the values the session reads", () => {
  assert.deepEqual(COMPARISONS.map((c) => c.id), ["eq", "ne", "gt", "gte", "lt", "lte"]);
  const compare = CONDITIONS.find((c) => c.type === "state.compare")!;
  const scope = compare.fields.find((f) => f.key === "scope")!;
  assert.equal(scope.kind, "choice");
  assert.deepEqual(scope.options!.map((o) => [o.id, o.label]), [["session", "セッション全体"], ["scene", "このシーン"], ["event", "きっかけのイベント"]]);
  for (const entry of [...ACTIONS, ...CONDITIONS]) {
    for (const f of entry.fields) {
      // No label lists code words for the author to type.
      assert.ok(!/[a-z]{2,}/.test(f.label), `${entry.type} ${f.key}: ${f.label}`);
      if (f.key === "op" || f.key === "channel" || (f.key === "scope")) assert.equal(f.kind, "choice", `${entry.type} ${f.key}`);
    }
  }
  const channel = ACTIONS.find((a) => a.type === "audio.play")!.fields.find((f) => f.key === "channel")!;
  assert.deepEqual(channel.options!.map((o) => o.label), ["環境音", "BGM 1", "BGM 2", "効果音"]);
  // A timeline is named by the author if at all; its handle stays the gimmicks' own.
  const timeline = ACTIONS.find((a) => a.type === "timeline.start")!;
  assert.deepEqual(timeline.fields.map((f) => [f.key, f.hint]), [["name", "名前（なくてもかまいません）"]]);
});

test("a timeline keeps one step at least and 128 at most, and says why in its own words", () => {
  const gimmick = must(withAddedAction(must(newGimmick("扉", "manual.triggered", null, "scene.study")), "timeline.start", choices, new Set(), document, "object.set_visible"));
  const timeline = () => (gimmick.actions as Record<string, unknown>[])[0];
  assert.equal(stepRemovalRefusal(timeline()), STEP_TEXT.lastStep);
  assert.equal(withoutStep(gimmick, 0, 0, document), gimmick);
  assert.ok(!/timeline|[0-9]〜/.test(STEP_TEXT.lastStep));
  const two = withAddedStep(gimmick, 0, "object.set_visible", 100, choices, new Set(), document);
  const action = (two.actions as Record<string, unknown>[])[0];
  assert.equal(stepRemovalRefusal(action), null);
  assert.equal(((withoutStep(two, 0, 0, document).actions as Record<string, unknown>[])[0].steps as unknown[]).length, 1);
  let full = gimmick;
  for (let n = 1; n < MAX_TIMELINE_STEPS; n++) full = withAddedStep(full, 0, "object.set_visible", n, choices, new Set(), document);
  const fullAction = (full.actions as Record<string, unknown>[])[0];
  assert.equal((fullAction.steps as unknown[]).length, MAX_TIMELINE_STEPS);
  assert.equal(stepAdditionRefusal(fullAction), STEP_TEXT.fullSteps);
  assert.equal(stepAdditionRefusal(action), null);
  assert.equal(withAddedStep(full, 0, "object.set_visible", 999, choices, new Set(), document), full);
});

test("a new move starts from its target's own transform, not from the origin at unit size", () => {
  const lever = { ...choices, object: [{ id: "object.lever", label: "レバー" }, ...choices.object] };
  const base = must(newGimmick("g", "manual.triggered", null, "scene.study"));
  const leverTransform = { position: [2, 1, -3], rotation: [0, 0.7071, 0, 0.7071], scale: [0.3, 0.3, 0.3] };
  for (const type of ["object.set_transform", "object.animate_transform"]) {
    const action = (must(withAddedAction(base, type, lever, new Set(), document)).actions as Record<string, unknown>[])[0];
    assert.deepEqual(action.transform, leverTransform, type);
    // As a timeline step too.
    assert.ok(STEP_ACTIONS.some((s) => s.type === type));
    const timeline = must(withAddedAction(base, "timeline.start", lever, new Set(), document, "audio.stop"));
    const stepped = withAddedStep(timeline, 0, type, 10, lever, new Set(), document);
    const steps = (stepped.actions as Record<string, unknown>[])[0].steps as { action: Record<string, unknown> }[];
    assert.deepEqual(steps[1].action.transform, leverTransform, `${type} step`);
  }
});

test("a new timeline's first step is the one the author chose, and none is made up without it", () => {
  const base = must(newGimmick("扉", "manual.triggered", null, "scene.study"));
  const lever = { ...choices, object: [{ id: "object.lever", label: "レバー" }, ...choices.object] };
  const leverTransform = { position: [2, 1, -3], rotation: [0, 0.7071, 0, 0.7071], scale: [0.3, 0.3, 0.3] };
  const firstStepOf = (step: string | undefined) => {
    const added = withAddedAction(base, "timeline.start", lever, new Set(), document, step);
    return added && ((added.actions as Record<string, unknown>[])[0].steps as Record<string, unknown>[]);
  };
  assert.deepEqual(firstStepOf("object.animate_transform"),
    [{ at_ms: 0, action: { type: "object.animate_transform", target_object_id: "object.lever", transform: leverTransform, duration_ms: 1000 } }]);
  assert.deepEqual(firstStepOf("audio.stop"), [{ at_ms: 0, action: { type: "audio.stop", channel: "se", fade_ms: 0 } }]);
  // No first step, one no step may hold, or an unknown one: no timeline.
  for (const step of [undefined, "", "timeline.start", "timeline.stop", "object.unknown"]) assert.equal(firstStepOf(step), null, String(step));
  // Every other action is added as it was, whatever a first step says.
  assert.deepEqual((must(withAddedAction(base, "audio.stop", choices, new Set(), document, "object.set_visible")).actions as unknown[]),
    [{ type: "audio.stop", channel: "se", fade_ms: 0 }]);
});

test("a move given another target starts from where that target stands, in a step and as an action", () => {
  const lamp = { position: [0, 3, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
  const withObjects = {
    ...document,
    objects: { ...document.objects, "object.lamp": { ...document.objects["object.lamp"], transform: { ...lamp, scale: [2, 2, 2] } } },
  };
  const leverTransform = { position: [2, 1, -3], rotation: [0, 0.7071, 0, 0.7071], scale: [0.3, 0.3, 0.3] };
  const base = must(newGimmick("障子", "manual.triggered", null, "scene.study"));
  const timeline = must(withAddedAction(base, "timeline.start", choices, new Set(), withObjects, "object.animate_transform"));
  const stepAction = (a: Automation) => (((a.actions as Record<string, unknown>[])[0].steps as { action: Record<string, unknown> }[])[0].action);
  const cases: [string, string, Record<string, unknown> | undefined][] = [
    ["object.animate_transform", "object.lever", leverTransform],
    ["object.set_transform", "object.lamp", { ...lamp, scale: [2, 2, 2] }],
    // An object without a transform of its own stands at its parent's origin.
    ["object.animate_transform", "object.socket", { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] }],
    // An action that moves nothing keeps its own members.
    ["object.set_visible", "object.lever", undefined],
  ];
  for (const [type, target, transform] of cases) {
    const acting = must(withAddedAction(base, type, choices, new Set(), withObjects));
    const action = (withActionField(acting, 0, null, "target_object_id", target, withObjects).actions as Record<string, unknown>[])[0];
    assert.equal(action.target_object_id, target, `${type} → ${target}`);
    assert.deepEqual(action.transform, transform, `${type} → ${target}`);
    if (type === "object.set_visible") assert.equal(action.visible, false);
    if (!STEP_ACTIONS.some((s) => s.type === type)) continue;
    const stepped = withAddedStep(timeline, 0, type, 500, choices, new Set(), withObjects);
    const moved = withActionField(stepped, 0, 1, "target_object_id", target, withObjects);
    const step = ((moved.actions as Record<string, unknown>[])[0].steps as { action: Record<string, unknown> }[])[1].action;
    assert.deepEqual([step.target_object_id, step.transform], [target, transform], `${type} step → ${target}`);
  }
  // The first step given the lever: its duration stays, its grant follows.
  const moved = withActionField(withActionField(timeline, 0, 0, "duration_ms", 2000, withObjects), 0, 0, "target_object_id", "object.lever", withObjects);
  assert.deepEqual(stepAction(moved), { type: "object.animate_transform", target_object_id: "object.lever", transform: leverTransform, duration_ms: 2000 });
  assert.deepEqual((moved.capabilities as Record<string, unknown>).objects, ["object.lever"]);
});

test("「シーンが始まったとき」 says where it is chosen that a play's first scene raises nothing", () => {
  assert.equal(EVENTS.find((e) => e.type === "scene.activated")!.note,
    "プレイが最初のシーンで始まるときには、このきっかけは起こりません。起こるのは、GMやギミックがシーンを切り替えたときです。" +
    "変数の最初の値には「状態を増やす」（0から数えます）を使うか、その変数を最初に使うギミックで値を設定してください。");
  assert.deepEqual(EVENTS.filter((e) => e.note !== undefined).map((e) => e.type), ["scene.activated"]);
});

test("a condition on a member the gimmick's event does not carry is found, whatever left it", () => {
  const scene = { type: "event.match", path: "payload.scene_id", op: "eq", value: "scene.cellar" };
  const inserted = { type: "event.match", path: "payload.object_id", op: "eq", value: "object.key" };
  const state = { type: "state.compare", scope: "session", key: "payload.scene_id", op: "eq", value: true };
  const gimmick = (trigger: Record<string, unknown>, ...leaves: Record<string, unknown>[]): Automation =>
    ({ title: "g", trigger, actions: [], condition: leaves.length === 1 ? leaves[0] : { all: leaves } });
  const cases: [string, Automation, number[]][] = [
    ["a scene start's own scene", gimmick({ type: "scene.activated" }, scene), []],
    ["the scene left by a change to a socket", gimmick({ type: "socket.inserted", object_id: "object.socket" }, scene), [0]],
    ["the second of two", gimmick({ type: "socket.inserted", object_id: "object.socket" }, inserted, scene), [1]],
    ["the event's own object", gimmick({ type: "scene.activated" }, { ...inserted, path: "object_id" }), [0]],
    ["an event carrying nothing", gimmick({ type: "dice.resolved" }, scene), [0]],
    ["an unknown event", gimmick({ type: "custom.opened" }, scene), [0]],
    ["no path chosen yet", gimmick({ type: "dice.resolved" }, { ...scene, path: "" }), []],
    ["a state named like a member", gimmick({ type: "socket.inserted", object_id: "object.socket" }, state), []],
    ["no condition", { title: "g", trigger: { type: "socket.inserted" }, actions: [] }, []],
  ];
  for (const [name, a, indexes] of cases) assert.deepEqual(neverMetConditions(a), indexes, name);
  // The trigger changed in the window: the scene's condition stays, found.
  const started = must(newGimmick("鈴", "scene.activated", "scene.cellar", null));
  const moved = must(withTrigger(started, "socket.inserted", "object.socket", null));
  assert.deepEqual(moved.condition, scene);
  assert.deepEqual(neverMetConditions(moved), [0]);
  assert.equal(CONDITION_TEXT.neverMet, "このきっかけのイベントにはこの項目がないため、この条件が満たされることはありません。");
  assert.equal(CONDITION_TEXT.removeNeverMet, "この条件を削除");
  assert.equal(withoutCondition(moved, 0, document).condition, undefined);
});

test("「物体を使ったとき」 offers only the objects a player can use", () => {
  assert.equal(EVENTS.find((e) => e.type === "interaction.used")!.target, "usable");
  assert.deepEqual(choices.usable, [{ id: "object.lever", label: "レバー" }]);
  assert.deepEqual(draftChoices(FIXTURE_DOCUMENT, []).usable, []);
});

test("a stop names a running timeline by the name its start gave, else by its gimmick's", () => {
  const withTimelines = {
    ...document,
    automations: {
      a: { title: "扉を開ける", actions: [{ type: "timeline.start", id: "timeline.1", steps: [] }] },
      b: { title: "灯り", actions: [{ type: "timeline.start", id: "timeline.2", name: "明滅", steps: [] }] },
    },
  };
  assert.deepEqual(draftChoices(withTimelines, []).timeline_id, [
    { id: "timeline.1", label: "扉を開けるのタイムライン" },
    { id: "timeline.2", label: "明滅" },
  ]);
});

test("the opened gimmick's lists are worked out again from what changed, and are what the whole document gives", () => {
  const memo = new ChoicesMemo();
  const place = { sceneId: null, objectId: "object.lever" };
  const lamp = document.objects["object.lamp"];
  const gimmick = (title: string, actions: unknown[] = []) => ({ a1: { id: "a1", title, trigger: { type: "object.used" }, actions } });
  const start = { ...document, automations: gimmick("前") };
  const first = memo.choices(start, FIXTURE_ASSETS, [], place);
  // Each step: the document, assets and place after it, and whether the
  // lists it gives differ from the step's before.
  const withEffect = { ...start, automations: gimmick("後", [{ type: "effect.play", id: "fx_1" }]) };
  const renamedLamp = { ...withEffect, objects: { ...start.objects, "object.lamp": { ...lamp, name: "ランタン" } } };
  const steps: [string, Record<string, unknown>, typeof FIXTURE_ASSETS, typeof place, boolean][] = [
    ["the same document", start, FIXTURE_ASSETS, place, false],
    ["a gimmick renamed", { ...start, automations: gimmick("後") }, FIXTURE_ASSETS, place, false],
    ["an effect a gimmick starts", withEffect, FIXTURE_ASSETS, place, true],
    ["the objects read again, the same", { ...withEffect, objects: structuredClone(start.objects) }, FIXTURE_ASSETS, place, false],
    ["an object renamed", renamedLamp, FIXTURE_ASSETS, place, true],
    ["the assets read again, one fewer", renamedLamp, FIXTURE_ASSETS.slice(1), place, true],
    ["another place", renamedLamp, FIXTURE_ASSETS.slice(1), { sceneId: null, objectId: "object.socket" }, true],
  ];
  let before = first;
  for (const [name, doc, assets, at, changed] of steps) {
    const got = memo.choices(doc, assets, [], at);
    assert.deepEqual(got.choices, draftChoices(doc, assets, [], at), name);
    assert.equal(got.key !== before.key, changed, name);
    before = got;
  }
  assert.ok(before.choices.effect_id.some((c) => c.id === "fx_1"));
  assert.ok(before.choices.object.some((c) => c.label.includes("ランタン")));
});
