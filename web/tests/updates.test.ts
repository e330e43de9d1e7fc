import { test } from "node:test";
import assert from "node:assert/strict";
import { applyProgress, MALFORMED_UPDATE_STATUS, readUpdateStatus, updateView, type UpdateStatus } from "../src/editor/updates";
import { entryLine, exportAnswerText, remember, RECENT_LIMIT } from "../src/editor/diagnostics";

const UNSUPPORTED = "この配布形式ではアプリ内更新を利用できません。配布ページから最新版をダウンロードしてください。";
const base = { current_version: "0.1.31", supported: true, phase: "idle", downloaded_bytes: 0 };

test("a build that cannot update itself shows the reason and offers nothing", () => {
  const status = readUpdateStatus({ ...base, supported: false, unsupported_reason: UNSUPPORTED }) as UpdateStatus;
  assert.deepEqual(updateView(status, true), {
    phaseText: UNSUPPORTED,
    check: false,
    download: false,
    install: false,
    fraction: null,
    progressText: null,
  });
});

test("each phase offers its one next step", () => {
  const update = { version: "0.2.0", notes: "新機能", date: null };
  const cases: [Record<string, unknown>, boolean, [boolean, boolean, boolean], string][] = [
    [{ ...base }, false, [true, false, false], "更新を確認できます。"],
    [{ ...base }, true, [true, false, false], "最新のバージョンです。"],
    [{ ...base, phase: "checking" }, true, [false, false, false], "更新を確認しています…"],
    [{ ...base, phase: "available", update }, true, [true, true, false], "新しいバージョン 0.2.0 があります。"],
    [{ ...base, phase: "downloading", update }, true, [false, false, false], "バージョン 0.2.0 をダウンロードしています…"],
    [{ ...base, phase: "ready", update }, true, [false, false, true], "バージョン 0.2.0 の準備ができました。インストールするとアプリを再起動します。"],
    [{ ...base, phase: "installing", update }, true, [false, false, false], "更新をインストールしています…"],
  ];
  for (const [value, checked, [check, download, install], text] of cases) {
    const view = updateView(readUpdateStatus(value) as UpdateStatus, checked);
    assert.deepEqual([view.check, view.download, view.install, view.phaseText], [check, download, install, text], JSON.stringify(value));
  }
});

test("progress messages move the counts; a failed download keeps the last ones", () => {
  let status = readUpdateStatus({ ...base, phase: "available", update: { version: "0.2.0", notes: null, date: null } }) as UpdateStatus;
  status = applyProgress(status, { phase: "downloading", downloaded_bytes: 1024 });
  assert.deepEqual([updateView(status, true).fraction, updateView(status, true).progressText], [null, "1.0 KiB"]);
  status = applyProgress(status, { phase: "downloading", downloaded_bytes: 1536, total_bytes: 3072 });
  assert.deepEqual([updateView(status, true).fraction, updateView(status, true).progressText], [0.5, "1.5 KiB / 3.0 KiB（50%）"]);
  assert.equal(applyProgress(status, { phase: "bogus", downloaded_bytes: 1 }), status);
  const failed = readUpdateStatus({ ...status, phase: "available" }) as UpdateStatus;
  assert.equal(updateView(failed, true).progressText, "1.5 KiB / 3.0 KiB（50%）");
  assert.equal(updateView(failed, true).download, true);
});

test("a malformed status is a failure text", () => {
  for (const value of [null, { ...base, phase: "done" }, { ...base, downloaded_bytes: -1 }, { ...base, update: { version: 1 } }, { ...base, total_bytes: 1.5 }]) {
    assert.equal(readUpdateStatus(value), MALFORMED_UPDATE_STATUS, JSON.stringify(value));
  }
});

test("diagnostics: newest first, bounded; the export's three answers", () => {
  let entries = remember([], { at: "1", level: "INFO", operation: "editor", text: "a" });
  for (let i = 0; i < RECENT_LIMIT + 5; i++) entries = remember(entries, { at: String(i), level: "ERROR", operation: "scene", text: "b" });
  assert.equal(entries.length, RECENT_LIMIT);
  assert.equal(entries[0].at, String(RECENT_LIMIT + 4));
  assert.deepEqual(exportAnswerText("saved"), { ok: true, text: "診断ログを書き出しました。" });
  assert.deepEqual(exportAnswerText("empty"), { ok: true, text: "書き出す診断ログがまだありません。" });
  assert.equal(exportAnswerText("cancelled").ok, true);
  assert.equal(exportAnswerText("other").ok, false);
});

test("a diagnostics entry with nothing to say shows its operation alone", () => {
  const cases: [string, string, string][] = [
    ["scene_library_save", "", "scene_library_save"],
    ["editor", "戻せる操作がありません", "編集: 戻せる操作がありません"],
    ["mcp_config", " ", "AIクライアントの設定:  "],
  ];
  for (const [operation, text, line] of cases) assert.equal(entryLine({ operation, text }), line);
});
