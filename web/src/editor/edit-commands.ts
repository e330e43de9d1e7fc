// Draft commands, one per author action. Each builds exactly one command for
// `POST /api/worlds/{w}/drafts/{d}/commands`: an edit batch that carries the
// revisions the page read of every object it touches (a change made
// meanwhile by someone else then fails with `conflict`), or an undo or redo.
// The history lives in the draft, so the page keeps no undo stack.

import { isRecord, type Transform } from "../scene/document";

export interface Precondition {
  entity_type: string;
  entity_id: string;
  revision: number;
}

export interface EditOperation {
  type: string;
  [key: string]: unknown;
}

export interface DraftCommand {
  operation_id: string;
  type: "edit.batch" | "edit.undo" | "edit.redo";
  payload: Record<string, unknown>;
  preconditions?: Precondition[];
}

// What a command needs of the draft the page shows: its `entity_revisions`.
export interface DraftRevisions {
  entity_revisions?: unknown;
}

// A fresh operation id for every command; a resend of the same command with
// the same id is answered from the draft's record instead of applied twice.
export type OperationIds = () => string;

export function randomOperationId(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return "op_" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function objectRevision(draft: DraftRevisions, objectId: string): number {
  const revisions = isRecord(draft.entity_revisions) ? draft.entity_revisions : {};
  const value = revisions["object:" + objectId];
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : 0;
}

function objectPreconditions(draft: DraftRevisions, ids: Iterable<string>): Precondition[] {
  return [...new Set(ids)].map((id) => ({ entity_type: "object", entity_id: id, revision: objectRevision(draft, id) }));
}

// The draft's bound on the operations of one edit batch.
export const MAX_BATCH_OPERATIONS = 128;

// One batch of operations; `touched` are the existing objects it reads.
export function editBatch(
  draft: DraftRevisions,
  operations: EditOperation[],
  touched: Iterable<string>,
  ids: OperationIds,
): DraftCommand {
  return {
    operation_id: ids(),
    type: "edit.batch",
    payload: { operations },
    preconditions: objectPreconditions(draft, touched),
  };
}

export function renameObject(draft: DraftRevisions, objectId: string, name: string, ids: OperationIds): DraftCommand {
  return editBatch(draft, [{ type: "object.rename", target_object_id: objectId, name }], [objectId], ids);
}

export function moveObject(draft: DraftRevisions, objectId: string, transform: Transform, ids: OperationIds): DraftCommand {
  return editBatch(draft, [{ type: "object.set_transform", target_object_id: objectId, transform }], [objectId], ids);
}

// The author's edit of the components JSON: one operation per component
// whose value changed; a component that is gone is set to null.
export function changeComponents(
  draft: DraftRevisions,
  objectId: string,
  before: Record<string, unknown>,
  after: Record<string, unknown>,
  ids: OperationIds,
): DraftCommand | null {
  const operations: EditOperation[] = [];
  const names = [...new Set([...Object.keys(before), ...Object.keys(after)])].sort();
  for (const name of names) {
    const value = Object.hasOwn(after, name) ? after[name] : null;
    const old = Object.hasOwn(before, name) ? before[name] : null;
    if (sameJson(old, value)) continue;
    operations.push({ type: "object.set_component", target_object_id: objectId, component: name, value });
  }
  return operations.length === 0 ? null : editBatch(draft, operations, [objectId], ids);
}

export interface NewObject {
  id: string;
  kind: string;
  name: string;
  parent_id?: string;
  scene_id?: string | null;
  transform: Transform;
  components: Record<string, unknown>;
}

export function createObject(draft: DraftRevisions, object: NewObject, ids: OperationIds): DraftCommand {
  const created: Record<string, unknown> = { ...object };
  if (created.scene_id === null || created.scene_id === undefined) delete created.scene_id;
  if (created.parent_id === undefined) delete created.parent_id;
  return editBatch(draft, [{ type: "object.create", object: created }], [], ids);
}

export function deleteObject(draft: DraftRevisions, objectId: string, ids: OperationIds): DraftCommand {
  return editBatch(draft, [{ type: "object.delete", target_object_id: objectId }], [objectId], ids);
}

export function duplicateObject(draft: DraftRevisions, objectId: string, ids: OperationIds): DraftCommand {
  return editBatch(draft, [{ type: "object.duplicate", target_object_id: objectId }], [objectId], ids);
}

export function undo(ids: OperationIds): DraftCommand {
  return { operation_id: ids(), type: "edit.undo", payload: {} };
}

export function redo(ids: OperationIds): DraftCommand {
  return { operation_id: ids(), type: "edit.redo", payload: {} };
}

// The local API applies every command of this window as this actor, and
// the draft's history keeps each actor's entries and redo list apart.
export const LOCAL_AUTHOR = "local-author";

export interface DraftHistory {
  history?: unknown;
  redo?: unknown;
}

// Whether an undo or a redo of `actor` would find an entry in the draft as
// read: undo takes the actor's newest entry not undone; redo the last id of
// the actor's redo list, which must still be in the history and not be one
// the page will not redo (`unredoable`).
export function historyAvailability(
  draft: DraftHistory,
  actor: string,
  unredoable: (id: string) => boolean = () => false,
): { undo: boolean; redo: boolean } {
  const history = Array.isArray(draft.history) ? draft.history.filter(isRecord) : [];
  const undo = history.some((entry) => entry.actor === actor && entry.undone !== true);
  const list = isRecord(draft.redo) ? draft.redo[actor] : undefined;
  const candidate = Array.isArray(list) && list.length > 0 ? list[list.length - 1] : undefined;
  const redo = candidate !== undefined && !(typeof candidate === "string" && unredoable(candidate)) && history.some((entry) => sameJson(entry.id, candidate));
  return { undo, redo };
}

// Structural equality of JSON values, member order ignored.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((v, i) => sameJson(v, b[i]));
  }
  if (isRecord(a) && isRecord(b)) {
    const ka = Object.keys(a);
    if (ka.length !== Object.keys(b).length) return false;
    return ka.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]));
  }
  return false;
}

// A failure text of the local API is "code: message"; a conflict means the
// draft changed under the page and must be read again.
export function isConflict(failure: unknown): boolean {
  return typeof failure === "string" && failure.startsWith("conflict: ");
}
