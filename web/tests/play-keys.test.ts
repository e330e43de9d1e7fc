import { test } from "node:test";
import assert from "node:assert/strict";
import { keyDownAction, keyUpInput, movesAuthor, type PlayKey, type PlayKeyAction } from "../src/play/keys";

test("keys with Ctrl, Alt or Meta neither walk nor change the stance; Shift sprints", () => {
  const cases: [PlayKey, PlayKeyAction | null][] = [
    [{ code: "KeyW" }, { kind: "hold", input: "forward" }],
    [{ code: "KeyW", repeat: true }, { kind: "hold", input: "forward" }],
    [{ code: "KeyW", shiftKey: true } as PlayKey, { kind: "hold", input: "forward" }],
    [{ code: "ShiftLeft" }, { kind: "hold", input: "sprint" }],
    [{ code: "Space" }, { kind: "hold", input: "up" }],
    [{ code: "KeyZ" }, { kind: "stance", stance: "prone" }],
    [{ code: "KeyC" }, { kind: "stance", stance: "crouching" }],
    [{ code: "KeyF" }, { kind: "fly" }],
    [{ code: "Enter" }, { kind: "chat" }],
    [{ code: "KeyZ", repeat: true }, null],
    [{ code: "KeyZ", ctrlKey: true }, null],
    [{ code: "KeyZ", metaKey: true }, null],
    [{ code: "KeyC", altKey: true }, null],
    [{ code: "KeyF", ctrlKey: true }, null],
    [{ code: "KeyW", ctrlKey: true }, null],
    [{ code: "KeyS", altKey: true }, null],
    [{ code: "KeyD", metaKey: true }, null],
    [{ code: "Space", ctrlKey: true }, null],
    [{ code: "Enter", ctrlKey: true }, null],
    [{ code: "KeyX" }, null],
  ];
  for (const [key, action] of cases) assert.deepEqual(keyDownAction(key), action, JSON.stringify(key));
});

test("letting go of a key lets go of what it held, whatever else is pressed", () => {
  assert.equal(keyUpInput({ code: "KeyW", ctrlKey: true }), "forward");
  assert.equal(keyUpInput({ code: "ShiftRight" }), "sprint");
  assert.equal(keyUpInput({ code: "KeyZ" }), null);
});

test("what counts as the author moving", () => {
  const cases: [PlayKey, boolean][] = [
    [{ code: "KeyW" }, true],
    [{ code: "Space" }, true],
    [{ code: "KeyZ" }, true],
    [{ code: "KeyF" }, true],
    [{ code: "ShiftLeft" }, false],
    [{ code: "Enter" }, false],
    [{ code: "KeyW", ctrlKey: true }, false],
    [{ code: "KeyX" }, false],
  ];
  for (const [key, moves] of cases) assert.equal(movesAuthor(keyDownAction(key)), moves, JSON.stringify(key));
});
