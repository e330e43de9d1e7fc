import { test } from "node:test";
import assert from "node:assert/strict";
import type { KeyValueStore } from "../src/editor/asset-states";
import { type DraftCommand, type EditOperation, editBatch, MAX_BATCH_OPERATIONS } from "../src/editor/edit-commands";
import { actBatches, CancelledActs, runAct, stepHistory } from "../src/editor/edit-acts";
import { insertionBatch } from "../src/editor/scene-library";

const counter = (prefix = "op") => {
  let n = 0;
  return () => `${prefix}_${++n}`;
};

function memoryStore(): KeyValueStore {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

type Doc = Record<string, Record<string, Record<string, unknown>>>;
// One changed entity of an entry, as the draft records it.
type Change = { collection: string; id: string; before: unknown; after: unknown };
type Entry = { id: string; undone: boolean; act: string | null; changes: Change[] };

const ROOT = "object.root";
const COLLECTIONS = ["objects", "scene_presets", "automations", "lua_scripts", "cutins", "handouts", "character_templates"];

// The draft's rules as far as the order of an insert's batches meets them:
// every batch is applied whole or refused, its result checked as a whole;
// undo steps the newest entry (one actor) and redo the last undone, each
// with the rest of its act, refused when an entity no longer holds what
// the entry left.
class FakeDraft {
  document: Doc;
  history: Entry[] = [];
  redo: string[] = [];
  batches: DraftCommand[] = [];
  // Called after each applied batch (another edit coming in between).
  afterBatch: (draft: FakeDraft, count: number) => void = () => {};
  refuseUndo = false;
  private n = 0;

  constructor(
    objects: Record<string, Record<string, unknown>>,
    private readonly maxObjects = 10_000,
  ) {
    this.document = Object.fromEntries(COLLECTIONS.map((c) => [c, {}]));
    this.document.objects = { [ROOT]: { id: ROOT }, ...objects };
    this.document.scene_presets = { "scene.start": { id: "scene.start", order: 0 } };
  }

  readonly post = async (command: DraftCommand): Promise<unknown> => {
    if (command.type === "edit.undo") return this.step(false);
    if (command.type === "edit.redo") return this.step(true);
    const operations = command.payload.operations as EditOperation[];
    if (operations.length < 1 || operations.length > MAX_BATCH_OPERATIONS) throw "limit_exceeded: 編集は1件から128件です";
    this.batches.push(command);
    const before = structuredClone(this.document);
    const after = structuredClone(this.document);
    for (const op of operations) apply(after, op);
    const refusal = check(after, this.maxObjects);
    if (refusal !== null) throw `invalid_document: ${refusal}`;
    this.document = after;
    const act = typeof command.payload.act_id === "string" ? command.payload.act_id : null;
    const id = this.record(before, after, act);
    this.afterBatch(this, this.batches.length);
    return { operation_id: command.operation_id, result: { changed: [], history_id: id } };
  };

  // An edit of this actor, recorded as any batch is: the entities it changed.
  record(before: Doc, after: Doc, act: string | null = null): string {
    const id = `edit_${++this.n}`;
    const changes: Change[] = [];
    for (const collection of COLLECTIONS) {
      const ids = new Set([...Object.keys(before[collection] ?? {}), ...Object.keys(after[collection] ?? {})]);
      for (const entity of ids) {
        const was = before[collection]?.[entity] ?? null;
        const now = after[collection]?.[entity] ?? null;
        if (JSON.stringify(was) !== JSON.stringify(now)) changes.push({ collection, id: entity, before: structuredClone(was), after: structuredClone(now) });
      }
    }
    this.history.push({ id, undone: false, act, changes });
    this.redo = [];
    return id;
  }

  private entry(id: string): Entry | undefined {
    return this.history.find((e) => e.id === id);
  }

  private step(isRedo: boolean): unknown {
    const first = isRedo ? this.entry(this.redo[this.redo.length - 1]) : [...this.history].reverse().find((e) => !e.undone);
    if (!first) throw isRedo ? "not_found: やり直す操作がありません" : "not_found: 戻せる操作がありません";
    const steps = [first];
    if (first.act !== null && !isRedo) {
      steps.push(...[...this.history].reverse().filter((e) => e !== first && e.act === first.act && !e.undone));
    }
    if (first.act !== null && isRedo) {
      for (let k = this.redo.length - 2; k >= 0 && this.entry(this.redo[k])?.act === first.act; k--) steps.push(this.entry(this.redo[k]) as Entry);
    }
    const document = structuredClone(this.document);
    for (const entry of steps) {
      for (const change of entry.changes) {
        const expected = isRedo ? change.before : change.after;
        if (this.refuseUndo || JSON.stringify(document[change.collection][change.id] ?? null) !== JSON.stringify(expected)) {
          throw "conflict: 他の編集が続いているため一括で元へ戻せません";
        }
        const restore = isRedo ? change.after : change.before;
        if (restore === null) delete document[change.collection][change.id];
        else document[change.collection][change.id] = structuredClone(restore) as Record<string, unknown>;
      }
    }
    this.document = document;
    for (const entry of steps) {
      entry.undone = !isRedo;
      if (isRedo) this.redo.pop();
      else this.redo.push(entry.id);
    }
    return { result: { history_id: first.id, history_ids: steps.map((e) => e.id) } };
  }
}

function apply(document: Doc, op: EditOperation): void {
  if (op.type === "object.create") {
    const object = op.object as Record<string, unknown>;
    if (Object.hasOwn(document.objects, object.id as string)) throw "conflict: Object IDが存在します";
    document.objects[object.id as string] = structuredClone(object);
  } else if (op.type === "collection.upsert") {
    const entity = op.entity as Record<string, unknown>;
    document[op.collection as string][entity.id as string] = structuredClone(entity);
  } else if (op.type === "collection.delete") {
    delete document[op.collection as string][op.id as string];
  } else {
    throw `unknown_command: ${op.type}`;
  }
}

function check(document: Doc, maxObjects: number): string | null {
  const objects = document.objects;
  if (Object.keys(objects).length > maxObjects) return "Object上限を超えています";
  for (const [id, object] of Object.entries(objects)) {
    if (id !== ROOT && !Object.hasOwn(objects, object.parent_id as string)) return `親が存在しません: ${id}`;
    if (typeof object.scene_id === "string" && !Object.hasOwn(document.scene_presets, object.scene_id)) {
      return `場面参照が存在しません: ${object.scene_id}`;
    }
  }
  const managed = (sceneId: string, objectId: string) => objects[objectId]?.scene_id === sceneId;
  for (const [sceneId, scene] of Object.entries(document.scene_presets)) {
    if (typeof scene.spawn_object_id === "string" && !managed(sceneId, scene.spawn_object_id)) return "開始地点がありません";
    for (const objectId of Object.keys((scene.object_overrides as object | undefined) ?? {})) {
      if (!managed(sceneId, objectId)) return "場面のObject参照がありません";
    }
    for (const action of (scene.enter_actions as Array<Record<string, unknown>> | undefined) ?? []) {
      if (!Object.hasOwn(document.cutins, action.cutin_id as string)) return "Action参照がありません: cutins";
    }
  }
  for (const automation of Object.values(document.automations)) {
    if (!Object.hasOwn(objects, (automation.trigger as { object_id: string }).object_id)) return "trigger対象がありません";
    if (!Object.hasOwn(document.lua_scripts, automation.script_id as string)) return "Lua script参照がありません";
    if (!Object.hasOwn(document.cutins, automation.cutin_id as string)) return "Action参照がありません: cutins";
  }
  return null;
}

// The insert's answer for the festival street: 135 objects under one root
// (20 stalls of 6 parts, 14 lanterns), a spawn point and per-object
// settings in its scene, an opening cut-in, a script, a handout and 5
// gimmicks, in the order the insert lists them.
function festivalAnswer(): { operations: EditOperation[]; scene_id: string } {
  const scene = "scene_copy_scene";
  const object = (id: string, parent: string) => ({ id, kind: "group", parent_id: parent, scene_id: scene });
  const objects = [object("scene_copy_street", ROOT), object("scene_copy_spawn", "scene_copy_street")];
  for (let s = 0; s < 20; s++) {
    objects.push(object(`scene_copy_stall${s}`, "scene_copy_street"));
    for (let p = 0; p < 5; p++) objects.push(object(`scene_copy_stall${s}_${p}`, `scene_copy_stall${s}`));
  }
  for (let l = 0; objects.length < 135; l++) objects.push(object(`scene_copy_lantern${l}`, "scene_copy_street"));
  const upsert = (collection: string, entity: Record<string, unknown>): EditOperation => ({ type: "collection.upsert", collection, entity });
  const gimmicks = Array.from({ length: 5 }, (_, g) =>
    upsert("automations", { id: `scene_copy_gimmick${g}`, trigger: { object_id: `scene_copy_stall${g}` }, script_id: "scene_copy_script", cutin_id: "scene_copy_cutin" }),
  );
  return {
    scene_id: scene,
    operations: [
      ...objects.map((o) => ({ type: "object.create", object: o })),
      upsert("scene_presets", {
        id: scene,
        title: "祭りの通り",
        order: 1,
        spawn_object_id: "scene_copy_spawn",
        object_overrides: { scene_copy_lantern0: { visible: false } },
        enter_actions: [{ type: "presentation.show", cutin_id: "scene_copy_cutin" }],
      }),
      ...gimmicks,
      upsert("lua_scripts", { id: "scene_copy_script", source: "" }),
      upsert("handouts", { id: "scene_copy_handout", title: "地図" }),
      upsert("cutins", { id: "scene_copy_cutin", title: "開幕" }),
    ],
  };
}

function insertCommand(answer: unknown): DraftCommand {
  const batch = insertionBatch(answer, counter());
  if (typeof batch === "string") throw new Error(batch);
  return batch.command;
}

test("a command within the bound is one batch; a longer one is cut in order, each precondition with the batch that names its entity", () => {
  const small = editBatch({}, [{ type: "object.delete", target_object_id: "a" }], ["a"], counter());
  assert.deepEqual(actBatches(small, counter("next")), [small]);
  const operations: EditOperation[] = Array.from({ length: 300 }, (_, i) => ({ type: "object.reparent", target_object_id: `o${i}`, parent_id: ROOT, order: i }));
  const command = editBatch({ entity_revisions: { "object:o200": 4 } }, operations, ["o5", "o200", "o299", "elsewhere"], counter());
  const batches = actBatches(command, counter("next"));
  assert.deepEqual(batches.map((b) => (b.payload.operations as EditOperation[]).length), [128, 128, 44]);
  assert.deepEqual(batches.flatMap((b) => b.payload.operations as EditOperation[]), operations);
  assert.deepEqual(batches.map((b) => b.operation_id), [command.operation_id, "next_1", "next_2"]);
  // The draft keeps them as one act, named by the command's id.
  assert.deepEqual(batches.map((b) => b.payload.act_id), [command.operation_id, command.operation_id, command.operation_id]);
  assert.deepEqual(batches.map((b) => (b.preconditions ?? []).map((p) => `${p.entity_id}@${p.revision}`)), [
    ["o5@0", "elsewhere@0"],
    ["o200@4"],
    ["o299@0"],
  ]);
});

test("the festival street (135 objects, 5 gimmicks) goes in within the bound, every batch a draft the rules accept", async () => {
  const answer = festivalAnswer();
  // In the insert's own order the objects would name a scene that is not
  // there yet: cut as it stands, the first batch is refused.
  const naive = new FakeDraft({});
  const cut = await runAct(actBatches({ operation_id: "naive", type: "edit.batch", payload: { operations: answer.operations } }, counter()), naive.post, counter());
  assert.equal(cut.kind, "refused");

  const whole = new FakeDraft({});
  for (const op of answer.operations) apply(whole.document, op);

  const draft = new FakeDraft({});
  const outcome = await runAct(actBatches(insertCommand(answer), counter()), draft.post, counter());
  assert.equal(outcome.kind, "applied");
  assert.ok(draft.batches.length > 1 && draft.batches.every((b) => (b.payload.operations as unknown[]).length <= MAX_BATCH_OPERATIONS));
  assert.deepEqual(draft.document, whole.document, "the draft holds what the insert answered, nothing else");
  if (outcome.kind === "applied") assert.deepEqual(outcome.historyIds, draft.history.map((e) => e.id));
  // An insert that fits one batch is sent as the insert ordered it.
  const small = { operations: answer.operations.slice(0, 100), scene_id: answer.scene_id };
  assert.deepEqual(insertCommand(small).payload.operations, small.operations);
});

test("one undo takes back every batch of an act and one redo brings them back, also when the act was cut short", async () => {
  const draft = new FakeDraft({});
  const empty = structuredClone(draft.document);
  const batches = actBatches(insertCommand(festivalAnswer()), counter());
  const outcome = await runAct(batches, draft.post, counter());
  if (outcome.kind !== "applied") throw new Error(outcome.kind);
  const inserted = structuredClone(draft.document);
  const cancelled = new CancelledActs(memoryStore(), "acts");
  const ids = outcome.historyIds;
  // Each says the step sent and its answer: the act's newest entry undone
  // first, its oldest redone first.
  const sent = (type: string, stepped: string[]) => ({
    command: { operation_id: "op_1", type, payload: {} },
    answer: { result: { history_id: stepped[0], history_ids: stepped } },
  });
  assert.deepEqual(await stepHistory(false, draft.post, cancelled, counter()), { kind: "whole", entries: ids.length, first: sent("edit.undo", [...ids].reverse()) });
  assert.deepEqual(draft.document, empty);
  assert.deepEqual(await stepHistory(true, draft.post, cancelled, counter()), { kind: "whole", entries: ids.length, first: sent("edit.redo", ids) });
  assert.deepEqual(draft.document, inserted);
  // An edit of its own is stepped alone.
  const own = draft.record(draft.document, draft.document);
  assert.deepEqual(await stepHistory(false, draft.post, cancelled, counter()), { kind: "whole", entries: 1, first: sent("edit.undo", [own]) });
  assert.deepEqual(draft.document, inserted);

  // The window gone after the first batch: a page opened afresh (nothing
  // of the act in its memory) takes back what went in with one undo.
  const cut = new FakeDraft({});
  await cut.post(batches[0]);
  assert.ok(Object.keys(cut.document.objects).length > 1);
  const stepped = await stepHistory(false, cut.post, new CancelledActs(null, "acts"), counter());
  assert.equal(stepped.kind === "whole" && stepped.entries, 1);
  assert.deepEqual(cut.document, empty);
});

test("a refusal part way takes back exactly the batches applied, and the act is never redone", async () => {
  // 9,870 objects: the first batch (the scene and 127 objects) fits under
  // the draft's 10,000, the second does not.
  const town = Object.fromEntries(Array.from({ length: 9869 }, (_, i) => [`house${i}`, { id: `house${i}`, parent_id: ROOT }]));
  const draft = new FakeDraft(town);
  const before = structuredClone(draft.document);
  const outcome = await runAct(actBatches(insertCommand(festivalAnswer()), counter()), draft.post, counter());
  assert.equal(outcome.kind, "refused");
  if (outcome.kind !== "refused") return;
  assert.equal(outcome.failure, "invalid_document: Object上限を超えています");
  assert.deepEqual(outcome.takenBack, ["edit_1"]);
  assert.equal(draft.batches.length, 2);
  assert.deepEqual(draft.document, before, "no half-inserted scene");
  assert.deepEqual(draft.history.map((e) => e.undone), [true]);
  // What was taken back stays taken back: a redo reaching it undoes it
  // again, also on a page opened afresh.
  const store = memoryStore();
  new CancelledActs(store, "acts").remember(outcome.takenBack);
  assert.deepEqual(await stepHistory(true, draft.post, new CancelledActs(store, "acts"), counter()), { kind: "cancelled" });
  assert.deepEqual(draft.document, before);
  // Refused at the first batch: nothing was applied, nothing is undone.
  const full = new FakeDraft({ ...town, house9869: { id: "house9869", parent_id: ROOT }, house9870: { id: "house9870", parent_id: ROOT } }, 9_900);
  const first = await runAct(actBatches(insertCommand(festivalAnswer()), counter()), full.post, counter());
  assert.deepEqual(first.kind === "refused" && first.takenBack, []);
  assert.equal(full.history.length, 0);
});

test("what cannot be taken back is said, and what another edit did stays", async () => {
  const answer = festivalAnswer();
  const cases: Array<{ name: string; setUp: (draft: FakeDraft) => void; left: string[]; undoFailure: unknown; other: boolean }> = [
    {
      // An edit in between: the undo that took it back is redone at once.
      name: "another edit after the first batch",
      setUp: (draft) => {
        draft.afterBatch = (d, count) => {
          if (count !== 1) return;
          const before = structuredClone(d.document);
          d.document.handouts.other = { id: "other" };
          d.record(before, d.document);
          d.afterBatch = () => {};
        };
      },
      left: ["edit_1"],
      undoFailure: null,
      other: true,
    },
    {
      name: "an undo refused",
      setUp: (draft) => {
        draft.afterBatch = (d, count) => {
          if (count === 1) d.refuseUndo = true;
        };
      },
      left: ["edit_1"],
      undoFailure: "conflict: 他の編集が続いているため一括で元へ戻せません",
      other: false,
    },
  ];
  for (const c of cases) {
    const town = Object.fromEntries(Array.from({ length: 9869 }, (_, i) => [`house${i}`, { id: `house${i}`, parent_id: ROOT }]));
    const draft = new FakeDraft(town);
    c.setUp(draft);
    const outcome = await runAct(actBatches(insertCommand(answer), counter()), draft.post, counter());
    assert.equal(outcome.kind, "left", c.name);
    if (outcome.kind !== "left") continue;
    assert.deepEqual({ left: outcome.left, undoFailure: outcome.undoFailure }, { left: c.left, undoFailure: c.undoFailure }, c.name);
    assert.equal(Object.hasOwn(draft.document.handouts, "other"), c.other, c.name);
    assert.equal(Object.hasOwn(draft.document.objects, "scene_copy_street"), true, c.name);
  }
});

test("an undo of an act takes back all its batches, and an edit made between them stays", async () => {
  const draft = new FakeDraft({});
  const ids = counter();
  const [a, b] = [0, 1].map((i) => ({
    ...editBatch({}, [{ type: "collection.upsert", collection: "handouts", entity: { id: `h${i}` } }], [], ids),
  }));
  for (const batch of [a, b]) batch.payload = { ...batch.payload, act_id: "act" };
  await draft.post(a);
  const between = structuredClone(draft.document);
  draft.document.cutins.other = { id: "other" };
  draft.record(between, draft.document);
  await draft.post(b);
  const stepped = await stepHistory(false, draft.post, new CancelledActs(null, "acts"), ids);
  assert.equal(stepped.kind === "whole" && stepped.entries, 2);
  assert.deepEqual(Object.keys(draft.document.handouts), []);
  assert.deepEqual(Object.keys(draft.document.cutins), ["other"], "the edit in between stays");
});
