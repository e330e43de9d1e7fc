import { test } from "node:test";
import assert from "node:assert/strict";
import { characterFromTemplate, paletteRows, templateChoices } from "../src/play/character-palette";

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

test("the palette of the character spoken as: its lines, labelled, empty ones left out", () => {
  const characters = {
    guide: {
      palette: [
        { id: "look", label: "調べる", command: "1d100<=60 図書館" },
        { command: ":HP-3" },
        { label: "空", command: "  " },
        { label: "何も言わない" },
        "not an entry",
        { id: "", label: "", command: "こんにちは" },
      ],
    },
    plain: { name: "x" },
  };
  assert.deepEqual(paletteRows(characters, "guide"), [
    { key: "look", label: "調べる", text: "1d100<=60 図書館" },
    { key: "1", label: ":HP-3", text: ":HP-3" },
    { key: "5", label: "こんにちは", text: "こんにちは" },
  ]);
  for (const [who, id] of [["the author", null], ["a character without a palette", "plain"], ["one gone", "gone"]] as const) {
    assert.deepEqual(paletteRows(characters, id), [], who);
  }
});
