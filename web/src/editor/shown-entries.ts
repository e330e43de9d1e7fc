// What a section's fields show, as one key: the entries by their revisions
// and stored values, and whatever else the fields are drawn from (the lists
// a reference is chosen from, a refusal). A section draws its fields again
// only when the key changed, so a page render for another reason (an edit
// answer of another section, an object added) leaves the field being typed
// into as it is: its text, its focus and its cursor.

import { isRecord } from "../scene/document";

// `type` names the entries' revisions ("scene" for "scene:<id>", …); the
// value of an entry is part of the key too, so that a change the revisions
// do not show (a read of another draft at the same numbers) draws again.
export function shownEntriesKey(
  type: string,
  entries: Readonly<Record<string, unknown>>,
  revisions: unknown,
  ...context: unknown[]
): string {
  const read = isRecord(revisions) ? revisions : {};
  const ids = Object.keys(entries).sort();
  return JSON.stringify([type, ids.map((id) => [id, read[`${type}:${id}`] ?? null, entries[id] ?? null]), context]);
}
