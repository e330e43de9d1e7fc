// The document's entry collections that the script, handout, cut-in and
// character-template sections edit: their entries in list order, a new
// entry's id and order, and the one edit batch each change makes. An
// upsert replaces the whole entry, so every change sends the entry
// complete.

import { isRecord } from "../scene/document";
import { editBatch, type DraftCommand, type EditOperation, type OperationIds } from "./edit-commands";

export type EntryCollection = "lua_scripts" | "handouts" | "cutins" | "character_templates";

interface CollectionEdits {
  upsert: string;
  remove: string;
  idMember: string; // the operation's member naming the entry
  idPrefix: string; // new entries are "{prefix}_{n}"
  nameKey: "name" | "title"; // the member the list shows and a rename sets
}

export const COLLECTION_EDITS: Record<EntryCollection, CollectionEdits> = {
  lua_scripts: { upsert: "lua.upsert", remove: "lua.delete", idMember: "script_id", idPrefix: "script", nameKey: "name" },
  handouts: { upsert: "handout.upsert", remove: "handout.delete", idMember: "handout_id", idPrefix: "handout", nameKey: "title" },
  cutins: { upsert: "cutin.upsert", remove: "cutin.delete", idMember: "cutin_id", idPrefix: "cutin", nameKey: "title" },
  character_templates: {
    upsert: "character_template.upsert",
    remove: "character_template.delete",
    idMember: "character_id",
    idPrefix: "template",
    nameKey: "name",
  },
};

export interface Entry {
  id: string;
  value: Record<string, unknown>;
}

// The place an entry's `order` gives it in its list (0 when it has none).
export function orderOf(value: Record<string, unknown>): number {
  return typeof value.order === "number" && Number.isFinite(value.order) ? value.order : 0;
}

// Entries by ascending `order`, ties by id (byte order), as lists show them.
export function entriesOf(document: unknown, collection: EntryCollection): Entry[] {
  const map = isRecord(document) && isRecord(document[collection]) ? document[collection] : {};
  return Object.entries(map)
    .filter((pair): pair is [string, Record<string, unknown>] => isRecord(pair[1]))
    .map(([id, value]) => ({ id, value }))
    .sort((a, b) => orderOf(a.value) - orderOf(b.value) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function entryOf(document: unknown, collection: EntryCollection, id: string): Entry | null {
  const map = isRecord(document) && isRecord(document[collection]) ? document[collection] : {};
  const value = Object.hasOwn(map, id) ? map[id] : undefined;
  return isRecord(value) ? { id, value } : null;
}

// What one edit of entry `id` changes of a list whose rows were drawn with
// `drawn` (each row's entry id to the order it was drawn under): its own
// row while the entry stays where it was, else the list (an entry added,
// removed or moved).
export function entryEditReach(
  drawn: ReadonlyMap<string, number>,
  document: unknown,
  collection: EntryCollection,
  id: string,
): "row" | "list" {
  const entry = entryOf(document, collection, id);
  const order = drawn.get(id);
  return entry !== null && order !== undefined && orderOf(entry.value) === order ? "row" : "list";
}

// The name the list shows: the entry's name or title, else its id.
export function entryLabel(collection: EntryCollection, entry: Entry): string {
  const name = entry.value[COLLECTION_EDITS[collection].nameKey];
  return typeof name === "string" && name.trim() !== "" ? name : entry.id;
}

// The first free "{prefix}_{n}", n from 1.
export function nextEntryId(document: unknown, collection: EntryCollection): string {
  const map = isRecord(document) && isRecord(document[collection]) ? document[collection] : {};
  const prefix = COLLECTION_EDITS[collection].idPrefix;
  for (let n = 1; ; n++) {
    const id = `${prefix}_${n}`;
    if (!Object.hasOwn(map, id)) return id;
  }
}

// A new entry goes after the last one, whatever its id.
export function nextOrder(entries: readonly Entry[]): number {
  return entries.length === 0 ? 0 : Math.floor(Math.max(...entries.map((e) => orderOf(e.value)))) + 1;
}

export function upsertEntry(
  collection: EntryCollection,
  id: string,
  value: Record<string, unknown>,
  ids: OperationIds,
  also: readonly EditOperation[] = [],
): DraftCommand {
  const edits = COLLECTION_EDITS[collection];
  return editBatch({}, [{ type: edits.upsert, [edits.idMember]: id, value: { ...value, id } }, ...also], [], ids);
}

export function deleteEntry(collection: EntryCollection, id: string, ids: OperationIds): DraftCommand {
  const edits = COLLECTION_EDITS[collection];
  return editBatch({}, [{ type: edits.remove, [edits.idMember]: id }], [], ids);
}

export function renameEntry(
  collection: EntryCollection,
  entry: Entry,
  name: string,
  ids: OperationIds,
): DraftCommand {
  return upsertEntry(collection, entry.id, { ...entry.value, [COLLECTION_EDITS[collection].nameKey]: name }, ids);
}

// A copy under the next free id, named "{name}のコピー", after the last entry.
export function duplicateEntry(
  document: unknown,
  collection: EntryCollection,
  entry: Entry,
  ids: OperationIds,
): { id: string; command: DraftCommand } {
  const id = nextEntryId(document, collection);
  const key = COLLECTION_EDITS[collection].nameKey;
  const copy = structuredClone(entry.value);
  copy[key] = `${entryLabel(collection, entry)}のコピー`;
  copy.order = nextOrder(entriesOf(document, collection));
  return { id, command: upsertEntry(collection, id, copy, ids) };
}
