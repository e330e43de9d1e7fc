import { test } from "node:test";
import assert from "node:assert/strict";
import { BusyIntents } from "../src/editor/busy-intents";

// A request that settles when the test says so.
function pending<T>() {
  let settle!: { resolve: (value: T) => void; reject: (failure: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

test("a double click sends one request: the second click of an intent still running is refused", async () => {
  const intents = new BusyIntents();
  const request = pending<string>();
  let sent = 0;
  const click = () => intents.attempt("version", () => (sent++, request.promise));
  const first = click();
  const second = click();
  assert.equal(sent, 1);
  assert.notEqual(first, null);
  assert.equal(second, null);
  assert.equal(intents.isBusy("version"), true);
  // Another intent is not held up by this one.
  const other = intents.attempt("export", async () => "exported");
  assert.equal(await other, "exported");
  request.resolve("made");
  assert.equal(await first, "made");
  assert.equal(intents.isBusy("version"), false);
  // Once settled, a new click is a new intent.
  await intents.attempt("version", async () => void sent++);
  assert.equal(sent, 2);
});

test("a failed or throwing request frees its intent, and the failure reaches the caller", async () => {
  const intents = new BusyIntents();
  const cases: Array<[string, () => Promise<never>]> = [
    ["rejected", () => Promise.reject(new Error("refused"))],
    ["thrown before sending", () => {
      throw new Error("refused");
    }],
  ];
  for (const [what, work] of cases) {
    const started = intents.attempt("push", work);
    assert.notEqual(started, null, what);
    await assert.rejects(started!, /refused/, what);
    assert.equal(intents.isBusy("push"), false, what);
  }
});

test("listeners hear each claim and release in turn, until they stop listening", async () => {
  const intents = new BusyIntents();
  const heard: string[] = [];
  const stop = intents.listen((intent, busy) => heard.push(`${intent}:${busy}`));
  await intents.attempt("draft", async () => {
    heard.push("sending");
    assert.equal(intents.attempt("draft", async () => heard.push("again")), null);
  });
  stop();
  await intents.attempt("draft", async () => undefined);
  assert.deepEqual(heard, ["draft:true", "sending", "draft:false"]);
});
