// Acts of the author that the draft takes as several edit batches. A batch
// holds at most MAX_BATCH_OPERATIONS operations and is one entry of the
// draft's history; an act that needs more (a large saved scene inserted, a
// long collection replaced) is sent as consecutive batches, each a valid
// draft on its own, and is kept whole by the page:
//
// - a batch refused part way takes back the batches already applied,
//   through the draft's own undo, each undo checked to have taken back the
//   very entry that batch recorded (`runAct`);
// - the page remembers which history entries make up one act, so one
//   "元に戻す" or "やり直す" steps over all of them (`ActGroups`,
//   `stepHistory`); an act that was taken back after a refusal cannot be
//   redone.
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
// else its operations in order, `limit` at a time. Each precondition goes
// with the first batch that names its entity (a later batch would find the
// revision raised by the earlier one), one that no batch names with the
// first; the first batch keeps the command's operation id.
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
      payload: { ...command.payload, operations: chunk },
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

export type ActOutcome =
  // Every batch applied: their history entries, oldest first, and answers.
  | { kind: "applied"; historyIds: string[]; answers: unknown[] }
  // A batch refused; whatever was applied before it is taken back (the
  // draft is as before the act): `takenBack` are those entries, oldest first.
  | { kind: "refused"; failure: unknown; takenBack: string[] }
  // A batch refused, and the batches before it could not all be taken
  // back: `left` are the entries still applied, oldest first, of `total`
  // batches; `undoFailure` is why the taking back stopped (null: another
  // edit had come in between).
  | { kind: "left"; failure: unknown; left: string[]; total: number; undoFailure: unknown };

// Sends the batches one after another. After a refusal the entries applied
// are undone newest first; an undo that takes back anything else (another
// edit came in between) is redone at once and the taking back stops there.
export async function runAct(batches: readonly DraftCommand[], post: Post, ids: OperationIds): Promise<ActOutcome> {
  const applied: string[] = [];
  const answers: unknown[] = [];
  for (const batch of batches) {
    let answer: unknown;
    try {
      answer = await post(batch);
    } catch (failure) {
      const back = await takeBack(applied, post, ids);
      if (back.left.length === 0) return { kind: "refused", failure, takenBack: applied };
      return { kind: "left", failure, left: back.left, total: batches.length, undoFailure: back.failure };
    }
    const id = historyIdOf(answer);
    answers.push(answer);
    if (id !== null) applied.push(id);
  }
  return { kind: "applied", historyIds: applied, answers };
}

// Undoes `applied` newest first, each undo checked against its entry.
async function takeBack(applied: readonly string[], post: Post, ids: OperationIds): Promise<{ left: string[]; failure: unknown }> {
  for (let i = applied.length - 1; i >= 0; i--) {
    const stepped = await step(false, applied[i], post, ids);
    if (stepped !== true) return { left: applied.slice(0, i + 1), failure: stepped.failure };
  }
  return { left: [], failure: null };
}

// One undo (or redo) that must step `expected`: true when it did; else the
// failure, or null when it stepped another entry (which is put back).
async function step(isRedo: boolean, expected: string, post: Post, ids: OperationIds): Promise<true | { failure: unknown }> {
  let answer: unknown;
  try {
    answer = await post(isRedo ? redo(ids) : undo(ids));
  } catch (failure) {
    return { failure };
  }
  const id = historyIdOf(answer);
  if (id === expected) return true;
  try {
    await post(isRedo ? undo(ids) : redo(ids));
  } catch {
    // What cannot be put back stays as the draft now has it; it is read again.
  }
  return { failure: null };
}

// One act of several batches: its history entries, oldest first, and
// whether it was taken back after a refusal (it is then never redone).
export interface ActGroup {
  ids: string[];
  cancelled: boolean;
}

// Acts kept per draft: the newest this many.
const KEPT_ACTS = 64;

// The acts of several batches that the page made in one draft, kept in the
// page's storage (so a reopened window still undoes an act whole) and in
// memory when there is none.
export class ActGroups {
  private groups: ActGroup[];

  constructor(
    private readonly store: KeyValueStore | null,
    private readonly key: string,
  ) {
    this.groups = read(store, key);
  }

  remember(ids: readonly string[], cancelled = false): void {
    if (ids.length < 2 && !cancelled) return;
    const known = new Set(ids);
    this.groups = [...this.groups.filter((g) => !g.ids.some((id) => known.has(id))), { ids: [...ids], cancelled }].slice(-KEPT_ACTS);
    try {
      this.store?.setItem(this.key, JSON.stringify(this.groups));
    } catch {
      // Without storage the acts are kept while the window is open.
    }
  }

  groupOf(historyId: string): { group: ActGroup; index: number } | null {
    for (const group of this.groups) {
      const index = group.ids.indexOf(historyId);
      if (index >= 0) return { group, index };
    }
    return null;
  }
}

function read(store: KeyValueStore | null, key: string): ActGroup[] {
  try {
    const value: unknown = JSON.parse(store?.getItem(key) ?? "[]");
    if (!Array.isArray(value)) return [];
    return value
      .filter(isRecord)
      .filter((g) => Array.isArray(g.ids) && g.ids.every((id) => typeof id === "string"))
      .map((g) => ({ ids: g.ids as string[], cancelled: g.cancelled === true }));
  } catch {
    return [];
  }
}

export const actGroupsKey = (worldId: string, draftId: string) => `corvalen.acts.${worldId}.${draftId}`;

export type HistoryStep =
  // The entry stepped alone, or with the rest of its act; `first` is the
  // undo or redo sent first and its answer (the page works an entry
  // stepped alone out from it).
  | { kind: "whole"; entries: number; first: { command: DraftCommand; answer: unknown } }
  // The act was stepped only in part: `short` of its entries are left as
  // they were; `failure` is why (null: another edit in between).
  | { kind: "part"; short: number; failure: unknown }
  // A redo reached an act taken back after a refusal: it was undone again.
  | { kind: "cancelled" };

// One "元に戻す" (or "やり直す"): the draft's own undo, then, when the entry
// it took back belongs to an act of several batches, the undos of the
// act's earlier entries (a redo: the later ones), each checked to step the
// entry expected. A refusal of the first step is the author's to see and
// is thrown as it came.
export async function stepHistory(isRedo: boolean, post: Post, groups: ActGroups, ids: OperationIds): Promise<HistoryStep> {
  const command = isRedo ? redo(ids) : undo(ids);
  const answer = await post(command);
  const sent = { command, answer };
  const first = historyIdOf(answer);
  const found = first === null ? null : groups.groupOf(first);
  if (found === null) return { kind: "whole", entries: 1, first: sent };
  const { group, index } = found;
  if (isRedo && group.cancelled) {
    await step(false, group.ids[index], post, ids);
    return { kind: "cancelled" };
  }
  const rest = isRedo ? group.ids.slice(index + 1) : group.ids.slice(0, index).reverse();
  for (let k = 0; k < rest.length; k++) {
    const stepped = await step(isRedo, rest[k], post, ids);
    if (stepped !== true) return { kind: "part", short: rest.length - k, failure: stepped.failure };
  }
  return { kind: "whole", entries: rest.length + 1, first: sent };
}
