// The diagnostics panel's state: the reports this window sent to the log,
// newest first, and the meaning of the export's answer.

import { diagnosticKindOf, type DiagnosticKind } from "./refusal";

export type DiagnosticLevel = "INFO" | "ERROR";

// The operations the log knows; a report under any other name is refused
// by the log's reader.
export type DiagnosticOperation =
  | "app_start" | "project_status" | "project_create" | "project_open" | "project_forget" | "zip_import" | "zip_export" | "json_save"
  | "mcp_config" | "web_account" | "web_sync" | "asset_upload" | "asset" | "draft_create" | "draft_save" | "draft_delete"
  | "draft_edit" | "version_save" | "version_delete" | "trial_start" | "trial_end" | "trial_command" | "trial_sync" | "pointer_lock"
  | "editor" | "scene" | "update_status" | "update_check" | "update_download" | "update_install" | "window" | "application";

export interface RecentEntry {
  at: string; // local time of day, as shown
  level: DiagnosticLevel;
  operation: DiagnosticOperation;
  text: string;
  code?: string; // the failure's code, when it carried one
}

// The log keeps hundreds; the panel shows the latest few.
export const RECENT_LIMIT = 50;

export function remember(entries: readonly RecentEntry[], entry: RecentEntry): RecentEntry[] {
  return [entry, ...entries].slice(0, RECENT_LIMIT);
}

// What every edit of the draft is reported as, whichever section made it.
export const DRAFT_EDIT: DiagnosticOperation = "draft_edit";

// How the log's operations read to an author.
export const OPERATION_LABELS: Record<DiagnosticOperation, string> = {
  app_start: "起動",
  project_status: "プロジェクトの状態",
  project_create: "プロジェクトの作成",
  project_open: "プロジェクトを開く",
  project_forget: "プロジェクトを一覧から外す",
  zip_import: "ZIPの取り込み",
  zip_export: "ZIPの書き出し",
  json_save: "部品の書き出し",
  mcp_config: "AIクライアントの設定",
  web_account: "Webアカウント",
  web_sync: "Web同期",
  asset_upload: "素材の追加",
  asset: "素材",
  draft_create: "下書きの作成",
  draft_save: "下書きの保存",
  draft_delete: "下書きの削除",
  draft_edit: "下書きの編集",
  version_save: "バージョンの作成",
  version_delete: "バージョンの削除",
  trial_start: "試遊の開始",
  trial_end: "試遊の終了",
  trial_command: "試遊の操作",
  trial_sync: "試遊の同期",
  pointer_lock: "視点の操作",
  editor: "編集",
  scene: "シーンライブラリ",
  update_status: "更新の状態",
  update_check: "更新の確認",
  update_download: "更新のダウンロード",
  update_install: "更新のインストール",
  window: "ウィンドウ",
  application: "アプリ",
};

// An entry as the panel lists it: the operation in the author's words and
// what it said; one that ended with nothing to say by its name alone.
export function entryLine(entry: { operation: string; text: string }): string {
  const label = Object.hasOwn(OPERATION_LABELS, entry.operation) ? OPERATION_LABELS[entry.operation as DiagnosticOperation] : entry.operation;
  return entry.text === "" ? label : `${label}: ${entry.text}`;
}

// The report the log keeps of an entry: its level, its operation and, for
// a failure with a code, the kind of failure.
export function diagnosticRecord(entry: { level: DiagnosticLevel; operation: DiagnosticOperation; code?: string }): {
  level: DiagnosticLevel;
  operation: DiagnosticOperation;
  kind?: DiagnosticKind;
} {
  const kind = diagnosticKindOf(entry.code ?? "");
  const { level, operation } = entry;
  return kind === undefined ? { level, operation } : { level, operation, kind };
}

// What the panel lists when the log refused a report: the refusal itself
// is the desktop's own text (often the IPC layer's English), which goes to
// no author.
export const NOT_RECORDED_TEXT = "診断ログに記録できませんでした。";

const EXPORT_TEXTS: Record<string, string> = {
  empty: "書き出す診断ログがまだありません。",
  cancelled: "診断ログの書き出しをやめました。",
  saved: "診断ログを書き出しました。",
};

// The export answers one of three words; anything else is not success.
export function exportAnswerText(answer: unknown): { ok: boolean; text: string } {
  if (typeof answer === "string" && Object.hasOwn(EXPORT_TEXTS, answer)) return { ok: true, text: EXPORT_TEXTS[answer] };
  return { ok: false, text: "診断ログを書き出せたか確認できませんでした。" };
}
