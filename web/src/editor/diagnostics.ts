// The diagnostics panel's state: the reports this window sent to the log,
// newest first, and the meaning of the export's answer.

import { diagnosticKindOf, type DiagnosticKind } from "./refusal";

export type DiagnosticLevel = "INFO" | "ERROR";

export interface RecentEntry {
  at: string; // local time of day, as shown
  level: DiagnosticLevel;
  operation: string;
  text: string;
  code?: string; // the failure's code, when it carried one
}

// The log keeps hundreds; the panel shows the latest few.
export const RECENT_LIMIT = 50;

export function remember(entries: readonly RecentEntry[], entry: RecentEntry): RecentEntry[] {
  return [entry, ...entries].slice(0, RECENT_LIMIT);
}

// The operations the log keeps (it refuses a report of any other), as
// they read to an author; an operation this build does not know is shown
// as named.
export const OPERATION_LABELS = {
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
} as const satisfies Record<string, string>;

export type LogOperation = keyof typeof OPERATION_LABELS;

// What the document's sections (scenes, gimmicks, scripts, handouts,
// cut-ins, character templates, a collection as JSON) report an edit as.
export const DRAFT_EDIT: LogOperation = "draft_edit";

// An entry as the panel lists it: the operation in the author's words and
// what it said; one that ended with nothing to say by its name alone.
export function entryLine(entry: Pick<RecentEntry, "operation" | "text">): string {
  const label = Object.hasOwn(OPERATION_LABELS, entry.operation) ? OPERATION_LABELS[entry.operation as LogOperation] : entry.operation;
  return entry.text === "" ? label : `${label}: ${entry.text}`;
}

// The report the log keeps of an entry: its level, its operation and, for
// a failure with a code, the kind of failure.
export function diagnosticRecord(entry: Pick<RecentEntry, "level" | "operation" | "code">): {
  level: DiagnosticLevel;
  operation: string;
  kind?: DiagnosticKind;
} {
  const kind = diagnosticKindOf(entry.code ?? "");
  return kind === undefined ? { level: entry.level, operation: entry.operation } : { level: entry.level, operation: entry.operation, kind };
}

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
