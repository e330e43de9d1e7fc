import { test } from "node:test";
import assert from "node:assert/strict";

import { type PressSignal, ViewPresses } from "../src/editor/view-presses";
import { REST_MS, RestWatch } from "../src/scene/render-quality";

const MOUSE = 1;
const LEFT = 0;
const RIGHT = 2;

// Feeds the events in turn; answers the presses the view had to end after
// each, and whether a press was still open at the end.
function replay(signals: PressSignal[]): { ended: number[][]; held: boolean } {
  const presses = new ViewPresses();
  const ended = signals.map((s) => presses.take(s));
  return { ended: ended.filter((e) => e.length > 0), held: presses.held };
}

test("a press is ended by its own release, and one whose release never came by the next mouse release or context menu", () => {
  const cases: Array<[string, PressSignal[], number[][], boolean]> = [
    ["a left-button orbit: its pointerup ends it", [
      { kind: "down", pointerId: MOUSE, button: LEFT },
      { kind: "up", pointerId: MOUSE },
      { kind: "mouseup" },
    ], [], false],
    ["a right-button pan: its own menu opens as it is pressed, the drag goes on", [
      { kind: "down", pointerId: MOUSE, button: RIGHT },
      { kind: "contextmenu" },
    ], [], true],
    ["a right-button pan whose pointerup comes", [
      { kind: "down", pointerId: MOUSE, button: RIGHT },
      { kind: "contextmenu" },
      { kind: "up", pointerId: MOUSE },
      { kind: "mouseup" },
    ], [], false],
    // The regression: the web view sent no pointerup after a right-button
    // drag, and the view kept the pointer and stayed pressed.
    ["a right-button drag released without a pointerup", [
      { kind: "down", pointerId: MOUSE, button: RIGHT },
      { kind: "contextmenu" },
      { kind: "mouseup" },
    ], [[MOUSE]], false],
    ["a context menu opened during a left-button drag", [
      { kind: "down", pointerId: MOUSE, button: LEFT },
      { kind: "contextmenu" },
      { kind: "mouseup" },
    ], [[MOUSE]], false],
    ["the pointer lost without a pointerup", [
      { kind: "down", pointerId: MOUSE, button: LEFT },
      { kind: "lost", pointerId: MOUSE },
      { kind: "mouseup" },
    ], [[MOUSE]], false],
    ["the capture given back after a pointerup ends nothing more", [
      { kind: "down", pointerId: MOUSE, button: LEFT },
      { kind: "up", pointerId: MOUSE },
      { kind: "lost", pointerId: MOUSE },
    ], [], false],
    ["a release elsewhere with no press of the view", [{ kind: "mouseup" }, { kind: "contextmenu" }], [], false],
  ];
  for (const [what, signals, ended, held] of cases) assert.deepEqual(replay(signals), { ended, held }, what);
});

test("after a right-button drag whose pointerup never came, the view holds still and draws its frame at rest", () => {
  // The view as it is driven: a press holds the rest watch, an end lets it go.
  const presses = new ViewPresses();
  const rest = new RestWatch();
  const at = (now: number, signal: PressSignal) => {
    if (signal.kind === "down") rest.hold(true, now);
    if (presses.take(signal).length > 0) rest.hold(false, now);
  };
  at(0, { kind: "down", pointerId: MOUSE, button: RIGHT });
  // Frames of the drag, drawn coarse.
  rest.drew(100, 2);
  at(120, { kind: "contextmenu" });
  assert.equal(rest.restIn(500), null, "pressed: no frame at rest");
  at(600, { kind: "mouseup" });
  assert.equal(presses.held, false);
  assert.equal(rest.restIn(600), REST_MS);
  assert.equal(rest.restIn(600 + REST_MS), 0);
});
