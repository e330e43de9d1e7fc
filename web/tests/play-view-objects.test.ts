import { test } from "node:test";
import assert from "node:assert/strict";
import { identityOf, objectCount, openWindowAnswer, originOf, type HeldView } from "../src/play/view-objects";
import { PreviewClient } from "../src/play/client";
import { diffViews } from "../src/play/view-diff";

const lamp = { id: "lamp", visible: true, transform: { position: [0, 1, 0] } };
const door = { id: "door", visible: false };
const held: HeldView = { number: 7, objects: { door, lamp } };

test("an answer's objects left out for the held view are the held view's own values", () => {
  const cases = [
    { name: "the view as the answer", place: "whole" as const, answer: { state_revision: 3, objects: { door: 0, lamp: 0, new: { id: "new" } } } },
    { name: "the view as its state", place: "state" as const, answer: { ack: { ok: 1 }, state: { objects: { door: { id: "door", visible: true }, lamp: 0 } } } },
  ];
  for (const c of cases) {
    const opened = openWindowAnswer({ answer: c.answer, objects_since: 7, view: 9 }, c.place, held);
    if (opened === null) throw new Error(c.name);
    const view = (c.place === "whole" ? opened.answer : (opened.answer as any).state) as any;
    assert.equal(view.objects.lamp, lamp, c.name);
    assert.deepEqual(Object.keys(view.objects), Object.keys(c.place === "whole" ? c.answer.objects : (c.answer as any).state.objects), c.name);
    assert.equal(opened.held?.number, 9, c.name);
    assert.equal(opened.held?.objects, view.objects, c.name);
  }
  const whole = openWindowAnswer({ answer: { objects: { door: 0, lamp: 0, new: { id: "new" } } }, objects_since: 7, view: 9 }, "whole", held);
  assert.deepEqual(whole?.answer, { objects: { door, lamp, new: { id: "new" } } });
});

test("entity revisions written as a patch are laid over the held view's, and a patch for another view is refused", () => {
  const base: HeldView = { number: 7, objects: { door, lamp }, revisions: { "object:door": 1, "object:lamp": 2, "variable:v": 5 } };
  const opened = openWindowAnswer(
    {
      answer: { objects: { door: 0, lamp: 0 }, entity_revisions: { "object:lamp": 3, "object:new": 0, "variable:v": null } },
      objects_since: 7,
      revisions_since: 7,
      view: 8,
    },
    "whole",
    base,
  );
  const revisions = { "object:door": 1, "object:lamp": 3, "object:new": 0 };
  assert.deepEqual((opened?.answer as any).entity_revisions, revisions);
  assert.deepEqual(opened?.held?.revisions, revisions);
  assert.deepEqual(base.revisions, { "object:door": 1, "object:lamp": 2, "variable:v": 5 });
  // Revisions written whole are the answer's own.
  const whole = openWindowAnswer({ answer: { objects: {}, entity_revisions: { a: 1 } }, objects_since: null, revisions_since: null, view: 9 }, "whole", base);
  assert.deepEqual(whole?.held?.revisions, { a: 1 });
  for (const [name, since, held] of [["another view", 6, base], ["a view without revisions", 7, { number: 7, objects: {} }], ["no view", 7, null]] as const) {
    const wrapped = { answer: { objects: {}, entity_revisions: {} }, objects_since: null, revisions_since: since, view: 9 };
    assert.equal(openWindowAnswer(wrapped, "whole", held as HeldView | null), null, name);
  }
});

test("an answer without a view is the answer itself, and one the held view cannot complete is refused", () => {
  assert.deepEqual(openWindowAnswer({ answer: { ok: true }, objects_since: null, view: null }, "state", held), {
    answer: { ok: true },
    held: null,
  });
  const cases = [
    { name: "left out for no held view", wrapped: { answer: { objects: { lamp: 0 } }, objects_since: null, view: 9 }, base: held },
    { name: "left out for another view", wrapped: { answer: { objects: { lamp: 0 } }, objects_since: 6, view: 9 }, base: held },
    { name: "the page holds none", wrapped: { answer: { objects: { lamp: 0 } }, objects_since: 7, view: 9 }, base: null },
    { name: "an object the held view lacks", wrapped: { answer: { objects: { chest: 0 } }, objects_since: 7, view: 9 }, base: held },
    { name: "no form at all", wrapped: "{}", base: held },
  ];
  for (const c of cases) assert.equal(openWindowAnswer(c.wrapped, "whole", c.base), null, c.name);
});

test("the client names the newest view it holds, and reads the view whole when an answer cannot be completed", async () => {
  const sent: { method: string; path: string; held: number }[] = [];
  const answers: unknown[] = [
    { answer: { objects: { door, lamp } }, objects_since: null, view: 4 },
    { answer: { ack: { n: 1 }, state: { objects: { door: 0, lamp: { ...lamp, visible: false } } } }, objects_since: 4, view: 5 },
    { answer: { ok: true }, objects_since: null, view: null },
    // A view the client does not hold: the state is read whole.
    { answer: { ack: { n: 2 }, state: { objects: { door: 0 } } }, objects_since: 3, view: 8 },
    { answer: { objects: { door } }, objects_since: null, view: 9 },
  ];
  const client = new PreviewClient("w", "d", (method, path, _body, heldView) => {
    sent.push({ method, path, held: heldView });
    return Promise.resolve(answers.shift());
  });
  const first = await client.start(1);
  const second = await client.command({ type: "interaction.use" } as any);
  assert.equal((second.state.objects as any).door, (first.objects as any).door);
  assert.deepEqual((await client.presence({} as any)), { ok: true });
  const fourth = await client.command({ type: "interaction.use" } as any);
  assert.deepEqual(fourth, { ack: { n: 2 }, state: { objects: { door } } });
  assert.deepEqual(
    sent.map((s) => [s.method, s.path.split("/").slice(-2).join("/"), s.held]),
    [
      ["POST", "d/preview", 0],
      ["POST", "preview/commands", 4],
      ["POST", "preview/presence", 5],
      ["POST", "preview/commands", 5],
      ["GET", "preview/state", 0],
    ],
  );
});

test("an object a view carries again unchanged is no change, whatever its runtime changes did", () => {
  const before = { state_epoch: 1, active_scene_id: "s1", objects: { door, lamp }, runtime_objects: {} };
  const opened = openWindowAnswer(
    { answer: { state_epoch: 1, active_scene_id: "s1", objects: { door: 0, lamp: 0 }, runtime_objects: { lamp: { visible: false } } }, objects_since: 7, view: 8 },
    "whole",
    held,
  );
  const after = opened!.answer;
  assert.deepEqual(diffViews(before, after).objects, { added: [], changed: ["lamp"], removed: [] });
  const again = { ...(after as object), runtime_objects: {} };
  assert.deepEqual(diffViews(after, again).objects, { added: [], changed: ["lamp"], removed: [] });
  assert.deepEqual(diffViews(again, { ...again }).objects, { added: [], changed: [], removed: [] });
});

test("a view opened against the one before is compared only where the host wrote or the session changed objects", () => {
  const box = { id: "box", transform: { position: [2, 0, 0] } };
  // The page holds view 7 with three objects, one of them changed at run time.
  const previousView = () => {
    const opened = openWindowAnswer({ answer: { objects: { door, lamp, box } }, objects_since: null, view: 7 }, "whole", null)!;
    return { ...(opened.answer as { objects: Record<string, unknown> }), runtime_objects: { box: { visible: false } } };
  };
  const cases: { name: string; objects: Record<string, unknown>; runtime?: Record<string, unknown>; want: Record<string, string[]> }[] = [
    { name: "nothing written", objects: { door: 0, lamp: 0, box: 0 }, runtime: { box: { visible: false } }, want: {} },
    { name: "written again the same", objects: { door: 0, lamp: { ...lamp }, box: 0 }, runtime: { box: { visible: false } }, want: {} },
    { name: "written changed", objects: { door: 0, lamp: { ...lamp, visible: false }, box: 0 }, runtime: { box: { visible: false } }, want: { changed: ["lamp"] } },
    { name: "a new object", objects: { door: 0, lamp: 0, box: 0, chest: { id: "chest" } }, runtime: { box: { visible: false } }, want: { added: ["chest"] } },
    { name: "an object gone", objects: { lamp: 0, box: 0 }, runtime: { box: { visible: false } }, want: { removed: ["door"] } },
    { name: "one gone, one new", objects: { lamp: 0, box: 0, chest: { id: "chest" } }, runtime: { box: { visible: false } }, want: { added: ["chest"], removed: ["door"] } },
    { name: "a run-time change to an object not written", objects: { door: 0, lamp: 0, box: 0 }, runtime: { box: { visible: false }, door: { visible: true } }, want: { changed: ["door"] } },
    { name: "a run-time change undone", objects: { door: 0, lamp: 0, box: 0 }, want: { changed: ["box"] } },
  ];
  for (const c of cases) {
    const previous = previousView();
    const base: HeldView = { number: 7, objects: previous.objects };
    const answer = { ack: {}, state: { objects: c.objects, ...(c.runtime ? { runtime_objects: c.runtime } : {}) } };
    const next = (openWindowAnswer({ answer, objects_since: 7, view: 8 }, "state", base)!.answer as any).state;
    const want = { added: [], changed: [], removed: [], ...c.want };
    assert.deepEqual(diffViews(previous, next).objects, want, c.name);
    // The same as comparing every object of two views read whole.
    const whole = (v: unknown) => JSON.parse(JSON.stringify(v));
    assert.deepEqual(diffViews(whole(previous), whole(next)).objects, want, `${c.name}, read whole`);
  }
});

test("an opened view knows what it was opened against, what the host wrote and how many objects it has", () => {
  const opened = openWindowAnswer({ answer: { objects: { door: 0, lamp: { ...lamp }, new: { id: "new" } } }, objects_since: 7, view: 9 }, "whole", held)!;
  const objects = (opened.answer as any).objects;
  assert.deepEqual(originOf(objects), { from: identityOf(held.objects), patch: false, written: ["lamp", "new"], count: 3 });
  // Named, not held: a long play's views do not keep every one before them.
  assert.equal(typeof originOf(objects)?.from, "number");
  assert.notEqual(identityOf(objects), identityOf(held.objects));
  assert.equal(objectCount(objects), 3);
  // A record read some other way is counted.
  assert.equal(originOf({ a: 1 }), null);
  assert.equal(objectCount({ a: 1, b: 2 }), 2);
  assert.equal(objectCount(undefined), 0);
});

test("objects written as a patch on the held view are the held view's with the written ones laid over, in its order", () => {
  const base: HeldView = { number: 7, objects: { door, lamp }, revisions: { "object:door": 1, "object:lamp": 0 } };
  const moved = { ...lamp, transform: { position: [0, 2, 0] } };
  const opened = openWindowAnswer(
    { answer: { ack: {}, state: { objects: { lamp: moved }, entity_revisions: { "object:lamp": 1 } } }, objects_patch: 7, objects_since: null, revisions_since: 7, view: 8 },
    "state",
    base,
  )!;
  const objects = (opened.answer as any).state.objects;
  assert.deepEqual(Object.keys(objects), ["door", "lamp"]);
  assert.equal(objects.door, door);
  assert.equal(objects.lamp, moved);
  assert.deepEqual(originOf(objects), { from: identityOf(base.objects), patch: true, written: ["lamp"], count: 2 });
  assert.deepEqual(opened.held?.revisions, { "object:door": 1, "object:lamp": 1 });
  assert.equal(opened.held?.objects, objects);
  // The held view is left as it was.
  assert.deepEqual(Object.keys(base.objects), ["door", "lamp"]);
  assert.equal(base.objects.lamp, lamp);
  const cases = [
    { name: "a patch on another view", wrapped: { answer: { objects: {} }, objects_patch: 6, view: 8 }, base },
    { name: "the page holds none", wrapped: { answer: { objects: {} }, objects_patch: 7, view: 8 }, base: null },
    { name: "an object the held view lacks", wrapped: { answer: { objects: { chest: { id: "chest" } } }, objects_patch: 7, view: 8 }, base },
  ];
  for (const c of cases) assert.equal(openWindowAnswer(c.wrapped, "whole", c.base), null, c.name);
});

test("two views laid over the same held view, as two requests on their way at once, differ where either was written", () => {
  const base: HeldView = { number: 7, objects: { door, lamp, box: { id: "box" } } };
  const patch = (objects: Record<string, unknown>, view: number) =>
    (openWindowAnswer({ answer: { ack: {}, state: { objects } }, objects_patch: 7, view }, "state", base)!.answer as any).state;
  const moved = { ...lamp, transform: { position: [0, 2, 0] } };
  const cases: { name: string; first: Record<string, unknown>; second: Record<string, unknown>; changed: string[] }[] = [
    { name: "the second carries the first's change again", first: { lamp: moved }, second: { lamp: moved }, changed: [] },
    { name: "the second moves it on", first: { lamp: moved }, second: { lamp: { ...moved, visible: false } }, changed: ["lamp"] },
    { name: "the second adds another change", first: { lamp: moved }, second: { lamp: moved, door: { ...door, visible: true } }, changed: ["door"] },
    { name: "the first changed nothing", first: {}, second: { box: { id: "box", name: "箱" } }, changed: ["box"] },
  ];
  for (const c of cases) {
    const first = patch(c.first, 8);
    const second = patch(c.second, 9);
    assert.deepEqual(diffViews(first, second).objects, { added: [], changed: c.changed, removed: [] }, c.name);
    const whole = (v: unknown) => JSON.parse(JSON.stringify(v));
    assert.deepEqual(diffViews(whole(first), whole(second)).objects, { added: [], changed: c.changed, removed: [] }, `${c.name}, read whole`);
  }
});

test("the bodies of the view's physics left out are the held view's, in either form of the objects", () => {
  const bodies = ["body.a", "body.b"];
  const base: HeldView = { number: 7, objects: { door, lamp }, bodies };
  const physics = { generation: "physics_g2", object_ids: 0, revision: "r2", scene_id: "s1" };
  for (const form of [{ objects_patch: 7 }, { objects_since: 7 }]) {
    const objects = "objects_patch" in form ? {} : { door: 0, lamp: 0 };
    const opened = openWindowAnswer({ answer: { objects, physics: { ...physics } }, ...form, bodies_since: 7, view: 8 }, "whole", base)!;
    assert.equal((opened.answer as any).physics.object_ids, bodies, JSON.stringify(form));
    assert.equal((opened.answer as any).physics.generation, "physics_g2");
    assert.equal(opened.held?.bodies, bodies);
  }
  // Written out, the view's own are held.
  const written = openWindowAnswer({ answer: { objects: {}, physics: { object_ids: ["body.c"] } }, objects_patch: 7, bodies_since: null, view: 8 }, "whole", base)!;
  assert.deepEqual(written.held?.bodies, ["body.c"]);
  const cases = [
    { name: "another view", since: 6, base },
    { name: "a view without bodies", since: 7, base: { number: 7, objects: { door, lamp } } },
    { name: "no view", since: 7, base: null },
  ];
  for (const c of cases) {
    const wrapped = { answer: { objects: { door: 0, lamp: 0 }, physics: { ...physics } }, objects_since: 7, bodies_since: c.since, view: 8 };
    assert.equal(openWindowAnswer(wrapped, "whole", c.base), null, c.name);
  }
});

test("a patch that writes no object and no revision gives the held view's very records, and no object changed", () => {
  const base: HeldView = { number: 7, objects: { door, lamp }, revisions: { "object:lamp": 1 }, bodies: ["lamp"] };
  const opened = openWindowAnswer(
    { answer: { changed: true, state: { objects: {}, entity_revisions: {}, physics: { object_ids: 0 } } }, objects_patch: 7, revisions_since: 7, bodies_since: 7, view: 8 },
    "state",
    base,
  )!;
  const view = (opened.answer as any).state;
  assert.equal(view.objects, base.objects);
  assert.equal(opened.held?.objects, base.objects);
  // Nor were the revisions changed: the held view's very record.
  assert.equal(opened.held?.revisions, base.revisions);
  assert.equal(view.entity_revisions, base.revisions);
  assert.equal(objectCount(view.objects), 2);
  const previous = { objects: base.objects };
  assert.deepEqual(diffViews(previous, view).objects, { added: [], changed: [], removed: [] });
  // A run-time change shows all the same.
  assert.deepEqual(diffViews(previous, { ...view, runtime_objects: { door: { visible: true } } }).objects, { added: [], changed: ["door"], removed: [] });
});

test("the catalogue of the play's assets left out is the held view's", () => {
  const assets = { a1: { kind: "model" } };
  const base: HeldView = { number: 7, objects: { door }, assets };
  const opened = openWindowAnswer({ answer: { objects: {}, preview_assets: 0 }, objects_patch: 7, assets_since: 7, view: 8 }, "whole", base)!;
  assert.equal((opened.answer as any).preview_assets, assets);
  assert.equal(opened.held?.assets, assets);
  const written = openWindowAnswer({ answer: { objects: { door: 0 }, preview_assets: { a2: {} } }, objects_since: 7, assets_since: null, view: 9 }, "whole", base)!;
  assert.deepEqual(written.held?.assets, { a2: {} });
  for (const [name, since, held] of [["another view", 6, base], ["a view without it", 7, { number: 7, objects: { door } }]] as const) {
    assert.equal(openWindowAnswer({ answer: { objects: {}, preview_assets: 0 }, objects_patch: 7, assets_since: since, view: 8 }, "whole", held), null, name);
  }
});

test("members left out are the held view's very values, and the log and the chat are laid over the held lists", () => {
  const logs = [{ at: 3 }, { at: 2 }, { at: 1 }];
  const messages = [{ id: "m1" }, { id: "m2" }];
  const participants = { p: { id: "p" } };
  const base: HeldView = {
    number: 7,
    objects: { door, lamp },
    view: { objects: { door, lamp }, participants, automation_logs: logs, messages, timelines: { t: { next_index: 1 } } },
  };
  const opened = openWindowAnswer(
    {
      answer: {
        ack: { ok: 1 },
        state: {
          objects: { door: 0, lamp: 0 },
          timelines: { t: { next_index: 2 } },
          // The newest entry before the held log's first two (the oldest
          // fell off), and the chat's first line gone beside a new one.
          automation_logs: { after: [], before: [{ at: 4 }], count: 2, from: 0 },
          messages: { after: [{ id: "m3" }], before: [], count: 1, from: 1 },
        },
      },
      members_since: 7,
      objects_since: 7,
      view: 8,
    },
    "state",
    base,
  );
  const view = (opened?.answer as any).state;
  assert.equal(view.participants, participants, "left out: the held view's own value");
  assert.deepEqual(view.timelines, { t: { next_index: 2 } });
  assert.deepEqual(view.automation_logs, [{ at: 4 }, { at: 3 }, { at: 2 }]);
  assert.equal(view.automation_logs[1], logs[0], "a kept entry is the held view's own");
  assert.deepEqual(view.messages, [{ id: "m2" }, { id: "m3" }]);
  assert.equal(opened?.held?.view, view, "the opened view is what the next answer lays its members over");
  const diff = diffViews(base.view, view);
  assert.equal(diff.members.has("participants"), false);
  assert.equal(diff.members.has("automation_logs"), true);
  assert.deepEqual(diff.newMessages, [{ id: "m3" }]);
  // Members left out for a view the page does not hold, or a list patch the
  // held list cannot complete, are refused: the client reads the view whole.
  const cases: [string, unknown, HeldView | null][] = [
    ["another view", { answer: { objects: {} }, members_since: 6, view: 9 }, base],
    ["no view held", { answer: { objects: {} }, members_since: 7, view: 9 }, null],
    ["a held view without its members", { answer: { objects: {} }, members_since: 7, view: 9 }, { number: 7, objects: {} }],
    ["past the held list's end", { answer: { objects: {}, messages: { after: [], before: [], count: 2, from: 1 } }, members_since: 7, view: 9 }, base],
    ["no count", { answer: { objects: {}, messages: { after: [], before: [], from: 0 } }, members_since: 7, view: 9 }, base],
  ];
  for (const [name, wrapped, held] of cases) assert.equal(openWindowAnswer(wrapped, "whole", held), null, name);
});

test("a patch laid over the held view in place changes only the objects it names, and each view still diffs against the one before", () => {
  const box = { id: "box" };
  const start = openWindowAnswer({ answer: { objects: { door, lamp, box } }, objects_since: null, view: 7 }, "whole", null)!;
  const first = start.answer as Record<string, any>;
  const records = first.objects;
  const base: HeldView = { ...start.held!, revisions: { "object:door": 1, "object:lamp": 2 } };
  const revisions = base.revisions;
  const moved = { ...lamp, transform: { position: [0, 2, 0] } };
  const opened = openWindowAnswer(
    { answer: { ack: {}, state: { objects: { lamp: moved }, entity_revisions: { "object:lamp": 3, "object:door": null } } }, objects_patch: 7, revisions_since: 7, view: 8 },
    "state",
    base,
    true,
  )!;
  const second = (opened.answer as any).state;
  // The held records themselves, an untouched object the very value it was.
  assert.equal(second.objects, records);
  assert.equal(opened.held?.objects, records);
  assert.equal(records.door, door);
  assert.equal(records.box, box);
  assert.equal(records.lamp, moved);
  assert.deepEqual(Object.keys(records), ["door", "lamp", "box"]);
  assert.equal(opened.held?.revisions, revisions);
  assert.deepEqual(revisions, { "object:lamp": 3 });
  assert.deepEqual(diffViews(first, second).objects, { added: [], changed: ["lamp"], removed: [] });
  // A second patch in place: each pair of the three views tells its own changes.
  const shown = { ...door, visible: true };
  const third = (openWindowAnswer({ answer: { ack: {}, state: { objects: { door: shown, lamp: lamp } } }, objects_patch: 8, view: 9 }, "state", opened.held, true)!.answer as any).state;
  assert.equal(third.objects, records);
  const cases: [string, unknown, unknown, string[]][] = [
    ["the first against the second", first, second, ["lamp"]],
    ["the second against the third", second, third, ["door", "lamp"]],
    ["the first against the third, the lamp back where it was", first, third, ["door"]],
    ["a view against itself", third, third, []],
  ];
  for (const [name, before, after, changed] of cases) {
    assert.deepEqual(diffViews(before, after).objects, { added: [], changed, removed: [] }, name);
  }
  // A run-time change on a shared record shows all the same.
  const held3 = { ...opened.held!, number: 9, objects: records, view: third };
  const fourth = (openWindowAnswer({ answer: { ack: {}, state: { objects: {}, runtime_objects: { box: { visible: false } } } }, objects_patch: 9, view: 10 }, "state", held3, true)!.answer as any).state;
  assert.deepEqual(diffViews(third, fourth).objects, { added: [], changed: ["box"], removed: [] });
  // A copy of a view names no version of the record: read afresh.
  assert.equal(diffViews(first, { ...third }).reload, true);
});

test("a patch refused or not newer than the held view leaves its records as they were", () => {
  const objects = { door, lamp };
  const base: HeldView = { number: 7, objects, revisions: { "object:lamp": 1 } };
  const cases = [
    { name: "an object the held view lacks", wrapped: { answer: { objects: { lamp: { id: "lamp" }, chest: { id: "chest" } } }, objects_patch: 7, view: 8 } },
    { name: "revisions for another view", wrapped: { answer: { objects: { lamp: { id: "lamp" } }, entity_revisions: { "object:lamp": 2 } }, objects_patch: 7, revisions_since: 6, view: 8 } },
  ];
  for (const c of cases) {
    assert.equal(openWindowAnswer(c.wrapped, "whole", base, true), null, c.name);
    assert.deepEqual(base.objects, { door, lamp }, c.name);
    assert.deepEqual(base.revisions, { "object:lamp": 1 }, c.name);
  }
  // An answer no newer than the held view is laid over a copy.
  const older = openWindowAnswer({ answer: { objects: { lamp: { id: "lamp" } } }, objects_patch: 7, view: 7 }, "whole", base, true)!;
  assert.notEqual(older.held?.objects, objects);
  assert.equal(objects.lamp, lamp);
});

test("a view laid over in place further back than the record still tells is read afresh", () => {
  const first = openWindowAnswer({ answer: { objects: { door, lamp } }, objects_since: null, view: 1 }, "whole", null)!;
  let held = first.held!;
  let last: unknown = null;
  for (let n = 2; n < 2 + 5000; n++) {
    const opened = openWindowAnswer({ answer: { ack: {}, state: { objects: { lamp: { id: "lamp", step: n } } } }, objects_patch: held.number, view: n }, "state", held, true)!;
    held = opened.held!;
    last = (opened.answer as any).state;
  }
  assert.equal(diffViews(first.answer, last).reload, true);
  assert.equal(diffViews(first.answer, last).objects.changed.length, 0);
});

test("the client lays an answer over the held view in place only while no other request is on its way", async () => {
  const pending: ((value: unknown) => void)[] = [];
  const client = new PreviewClient("w", "d", (_method, _path, _body, heldView) =>
    heldView === 0
      ? Promise.resolve({ answer: { objects: { door, lamp } }, objects_since: null, view: 4 })
      : new Promise((resolve) => pending.push(resolve)),
  );
  const start = await client.start(1);
  const records = start.objects as Record<string, unknown>;
  // Two on their way at once, both against view 4: each over a copy.
  const a = client.command({ type: "a" } as any);
  const b = client.command({ type: "b" } as any);
  const moved = { ...lamp, visible: false };
  pending.shift()!({ answer: { ack: {}, state: { objects: { lamp: moved } } }, objects_patch: 4, view: 5 });
  const first = await a;
  pending.shift()!({ answer: { ack: {}, state: { objects: { door: { ...door, visible: true } } } }, objects_patch: 4, view: 6 });
  const second = await b;
  assert.notEqual(first.state.objects, records);
  assert.notEqual(second.state.objects, records);
  assert.equal(records.lamp, lamp);
  assert.equal(records.door, door);
  // One alone, against the newest view the client holds: in place.
  const c = client.command({ type: "c" } as any);
  pending.shift()!({ answer: { ack: {}, state: { objects: { lamp: moved } } }, objects_patch: 6, view: 7 });
  const third = await c;
  assert.equal(third.state.objects, second.state.objects);
  assert.deepEqual(diffViews(second.state, third.state).objects, { added: [], changed: ["lamp"], removed: [] });
});

test("a view that shared the held record before it was laid over in place still diffs against the newest", () => {
  const start = openWindowAnswer({ answer: { objects: { door, lamp } }, objects_since: null, view: 1 }, "whole", null)!;
  // The second changed no object: the first's very record, before any patch.
  const same = openWindowAnswer({ answer: { ack: {}, state: { objects: {} } }, objects_patch: 1, view: 2 }, "state", start.held, true)!;
  const moved = { ...lamp, visible: false };
  const third = openWindowAnswer({ answer: { ack: {}, state: { objects: { lamp: moved } } }, objects_patch: 2, view: 3 }, "state", same.held, true)!;
  const views = [start.answer, (same.answer as any).state, (third.answer as any).state];
  assert.equal(views[0].objects, views[2].objects);
  for (const [from, to, changed] of [[0, 2, ["lamp"]], [1, 2, ["lamp"]], [0, 1, []]] as const) {
    const diff = diffViews(views[from], views[to]);
    assert.equal(diff.reload, false, `${from} to ${to}`);
    assert.deepEqual(diff.objects.changed, changed, `${from} to ${to}`);
  }
});
