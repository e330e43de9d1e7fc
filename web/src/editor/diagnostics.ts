// The diagnostics panel's state: the reports this window sent to the log,
// newest first, and the meaning of the export's answer.

export type DiagnosticLevel = "INFO" | "ERROR";

export interface RecentEntry {
  at: string; // local time of day, as shown
  level: DiagnosticLevel;
  operation: string;
  text: string;
}

// The log keeps hundreds; the panel shows the latest few.
export const RECENT_LIMIT = 50;

export function remember(entries: readonly RecentEntry[], entry: RecentEntry): RecentEntry[] {
  return [entry, ...entries].slice(0, RECENT_LIMIT);
}

// An entry as the panel lists it: an operation that ended with nothing to
// say is shown by its name alone.
export function entryLine(entry: Pick<RecentEntry, "operation" | "text">): string {
  return entry.text === "" ? entry.operation : `${entry.operation}: ${entry.text}`;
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
