import { test } from "node:test";
import assert from "node:assert/strict";
import {
  changeComponents,
  createObject,
  deleteObject,
  duplicateObject,
  historyAvailability,
  isConflict,
  LOCAL_AUTHOR,
  moveObject,
  redo,
  renameObject,
  undo,
} from "../src/editor/edit-commands";
import { assetNameOf, jsonFileNameFor, uploadKindOf } from "../src/editor/upload-kinds";

const counter = () => {
  let n = 0;
  return () => `op_${++n}`;
};
const draft = { entity_revisions: { "object:box": 4, "object:odd": -1, "scene:box": 9 } };

test("each author action is one batch with the revisions read", () => {
  const ids = counter();
  assert.deepEqual(renameObject(draft, "box", "<b>箱</b>", ids), {
    operation_id: "op_1",
    type: "edit.batch",
    payload: { operations: [{ type: "object.rename", target_object_id: "box", name: "<b>箱</b>" }] },
    preconditions: [{ entity_type: "object", entity_id: "box", revision: 4 }],
  });
  const transform = { position: [1, 2, 3] as [number, number, number], rotation: [0, 0, 0, 1] as [number, number, number, number], scale: [1, 1, 1] as [number, number, number] };
  const moved = moveObject(draft, "new", transform, ids);
  assert.equal(moved.operation_id, "op_2");
  assert.deepEqual(moved.preconditions, [{ entity_type: "object", entity_id: "new", revision: 0 }]);
  assert.deepEqual(moved.payload, { operations: [{ type: "object.set_transform", target_object_id: "new", transform }] });
  assert.deepEqual(moveObject(draft, "odd", transform, ids).preconditions?.[0].revision, 0);
});

test("a components edit sends only what changed, removals as null", () => {
  const before = { geometry: { primitive: "box", size: [1, 1, 1] }, light: { type: "point" }, note: { text: "a" } };
  const after = { geometry: { size: [1, 1, 1], primitive: "box" }, note: { text: "b" }, model: { asset_id: "m" } };
  const command = changeComponents(draft, "box", before, after, counter())!;
  assert.deepEqual(command.payload.operations, [
    { type: "object.set_component", target_object_id: "box", component: "light", value: null },
    { type: "object.set_component", target_object_id: "box", component: "model", value: { asset_id: "m" } },
    { type: "object.set_component", target_object_id: "box", component: "note", value: { text: "b" } },
  ]);
  assert.equal(command.preconditions?.length, 1);
  assert.equal(changeComponents(draft, "box", before, { ...before }, counter()), null);
});

test("create, undo and redo", () => {
  const ids = counter();
  const created = createObject(
    draft,
    { id: "object.x", kind: "mesh", name: "箱", parent_id: "object.root", scene_id: null, transform: { position: [0, 0.5, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] }, components: {} },
    ids,
  );
  const op = (created.payload.operations as Array<{ object: Record<string, unknown> }>)[0];
  assert.equal(Object.hasOwn(op.object, "scene_id"), false);
  assert.deepEqual(created.preconditions, []);
  assert.deepEqual(undo(ids), { operation_id: "op_2", type: "edit.undo", payload: {} });
  assert.deepEqual(redo(ids), { operation_id: "op_3", type: "edit.redo", payload: {} });
});

test("delete and duplicate name their object and its revision", () => {
  const ids = counter();
  assert.deepEqual(deleteObject(draft, "box", ids).payload, { operations: [{ type: "object.delete", target_object_id: "box" }] });
  const copy = duplicateObject(draft, "box", ids);
  assert.deepEqual(copy.payload, { operations: [{ type: "object.duplicate", target_object_id: "box" }] });
  assert.deepEqual(copy.preconditions, [{ entity_type: "object", entity_id: "box", revision: 4 }]);
});

test("conflicts are told apart from other failures", () => {
  assert.ok(isConflict("conflict: 対象が別の操作で変更されています"));
  assert.ok(!isConflict("invalid_request: conflict: x"));
  assert.ok(!isConflict({ code: "conflict" }));
});

test("upload kinds from file names", () => {
  assert.deepEqual(uploadKindOf("Tree.GLB"), { kind: "model", mime_type: "model/gltf-binary" });
  assert.deepEqual(uploadKindOf("a.b.png"), { kind: "image", mime_type: "image/png" });
  assert.equal(uploadKindOf("noext"), null);
  assert.equal(uploadKindOf(".glb"), null);
  assert.equal(uploadKindOf("x.exe"), null);
  assert.equal(assetNameOf("森.glb"), "森");
  assert.equal(assetNameOf(".glb"), ".glb");
});

test("file names for saving an object as JSON", () => {
  assert.equal(jsonFileNameFor("扉"), "扉.json");
  assert.equal(jsonFileNameFor("a/b\\c\u0000d"), "a_b_c_d.json");
  assert.equal(jsonFileNameFor("  "), "object.json");
  const long = jsonFileNameFor("石".repeat(100));
  assert.equal(new TextEncoder().encode(long).length, 78 * 3 + 5);
  assert.ok(new TextEncoder().encode(jsonFileNameFor("a".repeat(300))).length === 240);
});

test("undo and redo are offered only when the draft's history has an entry for them", () => {
  const entry = (id: string, actor: string, undone = false) => ({ id, actor, undone, changes: [] });
  const cases: [string, { history?: unknown; redo?: unknown }, { undo: boolean; redo: boolean }][] = [
    ["a new draft", { history: [], redo: {} }, { undo: false, redo: false }],
    ["no history at all", {}, { undo: false, redo: false }],
    ["one edit", { history: [entry("e1", "local-author")], redo: { "local-author": [] } }, { undo: true, redo: false }],
    ["that edit undone", { history: [entry("e1", "local-author", true)], redo: { "local-author": ["e1"] } }, { undo: false, redo: true }],
    ["one of two undone", { history: [entry("e1", "local-author"), entry("e2", "local-author", true)], redo: { "local-author": ["e2"] } }, { undo: true, redo: true }],
    ["another actor's entries only", { history: [entry("e1", "gm"), entry("e2", "gm", true)], redo: { gm: ["e2"] } }, { undo: false, redo: false }],
    ["a redo id no longer in the history", { history: [], redo: { "local-author": ["gone"] } }, { undo: false, redo: false }],
    ["malformed members", { history: "x", redo: { "local-author": "e1" } }, { undo: false, redo: false }],
    ["undone only as text", { history: [{ id: "e1", actor: "local-author", undone: "true" }] }, { undo: true, redo: false }],
  ];
  for (const [name, draft, expected] of cases) assert.deepEqual(historyAvailability(draft, LOCAL_AUTHOR), expected, name);
  // An act the page took back after a refusal is not offered to redo.
  const takenBack = { history: [entry("e1", "local-author", true)], redo: { "local-author": ["e1"] } };
  assert.deepEqual(historyAvailability(takenBack, LOCAL_AUTHOR, (id) => id === "e1"), { undo: false, redo: false });
});
