import { test } from "node:test";
import assert from "node:assert/strict";
import { applyEditAnswer, applyEntryAnswer, applyStepAnswer, type EditableDraft, MAX_OBJECT_NAME_CHARS } from "../src/editor/edit-answers";
import { deleteEntry, upsertEntry, type EntryCollection } from "../src/editor/document-entries";
import {
  changeComponents,
  deleteObject,
  editBatch,
  historyAvailability,
  LOCAL_AUTHOR,
  moveObject,
  redo,
  renameObject,
  undo,
} from "../src/editor/edit-commands";

const ids = () => "op_1";
const at = (x: number) => ({ position: [x, 0, 0] as [number, number, number], rotation: [0, 0, 0, 1] as [number, number, number, number], scale: [1, 1, 1] as [number, number, number] });

function draft() {
  return {
    id: "draft_1",
    draft_revision: 7,
    document: {
      root_object_id: "object.root",
      objects: {
        "object.root": { id: "object.root", name: "root" },
        box: { id: "box", name: "箱", parent_id: "object.root", transform: at(0), components: { geometry: { primitive: "box" } } },
        ball: { id: "ball", name: "玉", parent_id: "object.root", transform: at(1) },
      },
    },
    entity_revisions: { "object:box": 3, "object:odd": -1 } as Record<string, number>,
    history: [{ id: "edit_old", actor: LOCAL_AUTHOR, undone: true, changes: [] }],
    redo: { [LOCAL_AUTHOR]: ["edit_old"], someone: ["edit_x"] },
    assets: {},
  };
}

const ack = (changed: unknown[], revision = 8, operation = "op_1") => ({
  draft_revision: revision,
  operation_id: operation,
  result: { changed, history_id: "edit_new" },
});

test("a move and a rename are applied from the answer as the store applies them", () => {
  const before = draft();
  const frozen = structuredClone(before);
  const moved = applyEditAnswer(before, moveObject(before, "box", at(2.5), ids), ack(["box"]), LOCAL_AUTHOR)!;
  assert.deepEqual(moved.moved, ["box"]);
  assert.deepEqual(moved.renamed, []);
  const expected = structuredClone(frozen);
  expected.draft_revision = 8;
  expected.document.objects.box.transform = at(2.5);
  expected.entity_revisions["object:box"] = 4;
  // The new entry keeps the box as it was and as it is, as the store's does.
  expected.history.push({
    id: "edit_new", actor: LOCAL_AUTHOR, undone: false,
    changes: [{ collection: "objects", id: "box", before: frozen.document.objects.box, after: expected.document.objects.box }],
  } as (typeof expected.history)[0]);
  expected.redo[LOCAL_AUTHOR] = [];
  assert.deepEqual(moved.draft, expected);
  assert.deepEqual(before, frozen, "the draft read stays as it was");
  // The new entry can be undone, nothing can be redone.
  assert.deepEqual(historyAvailability(moved.draft, LOCAL_AUTHOR), { undo: true, redo: false });

  const renamed = applyEditAnswer(moved.draft, renameObject(moved.draft, "ball", "<b>玉</b>", ids), ack(["ball"], 9), LOCAL_AUTHOR)!;
  assert.deepEqual([renamed.moved, renamed.renamed], [[], ["ball"]]);
  assert.equal(renamed.draft.document.objects.ball.name, "<b>玉</b>");
  assert.equal(renamed.draft.entity_revisions["object:ball"], 1);
  assert.equal(renamed.draft.draft_revision, 9);
});

test("one batch moving and renaming two objects bumps each object once", () => {
  const before = draft();
  const command = editBatch(before, [
    { type: "object.set_transform", target_object_id: "box", transform: at(4) },
    { type: "object.rename", target_object_id: "box", name: "大箱" },
    { type: "object.set_transform", target_object_id: "ball", transform: at(5) },
    { type: "object.set_transform", target_object_id: "box", transform: at(6) },
  ], ["box", "ball"], ids);
  const applied = applyEditAnswer(before, command, ack(["ball", "box"]), LOCAL_AUTHOR)!;
  assert.deepEqual(applied.draft.document.objects.box.transform, at(6), "the last operation wins");
  assert.equal(applied.draft.document.objects.box.name, "大箱");
  assert.deepEqual(applied.draft.document.objects.ball.transform, at(5));
  assert.deepEqual([applied.draft.entity_revisions["object:box"], applied.draft.entity_revisions["object:ball"]], [4, 1]);
  assert.deepEqual([applied.moved, applied.renamed], [["box", "ball"], ["box"]]);
});

test("whatever the answer does not settle is read again", () => {
  const d = draft();
  const move = moveObject(d, "box", at(2), ids);
  const cases: [string, ReturnType<typeof draft>, Parameters<typeof applyEditAnswer>[1], unknown][] = [
    ["another command came in between", d, move, ack(["box"], 9)],
    ["the revision did not move", d, move, ack(["box"], 7)],
    ["another operation's answer", d, move, ack(["box"], 8, "op_2")],
    ["a change reached a scene preset too", d, move, ack(["scene.start", "box"])],
    ["the answer names another object", d, move, ack(["ball"])],
    ["the answer has no result", d, move, { draft_revision: 8, operation_id: "op_1" }],
    ["no history id", d, move, { draft_revision: 8, operation_id: "op_1", result: { changed: ["box"] } }],
    ["undo", d, undo(ids), ack([])],
    ["redo", d, redo(ids), ack([])],
    ["a delete", d, deleteObject(d, "box", ids), ack(["box"])],
    ["a components edit", d, changeComponents(d, "box", {}, { note: { text: "x" } }, ids)!, ack(["box"])],
    ["an object the page does not have", d, moveObject(d, "gone", at(1), ids), ack(["gone"])],
    ["a name the store cuts", d, renameObject(d, "box", "あ".repeat(MAX_OBJECT_NAME_CHARS + 1), ids), ack(["box"])],
    ["a name with a lone surrogate", d, renameObject(d, "box", "a\uD800b", ids), ack(["box"])],
    ["a draft without a revision", { ...d, draft_revision: undefined as unknown as number }, move, ack(["box"])],
  ];
  for (const [label, current, command, answer] of cases) {
    assert.equal(applyEditAnswer(current, command, answer, LOCAL_AUTHOR), null, label);
  }
  // The longest name kept whole, counted in code points.
  const longest = "𝒜".repeat(MAX_OBJECT_NAME_CHARS);
  assert.equal(applyEditAnswer(d, renameObject(d, "box", longest, ids), ack(["box"]), LOCAL_AUTHOR)?.draft.document.objects.box.name, longest);
});

// The answer of an undo or a redo: the store's ack of the entry it stepped.
const stepAck = (historyId: string, revision: number, operation = "op_1") => ({
  draft_revision: revision,
  operation_id: operation,
  result: { history_id: historyId },
});

test("an undo and a redo of a rename and a move are worked out from their answers as the store steps them", () => {
  const read = draft();
  const edit = editBatch(read, [
    { type: "object.rename", target_object_id: "box", name: "大箱" },
    { type: "object.set_transform", target_object_id: "ball", transform: at(5) },
  ], ["box", "ball"], ids);
  const edited = applyEditAnswer(read, edit, ack(["box", "ball"]), LOCAL_AUTHOR)!.draft;
  const frozen = structuredClone(edited);

  const undone = applyStepAnswer(edited, undo(ids), stepAck("edit_new", 9), LOCAL_AUTHOR)!;
  assert.deepEqual([undone.moved, undone.renamed], [["ball"], ["box"]]);
  const expected = structuredClone(frozen);
  expected.draft_revision = 9;
  expected.document = read.document;
  expected.entity_revisions["object:box"] = 5;
  expected.entity_revisions["object:ball"] = 2;
  (expected.history[1] as { undone: boolean }).undone = true;
  expected.redo[LOCAL_AUTHOR] = ["edit_new"];
  assert.deepEqual(undone.draft, expected);
  assert.deepEqual(edited, frozen, "the draft stepped from stays as it was");
  assert.deepEqual(historyAvailability(undone.draft, LOCAL_AUTHOR), { undo: false, redo: true });

  const redone = applyStepAnswer(undone.draft, redo(ids), stepAck("edit_new", 10), LOCAL_AUTHOR)!;
  assert.deepEqual([redone.moved, redone.renamed], [["ball"], ["box"]]);
  assert.deepEqual(redone.draft.document, frozen.document);
  assert.deepEqual(redone.draft.history, frozen.history);
  assert.deepEqual(redone.draft.redo, frozen.redo);
  assert.deepEqual([redone.draft.draft_revision, redone.draft.entity_revisions["object:box"]], [10, 6]);

  // An entry read with the draft, as the store records it, steps the same
  // way; the older one stays to be undone next.
  const stored = {
    ...read,
    history: [
      { id: "edit_a", actor: LOCAL_AUTHOR, undone: false, at: 1, changes: [] },
      { id: "edit_b", actor: LOCAL_AUTHOR, undone: false, at: 2, changes: [{
        collection: "objects", id: "box", origin_object_ids: null,
        before: { ...read.document.objects.box, transform: at(-1) }, after: read.document.objects.box,
      }] },
    ],
    redo: {},
  };
  const back = applyStepAnswer(stored, undo(ids), stepAck("edit_b", 8), LOCAL_AUTHOR)!;
  assert.deepEqual([back.moved, back.renamed], [["box"], []]);
  assert.deepEqual(back.draft.document.objects.box.transform, at(-1));
  assert.deepEqual(back.draft.redo, { [LOCAL_AUTHOR]: ["edit_b"] });
  assert.deepEqual(historyAvailability(back.draft, LOCAL_AUTHOR), { undo: true, redo: true });
});

test("whatever a step's answer does not settle is read again", () => {
  const read = draft();
  const edited = applyEditAnswer(read, renameObject(read, "box", "大箱", ids), ack(["box"]), LOCAL_AUTHOR)!.draft;
  const undone = applyStepAnswer(edited, undo(ids), stepAck("edit_new", 9), LOCAL_AUTHOR)!.draft;
  // `edited` with the entry's one change record replaced by `change`.
  const withChange = (change: Record<string, unknown>) => {
    const d = structuredClone(edited);
    const entry = d.history[1] as { changes: unknown[] };
    entry.changes = [{ ...(entry.changes[0] as object), ...change }];
    return d;
  };
  const box = edited.document.objects.box;
  const cases: [string, EditableDraft, Parameters<typeof applyStepAnswer>[1], unknown][] = [
    ["another command came in between", edited, undo(ids), stepAck("edit_new", 10)],
    ["another operation's answer", edited, undo(ids), stepAck("edit_new", 9, "op_2")],
    ["the store undid another entry", edited, undo(ids), stepAck("edit_old", 9)],
    ["the answer has no history id", edited, undo(ids), { draft_revision: 9, operation_id: "op_1", result: {} }],
    ["an edit batch", edited, moveObject(edited, "box", at(1), ids), stepAck("edit_new", 9)],
    ["a redo of an entry the page does not hold", { ...edited, redo: { [LOCAL_AUTHOR]: ["edit_gone"] } }, redo(ids), stepAck("edit_gone", 9)],
    ["an entry without change records", { ...read, history: [{ id: "edit_x", actor: LOCAL_AUTHOR, undone: false }] }, undo(ids), stepAck("edit_x", 8)],
    ["a components change", withChange({ before: { ...box, components: {} } }), undo(ids), stepAck("edit_new", 9)],
    ["a creation", withChange({ before: null }), undo(ids), stepAck("edit_new", 9)],
    ["a scene's change", withChange({ collection: "scene_presets", id: "scene.start" }), undo(ids), stepAck("edit_new", 9)],
    ["a change reaching a scene's objects", withChange({ origin_object_ids: ["ball"] }), undo(ids), stepAck("edit_new", 9)],
    ["the object is not as the entry left it", withChange({ after: { ...box, name: "別" } }), undo(ids), stepAck("edit_new", 9)],
    ["the archive held older entries", { ...edited, archive: { history_entries: 3 } }, undo(ids), stepAck("edit_new", 9)],
    ["the redo list's next entry is not held", { ...undone, redo: { [LOCAL_AUTHOR]: ["edit_gone", "edit_new"] } }, redo(ids), stepAck("edit_new", 10)],
    ["the batches of an act stepped together", edited, undo(ids),
      { draft_revision: 9, operation_id: "op_1", result: { history_id: "edit_new", history_ids: ["edit_new", "edit_old"] } }],
  ];
  for (const [label, current, command, answer] of cases) {
    assert.equal(applyStepAnswer(current, command, answer, LOCAL_AUTHOR), null, label);
  }
  // With nothing waiting in the archive, an undo that leaves nothing to
  // undo is settled.
  assert.notEqual(applyStepAnswer({ ...edited, archive: { history_entries: 0 } }, undo(ids), stepAck("edit_new", 9), LOCAL_AUTHOR), null);
});

// Each collection's entry, its revision key as the store counts it, and the
// upsert or delete of this page that the answer settles.
test("a script's, handout's, cut-in's or template's upsert or delete is settled by its answer", () => {
  const cases: [EntryCollection, string][] = [
    ["lua_scripts", "lua:e1"],
    ["handouts", "handout:e1"],
    ["cutins", "cutin:e1"],
    ["character_templates", "character_templates:e1"],
  ];
  for (const [collection, key] of cases) {
    const before = {
      draft_revision: 3,
      document: { objects: {}, [collection]: { e1: { id: "e1", name: "前" }, e2: { id: "e2" } } },
      entity_revisions: { [key]: 4 },
      history: [],
      redo: { [LOCAL_AUTHOR]: ["h0"] },
    };
    const answer = (changed = ["e1"], revision = 4) => ({
      operation_id: "op_1", draft_revision: revision, result: { changed, history_id: "h1" },
    });
    const upsert = upsertEntry(collection, "e1", { name: "後", order: 2 }, ids);
    assert.deepEqual(applyEntryAnswer(before, upsert, answer(), LOCAL_AUTHOR), {
      collection,
      id: "e1",
      draft: {
        draft_revision: 4,
        document: { objects: {}, [collection]: { e1: { name: "後", order: 2, id: "e1" }, e2: { id: "e2" } } },
        entity_revisions: { [key]: 5 },
        history: [{ id: "h1", actor: LOCAL_AUTHOR, undone: false }],
        redo: { [LOCAL_AUTHOR]: [] },
      },
    }, collection);
    const removed = applyEntryAnswer(before, deleteEntry(collection, "e2", ids), answer(["e2"]), LOCAL_AUTHOR);
    assert.deepEqual(Object.keys(removed!.draft.document[collection] as object), ["e1"], collection);
    // Another command in between, or the answer names more: read again.
    assert.equal(applyEntryAnswer(before, upsert, answer(["e1"], 5), LOCAL_AUTHOR), null, collection);
    assert.equal(applyEntryAnswer(before, upsert, answer(["e1", "initial_scene_id"]), LOCAL_AUTHOR), null, collection);
  }
  // An object edit is not an entry's.
  const rename = renameObject(draft(), "box", "x", ids)!;
  assert.equal(applyEntryAnswer(draft(), rename, { operation_id: "op_1", draft_revision: 8, result: { changed: ["box"], history_id: "h" } }, LOCAL_AUTHOR), null);
});
