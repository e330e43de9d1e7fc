// The draft after an edit batch, an undo or a redo of this page, worked out
// from the command and its answer instead of read again. Reading a large
// draft back after every edit costs far more than the edit; when the answer
// shows that the command was the only one since the draft was read (the
// draft revision went up by exactly one) and its effect is one the page
// knows, the page applies the same change to its copy:
// - an edit batch that touched exactly the objects it named, each
//   operation a rename or a new transform;
// - an undo or a redo of the history entry the page expected it to step,
//   whose change records (read with the draft, or kept by the page for an
//   edit it applied so) each put back an object's name or transform.
// Anything else — another author's command in between, a change that
// reached a scene preset, a name the store would cut, a step past the
// entries the page holds — gives null, and the draft is read again.
//
// Members the page does not read are left as last read until then: the
// operation records and the leases.

import { isRecord } from "../scene/document";
import { followedChange } from "../scene/in-place-changes";
import { historyAvailability, sameJson, type DraftCommand } from "./edit-commands";
import { COLLECTION_EDITS, type EntryCollection } from "./document-entries";

// Longer names are cut by the store (counted in code points).
export const MAX_OBJECT_NAME_CHARS = 256;

export interface EditableDraft {
  draft_revision?: unknown;
  document?: unknown;
  entity_revisions?: unknown;
  history?: unknown;
  redo?: unknown;
  archive?: unknown;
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
  for (const id of ids) bump(revisions, id);
  const history = Array.isArray(draft.history) ? draft.history : [];
  const redo = isRecord(draft.redo) ? draft.redo : {};
  const has = (member: "transform" | "name") =>
    ids.filter((id) => (changes as Change[]).some((c) => c.id === id && c.member === member));
  // The entry's change records as the store keeps them, so that its undo
  // and redo can be worked out from their answers too.
  const records = ids.map((id) => ({
    collection: "objects",
    id,
    before: structuredClone(objects[id]),
    after: structuredClone(nextObjects[id]),
  }));
  return {
    draft: {
      ...draft,
      draft_revision: answer.draft_revision,
      document: { ...document, objects: nextObjects },
      entity_revisions: revisions,
      history: [...history, { id: result.history_id, actor, undone: false, changes: records }],
      redo: { ...redo, [actor]: [] },
    },
    moved: has("transform"),
    renamed: has("name"),
  };
}

function bump(revisions: Record<string, unknown>, objectId: string): void {
  const key = "object:" + objectId;
  revisions[key] = (isCount(revisions[key]) ? revisions[key] : 0) + 1;
}

// The entry an undo of `actor` takes back (its newest not undone), or a
// redo puts again (the last of its redo list), in the history as read.
function expectedStep(history: readonly unknown[], redo: Record<string, unknown>, actor: string, isRedo: boolean): unknown {
  if (isRedo) {
    const list = redo[actor];
    return Array.isArray(list) && list.length > 0 ? list[list.length - 1] : null;
  }
  for (let i = history.length - 1; i >= 0; i--) {
    const entry = history[i];
    if (isRecord(entry) && entry.actor === actor && entry.undone !== true) return entry.id;
  }
  return null;
}

// The draft after an undo or a redo of this page, worked out from its
// answer: the entry it stepped is the one expected, and every change record
// of it puts an object the page holds, as the record found it, back to a
// name or a transform. The store puts each record's `before` (an undo) or
// `after` (a redo) in place and counts each object's revision once per
// record. The page holds the editor's next steps only as far as the draft
// it read reached (the store brings older entries back from its archive):
// a step that leaves the page no next undo while the archive held more (or
// a redo list whose last entry it lacks) reads the draft again, so that the
// buttons show what the store holds.
export function applyStepAnswer<D extends EditableDraft>(
  draft: D,
  command: DraftCommand,
  answer: unknown,
  actor: string,
): AppliedEdit<D> | null {
  const isRedo = command.type === "edit.redo";
  if ((!isRedo && command.type !== "edit.undo") || !isRecord(answer) || answer.operation_id !== command.operation_id) return null;
  if (!isCount(draft.draft_revision) || answer.draft_revision !== draft.draft_revision + 1) return null;
  const historyId = isRecord(answer.result) ? answer.result.history_id : null;
  // The batches of an act stepped together are read again.
  const stepped = isRecord(answer.result) ? answer.result.history_ids : undefined;
  if (Array.isArray(stepped) && stepped.length !== 1) return null;
  const history = Array.isArray(draft.history) ? draft.history : [];
  const redo = isRecord(draft.redo) ? draft.redo : {};
  if (typeof historyId !== "string" || expectedStep(history, redo, actor, isRedo) !== historyId) return null;
  const index = history.findIndex((entry) => isRecord(entry) && entry.id === historyId);
  const entry = history[index];
  if (index < 0 || !isRecord(entry) || entry.actor !== actor || !Array.isArray(entry.changes) || entry.changes.length === 0) return null;
  const document = draft.document;
  const objects = isRecord(document) && isRecord(document.objects) ? document.objects : null;
  if (!isRecord(document) || !objects) return null;

  const nextObjects: Record<string, unknown> = { ...objects };
  const revisions: Record<string, unknown> = isRecord(draft.entity_revisions) ? { ...draft.entity_revisions } : {};
  const moved = new Set<string>();
  const renamed = new Set<string>();
  for (const change of entry.changes) {
    if (!isRecord(change) || change.collection !== "objects" || typeof change.id !== "string") return null;
    const origins = change.origin_object_ids;
    if (origins !== undefined && origins !== null && !(Array.isArray(origins) && origins.length === 0)) return null;
    const from = isRedo ? change.before : change.after;
    const to = isRedo ? change.after : change.before;
    if (!Object.hasOwn(nextObjects, change.id) || !sameJson(nextObjects[change.id], from)) return null;
    if (followedChange(from, to, sameJson) === null) return null;
    const was = from as Record<string, unknown>;
    const now = to as Record<string, unknown>;
    if (!sameJson(was.transform, now.transform)) moved.add(change.id);
    if (!sameJson(was.name, now.name)) renamed.add(change.id);
    nextObjects[change.id] = structuredClone(now);
    bump(revisions, change.id);
  }
  const nextHistory = [...history];
  nextHistory[index] = { ...entry, undone: !isRedo };
  const list = Array.isArray(redo[actor]) ? (redo[actor] as unknown[]) : [];
  const next: D = {
    ...draft,
    draft_revision: answer.draft_revision,
    document: { ...document, objects: nextObjects },
    entity_revisions: revisions,
    history: nextHistory,
    redo: { ...redo, [actor]: isRedo ? list.slice(0, -1) : [...list, historyId] },
  };
  const nextRedo = expectedStep(nextHistory, next.redo as Record<string, unknown>, actor, true);
  if (!isRedo && !historyAvailability(next, actor).undo && !heldWhole(draft)) return null;
  if (isRedo && nextRedo !== null && !nextHistory.some((e) => isRecord(e) && e.id === nextRedo)) return null;
  return { draft: next, moved: [...moved], renamed: [...renamed] };
}

// Whether the draft as read held its whole history: none of its entries
// waited in the archive only (`history_entries` counts those). The page
// keeps every entry it read or added since, so then an undo it finds
// nothing for is one the store has nothing for either.
function heldWhole(draft: EditableDraft): boolean {
  const archive = draft.archive;
  return !isRecord(archive) || !(typeof archive.history_entries === "number" && archive.history_entries > 0);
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
// sections draw these collections, so nothing else needs drawing again,
// and of them only what shows the entry `id`.
export function applyEntryAnswer<D extends EditableDraft>(
  draft: D,
  command: DraftCommand,
  answer: unknown,
  actor: string,
): { draft: D; collection: SettledCollection; id: string } | null {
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
    id,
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
