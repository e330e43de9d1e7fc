import { test } from "node:test";
import assert from "node:assert/strict";
import { keepsOwnKeys } from "../src/editor/shortcut-keys";

test("a field that edits text or chooses from a list keeps its keys from the editor's shortcuts", () => {
  const cases: [string, { tagName?: string; isContentEditable?: boolean } | null, boolean][] = [
    ["a text field", { tagName: "INPUT" }, true],
    ["a text area", { tagName: "TEXTAREA" }, true],
    ["a list chosen with the keyboard", { tagName: "SELECT" }, true],
    ["a source editor's content", { tagName: "DIV", isContentEditable: true }, true],
    ["the 3D view's canvas", { tagName: "CANVAS", isContentEditable: false }, false],
    ["a button", { tagName: "BUTTON" }, false],
    ["the page itself", { tagName: "BODY" }, false],
    ["no target", null, false],
  ];
  for (const [what, target, keeps] of cases) assert.equal(keepsOwnKeys(target), keeps, what);
});
