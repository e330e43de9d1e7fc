import { test } from "node:test";
import assert from "node:assert/strict";
import { clearCollection, replaceCollection } from "../src/editor/collection-edits";

const ids = () => "op_1";
const document = {
  handouts: {
    handout_1: { id: "handout_1", title: "地図", body: "北へ" },
    handout_2: { id: "handout_2", title: "手紙", body: "" },
  },
};

const operationsOf = (outcome: ReturnType<typeof replaceCollection>) =>
  "command" in outcome ? (outcome.command?.payload.operations ?? null) : outcome;

test("replacing a collection whole: one batch of an upsert per new or changed entry and a delete per entry left out", () => {
  const cases: Array<[string, unknown, unknown]> = [
    ["one changed, one left out, one new (the key is its id)",
      { handout_1: { id: "handout_1", title: "古い地図", body: "北へ" }, handout_9: { id: "other", title: "新しい" } },
      [
        { type: "collection.upsert", collection: "handouts", entity: { id: "handout_1", title: "古い地図", body: "北へ" } },
        { type: "collection.upsert", collection: "handouts", entity: { id: "handout_9", title: "新しい" } },
        { type: "collection.delete", collection: "handouts", id: "handout_2" },
      ]],
    ["the same map sends nothing", document.handouts, null],
    ["the same map in another key order sends nothing", { handout_2: document.handouts.handout_2, handout_1: document.handouts.handout_1 }, null],
    ["an empty map deletes every entry", {}, [
      { type: "collection.delete", collection: "handouts", id: "handout_1" },
      { type: "collection.delete", collection: "handouts", id: "handout_2" },
    ]],
  ];
  for (const [name, typed, operations] of cases) {
    assert.deepEqual(operationsOf(replaceCollection(document, "handouts", JSON.stringify(typed), ids)), operations, name);
  }
  const made = replaceCollection(document, "handouts", "{}", ids);
  const command = "command" in made ? made.command : null;
  assert.equal(command?.type, "edit.batch");
  assert.deepEqual(command?.preconditions, []);
});

test("a text that is no map of entries is refused before sending", () => {
  const cases: Array<[string, string]> = [
    ["[1]", "IDごとの項目をJSONのオブジェクトで書いてください。"],
    ['{"handout_1": 3}', "「handout_1」の値はJSONのオブジェクトにしてください。"],
    ['{"a": {}', "JSONの構文エラー（1行目）: JSONが途中で終わっています"],
  ];
  for (const [text, refusal] of cases) assert.deepEqual(replaceCollection(document, "handouts", text, ids), { refusal }, text);
});

test("deleting a whole collection", () => {
  assert.deepEqual(clearCollection(document, "handouts", ids)?.payload.operations, [
    { type: "collection.delete", collection: "handouts", id: "handout_1" },
    { type: "collection.delete", collection: "handouts", id: "handout_2" },
  ]);
  assert.equal(clearCollection(document, "cutins", ids), null);
  assert.equal(clearCollection(null, "scene_presets", ids), null);
});
