// Acts of the author that the draft takes as several edit batches. A batch
// holds at most MAX_BATCH_OPERATIONS operations and is one entry of the
// draft's history; an act that needs more (a large saved scene inserted, a
// long collection replaced) is sent as consecutive batches, each a valid
// draft on its own, all carrying the act's `act_id`:
//
// - the draft keeps the act whole in its history: one "元に戻す" (the
//   window's, an agent's, after a reopen, or after the window or the
//   application ended between the batches) takes back every batch of it
//   still in force, one "やり直す" puts them all back;
// - a batch refused part way takes back the batches already applied with
//   one undo, checked to have taken back exactly those (`runAct`); an act
//   so taken back is never redone (`CancelledActs`, kept in the page's
//   storage).
//
// The network side is a function given in (`Post`), so the logic runs the
// same against the window's local API and a test's fake draft.

import { isRecord } from "../scene/document";
import type { KeyValueStore } from "./asset-states";
import {
  type DraftCommand,
  type EditOperation,
  MAX_BATCH_OPERATIONS,
  type OperationIds,
  type Precondition,
  redo,
  undo,
} from "./edit-commands";

export type Post = (command: DraftCommand) => Promise<unknown>;

// The entities an operation names, as precondition keys ("object:id",
// "scene:id"): the kinds the page guards with preconditions.
function namedEntities(operation: EditOperation): string[] {
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  if (operation.type.startsWith("object.")) {
    const id = text(operation.target_object_id);
    return id === null ? [] : ["object:" + id];
  }
  if (operation.type === "scene.upsert" || operation.type === "scene.delete" || operation.type === "document.set_initial_scene") {
    const id = text(operation.scene_id);
    return id === null ? [] : ["scene:" + id];
  }
  if ((operation.type === "collection.upsert" || operation.type === "collection.delete") && operation.collection === "scene_presets") {
    const id = text(isRecord(operation.entity) ? operation.entity.id : operation.id);
    return id === null ? [] : ["scene:" + id];
  }
  return [];
}

const preconditionKey = (p: Precondition) => `${p.entity_type}:${p.entity_id}`;

// The batches of one command: the command itself when it fits one batch,
// else its operations in order, `limit` at a time, each naming the act by
// the command's operation id. Each precondition goes with the first batch
// that names its entity (a later batch would find the revision raised by
// the earlier one), one that no batch names with the first; the first
// batch keeps the command's operation id.
export function actBatches(command: DraftCommand, ids: OperationIds, limit = MAX_BATCH_OPERATIONS): DraftCommand[] {
  const operations = command.type === "edit.batch" && Array.isArray(command.payload.operations)
    ? (command.payload.operations as EditOperation[])
    : [];
  if (operations.length <= limit) return [command];
  const chunks: EditOperation[][] = [];
  for (let i = 0; i < operations.length; i += limit) chunks.push(operations.slice(i, i + limit));
  const firstNamed = new Map<string, number>();
  chunks.forEach((chunk, k) => {
    for (const operation of chunk) for (const key of namedEntities(operation)) if (!firstNamed.has(key)) firstNamed.set(key, k);
  });
  const guards: Precondition[][] = chunks.map(() => []);
  for (const p of command.preconditions ?? []) guards[firstNamed.get(preconditionKey(p)) ?? 0].push(p);
  return chunks.map((chunk, k) => {
    const batch: DraftCommand = {
      operation_id: k === 0 ? command.operation_id : ids(),
      type: "edit.batch",
      payload: { ...command.payload, operations: chunk, act_id: command.operation_id },
    };
    if (command.preconditions !== undefined) batch.preconditions = guards[k];
    return batch;
  });
}

// The history entry an answer of an edit, an undo or a redo names.
export function historyIdOf(answer: unknown): string | null {
  const result = isRecord(answer) ? answer.result : null;
  return isRecord(result) && typeof result.history_id === "string" ? result.history_id : null;
}

// Every entry an undo or a redo stepped, in the order stepped: the entries
// of an act, or the one entry alone.
export function steppedIds(answer: unknown): string[] {
  const result = isRecord(answer) ? answer.result : null;
  const listed = isRecord(result) ? result.history_ids : null;
  if (Array.isArray(listed) && listed.length > 0 && listed.every((id) => typeof id === "string")) return listed as string[];
  const id = historyIdOf(answer);
  return id === null ? [] : [id];
}

export type ActOutcome =
  // Every batch applied: their history entries, oldest first, and answers.
  | { kind: "applied"; historyIds: string[]; answers: unknown[] }
  // A batch refused; whatever was applied before it is taken back (the
  // draft is as before the act): `takenBack` are those entries, oldest first.
  | { kind: "refused"; failure: unknown; takenBack: string[] }
  // A batch refused, and the batches before it could not be taken back:
  // `left` are the entries still applied, oldest first, of `total` batches
  // (one undo takes them back later, as one act); `undoFailure` is why the
  // taking back failed (null: another edit had come in between).
  | { kind: "left"; failure: unknown; left: string[]; total: number; undoFailure: unknown };

// Sends the batches one after another. After a refusal the entries applied
// are taken back by one undo (they are one act); an undo that takes back
// anything else (another edit came in between) is redone at once.
export async function runAct(batches: readonly DraftCommand[], post: Post, ids: OperationIds): Promise<ActOutcome> {
  const applied: string[] = [];
  const answers: unknown[] = [];
  for (const batch of batches) {
    let answer: unknown;
    try {
      answer = await post(batch);
    } catch (failure) {
      if (applied.length === 0) return { kind: "refused", failure, takenBack: [] };
      const back = await step(false, applied, post, ids);
      if (back === true) return { kind: "refused", failure, takenBack: applied };
      return { kind: "left", failure, left: applied, total: batches.length, undoFailure: back.failure };
    }
    const id = historyIdOf(answer);
    answers.push(answer);
    if (id !== null) applied.push(id);
  }
  return { kind: "applied", historyIds: applied, answers };
}

// One undo (or redo) that must step exactly the entries `expected`: true
// when it did; else the failure, or null when it stepped others (which are
// put back).
async function step(isRedo: boolean, expected: readonly string[], post: Post, ids: OperationIds): Promise<true | { failure: unknown }> {
  let answer: unknown;
  try {
    answer = await post(isRedo ? redo(ids) : undo(ids));
  } catch (failure) {
    return { failure };
  }
  const stepped = steppedIds(answer);
  if (stepped.length === expected.length && stepped.every((id) => expected.includes(id))) return true;
  try {
    await post(isRedo ? undo(ids) : redo(ids));
  } catch {
    // What cannot be put back stays as the draft now has it; it is read again.
  }
  return { failure: null };
}

// Acts kept per draft: the newest this many.
const KEPT_ACTS = 64;

// The acts taken back after a refusal part way, which are never redone,
// kept in the page's storage (so a reopened window knows them too) and in
// memory when there is none.
export class CancelledActs {
  private acts: string[][];

  constructor(
    private readonly store: KeyValueStore | null,
    private readonly key: string,
  ) {
    this.acts = read(store, key);
  }

  remember(ids: readonly string[]): void {
    if (ids.length === 0) return;
    const known = new Set(ids);
    this.acts = [...this.acts.filter((act) => !act.some((id) => known.has(id))), [...ids]].slice(-KEPT_ACTS);
    try {
      this.store?.setItem(this.key, JSON.stringify(this.acts.map((act) => ({ ids: act, cancelled: true }))));
    } catch {
      // Without storage the acts are kept while the window is open.
    }
  }

  has(historyId: string): boolean {
    return this.acts.some((act) => act.includes(historyId));
  }
}

// The stored form, as earlier pages wrote it too: {ids, cancelled} each,
// of which only the acts taken back count now.
function read(store: KeyValueStore | null, key: string): string[][] {
  try {
    const value: unknown = JSON.parse(store?.getItem(key) ?? "[]");
    if (!Array.isArray(value)) return [];
    return value
      .filter(isRecord)
      .filter((g) => g.cancelled === true && Array.isArray(g.ids) && g.ids.every((id) => typeof id === "string"))
      .map((g) => g.ids as string[]);
  } catch {
    return [];
  }
}

export const actGroupsKey = (worldId: string, draftId: string) => `corvalen.acts.${worldId}.${draftId}`;

export type HistoryStep =
  // The draft stepped `entries` entries (an act's batches, or one entry);
  // `first` is the undo or redo sent and its answer (the page works an
  // entry stepped alone out from it, and names what it took back).
  | { kind: "whole"; entries: number; first: { command: DraftCommand; answer: unknown } }
  // A redo reached an act taken back after a refusal: it was undone again.
  | { kind: "cancelled" };

// One "元に戻す" (or "やり直す"): the draft's own undo, which steps an act
// of several batches whole. A refusal is the author's to see and is thrown
// as it came.
export async function stepHistory(isRedo: boolean, post: Post, cancelled: CancelledActs, ids: OperationIds): Promise<HistoryStep> {
  const command = isRedo ? redo(ids) : undo(ids);
  const answer = await post(command);
  const stepped = steppedIds(answer);
  if (isRedo && stepped.some((id) => cancelled.has(id))) {
    await step(false, stepped, post, ids);
    return { kind: "cancelled" };
  }
  return { kind: "whole", entries: stepped.length, first: { command, answer } };
}
