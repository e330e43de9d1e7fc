import { test } from "node:test";
import assert from "node:assert/strict";
import { characterFromTemplate, paletteCommand, paletteRows, templateChoices } from "../src/play/character-palette";

test("the draft's templates in the templates section's order, by name or id", () => {
  const document = {
    character_templates: {
      b: { id: "b", name: "後", order: 2 },
      a: { id: "a", name: "  ", order: 1 },
      c: { id: "c", name: "先", order: 0 },
      broken: "not a template",
    },
  };
  assert.deepEqual(templateChoices(document), [
    { id: "c", name: "先" },
    { id: "a", name: "a" },
    { id: "b", name: "後" },
  ]);
  assert.deepEqual(templateChoices({}), []);
  assert.deepEqual(templateChoices(null), []);
});

test("a character made from a template carries every member of it and names the template", () => {
  const template = {
    id: "template_1",
    name: "案内人",
    statuses: [{ name: "HP", value: 12, max: 20 }],
    palette: [{ label: "調べる", command: "1d100<=60 図書館" }],
    order: 0,
    source_template_id: "stale",
  };
  assert.deepEqual(characterFromTemplate("template_1", template), {
    type: "character.create",
    payload: {
      character: {
        name: "案内人",
        statuses: [{ name: "HP", value: 12, max: 20 }],
        palette: [{ label: "調べる", command: "1d100<=60 図書館" }],
        order: 0,
        source_template_id: "template_1",
      },
    },
  });
  assert.equal(template.id, "template_1", "the draft's template is left as it was");
});

test("the palette of the character spoken as: its entries, titled, empty ones left out", () => {
  const characters = {
    guide: {
      palette: [
        { id: "look", label: "調べる", command: "1d100<=60 図書館", kind: "dice", expression_id: "smile" },
        { command: ":HP-3" },
        { label: "空", command: "  " },
        { label: "何も言わない" },
        "not an entry",
        { id: "", label: " ", command: "こんにちは", kind: "" },
      ],
    },
    plain: { name: "x" },
  };
  assert.deepEqual(paletteRows(characters, "guide"), [
    { key: "look", title: "調べる", text: "1d100<=60 図書館", label: "調べる", kind: "dice", expressionId: "smile" },
    { key: "1", title: ":HP-3", text: ":HP-3", label: null, kind: null, expressionId: null },
    { key: "5", title: "こんにちは", text: "こんにちは", label: " ", kind: null, expressionId: null },
  ]);
  for (const [who, id] of [["the author", null], ["a character without a palette", "plain"], ["one gone", "gone"]] as const) {
    assert.deepEqual(paletteRows(characters, id), [], who);
  }
});

test("a palette entry is sent as the chat post it describes, where the author speaks", () => {
  const [dice, plain] = paletteRows(
    { c: { palette: [{ label: "調べる", command: "1d100<=60 図書館", kind: "dice", expression_id: "smile" }, { command: "やあ" }] } },
    "c",
  );
  const cases: [string, unknown, unknown][] = [
    [
      "every member of the entry, as the character, sealed",
      paletteCommand(dice, { channelId: "main", characterId: "c", sealed: true }),
      {
        type: "chat.send",
        payload: { text: "1d100<=60 図書館", channel_id: "main", character_id: "c", secret: true, label: "調べる", kind: "dice", expression_id: "smile" },
      },
    ],
    ["a bare line, nowhere named", paletteCommand(plain, { channelId: null, characterId: null, sealed: false }), { type: "chat.send", payload: { text: "やあ" } }],
  ];
  for (const [name, actual, expected] of cases) assert.deepEqual(actual, expected, name);
});
