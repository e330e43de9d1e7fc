import { test } from "node:test";
import assert from "node:assert/strict";
import { fieldKey, keepsOwnKeys } from "../src/editor/shortcut-keys";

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

test("undo, redo and Esc: the typing's while a field is being typed into, else the draft's or nothing", () => {
  const typed = { tagName: "INPUT", type: "text", value: "障子の", defaultValue: "障子" };
  const stored = { tagName: "INPUT", type: "text", value: "障子", defaultValue: "障子" };
  const area = { tagName: "TEXTAREA", value: "本文…", defaultValue: "本文" };
  const box = { tagName: "INPUT", type: "checkbox", value: "on", defaultValue: "" };
  const list = { tagName: "SELECT", value: "scene.a" };
  const source = { tagName: "DIV", isContentEditable: true };
  const ctrlZ = { key: "z", ctrlKey: true };
  const ctrlShiftZ = { key: "Z", ctrlKey: true, shiftKey: true };
  const ctrlY = { key: "y", ctrlKey: true };
  const esc = { key: "Escape" };
  const cases: [string, { key: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean }, object | null, string][] = [
    ["Ctrl+Z in a text field being typed into", ctrlZ, typed, "field-undo"],
    ["Ctrl+Y in a text field being typed into", ctrlY, typed, "field-redo"],
    ["Ctrl+Shift+Z in a text field being typed into", ctrlShiftZ, typed, "field-redo"],
    ["Ctrl+Z in a text area being typed into", ctrlZ, area, "field-undo"],
    ["Ctrl+Z in a source editor", ctrlZ, source, "own"],
    ["Ctrl+Z in a text field showing what is stored", ctrlZ, stored, "undo"],
    ["Ctrl+Shift+Z in a text field showing what is stored", ctrlShiftZ, stored, "redo"],
    ["Ctrl+Z on a check box", ctrlZ, box, "undo"],
    ["Ctrl+Y on a list", ctrlY, list, "redo"],
    ["Ctrl+Z on the page", ctrlZ, { tagName: "BODY" }, "undo"],
    ["Ctrl+Z with no target", ctrlZ, null, "undo"],
    ["Ctrl+Alt+Z is not undo", { key: "z", ctrlKey: true, altKey: true }, stored, "other"],
    ["Esc in a text field being typed into", esc, typed, "revert"],
    ["Esc in a text area being typed into", esc, area, "revert"],
    ["Esc in a text field showing what is stored", esc, stored, "other"],
    ["Esc on a check box", esc, box, "other"],
    ["Esc in a source editor", esc, source, "other"],
    ["a letter in a text field", { key: "w" }, typed, "other"],
  ];
  for (const [what, press, target, action] of cases) assert.equal(fieldKey(press, target), action, what);
});
