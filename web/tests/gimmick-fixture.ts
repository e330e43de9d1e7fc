// The gimmicks the section's builders make over a small draft, as committed
// in fixtures/gimmick-skeletons.json: the Node test checks that the builders
// still make exactly these, and a native test puts each into a new world's
// document and runs the document rules on it.

import { ACTIONS, draftChoices } from "../src/editor/gimmick-skeletons";
import { newGimmick, takenIds, withActionField, withAddedAction, withAddedCondition, withAddedStep, withScript, type Automation } from "../src/editor/gimmick-edits";

const IDENTITY = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };

// Merged member by member into a new world's document by the native test
// (all but `scene_presets`, which only names the new world's scene here).
export const FIXTURE_DOCUMENT = {
  root_object_id: "object.root",
  scene_presets: { "scene.start": { id: "scene.start", title: "はじまり" } },
  objects: {
    "object.gate": {
      id: "object.gate", name: "門", kind: "trigger", parent_id: "object.root", scene_id: "scene.start",
      transform: { ...IDENTITY, position: [0, 1, -4], scale: [2, 2, 2] },
      components: { collision: { shape: "box", size: [1, 1, 1], is_trigger: true } },
    },
    "object.box": {
      id: "object.box", name: "箱", kind: "mesh", parent_id: "object.root", scene_id: "scene.start",
      transform: { ...IDENTITY, position: [0, 0.5, -7] },
      components: { geometry: { primitive: "box", size: [1, 1, 1] }, material: { preset: "pbr", parameters: { base_color: "#3050ff" } } },
    },
  },
  cutins: { "cutin.hello": { id: "cutin.hello", name: "挨拶" } },
  lua_scripts: { "script.bell": { id: "script.bell", name: "鐘", source: "return 1", allowed_actions: ["audio.play", "audio.stop"] } },
};

export const FIXTURE_ASSETS = [
  { id: "asset_veil", name: "幕", kind: "effect", status: "ready" },
  { id: "asset_bell", name: "鐘の音", kind: "audio", status: "ready" },
];

function must(a: Automation | null): Automation {
  if (!a) throw new Error("a builder refused the fixture's change");
  return a;
}

export function buildFixture(): { action_gimmicks: Record<string, Automation>; gimmick: Automation; timeline_gimmick: Automation } {
  const document = FIXTURE_DOCUMENT;
  const choices = draftChoices(document, FIXTURE_ASSETS);
  const taken = takenIds(document);
  const gate = must(newGimmick("門", "area.entered", "object.gate", null));
  const action_gimmicks: Record<string, Automation> = {};
  // A timeline starts with the first step the author chose.
  for (const entry of ACTIONS) action_gimmicks[entry.type] = must(withAddedAction(gate, entry.type, choices, taken, document, "object.set_visible"));

  // The window's gimmick: the gate plays the veil and hides the box.
  let gimmick = must(newGimmick("門に入ると幕が下りる", "area.entered", "object.gate", null));
  gimmick = must(withAddedAction(gimmick, "effect.play", choices, taken, document));
  gimmick = must(withAddedAction(gimmick, "object.set_visible", choices, taken, document));
  gimmick = withActionField(gimmick, 1, null, "target_object_id", "object.box", document);

  // A timeline of two steps, a condition on the box and the bell's script.
  let timeline = must(newGimmick("鐘の時刻", "manual.triggered", null, "scene.start"));
  timeline = must(withAddedAction(timeline, "timeline.start", choices, taken, document, "object.set_visible"));
  timeline = withAddedStep(timeline, 0, "audio.play", 500, choices, taken, document);
  timeline = withAddedStep(timeline, 0, "presentation.show", 250, choices, taken, document);
  timeline = must(withAddedCondition(timeline, "object.state", choices, document));
  timeline = withScript(timeline, "script.bell", document);
  return { action_gimmicks, gimmick, timeline_gimmick: timeline };
}
