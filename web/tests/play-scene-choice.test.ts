import assert from "node:assert/strict";
import { test } from "node:test";
import { mayChangeScene, sceneChoices, sceneEntry, sceneEntryRefusal } from "../src/play/scene-choice";

const document = {
  scene_presets: {
    "scene.lobby": { title: "ロビー", order: 2 },
    "scene.ruins": { title: "遺跡", order: 1 },
    "scene.attic": { order: 3 },
  },
};

test("the chooser lists the draft's scenes in their order, by title, never by id", () => {
  assert.deepEqual(sceneChoices(document), [
    { id: "scene.ruins", title: "遺跡" },
    { id: "scene.lobby", title: "ロビー" },
    { id: "scene.attic", title: "名前のないシーン" },
  ]);
});

test("another scene of the draft is entered through the session's scene change", () => {
  const view = { active_scene_id: "scene.ruins" };
  const cases: [string | null | undefined, unknown][] = [
    ["scene.lobby", { type: "scene.activate", payload: { scene_id: "scene.lobby" } }],
    ["scene.ruins", null],
    ["scene.gone", null],
    [null, null],
    [undefined, null],
  ];
  for (const [sceneId, entry] of cases) assert.deepEqual(sceneEntry(view, document, sceneId), entry, String(sceneId));
});

test("the players are moved to the new scene's spawn point only when the game master says so", () => {
  const view = { active_scene_id: "scene.ruins" };
  const cases: [boolean | undefined, unknown][] = [
    [true, { type: "scene.activate", payload: { scene_id: "scene.lobby", move_participants: true } }],
    // Off, the field is left to the scene change's default: nobody moves.
    [false, { type: "scene.activate", payload: { scene_id: "scene.lobby" } }],
    [undefined, { type: "scene.activate", payload: { scene_id: "scene.lobby" } }],
  ];
  for (const [move, entry] of cases) assert.deepEqual(sceneEntry(view, document, "scene.lobby", move), entry, String(move));
  // The scene shown already is not entered, moving or not.
  assert.equal(sceneEntry(view, document, "scene.ruins", true), null);
});

test("only a game master is offered the scenes", () => {
  const view = (role: string) => ({ participant_id: "p1", participants: { p1: { role } } });
  assert.equal(mayChangeScene(view("gm")), true);
  assert.equal(mayChangeScene(view("player")), false);
  assert.equal(mayChangeScene({ participant_id: "p2", participants: { p1: { role: "gm" } } }), false);
});

test("the scene already shown is refused with a reason, not entered silently", () => {
  const view = { active_scene_id: "scene.ruins" };
  const cases: [string | null | undefined, string | null][] = [
    ["scene.ruins", "いま表示しているシーンです。"],
    ["scene.lobby", null],
    [null, null],
  ];
  for (const [sceneId, reason] of cases) assert.equal(sceneEntryRefusal(view, sceneId), reason, String(sceneId));
});
