import { test } from "node:test";
import assert from "node:assert/strict";
import {
  accountViewText,
  cloneAction,
  localVersionState,
  MALFORMED_STATUS,
  MALFORMED_VIEW,
  pullAction,
  pushAction,
  readAccountView,
  readSyncProgress,
  readSyncStatus,
  scopeSaveAction,
  scopeText,
  signedIn,
  type SyncStatus,
} from "../src/editor/web-sync";

test("account views are read from the command's JSON text", () => {
  const account = readAccountView('{"kind":"account","scope":"unset","display_name":"作者","world_count":0,"allow_create":false}');
  assert.deepEqual(account, { kind: "account", scope: "unset", display_name: "作者", world_count: 0, allow_create: false });
  assert.equal(typeof account !== "string" && accountViewText(account), "作者 としてログインしています。");
  const cases: [string, string, boolean][] = [
    ['{"kind":"login","expired":true}', "ログインの有効期限が切れました。もう一度ログインしてください。", false],
    ['{"kind":"login","expired":false}', "Web版のアカウントでログインしてください。", false],
    ['{"kind":"closed","remote_logout_failed":true}', "ログアウトしました。Web版でのログアウトは確認できませんでした。", false],
    ['{"kind":"offline"}', "Web版に接続できません。ログイン情報は保存されています。", true],
  ];
  for (const [text, shown, inside] of cases) {
    const view = readAccountView(text);
    assert.notEqual(typeof view, "string", text);
    if (typeof view === "string") continue;
    assert.equal(accountViewText(view), shown, text);
    assert.equal(signedIn(view), inside, text);
  }
  for (const bad of ["{", "[]", '{"kind":1}', 3]) assert.equal(readAccountView(bad), MALFORMED_VIEW, String(bad));
});

const status = readSyncStatus({
  world: { id: "w-new1", name: "初版" },
  versions: [{ id: "v2", name: "二版" }, { id: "v1", name: "初版" }],
  local_versions: [{ id: "l3", name: "三" }, { id: "l2", name: "二" }, { id: "l1", name: "一" }],
  pairs: [{ local_id: "l1", web_id: "v1", direction: "upload" }, { local_id: "l2", web_id: "v2", direction: "download" }],
  pending_target_world_id: "w-new1",
  pending_version_id: "l3",
}) as SyncStatus;

test("each local version says where it stands", () => {
  assert.deepEqual(status.local_versions.map((v) => localVersionState(status, v.id)), [
    "送信が完了していません（もう一度送ると確認します）",
    "Web版から取り込み済み",
    "Web版に送信済み",
  ]);
  assert.equal(status.conflict, false);
  assert.equal((readSyncStatus({ ...status, conflict: true }) as SyncStatus).conflict, true);
  assert.equal(readSyncStatus({ world: null }), MALFORMED_STATUS);
});

test("a push to the linked world expects the web version shown; a new world expects none", () => {
  assert.deepEqual(pushAction("p", status, {}), { type: "push", project_id: "p", expected_latest_version_id: "v2" });
  const empty = { ...status, versions: [] };
  assert.deepEqual(pushAction("p", empty, { worldId: "w-new1" }), { type: "push", project_id: "p", world_id: "w-new1", expected_latest_version_id: "none" });
  const unlinked = { ...status, world: null, versions: [] };
  assert.deepEqual(pushAction("p", unlinked, { create: true }), { type: "push", project_id: "p", create: true });
  assert.deepEqual(pushAction("p", unlinked, { worldId: "w-9" }), { type: "push", project_id: "p", world_id: "w-9" });
  assert.deepEqual(pullAction("p"), { type: "pull", project_id: "p" });
  assert.deepEqual(pullAction("p", "v1"), { type: "pull", project_id: "p", version_id: "v1" });
  assert.deepEqual(cloneAction("w", "v1"), { type: "clone", world_id: "w", version_id: "v1" });
});

test("progress: counts when known, cancel only while the run may stop", () => {
  assert.equal(readSyncProgress(null), null);
  assert.deepEqual(readSyncProgress({ message: "送信しています", bytes: 524288, total: 1048576, cancellable: true }), {
    text: "送信しています（512.0 KiB / 1.0 MiB）",
    fraction: 0.5,
    cancellable: true,
  });
  assert.deepEqual(readSyncProgress({ message: "Webにバージョンを保存しています", bytes: 0, total: null, cancellable: false }), {
    text: "Webにバージョンを保存しています",
    fraction: null,
    cancellable: false,
  });
});

test("the scope editor and the edit-mode settings", () => {
  const view = readAccountView('{"kind":"scope","scope":"selected","display_name":"作者","worlds":[{"id":"w1","name":"森"}],"selected":["w1"],"allow_create":false}');
  assert.deepEqual(view, { kind: "scope", scope: "selected", display_name: "作者", worlds: [{ id: "w1", name: "森" }], selected: ["w1"], allow_create: false });
  assert.equal(scopeText({ scope: "unset", allow_create: false }), "AIが編集できるWebワールドはまだ決めていません。");
  assert.equal(scopeText({ scope: "owned", allow_create: true }), "AIは自分のWebワールドをすべて編集できます。");
  assert.equal(scopeText({ scope: "selected", world_count: 2, allow_create: true }), "AIが編集できるWebワールド: 2件（新しいワールドの作成も可）");
  // Owned always allows creating and names no world: the command refuses anything else.
  assert.deepEqual(scopeSaveAction(true, ["w1"], false), { type: "save", scope: "owned", worlds: [], allow_create: true });
  assert.deepEqual(scopeSaveAction(false, ["w1"], false), { type: "save", scope: "selected", worlds: ["w1"], allow_create: false });
  const settings = readAccountView('{"kind":"settings","mode":"copy"}');
  assert.equal(typeof settings !== "string" && accountViewText(settings), "AIは下書きのコピーを作って編集する");
});
