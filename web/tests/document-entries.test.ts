import { test } from "node:test";
import assert from "node:assert/strict";
import skeletons from "./fixtures/entry-skeletons.json";
import {
  deleteEntry,
  duplicateEntry,
  entriesOf,
  entryEditReach,
  entryLabel,
  nextEntryId,
  nextOrder,
  renameEntry,
  upsertEntry,
  type EntryCollection,
} from "../src/editor/document-entries";
import { newEntry } from "../src/editor/entry-skeletons";
import { expressionChoices, withField, withFlag, withRowAdded, withRowRemoved, NOT_A_NUMBER } from "../src/editor/character-template-fields";
import { assetImageMarkdown, audienceFields, audienceValue, knownParticipantIds, previewNode } from "../src/editor/handout-fields";
import { luaErrorOf } from "../src/editor/lua-errors";
import { cutinFieldOffered, cutinFieldText, cutinFlag, withCutinField, withCutinFlag } from "../src/editor/cutin-fields";

const ids = () => "op_1";
const fixture = skeletons as Record<string, Record<string, unknown>>;
const COLLECTIONS: EntryCollection[] = ["lua_scripts", "handouts", "cutins", "character_templates"];

function operationOf(command: { payload: Record<string, unknown> }): unknown {
  const operations = command.payload.operations as unknown[];
  assert.equal(operations.length, 1);
  return operations[0];
}

test("a new entry of each collection is the fixture the document rules accept", () => {
  for (const collection of COLLECTIONS) {
    const document = { [collection]: {} };
    const id = nextEntryId(document, collection);
    const order = nextOrder(entriesOf(document, collection));
    const command = upsertEntry(collection, id, newEntry(collection, id, order), ids);
    assert.equal(command.type, "edit.batch");
    assert.deepEqual(command.preconditions, []);
    assert.deepEqual(operationOf(command), fixture[collection], collection);
  }
});

test("the filled fixtures are what the section's fields build", () => {
  let template = newEntry("character_templates", "template_1", 0);
  const renamed = operationOf(renameEntry("character_templates", { id: "template_1", value: template }, "案内人", ids));
  template = (renamed as { value: Record<string, unknown> }).value;
  template = withRowAdded(template, "statuses");
  for (const [key, text] of [["name", "HP"], ["value", "12"], ["max", "20"]]) {
    template = (withField(template, "statuses", 0, key, text) as { template: Record<string, unknown> }).template;
  }
  template = withRowAdded(template, "parameters");
  template = (withField(template, "parameters", 0, "name", "職業") as { template: Record<string, unknown> }).template;
  template = (withField(template, "parameters", 0, "value", "学者") as { template: Record<string, unknown> }).template;
  template = withRowAdded(template, "palette");
  template = (withField(template, "palette", 0, "label", "調べる") as { template: Record<string, unknown> }).template;
  template = (withField(template, "palette", 0, "command", "1d100<=60 図書館") as { template: Record<string, unknown> }).template;
  template = withFlag(template, "palette", 0, "kind", true);
  template = withRowAdded(template, "expressions");
  template = (withField(template, "expressions", 0, "id", "smile") as { template: Record<string, unknown> }).template;
  template = (withField(template, "expressions", 0, "name", "笑顔") as { template: Record<string, unknown> }).template;
  assert.deepEqual(operationOf(upsertEntry("character_templates", "template_1", template, ids)), fixture.character_template_filled);

  let cutin = newEntry("cutins", "cutin_1", 0);
  cutin = (operationOf(renameEntry("cutins", { id: "cutin_1", value: cutin }, "登場", ids)) as { value: Record<string, unknown> }).value;
  for (const [key, text] of [["text", "扉が開く"], ["duration_ms", "3000"], ["fade_in_ms", " 200 "], ["opacity", "0.8"]]) {
    cutin = (withCutinField(cutin, key, text) as { cutin: Record<string, unknown> }).cutin;
  }
  cutin = withCutinFlag(cutin, "loop", true);
  assert.deepEqual(operationOf(upsertEntry("cutins", "cutin_1", cutin, ids)), fixture.cutin_filled);

  const handout = newEntry("handouts", "handout_1", 0);
  handout.body = "# 手紙\n\n**急いで**来てください。<b>x</b>";
  handout.audience = audienceValue({ scope: "participants", participantIds: ["p1"], includeGm: undefined });
  assert.deepEqual(operationOf(upsertEntry("handouts", "handout_1", handout, ids)), fixture.handout_for_participants);
});

test("each change is one operation of its collection's form", () => {
  const document = {
    lua_scripts: { b: { id: "b", name: "後", order: 2 }, a: { id: "a", name: "前", order: 2 }, c: { id: "c", order: 1 } },
    cutins: { cutin_1: { id: "cutin_1", title: "光", order: 0.5 } },
  };
  assert.deepEqual(entriesOf(document, "lua_scripts").map((e) => e.id), ["c", "a", "b"]);
  const [c, a] = entriesOf(document, "lua_scripts");
  assert.equal(entryLabel("lua_scripts", c), "c");
  assert.equal(entryLabel("lua_scripts", a), "前");
  const cutin = entriesOf(document, "cutins")[0];
  const cases: [string, unknown, unknown][] = [
    ["delete", operationOf(deleteEntry("lua_scripts", "a", ids)), { type: "lua.delete", script_id: "a" }],
    ["delete template", operationOf(deleteEntry("character_templates", "t", ids)), { type: "character_template.delete", character_id: "t" }],
    ["rename", operationOf(renameEntry("lua_scripts", a, "新", ids)), { type: "lua.upsert", script_id: "a", value: { id: "a", name: "新", order: 2 } }],
    ["rename by title", operationOf(renameEntry("cutins", cutin, "影", ids)), { type: "cutin.upsert", cutin_id: "cutin_1", value: { id: "cutin_1", title: "影", order: 0.5 } }],
    [
      "duplicate after the last, under the next free id",
      operationOf(duplicateEntry(document, "cutins", cutin, ids).command),
      { type: "cutin.upsert", cutin_id: "cutin_2", value: { id: "cutin_2", title: "光のコピー", order: 1 } },
    ],
  ];
  for (const [name, actual, expected] of cases) assert.deepEqual(actual, expected, name);
  assert.equal(nextOrder(entriesOf(document, "lua_scripts")), 3);
  assert.equal(nextEntryId({ handouts: { handout_1: {}, handout_3: {} } }, "handouts"), "handout_2");
});

test("an edit redraws its entry's row alone while the entry keeps its place in the list", () => {
  // The list as drawn: a at 1, b at 2, c without an order (drawn at 0).
  const drawn = new Map([["a", 1], ["b", 2], ["c", 0]]);
  const after = (value: unknown) => ({ handouts: { a: { id: "a", order: 1 }, b: { id: "b", order: 2 }, c: { id: "c" }, ...value as object } });
  const cases: [string, unknown, string, "row" | "list"][] = [
    ["renamed in place", after({ a: { id: "a", title: "新", order: 1 } }), "a", "row"],
    ["no order before or after", after({ c: { id: "c", title: "新" } }), "c", "row"],
    ["an order that is no number counts as none", after({ c: { id: "c", order: "3" } }), "c", "row"],
    ["moved to another place", after({ a: { id: "a", order: 3 } }), "a", "list"],
    ["an order given where there was none", after({ c: { id: "c", order: 0.5 } }), "c", "list"],
    ["added", after({ d: { id: "d", order: 1 } }), "d", "list"],
    ["removed", { handouts: { a: { id: "a", order: 1 }, c: { id: "c" } } }, "b", "list"],
    ["no longer an entry", after({ b: "b" }), "b", "list"],
  ];
  for (const [name, document, id, reach] of cases) assert.equal(entryEditReach(drawn, document, "handouts", id), reach, name);
});

test("a template's list fields: numbers refused when not numbers, empties left out", () => {
  let t = withRowAdded({ name: "x", keep: { a: 1 } }, "statuses");
  assert.deepEqual(t.statuses, [{ name: "", value: 0 }]);
  assert.deepEqual(withField(t, "statuses", 0, "value", "多い"), { error: NOT_A_NUMBER });
  t = (withField(t, "statuses", 0, "max", "5") as { template: Record<string, unknown> }).template;
  assert.deepEqual(t.statuses, [{ name: "", value: 0, max: 5 }]);
  t = (withField(t, "statuses", 0, "max", "") as { template: Record<string, unknown> }).template;
  assert.deepEqual(t.statuses, [{ name: "", value: 0 }]);
  assert.deepEqual(t.keep, { a: 1 });
  assert.deepEqual(withRowRemoved(t, "statuses", 0).statuses, []);
  let p = withFlag(withRowAdded({}, "palette"), "palette", 0, "kind", true);
  assert.deepEqual(p.palette, [{ kind: "dice" }]);
  p = withFlag(p, "palette", 0, "kind", false);
  assert.deepEqual(p.palette, [{}]);
  assert.equal(withFlag(p, "palette", 0, "label", true), p, "a text field is no check box");
  assert.equal(withFlag(p, "palette", 3, "kind", true), p, "no such row");
  const faces = { expressions: [{ id: "smile", name: "笑顔" }, { id: "cry", name: " " }, { id: "", name: "無名" }, { name: "idなし" }] };
  assert.deepEqual(expressionChoices(faces), [{ id: "smile", name: "笑顔" }, { id: "cry", name: "cry" }]);
  p = (withField(withRowAdded(faces, "palette"), "palette", 0, "expression_id", "smile") as { template: Record<string, unknown> }).template;
  assert.deepEqual(p.palette, [{ expression_id: "smile" }]);
  let e = withRowAdded({}, "expressions");
  e = (withField(e, "expressions", 0, "portrait_asset_id", "asset_face") as { template: Record<string, unknown> }).template;
  assert.deepEqual(e.expressions, [{ id: "", portrait_asset_id: "asset_face" }]);
  e = (withField(e, "expressions", 0, "portrait_asset_id", "") as { template: Record<string, unknown> }).template;
  assert.deepEqual(e.expressions, [{ id: "" }]);
});

test("a cut-in's fields: numbers refused when not numbers, emptied fields left out, other members kept", () => {
  const base = { id: "c", title: "光", keep: { a: 1 }, duration_ms: 500, loop: true };
  const cases: [string, string, ReturnType<typeof withCutinField>][] = [
    ["duration_ms", "長い", { error: NOT_A_NUMBER }],
    ["duration_ms", "", { cutin: { id: "c", title: "光", keep: { a: 1 }, loop: true } }],
    // Out of range is the document rules' to refuse, with their own text.
    ["duration_ms", "0", { cutin: { ...base, duration_ms: 0 } }],
    ["scale", "1e3", { cutin: { ...base, scale: 1000 } }],
    ["image_asset_id", "asset_face", { cutin: { ...base, image_asset_id: "asset_face" } }],
    ["text", " 間 ", { cutin: { ...base, text: " 間 " } }],
    ["audio_asset_id", "asset_drum", { cutin: { ...base, audio_asset_id: "asset_drum" } }],
    // The volume, which no document rule bounds, is held within 0 to 1 here.
    ["volume", "0", { cutin: { ...base, volume: 0 } }],
    ["volume", "1", { cutin: { ...base, volume: 1 } }],
    ["volume", "1.01", { error: "音量は0から1の数で入力してください。" }],
    ["volume", "-0.1", { error: "音量は0から1の数で入力してください。" }],
    ["volume", "大きく", { error: NOT_A_NUMBER }],
    ["title", "名", { cutin: base }],
    ["loop", "x", { cutin: base }],
  ];
  for (const [key, text, expected] of cases) assert.deepEqual(withCutinField(base, key, text), expected, `${key} ${text}`);
  assert.deepEqual(withCutinFlag(base, "loop", false), { id: "c", title: "光", keep: { a: 1 }, duration_ms: 500 });
  assert.equal(cutinFieldText(base, "duration_ms"), "500");
  assert.equal(cutinFieldText(base, "keep"), "");
  assert.equal(cutinFlag(base, "loop"), true);
  assert.equal(cutinFlag({ loop: "true" }, "loop"), false);
});

test("a cut-in's volume goes with its sound: offered beside one, removed with it", () => {
  const sounding = { id: "c", audio_asset_id: "asset_drum", volume: 0.4, text: "ドン" };
  assert.equal(cutinFieldOffered(sounding, "volume"), true);
  assert.equal(cutinFieldOffered({ id: "c", volume: 0.4 }, "volume"), false);
  assert.equal(cutinFieldOffered({ id: "c" }, "audio_asset_id"), true);
  assert.deepEqual(withCutinField(sounding, "audio_asset_id", ""), { cutin: { id: "c", text: "ドン" } });
  assert.deepEqual(withCutinField(sounding, "audio_asset_id", "asset_bell"), { cutin: { ...sounding, audio_asset_id: "asset_bell" } });
});

test("audiences read and written in their written form", () => {
  const cases: [unknown, unknown][] = [
    [{ scope: "gm" }, { scope: "gm" }],
    [{ scope: "all", participant_ids: ["x"], include_gm: false }, { scope: "all", include_gm: false }],
    [{ scope: "everyone_except", participant_ids: ["p2", 3] }, { scope: "everyone_except", participant_ids: ["p2"] }],
    [null, { scope: "all" }],
    [{ scope: "nobody" }, { scope: "all" }],
  ];
  for (const [stored, written] of cases) assert.deepEqual(audienceValue(audienceFields(stored)), written);
  const document = { handouts: { h: { audience: { scope: "participants", participant_ids: ["p2", "p1"] } } }, cutins: { c: { audience: { scope: "everyone_except", participant_ids: ["p1", "p3"] } } } };
  assert.deepEqual(knownParticipantIds(document), ["p1", "p2", "p3"]);
});

test("the preview tree keeps known nodes only", () => {
  const tree = {
    kind: "document",
    children: [
      { kind: "heading", level: 9, children: [{ kind: "text", text: "題" }] },
      { kind: "html", text: "<script>x</script>" },
      { kind: "script", text: "dropped" },
      { kind: "image", asset_id: "map", alt: "地図", title: "" },
      "not a node",
    ],
  };
  assert.deepEqual(previewNode(tree), {
    kind: "document",
    children: [
      { kind: "heading", level: 6, children: [{ kind: "text", text: "題" }] },
      { kind: "html", text: "<script>x</script>" },
      { kind: "image", assetId: "map", alt: "地図", title: "" },
    ],
  });
  assert.equal(previewNode({ kind: "innerHTML" }), null);
});

test("a script refusal names its kind and line", () => {
  const cases: [unknown, unknown][] = [
    [
      "invalid_lua: syntax error: world-script:3: 'end' expected near <eof>",
      {
        lead: "Luaの構文エラー（3行目）",
        line: 3,
        message: "syntax error: world-script:3: 'end' expected near <eof>",
        text: "スクリプトの終わりまでに「end」がありません（Lua: 'end' expected near <eof>）",
      },
    ],
    ["invalid_lua: runtime error: world-script:1: boom", { lead: "Luaの実行エラー（1行目）", line: 1, message: "runtime error: world-script:1: boom", text: "runtime error: world-script:1: boom" }],
    ["invalid_lua: memory error: not enough memory", { lead: "Luaのメモリ不足", line: null, message: "memory error: not enough memory", text: "memory error: not enough memory" }],
    ["invalid_lua: odd", { lead: "Luaのエラー", line: null, message: "odd", text: "odd" }],
    ["invalid_document: Lua source上限超過", null],
  ];
  for (const [failure, expected] of cases) assert.deepEqual(luaErrorOf(failure), expected, String(failure));
});

test("a project image goes into the body as an asset image the preview reads back", () => {
  const cases: [string, string, string][] = [
    ["地図", "map", "![地図](asset://map)"],
    ["a [b] \\c", "a b/é", "![a \\[b\\] \\\\c](asset://a%20b%2F%C3%A9)"],
    ["x", "A-z.0_9~", "![x](asset://A-z.0_9~)"],
  ];
  for (const [name, id, markdown] of cases) assert.equal(assetImageMarkdown(name, id), markdown);
});
