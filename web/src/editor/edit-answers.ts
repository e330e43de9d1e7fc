// The draft after an edit batch of this page, worked out from the batch and
// its answer instead of read again. Reading a large draft back after every
// edit costs far more than the edit; when the answer shows that the batch
// was the only command since the draft was read (the draft revision went up
// by exactly one) and touched exactly the objects it named, and every
// operation is one whose effect the page knows (a rename, a new transform),
// the page applies the same change to its copy. Anything else — undo, redo,
// another author's command in between, a change that reached a scene
// preset, a name the store would cut — gives null, and the draft is read
// again.
//
// Members the page does not read are left as last read until then: the
// operation records, the leases and the change records of history entries
// (a new entry carries its id, actor and undone flag, which undo and redo
// availability read).

import { isRecord } from "../scene/document";
import type { DraftCommand } from "./edit-commands";
import { COLLECTION_EDITS, type EntryCollection } from "./document-entries";

// Longer names are cut by the store (counted in code points).
export const MAX_OBJECT_NAME_CHARS = 256;

export interface EditableDraft {
  draft_revision?: unknown;
  document?: unknown;
  entity_revisions?: unknown;
  history?: unknown;
  redo?: unknown;
}

export interface AppliedEdit<D extends EditableDraft> {
  draft: D;
  // Objects whose transform changed, and whose name changed.
  moved: string[];
  renamed: string[];
}

type Change = { id: string; member: "transform" | "name"; value: unknown };

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

// Whether the store keeps `name` exactly as sent.
function keptName(name: unknown): name is string {
  if (typeof name !== "string" || name.length === 0) return false;
  if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(name)) return false;
  return [...name].length <= MAX_OBJECT_NAME_CHARS;
}

// The operation as a change of one member of one object, or null.
function changeOf(operation: unknown): Change | null {
  if (!isRecord(operation) || typeof operation.target_object_id !== "string") return null;
  const id = operation.target_object_id;
  if (operation.type === "object.set_transform" && isRecord(operation.transform)) {
    return { id, member: "transform", value: operation.transform };
  }
  if (operation.type === "object.rename" && keptName(operation.name)) return { id, member: "name", value: operation.name };
  return null;
}

function sameIds(a: readonly string[], b: readonly unknown[]): boolean {
  return a.length === b.length && b.every((id) => typeof id === "string" && a.includes(id));
}

export function applyEditAnswer<D extends EditableDraft>(
  draft: D,
  command: DraftCommand,
  answer: unknown,
  actor: string,
): AppliedEdit<D> | null {
  if (command.type !== "edit.batch" || !isRecord(answer) || answer.operation_id !== command.operation_id) return null;
  if (!isCount(draft.draft_revision) || answer.draft_revision !== draft.draft_revision + 1) return null;
  const result = answer.result;
  if (!isRecord(result) || typeof result.history_id !== "string" || !Array.isArray(result.changed)) return null;
  const operations = command.payload.operations;
  if (!Array.isArray(operations) || operations.length === 0) return null;
  const changes = operations.map(changeOf);
  if (changes.some((c) => c === null)) return null;
  const document = draft.document;
  const objects = isRecord(document) && isRecord(document.objects) ? document.objects : null;
  if (!isRecord(document) || !objects) return null;
  const ids = [...new Set((changes as Change[]).map((c) => c.id))];
  if (!ids.every((id) => Object.hasOwn(objects, id) && isRecord(objects[id]))) return null;
  if (!sameIds(ids, result.changed)) return null;

  const nextObjects: Record<string, unknown> = { ...objects };
  for (const id of ids) nextObjects[id] = { ...(objects[id] as Record<string, unknown>) };
  for (const change of changes as Change[]) {
    (nextObjects[change.id] as Record<string, unknown>)[change.member] = structuredClone(change.value);
  }
  const revisions: Record<string, unknown> = isRecord(draft.entity_revisions) ? { ...draft.entity_revisions } : {};
  for (const id of ids) {
    const key = "object:" + id;
    revisions[key] = (isCount(revisions[key]) ? revisions[key] : 0) + 1;
  }
  const history = Array.isArray(draft.history) ? draft.history : [];
  const redo = isRecord(draft.redo) ? draft.redo : {};
  const has = (member: "transform" | "name") =>
    ids.filter((id) => (changes as Change[]).some((c) => c.id === id && c.member === member));
  return {
    draft: {
      ...draft,
      draft_revision: answer.draft_revision,
      document: { ...document, objects: nextObjects },
      entity_revisions: revisions,
      history: [...history, { id: result.history_id, actor, undone: false }],
      redo: { ...redo, [actor]: [] },
    },
    moved: has("transform"),
    renamed: has("name"),
  };
}

// The collections whose upserts and deletes of this page are settled by
// their answer: the operations, the member naming the entry, and the kind
// its revision is counted under.
export type SettledCollection = "automations" | EntryCollection;

const SETTLED_EDITS: Record<SettledCollection, { upsert: string; remove: string; idMember: string; revisionKind: string }> = {
  automations: { upsert: "automation.upsert", remove: "automation.delete", idMember: "automation_id", revisionKind: "automation" },
  lua_scripts: { ...COLLECTION_EDITS.lua_scripts, revisionKind: "lua" },
  handouts: { ...COLLECTION_EDITS.handouts, revisionKind: "handout" },
  cutins: { ...COLLECTION_EDITS.cutins, revisionKind: "cutin" },
  character_templates: { ...COLLECTION_EDITS.character_templates, revisionKind: "character_templates" },
};

function settledCollectionOf(type: unknown): SettledCollection | null {
  const found = Object.entries(SETTLED_EDITS).find(([, edits]) => edits.upsert === type || edits.remove === type);
  return found ? (found[0] as SettledCollection) : null;
}

// One upsert or delete of an automation, script, handout, cut-in or
// character template of this page, settled by its answer as above: the
// store keeps the value sent under its id, or drops the entry. Only the
// sections draw these collections, so nothing else needs drawing again.
export function applyEntryAnswer<D extends EditableDraft>(
  draft: D,
  command: DraftCommand,
  answer: unknown,
  actor: string,
): { draft: D; collection: SettledCollection } | null {
  if (command.type !== "edit.batch" || !isRecord(answer) || answer.operation_id !== command.operation_id) return null;
  if (!isCount(draft.draft_revision) || answer.draft_revision !== draft.draft_revision + 1) return null;
  const result = answer.result;
  if (!isRecord(result) || typeof result.history_id !== "string" || !Array.isArray(result.changed)) return null;
  const operations = command.payload.operations;
  const operation = Array.isArray(operations) && operations.length === 1 ? operations[0] : null;
  const collection = isRecord(operation) ? settledCollectionOf(operation.type) : null;
  if (!isRecord(operation) || collection === null) return null;
  const edits = SETTLED_EDITS[collection];
  const id = operation[edits.idMember];
  if (typeof id !== "string") return null;
  const upsert = operation.type === edits.upsert && isRecord(operation.value);
  if ((!upsert && operation.type !== edits.remove) || !sameIds([id], result.changed)) return null;
  const document = draft.document;
  if (!isRecord(document)) return null;
  const entries: Record<string, unknown> = isRecord(document[collection]) ? { ...document[collection] } : {};
  if (upsert) entries[id] = { ...structuredClone(operation.value as Record<string, unknown>), id };
  else delete entries[id];
  const revisions: Record<string, unknown> = isRecord(draft.entity_revisions) ? { ...draft.entity_revisions } : {};
  const key = `${edits.revisionKind}:${id}`;
  revisions[key] = (isCount(revisions[key]) ? revisions[key] : 0) + 1;
  const history = Array.isArray(draft.history) ? draft.history : [];
  const redo = isRecord(draft.redo) ? draft.redo : {};
  return {
    draft: {
      ...draft,
      draft_revision: answer.draft_revision,
      document: { ...document, [collection]: entries },
      entity_revisions: revisions,
      history: [...history, { id: result.history_id, actor, undone: false }],
      redo: { ...redo, [actor]: [] },
    },
    collection,
  };
}

// An automation's upsert or delete alone, as applyEntryAnswer settles it.
export function applyAutomationAnswer<D extends EditableDraft>(
  draft: D,
  command: DraftCommand,
  answer: unknown,
  actor: string,
): D | null {
  const settled = applyEntryAnswer(draft, command, answer, actor);
  return settled?.collection === "automations" ? settled.draft : null;
}
