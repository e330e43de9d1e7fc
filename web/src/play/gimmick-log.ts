// The automation log as the author reads it. A dispatch's diagnostic record
// carries the event that started it, the gimmicks that acted on it and the
// action types it ran; the event is worded as the editor names the trigger,
// the gimmicks as the author named them. The other entries (a script's
// lines, a timer's or a timeline's failure) are read by their message.

import { isRecord, textOr } from "../scene/document";
import { actionTypeLabel, eventTypeLabel } from "./automation-labels";
import { GIMMICK_FAILURE_TEXT, type GimmickFailure } from "./gimmick-failure";

export const GIMMICK_LOG_TEXT = {
  unknownGimmick: "（該当するギミックなし）",
  unnamedGimmick: "名前のないギミック",
  timelineStep: "タイムライン",
  noActions: "動作なし",
} as const;

const DIAGNOSTIC = "automation.diagnostic";
const TIMELINE_STEP = "timeline.step";

function firstText(record: Record<string, unknown>, keys: readonly string[], fallback: string): string {
  for (const k of keys) if (typeof record[k] === "string" && record[k] !== "") return record[k] as string;
  return fallback;
}

// A gimmick as the log names it: by its name; the id, which the editor
// makes up of random digits, is added only where another gimmick of the
// draft has the same name. A gimmick without a name is said to have none,
// as the host says it.
function gimmickName(id: string, automations: Record<string, unknown>, names: ReadonlyMap<string, number>): string {
  const name = nameOf(automations[id]);
  if (name === "") return GIMMICK_LOG_TEXT.unnamedGimmick;
  return (names.get(name) ?? 0) > 1 ? `${name}（${id}）` : name;
}

function nameOf(automation: unknown): string {
  return isRecord(automation) ? firstText(automation, ["name", "title"], "") : "";
}

// How many of the draft's gimmicks bear each name: counted once for the
// lines read together, not over all the gimmicks for each name of each line.
function nameCounts(automations: unknown): Map<string, number> {
  const counts = new Map<string, number>();
  if (!isRecord(automations)) return counts;
  for (const id in automations) {
    const name = nameOf(automations[id]);
    if (name !== "") counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return counts;
}

// The gimmicks a diagnostic record says acted, by name, in the order they
// first did; one the draft no longer holds by its id. A gimmick that only
// shares the event's type did not act and is not named.
export function gimmicksOfRecord(
  record: Record<string, unknown>,
  automations: unknown,
  names: ReadonlyMap<string, number> = nameCounts(automations),
): string[] {
  const acted = Array.isArray(record.automation_ids) ? record.automation_ids.filter((id): id is string => typeof id === "string") : [];
  const known = isRecord(automations) ? automations : {};
  return acted.map((id) => (Object.hasOwn(known, id) ? gimmickName(id, known, names) : id));
}

function milliseconds(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? `${Math.round(value * 100) / 100} ms` : "";
}

// The counts of the action types a dispatch ran, in the record's order.
function actionCounts(metrics: Record<string, unknown>): [string, number][] {
  return Object.entries(isRecord(metrics.actions) ? metrics.actions : {}).map(([type, figures]) => [
    type,
    isRecord(figures) && typeof figures.count === "number" ? figures.count : 0,
  ]);
}

// One line of the log: for a dispatch, which gimmicks ran, on what, and
// what they did, in the author's words ("門を開く: 範囲に入った →
// 物体の表示を切り替える ×1（0.42 ms）"), with the warning of a slow run; any
// other entry by its message.
export function automationLogLine(
  entry: Record<string, unknown>,
  automations: unknown,
  names?: ReadonlyMap<string, number>,
): string {
  const message = firstText(entry, ["message", "text", "summary"], "");
  if (entry.event !== DIAGNOSTIC) return message !== "" ? message : (JSON.stringify(entry) ?? "");
  const trigger = textOr(entry.trigger, "");
  const metrics = isRecord(entry.metrics) ? entry.metrics : {};
  const acted = gimmicksOfRecord(entry, automations, names ?? nameCounts(automations));
  const gimmicks = trigger === TIMELINE_STEP ? [GIMMICK_LOG_TEXT.timelineStep, ...acted] : acted;
  const actions = actionCounts(metrics).map(([type, count]) => `${actionTypeLabel(type)} ×${count}`);
  const who = gimmicks.length > 0 ? gimmicks.join("、") : GIMMICK_LOG_TEXT.unknownGimmick;
  const what = actions.length > 0 ? actions.join("、") : GIMMICK_LOG_TEXT.noActions;
  const time = milliseconds(metrics.elapsed_ms);
  const line = `${who}: ${eventTypeLabel(trigger)} → ${what}${time !== "" ? `（${time}）` : ""}`;
  return entry.level === "warn" && message !== "" ? `${line} ${message}` : line;
}

// The stored types of a dispatch's line, for its tooltip
// ("area.entered → object.set_visible ×1"); null for any other entry.
export function automationLogTypes(entry: Record<string, unknown>): string | null {
  if (entry.event !== DIAGNOSTIC) return null;
  const metrics = isRecord(entry.metrics) ? entry.metrics : {};
  const actions = actionCounts(metrics).map(([type, count]) => `${type} ×${count}`);
  return `${textOr(entry.trigger, "")} → ${actions.length > 0 ? actions.join("、") : GIMMICK_LOG_TEXT.noActions}`;
}

// One row of the log panel: its line, its tooltip, whether it came from a
// run of the author's console, and whether it is a run that failed.
export interface AutomationLogRow {
  text: string;
  title: string | null;
  console: boolean;
  failed: boolean;
}

// A failed run as an entry of the log (gimmick-failure.ts says it).
export function failedRunEntry(text: string, at: number): Record<string, unknown> {
  return { event: FAILED_RUN, level: "error", message: text, at };
}

// A failed run's entries: the failure, then one for each other gimmick of
// the run that did not run because of it, in the order the host named them.
export function failedRunEntries(failure: GimmickFailure, at: number): Record<string, unknown>[] {
  return [
    failedRunEntry(failure.text, at),
    ...failure.skipped.map((name) => failedRunEntry(GIMMICK_FAILURE_TEXT.keptFromRunning(name, failure.gimmick), at)),
  ];
}

const FAILED_RUN = "automation.failed";

// The log panel's rows, newest first: the session's entries, those of the
// author's console runs, which ran on a copy of the session and so never
// reach its log, and the runs the session refused (`failures`), which it
// took back whole. Entries of the same time keep their order, the
// console's first (they came after what the session had logged then).
export function automationLogRows(
  sessionLogs: unknown,
  consoleLogs: readonly unknown[],
  automations: unknown,
  failures: readonly unknown[] = [],
): AutomationLogRow[] {
  const at = (entry: Record<string, unknown>): number => (typeof entry.at === "number" ? entry.at : -Infinity);
  const names = nameCounts(automations);
  const rows = [
    ...consoleLogs.filter(isRecord).map((entry) => ({ entry, console: true })),
    ...failures.filter(isRecord).map((entry) => ({ entry, console: false })),
    ...(Array.isArray(sessionLogs) ? sessionLogs.filter(isRecord) : []).map((entry) => ({ entry, console: false })),
  ];
  return rows
    .map((row, order) => ({ ...row, order }))
    .sort((a, b) => at(b.entry) - at(a.entry) || a.order - b.order)
    .map(({ entry, console }) => ({
      text: automationLogLine(entry, automations, names),
      title: automationLogTypes(entry),
      console,
      failed: entry.event === FAILED_RUN,
    }));
}
