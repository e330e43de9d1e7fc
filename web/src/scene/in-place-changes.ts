// Whether a document read again differs from the one drawn only in what a
// view can follow in place: the names and transforms of objects it already
// has. An undo or a redo that the page cannot work out from its answer
// reads the whole draft again; built afresh, a world of 9,000 objects cost
// the editor's view seconds and a runtime's worth of memory each time,
// though the step took back only a rename or a move.
// Pure: documents in, the ids of the objects changed out.

import { isRecord, objectsOf } from "./document";

// The members of an object a view follows in place.
const FOLLOWED: ReadonlySet<string> = new Set(["name", "transform"]);

type Same = (a: unknown, b: unknown) => boolean;

// The ids of the objects of `after` whose names or transforms differ from
// `before`, or null when anything else differs (an object added, removed or
// otherwise changed, or any other member of the document).
export function inPlaceChanges(before: unknown, after: unknown, same: Same): string[] | null {
  if (!isRecord(before) || !isRecord(after)) return null;
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]);
  for (const key of keys) if (key !== "objects" && !same(before[key], after[key])) return null;
  const was = objectsOf(before);
  const now = objectsOf(after);
  if (Object.keys(was).length !== Object.keys(now).length) return null;
  const changed: string[] = [];
  for (const [id, object] of Object.entries(now)) {
    const old = was[id];
    const moved = followedChange(old, object, same);
    if (moved === null) return null;
    if (moved) changed.push(id);
  }
  return changed;
}

// Whether the object `after` differs from `before` only in what a view
// follows in place: false when the two are the same, true when only names
// or transforms differ, null when anything else does (or either is not an
// object).
export function followedChange(before: unknown, after: unknown, same: Same): boolean | null {
  if (!isRecord(before) || !isRecord(after)) return null;
  let changed = false;
  for (const member of new Set([...Object.keys(before), ...Object.keys(after)])) {
    if (same(before[member], after[member])) continue;
    if (!FOLLOWED.has(member)) return null;
    changed = true;
  }
  return changed;
}
