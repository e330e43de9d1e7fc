import { test } from "node:test";
import assert from "node:assert/strict";
import {
  defaultBindings,
  entryNameRefusal,
  deleteBody,
  folderRenameBody,
  groupByFolder,
  insertBody,
  insertionBatch,
  NOTHING_TO_INSERT,
  patchBody,
  previewAssets,
  readEntries,
  saveBody,
} from "../src/editor/scene-library";

const ids = () => "op_1";
const entries = readEntries([
  { id: "scene_b", name: "石庭", folder: "庭", revision: 2, object_count: 3, automation_count: 1,
    warnings: [{ automation_id: "a1", code: "external_dependency", message: "外部の物体を参照しています。" }],
    external_scenes: [{ id: "scene.hall", name: "広間" }, { id: "scene.gone", name: "消えた部屋" }] },
  { id: "scene_a", name: "<b>入口</b>", folder: "", revision: 0 },
  { id: 7, name: "壊れた項目" },
  { id: "scene_c", name: "池", folder: "庭" },
]);

test("entries are read leniently and grouped by folder, empty folders kept", () => {
  assert.deepEqual(entries.map((e) => e.id), ["scene_b", "scene_a", "scene_c"]);
  assert.equal(entries[1].name, "<b>入口</b>");
  assert.deepEqual(entries[0].warnings[0].code, "external_dependency");
  const groups = groupByFolder(entries, ["外", "庭"]);
  assert.deepEqual(groups.map((g) => [g.folder, g.entries.map((e) => e.name)]), [
    ["", ["<b>入口</b>"]],
    ["外", []],
    ["庭", ["池", "石庭"]],
  ]);
});

test("bodies: save the shown scene, patch only what changed, delete at the revision", () => {
  const draft = { worldId: "w", draftId: "d", draftRevision: 5 };
  assert.deepEqual(saveBody(draft, "scene.main", "石庭", "庭", ids), {
    operation_id: "op_1", world_id: "w", draft_id: "d", expected_draft_revision: 5, scene_id: "scene.main", name: "石庭", folder: "庭",
  });
  assert.equal(patchBody(entries[0], { name: "石庭", folder: "庭" }, ids), null);
  assert.deepEqual(patchBody(entries[0], { name: "石の庭", folder: "庭" }, ids), { operation_id: "op_1", expected_revision: 2, name: "石の庭" });
  assert.deepEqual(patchBody(entries[0], { folder: "外/庭" }, ids), { operation_id: "op_1", expected_revision: 2, folder: "外/庭" });
  assert.deepEqual(deleteBody(entries[0], ids), { operation_id: "op_1", expected_revision: 2 });
});

test("external scenes bind to a same-id scene of the target; unbound ones are left out", () => {
  const bindings = defaultBindings(entries[0], ["scene.main", "scene.hall"]);
  assert.deepEqual(bindings, { "scene.hall": "scene.hall" });
  const draft = { worldId: "w", draftId: "d", draftRevision: 1 };
  assert.deepEqual(insertBody(draft, { ...bindings, "scene.gone": "" }, ids), {
    operation_id: "op_1", world_id: "w", draft_id: "d", expected_draft_revision: 1, scene_bindings: { "scene.hall": "scene.hall" },
  });
  assert.equal(Object.hasOwn(insertBody(draft, {}, ids), "scene_bindings"), false);
});

test("the insert's operations become one edit batch; a malformed answer is refused", () => {
  const operations = [{ type: "object.create", object: { id: "scene_copy_1" } }, { type: "collection.upsert" }];
  const batch = insertionBatch({ operations, scene_id: "scene_copy_2", warnings: [{ automation_id: "x", code: "unresolved_dependency", message: "m" }] }, ids);
  assert.notEqual(typeof batch, "string");
  if (typeof batch === "string") return;
  assert.deepEqual(batch.command, { operation_id: "op_1", type: "edit.batch", payload: { operations } });
  assert.equal(batch.sceneId, "scene_copy_2");
  assert.equal(batch.warnings[0].code, "unresolved_dependency");
  for (const answer of [null, { operations: [] }, { operations: [{ type: 1 }] }, { operations: "x" }]) {
    assert.equal(insertionBatch(answer, ids), NOTHING_TO_INSERT, JSON.stringify(answer));
  }
});

test("a folder rename sends the old and new path, nothing when it stays", () => {
  assert.deepEqual(folderRenameBody("庭", " 外/庭 "), { path: "庭", new_path: "外/庭" });
  assert.equal(folderRenameBody("庭", "庭"), null);
  assert.equal(folderRenameBody("庭", "  "), null);
});

// The library listed an entry's assets as "model / effect / image".
test("regression: an opened entry's assets read by the page's kind labels, the stored kind kept", () => {
  const view = {
    preview_assets: {
      asset_a: { name: "木", kind: "model" },
      asset_b: { name: "光", kind: "effect" },
      asset_c: { kind: "image" },
      asset_d: { name: "謎", kind: "hologram" },
      asset_e: "not a record",
    },
  };
  assert.deepEqual(previewAssets(view), [
    { id: "asset_a", name: "木", kind: "モデル", storedKind: "model" },
    { id: "asset_b", name: "光", kind: "エフェクト", storedKind: "effect" },
    { id: "asset_c", name: "asset_c", kind: "画像", storedKind: "image" },
    { id: "asset_d", name: "謎", kind: "hologram", storedKind: "hologram" },
    { id: "asset_e", name: "asset_e", kind: "", storedKind: "" },
  ]);
  assert.deepEqual(previewAssets({}), []);
  assert.deepEqual(previewAssets(null), []);
});

test("an entry's name is checked before saving, the refusal naming the field", () => {
  const cases: Array<[string, string | null]> = [
    ["", "保存名を入力してください。"],
    [" \u3000\t", "保存名を入力してください。"],
    ["石".repeat(120), null],
    [" " + "石".repeat(120) + " ", null],
    ["石".repeat(121), "保存名は120文字以内にしてください。"],
    ["石\n庭", "保存名には改行やタブなどの制御文字を使えません。"],
    ["石\u0085庭", "保存名には改行やタブなどの制御文字を使えません。"],
    ["船長室", null],
  ];
  for (const [name, refusal] of cases) assert.equal(entryNameRefusal(name), refusal, JSON.stringify(name));
});
