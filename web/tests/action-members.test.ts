import { test } from "node:test";
import assert from "node:assert/strict";
import {
  RECORD_MEMBERS,
  partInput,
  rotationTexts,
  transformTexts,
  typedValue,
  valueKindOf,
  withPart,
  withRotation,
  withTransformFields,
  withValueKind,
  withVector,
  type MemberPart,
} from "../src/editor/action-members";
import { ACTIONS, CONDITIONS, draftChoices } from "../src/editor/gimmick-skeletons";
import { participantChoices, sessionParticipants } from "../src/editor/handout-fields";

const part = (member: keyof typeof RECORD_MEMBERS, path: string) => RECORD_MEMBERS[member].find((p) => p.path.join(".") === path) as MemberPart;

test("no action or condition member of the common kinds is a JSON field any more", () => {
  const kinds = [...ACTIONS, ...CONDITIONS].flatMap((entry) => entry.fields.map((f) => `${entry.type}.${f.key}:${f.kind}`));
  assert.deepEqual(kinds.filter((k) => k.endsWith(":json")), []);
  for (const expected of ["object.set_transform.transform:transform", "object.spawn.transform:transform", "player.teleport.position:vector",
    "state.set.value:value", "state.compare.value:value", "object.set_collision.collision:collision", "object.set_physics.physics:physics",
    "object.set_material.material:material", "event.emit.event:event", "character.owner.character_id:character",
    "player.teleport.participant_id:participant", "player.teleport.rotation:rotation", "player.teleport.fade:boolean"]) {
    assert.ok(kinds.includes(expected), expected);
  }
});

test("a transform's fields: an edited angle turns, the rest stays exactly as stored", () => {
  const stored = { position: [1.23456789, 0, -2], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
  const shown = transformTexts(stored);
  assert.deepEqual(shown, { position: ["1.2346", "0", "-2"], rotation: ["0", "0", "0"], scale: ["1", "1", "1"] });
  const moved = withTransformFields(stored, { ...shown, position: ["1.2346", "3", "-2"] });
  assert.deepEqual(moved, { value: { position: [1.23456789, 3, -2], rotation: [0, 0, 0, 1], scale: [1, 1, 1] } });
  const turned = withTransformFields(stored, { ...shown, rotation: ["0", "90", "0"] }) as { value: { rotation: number[] } };
  assert.deepEqual(turned.value.rotation.map((n) => Math.round(n * 1e6) / 1e6 + 0), [0, 0.707107, 0, 0.707107]);
  assert.deepEqual(withTransformFields(stored, { ...shown, scale: ["0", "1", "1"] }), { refusal: "不正なtransform.scale" });
  assert.deepEqual(withTransformFields(stored, { ...shown, position: ["x", "0", "0"] }), { refusal: "位置・回転・拡大率には数値を入力してください。" });
  // A member that is no transform reads as the identity.
  assert.deepEqual(transformTexts("junk"), { position: ["0", "0", "0"], rotation: ["0", "0", "0"], scale: ["1", "1", "1"] });
});

test("a position's three numbers", () => {
  const cases: Array<[unknown, string[], unknown]> = [
    [[0.123456, 1, 2], ["0.1235", "1", "5"], { value: [0.123456, 1, 5] }],
    [undefined, ["1", "2", "3"], { value: [1, 2, 3] }],
    [[0, 0, 0], ["", "0", "0"], { refusal: "数を入力してください。" }],
    [[0, 0, 0], ["1e400", "0", "0"], { refusal: "数を入力してください。" }],
  ];
  for (const [stored, texts, outcome] of cases) assert.deepEqual(withVector(stored, texts), outcome, texts.join(","));
});

test("a teleport's facing: three angles, none when left empty", () => {
  const round = (o: unknown) => {
    const v = (o as { value?: unknown }).value;
    return Array.isArray(v) ? { value: v.map((n: number) => Math.round(n * 1e6) / 1e6 + 0) } : o;
  };
  const half = [0, 0.707107, 0, 0.707107];
  const cases: Array<[string, unknown, string[], unknown]> = [
    ["no facing stored, a turn typed (empty angles are 0)", undefined, ["", "90", ""], { value: half }],
    ["all three emptied remove it", half, ["", "", ""], { value: undefined }],
    ["nothing stored and nothing typed stays without one", undefined, [" ", "", ""], { value: undefined }],
    ["no number", undefined, ["x", "0", "0"], { refusal: "位置・回転・拡大率には数値を入力してください。" }],
  ];
  for (const [name, stored, texts, outcome] of cases) assert.deepEqual(round(withRotation(stored, texts)), outcome, name);
  // A stored facing left as shown stays exactly as stored, though its angles are rounded.
  assert.deepEqual(rotationTexts([0, 0.6, 0, 0.8]), ["0", "73.7398", "0"]);
  assert.deepEqual(withRotation([0, 0.6, 0, 0.8], ["0", "73.7398", "0"]), { value: [0, 0.6, 0, 0.8] });
  assert.deepEqual(rotationTexts(undefined), ["", "", ""]);
  assert.deepEqual(rotationTexts([0, 0, 0, 0, 1]), ["", "", ""]);
  assert.deepEqual(rotationTexts([0, 0.7071067811865476, 0, 0.7071067811865476]), ["0", "90", "0"]);
});

test("a teleport's participant and fade: left out, the acting participant moves with a fade", () => {
  const teleport = ACTIONS.find((a) => a.type === "player.teleport")!;
  const fields = Object.fromEntries(teleport.fields.map((f) => [f.key, f]));
  assert.equal(fields.participant_id.optional, true);
  assert.equal(fields.participant_id.none, "きっかけの参加者");
  assert.equal(fields.fade.onWhenAbsent, true);
  assert.deepEqual(teleport.skeleton(draftChoices({}, []), new Set()), { position: [0, 0, 0] });
  // The participants the draft's audiences name are offered with no trial play running.
  const document = { handouts: { h: { audience: { scope: "participants", participant_ids: ["p_2"] } } } };
  assert.deepEqual(draftChoices(document, []).participant, [{ id: "p_2", label: "p_2" }]);
  // A running trial play's participants come first, by name.
  assert.deepEqual(draftChoices(document, [], [{ id: "p_1", label: "Aki（p_1）" }]).participant,
    [{ id: "p_1", label: "Aki（p_1）" }, { id: "p_2", label: "p_2" }]);
});

test("a state value: its kind and the value typed in it", () => {
  const read: Array<[unknown, string]> = [["開", "text"], [3, "number"], [false, "boolean"], [{ a: 1 }, "json"], [null, "json"]];
  for (const [value, kind] of read) assert.equal(valueKindOf(value), kind, JSON.stringify(value));
  const typed: Array<[Parameters<typeof typedValue>, unknown]> = [
    [["text", " 3 "], { value: " 3 " }],
    [["number", "2.5"], { value: 2.5 }],
    [["number", "abc"], { refusal: "数を入力してください。" }],
    [["boolean", "true"], { value: true }],
    [["boolean", "false"], { value: false }],
    [["json", "[1, 2]"], { value: [1, 2] }],
    [["json", "[1,"], { refusal: "JSONの構文エラー（1行目）: JSONが途中で終わっています" }],
  ];
  for (const [args, outcome] of typed) assert.deepEqual(typedValue(...args), outcome, args.join(" "));
  // Another kind keeps what it can of the value.
  const turned: Array<[unknown, Parameters<typeof withValueKind>[1], unknown]> = [
    ["3", "number", 3], ["扉", "number", 0], [3, "text", "3"], [true, "text", "true"], ["true", "boolean", true], [7, "json", 7], [{ a: 1 }, "text", '{"a":1}'],
  ];
  for (const [value, kind, next] of turned) assert.deepEqual(withValueKind(value, kind), next, `${JSON.stringify(value)} → ${kind}`);
});

test("a collision, physics, material or event member field by field, the other members kept", () => {
  const collision = { enabled: true, shape: "box", size: [1, 2, 3], friction: 0.4 };
  const material = { preset: "pbr", parameters: { base_color: "#ffffff", emissive: "#000000" } };
  const cases: Array<[string, unknown, MemberPart, Parameters<typeof withPart>[2], unknown]> = [
    ["tick", collision, part("collision", "is_trigger"), true, { value: { ...collision, is_trigger: true } }],
    ["choice", collision, part("collision", "shape"), "sphere", { value: { ...collision, shape: "sphere" } }],
    ["size", collision, part("collision", "size"), ["1", "2", "4"], { value: { ...collision, size: [1, 2, 4] } }],
    ["size refused", collision, part("collision", "size"), ["1", "", "4"], { refusal: "数を入力してください。" }],
    ["body type", {}, part("physics", "body_type"), "kinematic", { value: { body_type: "kinematic" } }],
    // The same numbers as the inspector's, with the document rules' bounds.
    ["body's mass", { body_type: "dynamic" }, part("physics", "mass"), "80", { value: { body_type: "dynamic", mass: 80 } }],
    ["mass out of range", { body_type: "dynamic" }, part("physics", "mass"), "0", { refusal: "0.0001から1000000までの数を入力してください。" }],
    ["gravity turned over", { body_type: "dynamic" }, part("physics", "gravity_scale"), "-1", { value: { body_type: "dynamic", gravity_scale: -1 } }],
    ["colour inside parameters", material, part("material", "parameters.base_color"), "#ff0000",
      { value: { preset: "pbr", parameters: { base_color: "#ff0000", emissive: "#000000" } } }],
    ["colour refused", material, part("material", "parameters.base_color"), "red", { refusal: "色は#と6桁の16進数（例: #87ceeb）で入力してください。" }],
    ["number in range", material, part("material", "parameters.roughness"), "0.25",
      { value: { preset: "pbr", parameters: { ...material.parameters, roughness: 0.25 } } }],
    ["number out of range", material, part("material", "parameters.roughness"), "2", { refusal: "0から1までの数を入力してください。" }],
    ["emptied number removes it", { parameters: { roughness: 0.5 } }, part("material", "parameters.roughness"), "", { value: {} }],
    ["event name keeps its prefix", { type: "custom.event" }, part("event", "type"), "door.opened", { value: { type: "custom.door.opened" } }],
    ["event name typed whole", {}, part("event", "type"), "custom.bell", { value: { type: "custom.bell" } }],
    ["event object", { type: "custom.a" }, part("event", "object_id"), "object.box", { value: { type: "custom.a", object_id: "object.box" } }],
    ["event payload as JSON", { type: "custom.a" }, part("event", "payload"), '{"n": 1}', { value: { type: "custom.a", payload: { n: 1 } } }],
    ["payload that is no JSON", { type: "custom.a" }, part("event", "payload"), "{n}",
      { refusal: "JSONの構文エラー（1行目）: 項目名を「\"」で囲んで書いてください" }],
  ];
  for (const [name, value, p, input, outcome] of cases) assert.deepEqual(withPart(value, p, input), outcome, name);
  assert.equal(partInput({ type: "custom.door" }, part("event", "type")), "door");
  assert.deepEqual(partInput(collision, part("collision", "size")), ["1", "2", "3"]);
  assert.equal(partInput(material, part("material", "parameters.base_color")), "#ffffff");
});

test("characters are chosen from the templates and the bodies the draft holds", () => {
  const document = { character_templates: { "template_1": { id: "template_1", name: "魔法使い" }, "char.villager": { name: "村人の型" } }, objects: {
    "object.b": { name: "勇者の体", components: { character_entity: { character_id: "char.hero" } } },
    "object.a": { name: "二つ目の体", components: { character_entity: { character_id: "char.hero" } } },
    "object.c": { name: "村人", components: { character_entity: { character_id: "char.villager" } } },
    "object.d": { name: "空の体", components: { character_entity: {} } },
  } };
  assert.deepEqual(draftChoices(document, []).character, [
    { id: "char.hero", label: "二つ目の体" }, { id: "char.villager", label: "村人の型" }, { id: "template_1", label: "魔法使い" }]);
});

test("an audience's participants: the trial play's by name, then those the document names", () => {
  const state = { participants: {
    participant_b: { display_name: "作者" }, participant_a: { display_name: " " }, participant_c: { display_name: "去った人", removed: true },
  } };
  const session = sessionParticipants(state);
  assert.deepEqual(session, [{ id: "participant_a", label: "participant_a" }, { id: "participant_b", label: "作者（participant_b）" }]);
  assert.deepEqual(sessionParticipants("closed"), []);
  const document = { handouts: { h: { audience: { scope: "participants", participant_ids: ["p2", "participant_b"] } } } };
  assert.deepEqual(participantChoices(document, ["p1"], session).map((p) => p.id), ["participant_a", "participant_b", "p1", "p2"]);
});
