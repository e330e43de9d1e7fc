// The game master's manual gimmicks in the trial play: the controls the
// session lists in the author's view (`manual_controls`: only a game
// master's view has them), in the order the author gave them, each with
// its scene by title and whether it is on; the "automation.run" command a
// press sends (with the confirmation a gimmick that asks first needs),
// and what the author is told of the run. The run is the session's own:
// what it changes stays, its log line is the session's, and a refusal is
// the session's text. No DOM here.

import { sceneTitle } from "../editor/scene-edits";
import { isRecord } from "../scene/document";
import { compareCodePoints } from "../scene/hierarchy";

export const MANUAL_TEXT = {
  heading: "手動ギミック（GM）",
  run: "実行",
  none: "手動で実行するギミックはありません。",
  // A control whose gimmick is switched off: kept in its place, disabled,
  // with the session's own reason.
  disabled: "この仕掛けは無効です",
  disabledMark: "無効",
  confirmMark: "確認あり",
  ask: (title: string) => `「${title}」を実行しますか？`,
  confirm: "実行する",
  cancel: "やめる",
  cancelled: (title: string) => `「${title}」の実行をやめました。`,
  // A press on its way to the session, and one waiting for the run before it.
  running: "実行中…",
  waiting: "順番待ち",
  executed: (title: string) => `「${title}」を実行しました。`,
  conditionNotMet: (title: string) => `「${title}」は条件を満たさないため、動作は実行されませんでした。`,
} as const;

export interface ManualControlRow {
  id: string;
  title: string;
  sceneId: string;
  // The scene by its title in the draft, or its id when the draft has none.
  scene: string;
  enabled: boolean;
  confirm: boolean;
  order: number;
}

// The view's controls, by their order, then title, then id (the session
// lists them by id, which the editor makes of random digits).
export function manualControlRows(controls: unknown, document: unknown): ManualControlRow[] {
  if (!isRecord(controls)) return [];
  const presets = isRecord(document) && isRecord(document.scene_presets) ? document.scene_presets : {};
  const rows: ManualControlRow[] = [];
  for (const [key, control] of Object.entries(controls)) {
    if (!isRecord(control)) continue;
    const id = typeof control.id === "string" ? control.id : key;
    const sceneId = typeof control.scene_id === "string" ? control.scene_id : "";
    const order = typeof control.order === "number" && Number.isFinite(control.order) ? control.order : 0;
    rows.push({
      id,
      title: typeof control.title === "string" ? control.title : id,
      sceneId,
      scene: Object.hasOwn(presets, sceneId) ? sceneTitle(document, sceneId) : sceneId,
      enabled: control.enabled !== false,
      confirm: control.confirm_before_run === true,
      order,
    });
  }
  return rows.sort((a, b) => a.order - b.order || compareCodePoints(a.title, b.title) || compareCodePoints(a.id, b.id));
}

export interface ManualRun {
  type: "automation.run";
  payload: { automation_id: string; confirmed?: true };
}

// The session's command for a press: a gimmick that asks first is sent
// confirmed once the author has said yes, and never before.
export function manualRunCommand(row: ManualControlRow, confirmed: boolean): ManualRun | null {
  if (!row.enabled || (row.confirm && !confirmed)) return null;
  return { type: "automation.run", payload: row.confirm ? { automation_id: row.id, confirmed: true } : { automation_id: row.id } };
}

// What the author is told of a run that went through: it ran, or its
// condition was not met (the session keeps nothing of such a run).
export function manualRunText(ack: unknown, title: string): string {
  const result = isRecord(ack) && isRecord(ack.result) ? ack.result : {};
  return result.status === "condition_not_met" ? MANUAL_TEXT.conditionNotMet(title) : MANUAL_TEXT.executed(title);
}
