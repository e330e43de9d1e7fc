// The dice requests of a trial play that still wait for their roll. The
// host's acknowledgement names a queued job; the host's roller answers it
// with a "dice" message that names the job back (`dice_job_id`), rolled or
// refused, and from then on the request is no longer waiting.

import { isRecord, textOr } from "../scene/document";

// The jobs the view's messages answer.
export function answeredDiceJobs(messages: unknown): Set<string> {
  const answered = new Set<string>();
  if (!Array.isArray(messages)) return answered;
  for (const m of messages) {
    if (isRecord(m) && m.kind === "dice" && typeof m.dice_job_id === "string") answered.add(m.dice_job_id);
  }
  return answered;
}

// Forgets the requests the view answers, so that an answer which later
// leaves the view's page of messages does not bring its request back.
export function forgetAnsweredDice(pending: Map<string, unknown>, messages: unknown): void {
  for (const id of answeredDiceJobs(messages)) pending.delete(id);
}

export interface DiceRow {
  id: string;
  // What was asked for, as the author typed it.
  what: string;
}

function firstText(record: Record<string, unknown>, keys: string[], fallback: string): string {
  for (const k of keys) if (typeof record[k] === "string" && record[k] !== "") return record[k] as string;
  return fallback;
}

// The rows of the dice panel: the requests still waiting, and any dice
// message that is neither a roller's answer nor a result.
export function waitingDiceRows(messages: unknown, pending: ReadonlyMap<string, unknown>): DiceRow[] {
  const answered = answeredDiceJobs(messages);
  const fromMessages = (Array.isArray(messages) ? messages.filter(isRecord) : [])
    .filter((m) => (m.kind === "dice" || isRecord(m.dice)) && m.dice_job_id === undefined && m.status !== "done" && m.result === undefined)
    .map((m) => [textOr(m.id, ""), m] as [string, unknown]);
  const all = new Map<string, unknown>([...[...pending].filter(([id]) => !answered.has(id)), ...fromMessages]);
  return [...all].map(([id, job]) => ({
    id,
    what: firstText(isRecord(job) ? job : {}, ["expression", "command", "text", "formula"], id),
  }));
}
