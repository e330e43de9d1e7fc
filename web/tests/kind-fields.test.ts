import { test } from "node:test";
import assert from "node:assert/strict";
import { type FieldInput, fieldOptions, fieldsFor, type KindField, kindFieldEdit, rowsEdit, shownValue } from "../src/editor/kind-fields";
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
    // A colour is stored as typed.
    ["light", "light-color", light, "#FF8800", setComponent("light", { ...light.light, color: "#FF8800" })],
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
    ["light", "light-color", "red", "色は#と6桁の16進数（例: #87ceeb）で入力してください。"],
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

test("a placed model offers no shape and no material, whose material the rules would refuse beside it", () => {
  const fields = kindRow("mesh")!.fields;
  const ids = (components: Record<string, unknown>) => fieldsFor({ kind: "mesh", components }, fields).map((f) => f.id);
  const box = ids({ geometry: { primitive: "box" } });
  for (const id of ["mesh-primitive", "mesh-geometry-size", "mesh-preset", "mesh-color", "mesh-shown", "mesh-usable", "mesh-grabbable",
    "mesh-collides", "mesh-body-type", "mesh-subsurface", "mesh-description"]) assert.ok(box.includes(id), id);
  // What only an image, a mask, a body or a collision enables waits for it.
  for (const id of ["mesh-model", "mesh-height-scale", "mesh-environment-intensity", "mesh-alpha-cutoff", "mesh-mass", "mesh-shape", "mesh-throwable"]) {
    assert.ok(!box.includes(id), id);
  }
  const model = ids({ model: { asset_id: "tree" } });
  assert.ok(model.includes("mesh-model") && model.includes("mesh-shown") && model.includes("mesh-body-type"));
  for (const id of ["mesh-primitive", "mesh-color", "mesh-preset", "mesh-roughness"]) assert.ok(!model.includes(id), id);
  const body = ids({ physics: { body_type: "dynamic" }, collision: { enabled: true, shape: "sphere" }, interaction: { grabbable: true },
    material: { parameters: { alpha_mode: "mask", height_asset_id: "img" } } });
  for (const id of ["mesh-mass", "mesh-gravity-scale", "mesh-shape", "mesh-radius", "mesh-pass-through", "mesh-throwable", "mesh-alpha-cutoff", "mesh-height-scale"]) {
    assert.ok(body.includes(id), id);
  }
  assert.equal(fieldsFor({ kind: "light", components: {} }, kindRow("light")!.fields).length, 5);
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

const box = { geometry: { primitive: "box", size: [1, 1, 1] }, material: { preset: "pbr", parameters: { base_color: "#d9823b" } } };

test("a box becomes a body, a collider, a thing to carry and throw, each member stored exactly", () => {
  const cases: Array<[string, Record<string, unknown>, FieldInput, unknown]> = [
    // A body type makes the physics component; "物理なし" takes it off whole.
    ["mesh-body-type", box, "dynamic", setComponent("physics", { body_type: "dynamic" })],
    ["mesh-body-type", { physics: { body_type: "dynamic", mass: 2 } }, "", setComponent("physics", null)],
    ["mesh-body-type", {}, "", { command: null }],
    ["mesh-mass", { physics: { body_type: "dynamic" } }, "12.5", setComponent("physics", { body_type: "dynamic", mass: 12.5 })],
    ["mesh-gravity-scale", { physics: { body_type: "dynamic" } }, "-100", setComponent("physics", { body_type: "dynamic", gravity_scale: -100 })],
    // An emptied number leaves its member out: the play's own value then holds.
    ["mesh-friction", { physics: { body_type: "static", friction: 3 } }, " ", setComponent("physics", { body_type: "static" })],
    ["mesh-restitution", { physics: { body_type: "static" } }, "", { command: null }],
    // A collision turned on starts as a box (the rules refuse one without a shape).
    ["mesh-collides", box, true, setComponent("collision", { shape: "box", enabled: true })],
    ["mesh-shape", { collision: { enabled: true, shape: "box" } }, "sphere", setComponent("collision", { enabled: true, shape: "sphere" })],
    ["mesh-radius", { collision: { enabled: true, shape: "sphere" } }, "0.4", setComponent("collision", { enabled: true, shape: "sphere", radius: 0.4 })],
    ["mesh-size", { collision: { enabled: true, shape: "box", size: [1, 2, 3] } }, ["", "", ""], setComponent("collision", { enabled: true, shape: "box" })],
    ["mesh-pass-through", { collision: { enabled: true, shape: "box" } }, true, setComponent("collision", { enabled: true, shape: "box", is_trigger: true })],
    ["mesh-throwable", { interaction: { grabbable: true } }, true, setComponent("interaction", { grabbable: true, throwable: true })],
    ["mesh-storable", {}, true, setComponent("interaction", { storable: true })],
    // Who sees it: the game masters, or everyone again (the audience goes).
    ["mesh-audience", {}, "gm", setComponent("visibility", { audience: { scope: "gm" } })],
    ["mesh-audience", { visibility: { audience: { scope: "gm" }, render_enabled: false } }, "", setComponent("visibility", { render_enabled: false })],
    ["mesh-audience", { visibility: { audience: { scope: "owner" } } }, "", setComponent("visibility", null)],
    // Shape, material and its numbers.
    ["mesh-primitive", box, "cylinder", setComponent("geometry", { primitive: "cylinder", size: [1, 1, 1] })],
    ["mesh-geometry-size", box, ["0.5", "2", "0.5"], setComponent("geometry", { primitive: "box", size: [0.5, 2, 0.5] })],
    ["mesh-roughness", box, "0.25", setComponent("material", { preset: "pbr", parameters: { base_color: "#d9823b", roughness: 0.25 } })],
    ["mesh-opacity", {}, "0.5", setComponent("material", { preset: "pbr", parameters: { opacity: 0.5 } })],
    ["mesh-alpha-mode", box, "blend", setComponent("material", { preset: "pbr", parameters: { base_color: "#d9823b", alpha_mode: "blend" } })],
    ["mesh-uv-repeat", box, ["4", "2"], setComponent("material", { preset: "pbr", parameters: { base_color: "#d9823b", uv_transform: { repeat: [4, 2] } } })],
    // A material left with nothing goes whole.
    ["mesh-uv-repeat", { material: { parameters: { uv_transform: { repeat: [4, 2] } } } }, ["", ""], setComponent("material", null)],
    // A depth background starts with the layout and depth it needs.
    ["mesh-preset", box, "interior_mapping",
      setComponent("material", { preset: "interior_mapping", parameters: { base_color: "#d9823b", layout: "back_wall", depth_m: 2 } })],
    ["mesh-description", {}, "古い樽", setComponent("description", { text: "古い樽" })],
    // An emptied description takes the component off: the rules refuse one without a text.
    ["mesh-description", { description: { text: "古い樽" } }, "", setComponent("description", null)],
  ];
  for (const [id, components, input, expected] of cases) {
    assert.deepEqual(edit("mesh", id, components, input), expected, `${id} ${JSON.stringify(input)}`);
  }
  const refused: Array<[string, FieldInput, string]> = [
    ["mesh-mass", "0", "質量（kg）には0.0001から1000000までの数値を入力してください。"],
    ["mesh-restitution", "1.5", "跳ね返りには0から1までの数値を入力してください。"],
    ["mesh-gravity-scale", "-100.5", "重力の倍率には-100から100までの数値を入力してください。"],
    ["mesh-alpha-cutoff", "0", "切り抜きのしきい値には0から1までの数値を入力してください。"],
    ["mesh-uv-repeat", ["4", ""], "画像の繰り返しには0.01から1024までの数値を2つ入力してください。"],
    ["mesh-body-type", "floating", "動き方の選択肢から選んでください。"],
    ["mesh-description", "字".repeat(4001), "説明は4000文字以内にしてください。"],
  ];
  for (const [id, input, message] of refused) assert.deepEqual(edit("mesh", id, { physics: { body_type: "dynamic" } }, input), { error: message }, id);
});

test("a volume is a fog, a rain or a soundproof space, switched in one edit", () => {
  const fog = { volumetric_fog: { enabled: true, size: [8, 3, 8], color: "#bdd5ed", density: 0.1, anisotropy: 0.25 } };
  const switched = edit("volume", "volume-kind", fog, "rain");
  assert.deepEqual("command" in switched && switched.command?.payload.operations, [
    { type: "object.set_component", target_object_id: "o", component: "rain", value: { intensity: 0.4, size: [12, 6, 12] } },
    { type: "object.set_component", target_object_id: "o", component: "volumetric_fog", value: null },
  ]);
  assert.deepEqual(edit("volume", "volume-kind", fog, "volumetric_fog"), { command: null });
  assert.equal(shownValue({ kind: "volume", components: { soundproof: { enabled: true, size: [1, 1, 1] } } }, field("volume", "volume-kind")), "soundproof");
  // A volume holding none of them says so, rather than show the fog chosen.
  assert.deepEqual(fieldOptions({ kind: "volume", components: {} }, field("volume", "volume-kind"), { assets: [], document: {} }),
    [["", "（なし）"], ["volumetric_fog", "霧"], ["rain", "雨"], ["soundproof", "遮音空間"]]);
  assert.deepEqual(edit("volume", "volume-rain-intensity", { rain: { intensity: 0.4, size: [12, 6, 12] } }, "1"),
    setComponent("rain", { intensity: 1, size: [12, 6, 12] }));
  assert.deepEqual(edit("volume", "volume-anisotropy", fog, "-0.9"), setComponent("volumetric_fog", { ...fog.volumetric_fog, anisotropy: -0.9 }));
  assert.deepEqual(edit("volume", "volume-soundproof-size", { soundproof: { enabled: true, size: [4, 3, 4] } }, ["1000", "1", "1"]),
    setComponent("soundproof", { enabled: true, size: [1000, 1, 1] }));
});

test("choosing fields offer the project's ready assets and the draft's characters by name", () => {
  const context = {
    assets: [
      { id: "a.rain", name: "雨音", kind: "audio", status: "ready" },
      { id: "a.bell", name: "鐘", kind: "audio", status: "ready" },
      { id: "a.broken", name: "壊れた音", kind: "audio", status: "uploading" },
      { id: "a.fx", name: "光", kind: "effect", status: "ready" },
    ],
    document: { character_templates: { "tpl.b": { name: "船長" }, "tpl.a": { name: "" } } },
  };
  const audio = { kind: "audio", components: { audio: { asset_id: "a.gone" } } };
  // A reference no list holds stays offered, by its own text.
  assert.deepEqual(fieldOptions(audio, field("audio", "audio-asset"), context), [["a.bell", "鐘"], ["a.rain", "雨音"], ["a.gone", "a.gone"]]);
  const body = { kind: "character_entity", components: { character_entity: {} } };
  assert.deepEqual(fieldOptions(body, field("character_entity", "character_entity-character"), context), [["", "なし"], ["tpl.a", "tpl.a"], ["tpl.b", "船長"]]);
  assert.deepEqual(edit("character_entity", "character_entity-character", { character_entity: {} }, "tpl.b"),
    setComponent("character_entity", { character_id: "tpl.b" }));
  // The body keeps its component when its character is taken off.
  assert.deepEqual(edit("character_entity", "character_entity-character", { character_entity: { character_id: "tpl.b" } }, ""),
    setComponent("character_entity", {}));
  assert.deepEqual(edit("effect", "effect-asset", { effect: { asset_id: "a.old" } }, "a.fx"), setComponent("effect", { asset_id: "a.fx" }));
  // An audience of chosen participants is shown by its name while stored.
  const listed = { kind: "mesh", components: { visibility: { audience: { scope: "participants", participant_ids: ["p1"] } } } };
  assert.deepEqual(fieldOptions(listed, field("mesh", "mesh-audience"), context).at(-1), ["participants", "選んだ参加者"]);
});

test("subsurface rows: added with the next free material number, changed and taken off, the last taking the component", () => {
  const rows = field("mesh", "mesh-subsurface");
  const object = (materials: unknown[]) => ({ kind: "mesh", components: { subsurface: { materials } } });
  const row0 = { index: 0, enabled: true, color: "#ffbbaa", strength: 0.4, thickness: 0.3 };
  const column = (id: string) => rows.columns!.find((c) => c.id === id)!;
  assert.deepEqual(rowsEdit(draft, "o", { kind: "mesh", components: {} }, rows, { add: true }, ids), setComponent("subsurface", { materials: [row0] }));
  assert.deepEqual(rowsEdit(draft, "o", object([row0]), rows, { add: true }, ids), setComponent("subsurface", { materials: [row0, { ...row0, index: 1 }] }));
  assert.deepEqual(rowsEdit(draft, "o", object([row0]), rows, { row: 0, column: column("mesh-sss-strength"), input: "0.9" }, ids),
    setComponent("subsurface", { materials: [{ ...row0, strength: 0.9 }] }));
  assert.deepEqual(rowsEdit(draft, "o", object([row0]), rows, { row: 0, column: column("mesh-sss-index"), input: "2.5" }, ids),
    { error: "材質番号には0から255までの整数を入力してください。" });
  assert.deepEqual(rowsEdit(draft, "o", object([row0]), rows, { remove: 0 }, ids), setComponent("subsurface", null));
  const full = Array.from({ length: 64 }, (_, index) => ({ ...row0, index }));
  assert.deepEqual(rowsEdit(draft, "o", object(full), rows, { add: true }, ids), { error: "材質ごとの設定は64件までです。" });
});
