import { test } from "node:test";
import assert from "node:assert/strict";
import { ShownWhenSeen } from "../src/editor/shown-when-seen";

// Each step: offer a value, tell whether the view is seen, or flush; the
// values shown after the whole run.
type Step = { offer: string } | { seen: boolean } | "flush";

function run(steps: Step[]): string[] {
  const shown: string[] = [];
  const view = new ShownWhenSeen<string>((value) => shown.push(value));
  for (const step of steps) {
    if (step === "flush") view.flush();
    else if ("offer" in step) view.offer(step.offer);
    else view.seenNow(step.seen);
  }
  return shown;
}

test("a view takes a value at once while seen, and only the newest once it comes into sight", () => {
  const cases: [string, Step[], string[]][] = [
    ["seen until told otherwise", [{ offer: "a" }, { offer: "b" }], ["a", "b"]],
    ["off the screen nothing goes in", [{ seen: false }, { offer: "a" }, { offer: "b" }], []],
    ["coming into sight takes the newest only", [{ seen: false }, { offer: "a" }, { offer: "b" }, { seen: true }], ["b"]],
    ["seen again with nothing waiting shows nothing", [{ offer: "a" }, { seen: false }, { seen: true }], ["a"]],
    ["a flush takes what waits, once", [{ seen: false }, { offer: "a" }, "flush", "flush"], ["a"]],
    ["a flush while nothing waits shows nothing", [{ offer: "a" }, "flush"], ["a"]],
    ["a value shown at once drops an older waiting one", [{ seen: false }, { offer: "a" }, "flush", { offer: "b" }, { seen: true }, { offer: "c" }], ["a", "b", "c"]],
    ["going out of sight again keeps later values waiting", [{ offer: "a" }, { seen: false }, { offer: "b" }, { seen: true }, { seen: false }, { offer: "c" }], ["a", "b"]],
  ];
  for (const [name, steps, expected] of cases) assert.deepEqual(run(steps), expected, name);
});
