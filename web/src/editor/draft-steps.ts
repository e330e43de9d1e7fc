// The draft after commands of this page, worked out from their answers in
// the editor's form (api.ts: `desktop.edit`), which carry what each
// command changed: the change records of the history entry it recorded,
// undid or redid, and the revisions of what it touched. A copy of a ship
// of 300 objects, a deletion of a block of houses, a scene inserted from
// the library and the undo of any of them are then followed without
// reading the draft again, which on a world of 10,000 objects cost the
// window the whole world at every step; the page draws again only what
// changed.
//
// The commands are taken in the order they were sent (an act of several
// batches, an undo stepping a whole act): each must be the next change of
// the draft (its revision the one before plus one) and carry its step;
// anything else gives null, and the draft is read again.

import { isRecord } from "../scene/document";
import { type DraftCommand, historyAvailability } from "./edit-commands";
import type { EditableDraft } from "./edit-answers";

// One command sent, its answer and the step the answer carried (null when
// it carried none).
export interface SentCommand {
  command: DraftCommand;
  answer: unknown;
  step: unknown;
}

export interface SettledCommands<D extends EditableDraft> {
  draft: D;
  // The objects added, removed or changed, and the other collections whose
  // entities changed (a top-level member of the document as "document").
  objects: Set<string>;
  collections: Set<string>;
}

interface Change {
  collection: string;
  id: string;
  before: unknown;
  after: unknown;
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

interface Entry {
  id: string;
  changes: Change[];
}

// The entries of a step, each with its change records, or null when one
// does not read.
function entriesOf(step: Record<string, unknown>): Entry[] | null {
  if (!Array.isArray(step.entries) || step.entries.length === 0) return null;
  const entries: Entry[] = [];
  for (const entry of step.entries) {
    if (!isRecord(entry) || typeof entry.id !== "string" || !Array.isArray(entry.changes)) return null;
    const changes: Change[] = [];
    for (const change of entry.changes) {
      if (!isRecord(change) || typeof change.collection !== "string" || typeof change.id !== "string") return null;
      changes.push({ collection: change.collection, id: change.id, before: change.before ?? null, after: change.after ?? null });
    }
    entries.push({ id: entry.id, changes });
  }
  return entries;
}

// The draft as it changes, each member copied once when first written.
class Writing {
  readonly document: Record<string, unknown>;
  private readonly copied = new Set<string>();
  revisions: Record<string, unknown>;
  history: unknown[];
  redo: Record<string, unknown>;
  archive: unknown;

  constructor(draft: EditableDraft) {
    this.document = isRecord(draft.document) ? { ...draft.document } : {};
    this.revisions = isRecord(draft.entity_revisions) ? { ...draft.entity_revisions } : {};
    this.history = Array.isArray(draft.history) ? [...draft.history] : [];
    this.redo = isRecord(draft.redo) ? { ...draft.redo } : {};
    this.archive = draft.archive;
  }

  // Puts `value` at the change's place (null: removes the entity).
  put(collection: string, id: string, value: unknown): void {
    if (collection === "document") {
      if (value === null) delete this.document[id];
      else this.document[id] = structuredClone(value);
      return;
    }
    if (!this.copied.has(collection)) {
      const held = this.document[collection];
      this.document[collection] = isRecord(held) ? { ...held } : {};
      this.copied.add(collection);
    }
    const entities = this.document[collection] as Record<string, unknown>;
    if (value === null) delete entities[id];
    else entities[id] = structuredClone(value);
  }
}

export function settleCommands<D extends EditableDraft>(draft: D, sent: readonly SentCommand[], actor: string): SettledCommands<D> | null {
  if (sent.length === 0 || !isCount(draft.draft_revision)) return null;
  const writing = new Writing(draft);
  const objects = new Set<string>();
  const collections = new Set<string>();
  let revision = draft.draft_revision;
  for (const { command, answer, step } of sent) {
    if (!isRecord(answer) || answer.operation_id !== command.operation_id || answer.draft_revision !== revision + 1) return null;
    const historyId = isRecord(answer.result) ? answer.result.history_id : null;
    const entries = isRecord(step) ? entriesOf(step) : null;
    if (!isRecord(step) || entries === null || entries[0].id !== historyId || !isRecord(step.entity_revisions)) return null;
    const kind = command.type;
    if (kind !== "edit.batch" && kind !== "edit.undo" && kind !== "edit.redo") return null;
    if (kind === "edit.batch" && entries.length !== 1) return null;
    // An act's entries are stepped one after another, each on what the one
    // before it left.
    for (const entry of entries) {
      for (const change of entry.changes) {
        writing.put(change.collection, change.id, kind === "edit.undo" ? change.before : change.after);
        if (change.collection === "objects") objects.add(change.id);
        else collections.add(change.collection);
      }
      if (!mark(writing, kind, entry.id, actor, entry.changes)) return null;
    }
    Object.assign(writing.revisions, step.entity_revisions);
    if (Array.isArray(step.feature_declarations)) writing.document.feature_declarations = [...step.feature_declarations];
    if (isCount(step.history_entries)) writing.archive = { ...(isRecord(writing.archive) ? writing.archive : {}), history_entries: step.history_entries };
    revision++;
  }
  const next: D = {
    ...draft,
    draft_revision: revision,
    document: writing.document,
    entity_revisions: writing.revisions,
    history: writing.history,
    redo: writing.redo,
    archive: writing.archive,
  };
  // The page holds the editor's next steps only as far as the draft it
  // read and the steps since: with none left while the archive holds
  // more (or a next redo it lacks), the draft is read again, so that undo
  // and redo show what the store holds.
  const available = historyAvailability(next, actor);
  const waiting = isRecord(next.archive) && isCount(next.archive.history_entries) && next.archive.history_entries > 0;
  if (!available.undo && waiting) return null;
  const list = next.redo as Record<string, unknown>;
  const redoList = Array.isArray(list[actor]) ? (list[actor] as unknown[]) : [];
  if (redoList.length > 0 && !available.redo) return null;
  return { draft: next, objects, collections };
}

// The history as the store keeps it after the command: an edit is a new
// entry and empties the editor's redo list, so that the entries it had
// undone are out of reach and go; an undo marks its entry undone
// and puts it last on the list, a redo takes it off. An entry the page did
// not hold (brought back from the draft's archive) is put before the
// entries it holds, where the store has it.
function mark(writing: Writing, kind: string, historyId: string, actor: string, changes: Change[]): boolean {
  const list = Array.isArray(writing.redo[actor]) ? (writing.redo[actor] as unknown[]) : [];
  if (kind === "edit.batch") {
    // What the editor undid can no longer be redone: the store lets it go.
    writing.history = writing.history.filter((entry) => !(isRecord(entry) && entry.actor === actor && entry.undone === true));
    writing.history.push({ id: historyId, actor, undone: false, changes });
    writing.redo[actor] = [];
    return true;
  }
  let index = writing.history.findIndex((entry) => isRecord(entry) && entry.id === historyId);
  if (index < 0) {
    writing.history.unshift({ id: historyId, actor, undone: kind !== "edit.undo", changes });
    index = 0;
  }
  const entry = writing.history[index];
  if (!isRecord(entry) || entry.actor !== actor) return false;
  writing.history[index] = { ...entry, undone: kind === "edit.undo" };
  if (kind === "edit.undo") writing.redo[actor] = [...list, historyId];
  else {
    if (list[list.length - 1] !== historyId) return false;
    writing.redo[actor] = list.slice(0, -1);
  }
  return true;
}
