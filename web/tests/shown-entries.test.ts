import { test } from "node:test";
import assert from "node:assert/strict";
import { shownEntriesKey } from "../src/editor/shown-entries";

const scene = { id: "scene.start", title: "はじまり" };
const revisions = { "scene:scene.start": 2, "object:object.box": 7 };
const base = shownEntriesKey("scene", { "scene.start": scene }, revisions, "draft_1");

test("a section's fields are drawn again only when what they show changed", () => {
  const cases: Array<[string, string, boolean]> = [
    ["another entity's revision changed (an object was moved)",
      shownEntriesKey("scene", { "scene.start": scene }, { ...revisions, "object:object.box": 8 }, "draft_1"), false],
    ["the same entries read again as a new object", shownEntriesKey("scene", { "scene.start": { ...scene } }, { ...revisions }, "draft_1"), false],
    ["the entry's revision changed", shownEntriesKey("scene", { "scene.start": scene }, { ...revisions, "scene:scene.start": 3 }, "draft_1"), true],
    ["the stored value changed at the same revision",
      shownEntriesKey("scene", { "scene.start": { ...scene, title: "広場" } }, revisions, "draft_1"), true],
    ["another draft", shownEntriesKey("scene", { "scene.start": scene }, revisions, "draft_2"), true],
    ["the entry is gone", shownEntriesKey("scene", {}, revisions, "draft_1"), true],
    ["revisions of another type under the same id",
      shownEntriesKey("automation", { "scene.start": scene }, revisions, "draft_1"), true],
  ];
  for (const [name, key, changed] of cases) assert.equal(key !== base, changed, name);
});

test("revisions that are not an object count as none", () => {
  assert.equal(shownEntriesKey("scene", { a: 1 }, null), shownEntriesKey("scene", { a: 1 }, "x"));
});
