import { test } from "node:test";
import assert from "node:assert/strict";
import { textChange } from "../src/editor/text-change";

const apply = (text: string, change: { from: number; to: number; insert: string }): string =>
  text.slice(0, change.from) + change.insert + text.slice(change.to);

test("the change covers only what differs, and applied gives the new text", () => {
  const renamed = '{\n  "id": "cutin_0050",\n  "title": "カットイン 50",\n  "order": 50\n}';
  const cases: [string, string, { from: number; to: number; insert: string }][] = [
    ["abc", "abcd", { from: 3, to: 3, insert: "d" }],
    ["abc", "xabc", { from: 0, to: 0, insert: "x" }],
    ["abc", "aXc", { from: 1, to: 2, insert: "X" }],
    ["abc", "ac", { from: 1, to: 2, insert: "" }],
    ["aaa", "aa", { from: 2, to: 3, insert: "" }],
    ["", "new", { from: 0, to: 0, insert: "new" }],
    ["old", "", { from: 0, to: 3, insert: "" }],
    // A rename: one line of the JSON.
    [renamed, renamed.replace("カットイン 50", "名前 0"), { from: 36, to: 43, insert: "名前 " }],
    // Two emoji sharing their first code unit: the pair is not split.
    ["a😀b", "a😃b", { from: 1, to: 3, insert: "😃" }],
    ["😀x😀", "😀y😀", { from: 2, to: 3, insert: "y" }],
  ];
  for (const [before, after, change] of cases) {
    assert.deepEqual(textChange(before, after), change, `${before} -> ${after}`);
    assert.equal(apply(before, change), after);
  }
});

test("the same text is no change", () => {
  assert.equal(textChange("", ""), null);
  assert.equal(textChange("same", "same"), null);
});
