import { test } from "node:test";
import assert from "node:assert/strict";
import { failureText } from "../src/editor/api";
import { diagnosticKindOf, refusalOf } from "../src/editor/refusal";
import { diagnosticRecord, entryLine } from "../src/editor/diagnostics";
import { editMessage, type EditAction, forgetMessage, refusalMessage, stepMessage, whileTyping } from "../src/editor/message-bar";
import { changeComponents, createObject, deleteObject, type DraftCommand, editBatch, moveObject, redo, renameObject, undo } from "../src/editor/edit-commands";
import { duplicateAfterOriginal, reparentObject, setObjectScene } from "../src/editor/hierarchy-edits";
import { setModelLod } from "../src/editor/model-lod";
import { draftCreationRequest } from "../src/editor/draft-creation";
import { objectOffers } from "../src/editor/object-rules";
import { isSubmitKey } from "../src/editor/dom";

test("a refusal reads as its Japanese message, its code kept apart", () => {
  const cases: [unknown, string, string][] = [
    ["invalid_transform: 不正なtransform.scale", "invalid_transform", "不正なtransform.scale"],
    ["conflict: Object IDが存在します", "conflict", "Object IDが存在します"],
    ["cancelled: 送受信をキャンセルしました。", "cancelled", "送受信をキャンセルしました。"],
    ["root_protected: rootは削除できません", "root_protected", "rootは削除できません"],
    // A message of several lines stays whole.
    ["invalid_request: 一行目\n二行目: 続き", "invalid_request", "一行目\n二行目: 続き"],
    // Texts without a code are shown as they are.
    ["下書きがありません。", "", "下書きがありません。"],
    ["診断ログに記録できませんでした: x", "", "診断ログに記録できませんでした: x"],
    ["Command desktop_x not found", "", "Command desktop_x not found"],
    ["TypeError: x is undefined", "", "TypeError: x is undefined"],
    [{ code: "no_update", message: "更新はありません。" }, "no_update", "更新はありません。"],
    [{ code: "conflict", message: "読み直しました。" }, "conflict", "読み直しました。"],
    [new Error("壊れました"), "", "壊れました"],
    [42, "", "42"],
  ];
  for (const [failure, code, message] of cases) {
    assert.deepEqual(refusalOf(failure), { code, message }, String(failure));
    assert.equal(failureText(failure), message);
    assert.deepEqual(refusalMessage(failure), { kind: "error", text: message });
  }
});

test("the diagnostics record keeps a failure's code as its kind; the panel lists the Japanese line", () => {
  const kinds: [string, string | undefined][] = [
    ["conflict", "conflict"],
    ["operation_applied", "conflict"],
    ["not_found", "not_found"],
    ["invalid_transform", "invalid_data"],
    ["invalid_command", "invalid_data"],
    ["root_protected", "permission_denied"],
    ["something_new", "other"],
    ["", undefined],
  ];
  for (const [code, kind] of kinds) assert.equal(diagnosticKindOf(code), kind, code);
  assert.deepEqual(diagnosticRecord({ level: "ERROR", operation: "editor", code: "invalid_transform" }),
    { level: "ERROR", operation: "editor", kind: "invalid_data" });
  assert.deepEqual(diagnosticRecord({ level: "INFO", operation: "scene" }), { level: "INFO", operation: "scene" });
  assert.deepEqual(diagnosticRecord({ level: "ERROR", operation: "editor", code: "" }), { level: "ERROR", operation: "editor" });
  const lines: [string, string, string][] = [
    ["editor", "不正なtransform.scale", "編集: 不正なtransform.scale"],
    ["web_sync", "送受信をキャンセルしました。", "Web同期: 送受信をキャンセルしました。"],
    ["scene", "", "シーンライブラリ"],
  ];
  for (const [operation, text, line] of lines) assert.equal(entryLine({ operation, text }), line);
});

test("leaving the recent list says whether the open project closed with it", () => {
  const cases: [string, string | null, string | null, string][] = [
    ["/w/一", "/w/一", null, "プロジェクトを一覧から外し、閉じました。"],
    ["/w/一", "/w/二", "/w/二", "プロジェクトを一覧から外しました。"],
    ["/w/一", null, null, "プロジェクトを一覧から外しました。"],
  ];
  for (const [forgotten, before, after, text] of cases) {
    assert.deepEqual(forgetMessage(forgotten, before, after), { kind: "info", text }, `${forgotten} ${before}`);
  }
});

test("typing into a field again takes a refusal off the bar, not what an action did", () => {
  assert.equal(whileTyping({ kind: "error", text: "不正なtransform.scale" }), null);
  assert.deepEqual(whileTyping({ kind: "info", text: "素材を追加しました。" }), { kind: "info", text: "素材を追加しました。" });
  assert.equal(whileTyping(null), null);
});

test("a new draft starts from the open draft, the template or a version, and says which", () => {
  const open = { kind: "draft", draftId: "draft_1", draftName: "村" } as const;
  const cases: [Parameters<typeof draftCreationRequest>[1], string, { path: string; body: Record<string, unknown>; done: string }][] = [
    [open, "", {
      path: "/api/worlds/w%201/draft-copies",
      body: { name: "村のコピー", operation_id: "op_1", source_draft_id: "draft_1" },
      done: "開いている下書きを複製して、新しい下書きを作りました。",
    }],
    [open, "試し", {
      path: "/api/worlds/w%201/draft-copies",
      body: { name: "試し", operation_id: "op_1", source_draft_id: "draft_1" },
      done: "開いている下書きを複製して、新しい下書きを作りました。",
    }],
    [{ kind: "template" }, " ", {
      path: "/api/worlds/w%201/drafts",
      body: { name: "下書き", operation_id: "op_1" },
      done: "ひな形から新しい下書きを作りました。",
    }],
    [{ kind: "version", versionId: "version_9", versionName: "バージョン 1" }, "", {
      path: "/api/worlds/w%201/drafts",
      body: { name: "バージョン 1", version_id: "version_9", operation_id: "op_1" },
      done: "バージョンから新しい下書きを作りました。",
    }],
  ];
  for (const [source, typed, expected] of cases) assert.deepEqual(draftCreationRequest("w 1", source, typed, "op_1"), expected);
  // The copy's name stays within the route's 120 characters.
  const long = draftCreationRequest("w", { kind: "draft", draftId: "d", draftName: "長".repeat(119) }, "", "op");
  assert.equal([...String(long.body.name)].length, 120);
});

test("the root group offers neither duplicate nor delete", () => {
  const document = { root_object_id: "object.root", objects: { "object.root": {}, "object.floor": {} } };
  assert.deepEqual(objectOffers(document, "object.root"), { duplicate: false, delete: false });
  assert.deepEqual(objectOffers(document, "object.floor"), { duplicate: true, delete: true });
  assert.deepEqual(objectOffers({ objects: {} }, "object.root"), { duplicate: true, delete: true });
});

test("Enter alone submits a one-field form, not the Enter that ends a composition", () => {
  const cases: [Parameters<typeof isSubmitKey>[0], boolean][] = [
    [{ key: "Enter" }, true],
    [{ key: "Enter", isComposing: false, keyCode: 13 }, true],
    [{ key: "Enter", isComposing: true }, false],
    [{ key: "Enter", keyCode: 229 }, false],
    [{ key: "Enter", shiftKey: true }, false],
    [{ key: "Enter", ctrlKey: true }, false],
    [{ key: "Enter", altKey: true }, false],
    [{ key: "Enter", metaKey: true }, false],
    [{ key: "a" }, false],
    [{ key: "Tab" }, false],
  ];
  for (const [key, submits] of cases) assert.equal(isSubmitKey(key), submits, JSON.stringify(key));
});

test("the bar says what each edit of objects did once it went through", () => {
  const ids = () => "op";
  const draft = { entity_revisions: {} };
  const transform = { position: [0, 0, 0] as [number, number, number], rotation: [0, 0, 0, 1] as [number, number, number, number], scale: [1, 1, 1] as [number, number, number] };
  const objects = { root: { parent_id: null }, box: { parent_id: "root", order: 0 }, shelf: { parent_id: "root", order: 1 } };
  const box = { id: "box2", name: "箱", kind: "primitive", parent_id: "root", transform, components: {} };
  const cases: [string, DraftCommand, EditAction | undefined, string | null][] = [
    ["add", createObject(draft, box, ids), undefined, "物体を追加しました。"],
    ["place", createObject(draft, box, ids), "place", "モデルを配置しました。"],
    ["move", moveObject(draft, "box", transform, ids), undefined, "位置・回転・拡大縮小を変更しました。"],
    ["rename", renameObject(draft, "box", "棚", ids), undefined, "名前を変更しました。"],
    ["delete", deleteObject(draft, "box", ids), undefined, "物体を削除しました。"],
    ["duplicate", duplicateAfterOriginal(draft, objects, "box", ids).command, "duplicate", "物体を複製しました。"],
    ["reparent", reparentObject(draft, objects, "box", "shelf", ids), undefined, "親を変更しました。"],
    ["scene", setObjectScene(draft, "box", "scene.2", ids), undefined, "物体のシーンを変更しました。"],
    ["components", changeComponents(draft, "box", {}, { light: { type: "point" } }, ids)!, undefined, "物体の設定を変更しました。"],
    ["ground", moveObject(draft, "box", transform, ids), "ground", "床に合わせました。"],
    ["levels", setModelLod(draft, "m", [{ asset_id: "m2", switch_below_screen_height: 0.3 }], ids), undefined, "距離別モデルを設定しました。"],
    ["no levels", setModelLod(draft, "m", [], ids), undefined, "距離別モデルを解除しました。"],
    ["undo", undo(ids), undefined, "元に戻しました。"],
    ["redo", redo(ids), undefined, "やり直しました。"],
    ["unknown", editBatch(draft, [{ type: "object.mystery" }] as never, [], ids), undefined, null],
  ];
  for (const [name, command, action, text] of cases) {
    assert.deepEqual(editMessage(command, action), text === null ? null : { kind: "info", text }, name);
  }
});

// Every local editor shares one undo order: the bar names the edit a step
// took back, wherever it was made, from the step's answer.
test("an undo or a redo names the edit it stepped", () => {
  const answer = (result: Record<string, unknown>) => ({ draft_revision: 4, operation_id: "op", result: { history_id: "edit_1", ...result } });
  const one = (name?: string) => [{ collection: "objects", id: "barrel", ...(name === undefined ? {} : { name }) }];
  const cases: [string, boolean, unknown, string][] = [
    ["a rename", false, answer({ edit: "object.rename", entities: one("樽"), entity_count: 1 }), "『樽』の名前の変更を元に戻しました。"],
    ["a rename redone", true, answer({ edit: "object.rename", entities: one("酒樽"), entity_count: 1 }), "『酒樽』の名前の変更をやり直しました。"],
    ["a move", false, answer({ edit: "object.set_transform", entities: one("樽"), entity_count: 1 }), "『樽』の位置・回転・拡大縮小の変更を元に戻しました。"],
    ["an entity without a name", false, answer({ edit: "object.delete", entities: one(), entity_count: 1 }), "『barrel』の削除を元に戻しました。"],
    ["an insert of many", false, answer({ edit: "object.create", entities: one("甲板"), entity_count: 169 }), "『甲板』ほか168件の追加を元に戻しました。"],
    ["a gimmick", false, answer({ edit: "collection.upsert", entities: [{ collection: "automations", id: "a", name: "雷鳴" }], entity_count: 1 }), "『雷鳴』の変更を元に戻しました。"],
    ["a kind this page does not know", false, answer({ edit: "object.mystery", entities: one("樽"), entity_count: 1 }), "『樽』の編集を元に戻しました。"],
    ["an entry that changed nothing", false, answer({ edit: "edit.batch", entities: [], entity_count: 0 }), "元に戻しました。"],
    ["an answer of an older store", true, answer({}), "やり直しました。"],
  ];
  for (const [name, isRedo, stepped, text] of cases) assert.deepEqual(stepMessage(isRedo, stepped), { kind: "info", text }, name);
});

test("a script the check refused reads on the bar as in its section", () => {
  const cases: [unknown, string][] = [
    ["invalid_lua: syntax error: world-script:2: '}' expected near ')'", "Luaの構文エラー（2行目）"],
    ["invalid_lua: runtime error: world-script:5: attempt to call a nil value", "Luaの実行エラー（5行目）"],
    ["invalid_document: Lua source上限超過", "Lua source上限超過"],
  ];
  for (const [failure, text] of cases) assert.deepEqual(refusalMessage(failure), { kind: "error", text });
});
