import { test } from "node:test";
import assert from "node:assert/strict";
import { type SentCommand, settleCommands } from "../src/editor/draft-steps";
import type { DraftCommand } from "../src/editor/edit-commands";

const ME = "local-author";
const at = (x: number) => ({ position: [x, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });
const ship = { id: "ship", kind: "group", name: "船", parent_id: "root", transform: at(0) };
const mast = { id: "mast", kind: "mesh", name: "帆柱", parent_id: "ship", transform: at(1) };

function draft(extra: Record<string, unknown> = {}) {
  return {
    id: "d",
    draft_revision: 4,
    document: { root_object_id: "root", objects: { root: { id: "root", kind: "group", transform: at(0) }, ship, mast } },
    entity_revisions: { "object:ship": 2 },
    history: [{ id: "edit_old", actor: ME, undone: false, changes: [] }],
    redo: { [ME]: [] },
    ...extra,
  };
}

let ids = 0;
function sent(type: DraftCommand["type"], revision: number, historyId: string, changes: unknown[], revisions: Record<string, number> = {},
  more: Record<string, unknown> = {}): SentCommand {
  const command = { operation_id: `op_${++ids}`, type, payload: type === "edit.batch" ? { operations: [] } : {} } as DraftCommand;
  return {
    command,
    answer: { draft_revision: revision, operation_id: command.operation_id, result: { history_id: historyId, changed: [] } },
    step: { entries: [{ changes, id: historyId }], entity_revisions: revisions, feature_declarations: ["object.transform"], history_entries: null, ...more },
  };
}

// The settled commands, which each case expects.
function settled(...args: Parameters<typeof settleCommands>) {
  const result = settleCommands(...args);
  if (result === null) throw new Error("the commands were not settled");
  return result;
}

const copyOfShip = { ...ship, id: "ship2", transform: at(0.5) };
const copyOfMast = { ...mast, id: "mast2", parent_id: "ship2" };
const copied = [
  { collection: "objects", id: "mast2", before: null, after: copyOfMast },
  { collection: "objects", id: "ship2", before: null, after: copyOfShip },
];

test("a copy and its undo are followed from their steps: objects, revisions and history as the store keeps them", () => {
  const before = draft();
  const edit = settled(before, [sent("edit.batch", 5, "edit_copy", copied, { "object:ship2": 1, "object:mast2": 1 })], ME);
  const objects = (edit.draft.document as { objects: Record<string, unknown> }).objects;
  assert.deepEqual(objects.ship2, copyOfShip);
  assert.deepEqual(objects.mast2, copyOfMast);
  assert.deepEqual([...edit.objects].sort(), ["mast2", "ship2"]);
  assert.equal(edit.collections.size, 0);
  assert.equal(edit.draft.draft_revision, 5);
  assert.deepEqual(edit.draft.entity_revisions, { "object:ship": 2, "object:ship2": 1, "object:mast2": 1 });
  assert.deepEqual((edit.draft.history as Array<{ id: string }>).map((e) => e.id), ["edit_old", "edit_copy"]);
  // The draft the page held is left as it was.
  assert.equal(Object.keys((before.document as { objects: object }).objects).length, 3);

  const undo = settled(edit.draft, [sent("edit.undo", 6, "edit_copy", copied, { "object:ship2": 2, "object:mast2": 2 })], ME);
  assert.deepEqual(Object.keys((undo.draft.document as { objects: object }).objects).sort(), ["mast", "root", "ship"]);
  assert.deepEqual(undo.draft.redo, { [ME]: ["edit_copy"] });
  assert.equal((undo.draft.history as Array<{ undone: boolean }>)[1].undone, true);
  const redo = settled(undo.draft, [sent("edit.redo", 7, "edit_copy", copied)], ME);
  assert.deepEqual(redo.draft.redo, { [ME]: [] });
  assert.ok(Object.hasOwn((redo.draft.document as { objects: object }).objects, "ship2"));
  // Undone again, then another edit: the copy's entry can no longer be
  // redone, and goes as the store lets it go.
  const again = settled(redo.draft, [sent("edit.undo", 8, "edit_copy", copied), sent("edit.batch", 9, "edit_next", [])], ME);
  assert.deepEqual((again.draft.history as Array<{ id: string }>).map((e) => e.id), ["edit_old", "edit_next"]);
  assert.deepEqual(again.draft.redo, { [ME]: [] });
});

test("an act of several batches is followed step by step, and anything unsettled reads the draft again", () => {
  const act = [
    sent("edit.batch", 5, "edit_a", [copied[1]]),
    sent("edit.batch", 6, "edit_b", [copied[0], { collection: "scene_presets", id: "scene.deck", before: null, after: { title: "甲板" } }]),
  ];
  const both = settled(draft(), act, ME);
  assert.equal(both.draft.draft_revision, 6);
  assert.deepEqual([...both.collections], ["scene_presets"]);
  assert.deepEqual((both.draft.document as { scene_presets: unknown }).scene_presets, { "scene.deck": { title: "甲板" } });

  const unsettled: Array<[string, SentCommand[], Record<string, unknown>?]> = [
    ["nothing sent", []],
    ["another command came in between", [sent("edit.batch", 6, "edit_a", copied)]],
    ["an answer without a step", [{ ...sent("edit.batch", 5, "edit_a", copied), step: null }]],
    ["a step of another entry", [{ ...sent("edit.batch", 5, "edit_a", copied), step: { entries: [{ changes: copied, id: "edit_x" }], entity_revisions: {} } }]],
    ["a change without its place", [sent("edit.batch", 5, "edit_a", [{ collection: "objects", after: copyOfShip }])]],
    ["a redo of another entry than the last undone", [sent("edit.redo", 5, "edit_old", [])], { redo: { [ME]: ["edit_other"] } }],
    // The undo took back the last entry the page holds; the store holds
    // older ones in the archive, so the draft is read for the next undo.
    ["an undo leaving the page no next undo while older entries wait", [sent("edit.undo", 5, "edit_old", [], {}, { history_entries: 12 })]],
  ];
  for (const [label, commands, extra] of unsettled) assert.equal(settleCommands(draft(extra), commands, ME), null, label);
});

test("an undo of an act steps each of its entries, newest first, and its redo puts them back oldest first", () => {
  const act = [
    sent("edit.batch", 5, "edit_a", [copied[1]]),
    sent("edit.batch", 6, "edit_b", [copied[0]]),
  ];
  const both = settled(draft(), act, ME);
  const entries = (changes: unknown[][], ids: string[]) => ids.map((id, k) => ({ changes: changes[k], id }));
  const undo = sent("edit.undo", 7, "edit_b", []);
  (undo.step as Record<string, unknown>).entries = entries([[copied[0]], [copied[1]]], ["edit_b", "edit_a"]);
  const undone = settled(both.draft, [undo], ME);
  assert.deepEqual(Object.keys((undone.draft.document as { objects: object }).objects).sort(), ["mast", "root", "ship"]);
  assert.deepEqual(undone.draft.redo, { [ME]: ["edit_b", "edit_a"] });
  const redo = sent("edit.redo", 8, "edit_a", []);
  (redo.step as Record<string, unknown>).entries = entries([[copied[1]], [copied[0]]], ["edit_a", "edit_b"]);
  const redone = settled(undone.draft, [redo], ME);
  assert.deepEqual(Object.keys((redone.draft.document as { objects: object }).objects).sort(), ["mast", "mast2", "root", "ship", "ship2"]);
  assert.deepEqual(redone.draft.redo, { [ME]: [] });
  assert.deepEqual((redone.draft.history as Array<{ undone: boolean }>).map((e) => e.undone), [false, false, false]);
});

test("an undo of an entry the page never read (brought back from the archive) puts it before the entries it holds", () => {
  const brought = settled(draft({ history: [] }), [sent("edit.undo", 5, "edit_archived", copied)], ME);
  assert.deepEqual(brought.draft.history, [{ id: "edit_archived", actor: ME, undone: true, changes: copied.map((c) => ({ ...c })) }]);
  assert.deepEqual(brought.draft.redo, { [ME]: ["edit_archived"] });
});
