import { test } from "node:test";
import assert from "node:assert/strict";
import { builtEvenIfHidden, diffViews, effectiveObject, isAreaObject, isShown, sameJson, stableText } from "../src/play/view-diff";
import { consoleLines, statusesOf } from "../src/play/panels";

const base = {
  state_epoch: 1,
  active_scene_id: "s1",
  participant_id: "p1",
  participants: { p1: { body_position: [0, 0, 0], presence_generation: "presence_1" } },
  objects: {
    lamp: { visible: true, transform: { position: [0, 0, 0] } },
    door: { visible: false, transform: { position: [1, 0, 0] } },
  },
  messages: [{ id: "m1", text: "ようこそ" }],
  characters: { c1: { status: { HP: 12 } } },
};
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));

test("the first view, another scene or another epoch rebuild everything", () => {
  assert.equal(diffViews(null, base).reload, true);
  assert.equal(diffViews(base, { ...clone(base), active_scene_id: "s2" }).sceneChanged, true);
  assert.equal(diffViews(base, { ...clone(base), state_epoch: 2 }).reload, true);
  const same = diffViews(base, clone(base));
  assert.equal(same.reload, false);
  assert.deepEqual(same.objects, { added: [], changed: [], removed: [] });
  assert.equal(same.members.size, 0);
  assert.equal(same.teleported, false);
});

test("objects are told apart as added, changed (runtime changes included) and removed", () => {
  const next = clone(base) as Record<string, any>;
  next.objects.door.visible = true;
  delete next.objects.lamp;
  next.objects.chest = { visible: true };
  const d = diffViews(base, next);
  assert.deepEqual(d.objects, { added: ["chest"], changed: ["door"], removed: ["lamp"] });

  const moved = { ...clone(base), runtime_objects: { lamp: { transform: { position: [0, 3, 0] } } } };
  assert.deepEqual(diffViews(base, moved).objects.changed, ["lamp"]);
  assert.deepEqual(effectiveObject(moved, "lamp"), { visible: true, transform: { position: [0, 3, 0] } });
  // Member order does not count as a change.
  assert.equal(stableText({ a: 1, b: { c: 2, d: 3 } }), stableText({ b: { d: 3, c: 2 }, a: 1 }));
});

test("panels learn which members changed and which messages are new; a moved body is a teleport", () => {
  const next = clone(base) as Record<string, any>;
  next.messages.push({ id: "m2", kind: "system", text: "HP: 12 → 9" });
  next.characters.c1.status.HP = 9;
  next.participants.p1.body_position = [5, 0, 5];
  const d = diffViews(base, next);
  assert.deepEqual(d.newMessages, [{ id: "m2", kind: "system", text: "HP: 12 → 9" }]);
  assert.deepEqual([...d.members].sort(), ["characters", "messages", "participants"]);
  assert.equal(d.teleported, true);
  assert.equal(d.selfGenerationChanged, false, "a moved body alone may be this browser's own walk");
  const regenerated = clone(next) as Record<string, any>;
  regenerated.participants.p1.presence_generation = "presence_2";
  assert.equal(diffViews(next, regenerated).selfGenerationChanged, true);
  assert.equal(diffViews(next, regenerated).teleported, true);
});

test("a message changed in place, with no new one and the same count, still redraws the chat", () => {
  const sealed = { ...clone(base), messages: [
    { id: "m1", text: "ようこそ" },
    { id: "m2", kind: "text", visibility: "sealed", text: "秘密" },
    { id: "m3", kind: "text", text: "あとの話" },
  ] } as Record<string, any>;
  const revealed = clone(sealed);
  // A reveal opens the post and moves it to the end.
  revealed.messages = [revealed.messages[0], revealed.messages[2], { ...revealed.messages[1], visibility: "public", revealed_at: 9 }];
  const deleted = clone(sealed);
  deleted.messages[2] = { ...deleted.messages[2], deleted: true, text: "" };
  for (const [name, next] of [["revealed", revealed], ["deleted", deleted]] as const) {
    const d = diffViews(sealed, next);
    assert.deepEqual(d.newMessages, [], name);
    assert.equal(d.members.has("messages"), true, name);
  }
  assert.equal(diffViews(sealed, clone(sealed)).members.has("messages"), false);
});

test("an automation's visibility change is laid over the object's components", () => {
  const v = {
    objects: { door: { visible: true, components: { visibility: { render_enabled: false, audience: "all" }, collision: { shape: "box" } } } },
    runtime_objects: { door: { components: { visibility: { render_enabled: true } } } },
  };
  const door = effectiveObject(v, "door");
  assert.deepEqual(door!.components, { visibility: { render_enabled: true, audience: "all" }, collision: { shape: "box" } });
  assert.equal(isShown(door), true);
  assert.equal(isShown(effectiveObject({ objects: v.objects }, "door")), false);
  assert.equal(isShown({ visible: false }), false);
  assert.equal(isShown(null), false);
});

test("character statuses read from the sheet's list or a map", () => {
  assert.deepEqual(statusesOf({ statuses: [{ id: "hp", name: "HP", value: 9, max: 12 }, { name: "MP", value: 3 }, "bad"] }), [
    ["hp", "HP", "9/12"],
    ["MP", "MP", "3"],
  ]);
  assert.deepEqual(statusesOf({ status: { HP: { value: 9, max: 12 }, 幸運: 5 } }), [["HP", "HP", "9/12"], ["幸運", "幸運", "5"]]);
  assert.deepEqual(statusesOf({}), []);
});

test("the console's answer reads as lines: the refusal, or the changes, logs and dice", () => {
  assert.deepEqual(consoleLines({ ok: false, changes: [], logs: [], error: { code: "forbidden", message: "制作ソースの読取権限が必要です" } }), [
    "実行できませんでした：制作ソースの読取権限が必要です",
  ]);
  assert.deepEqual(
    consoleLines({
      ok: true,
      changes: [{ collection: "objects", id: "object.lamp", before: {}, after: {} }],
      logs: [{ message: "門を通った" }],
      pending_dice_count: 2,
    }),
    ["表示の変化：1", "・物体: object.lamp", "記録：門を通った", "ダイス要求：2"],
  );
  assert.deepEqual(consoleLines({ ok: true, changes: [], logs: [], pending_dice_count: 0 }), ["表示の変化はありません。"]);
});

test("trigger areas are no obstacles: a trigger collision, or a volume or trigger object", () => {
  const cases: [Record<string, unknown> | null, boolean][] = [
    [{ components: { collision: { is_trigger: true } } }, true],
    [{ components: { collision: { is_trigger: "true" } } }, false],
    [{ kind: "trigger" }, true],
    [{ kind: "volume" }, true],
    [{ kind: "mesh", components: { collision: { shape: "box" } } }, false],
    [null, false],
  ];
  for (const [object, area] of cases) assert.equal(isAreaObject(object), area, JSON.stringify(object));
});

test("hidden objects are built all the same, so the session can show them in place", () => {
  const hidden = { id: "lamp", visible: false, components: { visibility: { render_enabled: false, audience: "all" }, geometry: { primitive: "box" } } };
  assert.deepEqual(builtEvenIfHidden(hidden), {
    id: "lamp",
    components: { visibility: { audience: "all" }, geometry: { primitive: "box" } },
  });
  assert.equal(hidden.components.visibility.render_enabled, false, "the view's object is left as it was");
  const shown = { id: "door", components: { visibility: { render_enabled: true } } };
  assert.equal(builtEvenIfHidden(shown), shown);
  assert.equal(builtEvenIfHidden(null), null);
});

test("two values are the same exactly when their stable texts are", () => {
  const shared = { id: "log.1", text: "門が開いた" };
  const cases: [string, unknown, unknown][] = [
    ["member order", { a: 1, b: { c: [1, 2], d: null } }, { b: { d: null, c: [1, 2] }, a: 1 }],
    ["a shared entry and a copy of it", [shared, { id: "log.2" }], [shared, { id: "log.2" }]],
    ["a value changed deep inside", { a: [{ b: 1 }] }, { a: [{ b: 2 }] }],
    ["one more entry", [shared], [shared, shared]],
    ["a member missing", { a: 1, b: 2 }, { a: 1 }],
    ["a member null and one missing", { a: 1, b: null }, { a: 1, c: null }],
    ["an array and an object of its indices", [1], { 0: 1 }],
    ["null and nothing", null, undefined],
    ["a number and its text", 1, "1"],
    ["minus zero", { a: -0 }, { a: 0 }],
    ["empty array and object", [], {}],
  ];
  for (const [name, a, b] of cases) {
    const texts = stableText(a) === stableText(b);
    assert.equal(sameJson(a, b), texts, `${name}: ${stableText(a)} and ${stableText(b)}`);
    assert.equal(sameJson(b, a), texts, `${name}, the other way`);
  }
});
