import { test } from "node:test";
import assert from "node:assert/strict";
import { TypingHistory } from "../src/editor/typing-history";

test("a field's typing is undone and redone step by step, back to the text it showed", () => {
  const history = new TypingHistory("障子");
  for (const text of ["障子の", "障子の戸", "障子の戸"]) history.typed(text);
  assert.equal(history.undo(), "障子の");
  assert.equal(history.undo(), "障子");
  assert.equal(history.undo(), null, "nothing before the text the field showed");
  assert.equal(history.redo(), "障子の");
  assert.equal(history.redo(), "障子の戸");
  assert.equal(history.redo(), null);
});

test("typing after an undo drops what could have been redone", () => {
  const history = new TypingHistory("");
  history.typed("a");
  history.typed("ab");
  assert.equal(history.undo(), "a");
  history.typed("ax");
  assert.equal(history.redo(), null);
  assert.equal(history.undo(), "a");
  assert.equal(history.undo(), "");
});
