// The session timers of a trial play as the game master's timer panel shows
// them, and the "timer.start" command the panel sends. A timer counts down
// while it runs; one waiting for its scene, paused or finished shows that
// instead of a time.

import { isRecord } from "../scene/document";

export const TIMER_TEXT = {
  heading: "タイマー（GM）",
  seconds: "秒数",
  name: "名前（なくてもよい）",
  start: "タイマーを開始",
  started: "タイマーを開始しました。",
  none: "動いているタイマーはありません。",
  unnamed: "タイマー",
  waiting: "待機中",
  paused: "一時停止中",
  finished: "終了",
  badSeconds: "秒数は0.001から86400までの数で入力してください。",
} as const;

// The session's bounds of a timer's duration: 1 ms to 24 hours.
export const MIN_TIMER_MS = 1;
export const MAX_TIMER_MS = 86_400_000;

export type TimerState = "running" | "waiting" | "paused" | "finished";

export interface TimerRow {
  id: string;
  name: string;
  state: TimerState;
  // What the row shows after the name: the time left ("1:05") or the state.
  shown: string;
}

// The payload of a start from the panel's fields, or why it is refused
// before it is sent (the session refuses the same).
export function timerStartPayload(secondsText: string, name: string): { payload: Record<string, unknown> } | { refusal: string } {
  const seconds = Number(secondsText);
  const ms = Math.round(seconds * 1000);
  if (secondsText.trim() === "" || !Number.isFinite(seconds) || ms < MIN_TIMER_MS || ms > MAX_TIMER_MS) {
    return { refusal: TIMER_TEXT.badSeconds };
  }
  const label = name.trim();
  return { payload: label === "" ? { duration_ms: ms } : { duration_ms: ms, name: label } };
}

// Whole seconds left, rounded up, as "m:ss" (and "h:mm:ss" past an hour).
export function remainingText(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

function stateOf(timer: Record<string, unknown>): TimerState {
  if (timer.completed === true) return "finished";
  if (timer.paused === true) return "paused";
  return typeof timer.due_at === "number" ? "running" : "waiting";
}

// The view's `timers` (id → record), in id order, at the time `now` (ms).
export function timerRows(timers: unknown, now: number): TimerRow[] {
  if (!isRecord(timers)) return [];
  return Object.keys(timers)
    .sort()
    .filter((id) => isRecord(timers[id]))
    .map((id) => {
      const timer = timers[id] as Record<string, unknown>;
      const state = stateOf(timer);
      const name = typeof timer.name === "string" && timer.name !== "" ? timer.name : TIMER_TEXT.unnamed;
      const left = typeof timer.remaining_ms === "number" ? timer.remaining_ms : 0;
      const shown =
        state === "running" ? remainingText((timer.due_at as number) - now)
          : state === "waiting" ? `${TIMER_TEXT.waiting} ${remainingText(left)}`
            : state === "paused" ? `${TIMER_TEXT.paused} ${remainingText(left)}`
              : TIMER_TEXT.finished;
      return { id, name, state, shown };
    });
}
