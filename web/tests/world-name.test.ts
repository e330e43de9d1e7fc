import { test } from "node:test";
import assert from "node:assert/strict";
import { WORLD_NAME_REFUSAL, worldNameRefusal } from "../src/editor/world-name";

// An empty name opened the folder dialog before the refusal came.
test("regression: the page refuses a world name the store would refuse, with the store's text", () => {
  assert.equal(WORLD_NAME_REFUSAL, "nameは1〜120文字で指定してください。");
  const cases: Array<[string, string, boolean]> = [
    ["empty", "", false],
    ["only blanks, ideographic space included", " \t\u3000", false],
    ["one letter", "村", true],
    ["blanks around are trimmed", "  村  ", true],
    ["120 characters", "あ".repeat(120), true],
    ["121 characters", "あ".repeat(121), false],
    ["120 characters inside blanks", ` ${"a".repeat(120)} `, true],
    ["an emoji counts once", "🏰".repeat(120), true],
    ["a control character inside", "村\u0001", false],
    ["a DEL inside", "村\u007f", false],
    ["a C1 control inside", "村\u0090", false],
    ["a line break inside", "村\n村", false],
    ["a zero-width space is no blank to trim, and no control", "\u200b", true],
  ];
  for (const [what, name, accepted] of cases) assert.equal(worldNameRefusal(name), accepted ? null : WORLD_NAME_REFUSAL, what);
});
