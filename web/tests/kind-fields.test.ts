import { test } from "node:test";
import assert from "node:assert/strict";
import { type FieldInput, fieldsFor, type KindField, kindFieldEdit, shownValue } from "../src/editor/kind-fields";
import { kindRow } from "../src/editor/object-kinds";

const draft = { entity_revisions: { "object:o": 3 } };
const ids = () => "op_1";

function field(kind: string, id: string): KindField {
  const found = kindRow(kind)?.fields.find((f) => f.id === id);
  if (!found) throw new Error(`no field ${id}`);
  return found;
}

function edit(kind: string, id: string, components: Record<string, unknown>, input: FieldInput) {
  return kindFieldEdit(draft, "o", { kind, components }, field(kind, id), input, ids);
}

function setComponent(component: string, value: unknown) {
  return {
    command: {
      operation_id: "op_1",
      type: "edit.batch",
      payload: { operations: [{ type: "object.set_component", target_object_id: "o", component, value }] },
      preconditions: [{ entity_type: "object", entity_id: "o", revision: 3 }],
    },
  };
}

const light = { light: { type: "point", color: "#ffffff", intensity: 2, distance: 10 } };

test("each field change is one component edit that keeps the component's other members", () => {
  const cases: Array<[string, string, Record<string, unknown>, FieldInput, unknown]> = [
    ["light", "light-color", light, "#FF8800", setComponent("light", { ...light.light, color: "#ff8800" })],
    ["light", "light-intensity", light, " 4.5 ", setComponent("light", { ...light.light, intensity: 4.5 })],
    ["light", "light-distance", light, "0", setComponent("light", { ...light.light, distance: 0 })],
    ["light", "light-type", light, "spot", setComponent("light", { ...light.light, type: "spot" })],
    // A member the object lacks is added; a component it lacks is made.
    ["light", "light-distance", { light: { type: "point" } }, "3", setComponent("light", { type: "point", distance: 3 })],
    // A reach an older document named `range` is written as `distance`.
    ["light", "light-distance", { light: { type: "point", range: 8 } }, "12", setComponent("light", { type: "point", distance: 12 })],
    ["audio", "audio-loop", {}, false, setComponent("audio", { loop: false })],
    ["audio", "audio-volume", { audio: { asset_id: "a", volume: 1 } }, "0.25", setComponent("audio", { asset_id: "a", volume: 0.25 })],
    ["trigger", "trigger-size", { collision: { is_trigger: true, shape: "box", size: [2, 2, 2] } }, ["4", "1", "0.5"],
      setComponent("collision", { is_trigger: true, shape: "box", size: [4, 1, 0.5] })],
    ["trigger", "trigger-shape", { collision: { shape: "box" } }, "sphere", setComponent("collision", { shape: "sphere" })],
    ["note", "note-text", { note: { text: "" } }, "<b>扉</b>", setComponent("note", { text: "<b>扉</b>" })],
    // The colour of a box lies two members deep in its material.
    ["mesh", "mesh-color", { material: { preset: "pbr", parameters: { base_color: "#d9823b", roughness: 0.5 } } }, "#123456",
      setComponent("material", { preset: "pbr", parameters: { base_color: "#123456", roughness: 0.5 } })],
    // Whether the trial play offers to use or grab it; the other flag stays.
    ["mesh", "mesh-grabbable", { interaction: { grabbable: false, usable: true } }, true,
      setComponent("interaction", { grabbable: true, usable: true })],
    ["mesh", "mesh-usable", {}, true, setComponent("interaction", { usable: true })],
    ["mesh", "mesh-shown", { visibility: { audience: { scope: "all" } } }, false,
      setComponent("visibility", { audience: { scope: "all" }, render_enabled: false })],
    // The same value again sends nothing.
    ["light", "light-color", light, "#ffffff", { command: null }],
    ["trigger", "trigger-size", { collision: { size: [2, 2, 2] } }, ["2", "2.0", "2"], { command: null }],
  ];
  for (const [kind, id, components, input, expected] of cases) {
    assert.deepEqual(edit(kind, id, components, input), expected, `${id} ${JSON.stringify(input)}`);
  }
});

test("a value the document cannot take is refused with the reason", () => {
  const cases: Array<[string, string, FieldInput, string]> = [
    ["light", "light-intensity", "明るい", "明るさには0から1000までの数値を入力してください。"],
    ["light", "light-intensity", "-1", "明るさには0から1000までの数値を入力してください。"],
    ["light", "light-intensity", "", "明るさには0から1000までの数値を入力してください。"],
    ["audio", "audio-volume", "1.01", "音量には0から1までの数値を入力してください。"],
    ["light", "light-color", "red", "色は#と6桁の16進数で指定してください。"],
    ["light", "light-type", "laser", "種類の選択肢から選んでください。"],
    ["trigger", "trigger-size", ["0", "1", "1"], "大きさには0より大きく100000以下の数値を3つ入力してください。"],
    ["trigger", "trigger-size", ["1", "1"], "大きさには0より大きく100000以下の数値を3つ入力してください。"],
    ["volume", "volume-size", ["1", "1000.5", "1"], "大きさには0より大きく1000以下の数値を3つ入力してください。"],
    ["note", "note-text", "字".repeat(4001), "メモは4000文字以内にしてください。"],
  ];
  for (const [kind, id, input, message] of cases) assert.deepEqual(edit(kind, id, {}, input), { error: message }, `${id} ${input}`);
  // The limits themselves pass: 4000 characters, 1000 metres.
  assert.ok("command" in edit("note", "note-text", {}, "字".repeat(4000)));
  assert.ok("command" in edit("volume", "volume-size", {}, ["1000", "1", "1"]));
});

test("a placed model offers no colour, whose material the rules would refuse beside it", () => {
  const fields = kindRow("mesh")!.fields;
  assert.deepEqual(fieldsFor({ kind: "mesh", components: { geometry: { primitive: "box" } } }, fields).map((f) => f.id),
    ["mesh-color", "mesh-shown", "mesh-usable", "mesh-grabbable"]);
  assert.deepEqual(fieldsFor({ kind: "mesh", components: { model: { asset_id: "tree" } } }, fields).map((f) => f.id),
    ["mesh-shown", "mesh-usable", "mesh-grabbable"]);
  assert.equal(fieldsFor({ kind: "light", components: {} }, kindRow("light")!.fields).length, 4);
});

test("fields show the stored value, or the kind's fallback while it is absent", () => {
  assert.equal(shownValue({ kind: "light", components: light }, field("light", "light-intensity")), "2");
  assert.equal(shownValue({ kind: "light", components: {} }, field("light", "light-type")), "directional");
  // A lamp's reach: its distance, an older document's range, else 15 m as the views read it.
  const reach = (light: Record<string, unknown>) => shownValue({ kind: "light", components: { light } }, field("light", "light-distance"));
  assert.deepEqual([reach({ distance: 6, range: 8 }), reach({ range: 8 }), reach({})], ["6", "8", "15"]);
  assert.equal(shownValue({ kind: "audio", components: { audio: { loop: true } } }, field("audio", "audio-loop")), true);
  assert.deepEqual(shownValue({ kind: "trigger", components: { collision: { size: [2, 3, 4] } } }, field("trigger", "trigger-size")), ["2", "3", "4"]);
  assert.deepEqual(shownValue({ kind: "trigger", components: { collision: { size: "big" } } }, field("trigger", "trigger-size")), ["", "", ""]);
});
