// Which fixed colliders of the walker's world change when the session's
// view moves on. An object blocks the walker while it is drawn (it and
// every object above it shown), is no trigger area, is not a body this
// browser simulates and is not carried by the author (nor below what they
// carry, which would stand in their way at every step); its collider sits
// where its transforms, its own and its ancestors', put it. Only the objects a view changed and the objects
// below them are looked at, so a large scene costs what changed, not its
// size. No three.js or physics here: the play view applies the answer.

import { isRecord, parentOf, type DocumentObject } from "../scene/document";
import { effectiveObject, isAreaObject, isShown, stableText } from "./view-diff";
import { heldOf } from "./object-actions";

// An object as the walker's world has it: whether it blocks, and the text
// of the transforms that place it (compared, never parsed).
export interface Solidity {
  solid: boolean;
  placement: string;
}

export interface ColliderChanges {
  add: string[];
  remove: string[];
  // Still solid, but placed elsewhere: the collider is built anew.
  move: string[];
}

// A parent chain longer than this is a loop the scene runtime refuses to
// build; the walk stops there instead of spinning.
const MAX_DEPTH = 1024;

export function solidityOf(view: unknown, id: string, dynamic: ReadonlySet<string>): Solidity {
  const own = effectiveObject(view, id);
  let solid = own !== null && !dynamic.has(id) && !isAreaObject(own);
  const transforms: unknown[] = [];
  const carried = heldOf(view)?.objectId;
  let object = own;
  let at: string | null = id;
  for (let depth = 0; object && depth < MAX_DEPTH; depth++) {
    if (!isShown(object) || at === carried) solid = false;
    transforms.push(object.transform ?? null);
    at = parentOf(object as DocumentObject);
    object = at === null ? null : effectiveObject(view, at);
  }
  return { solid, placement: stableText(transforms) };
}

// The objects directly below each object, worked out once per view.
const childrenOfView = new WeakMap<object, Map<string, string[]>>();

function childrenIndex(view: unknown): Map<string, string[]> {
  if (!isRecord(view)) return new Map();
  let index = childrenOfView.get(view);
  if (!index) {
    index = new Map();
    const objects = isRecord(view.objects) ? view.objects : {};
    for (const id of Object.keys(objects)) {
      const parent = parentOf(effectiveObject(view, id) as DocumentObject);
      if (parent === null) continue;
      const list = index.get(parent);
      if (list) list.push(id);
      else index.set(parent, [id]);
    }
    childrenOfView.set(view, index);
  }
  return index;
}

// The changed objects and every object below them: hiding or moving a
// parent hides or moves what hangs under it.
export function affectedObjects(view: unknown, changed: Iterable<string>): Set<string> {
  const index = childrenIndex(view);
  const out = new Set<string>();
  const queue = [...changed];
  while (queue.length > 0) {
    const id = queue.pop()!;
    if (out.has(id)) continue;
    out.add(id);
    for (const child of index.get(id) ?? []) queue.push(child);
  }
  return out;
}

// What to do with the colliders of `after`'s objects, given what the world
// holds for them now (`before`; a missing entry is no collider).
export function colliderChanges(
  before: ReadonlyMap<string, Solidity>,
  after: ReadonlyMap<string, Solidity>,
): ColliderChanges {
  const changes: ColliderChanges = { add: [], remove: [], move: [] };
  for (const [id, next] of after) {
    const old = before.get(id);
    const was = old?.solid ?? false;
    if (next.solid && !was) changes.add.push(id);
    else if (!next.solid && was) changes.remove.push(id);
    else if (next.solid && old!.placement !== next.placement) changes.move.push(id);
  }
  return changes;
}

// The changes between two views for the objects `changed` names (and those
// below them): the whole answer for a play view that applied `previous`.
export function collidersBetween(
  previous: unknown,
  next: unknown,
  changed: Iterable<string>,
  dynamic: ReadonlySet<string>,
): ColliderChanges {
  const before = new Map<string, Solidity>();
  const after = new Map<string, Solidity>();
  for (const id of affectedObjects(next, changed)) {
    before.set(id, solidityOf(previous, id, dynamic));
    after.set(id, solidityOf(next, id, dynamic));
  }
  return colliderChanges(before, after);
}
