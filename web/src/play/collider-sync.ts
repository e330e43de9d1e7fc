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

// The objects directly below each object, kept up as views change the
// parents of a few: a large scene is indexed once, not at every view.
export class ChildrenIndex {
  private readonly below = new Map<string, Set<string>>();
  private readonly parents = new Map<string, string>();

  static of(view: unknown): ChildrenIndex {
    const index = new ChildrenIndex();
    index.update(view, Object.keys(isRecord(view) && isRecord(view.objects) ? view.objects : {}));
    return index;
  }

  // The parents of `ids` as `view` has them (an object it lacks has none).
  update(view: unknown, ids: Iterable<string>): void {
    for (const id of ids) {
      const object = effectiveObject(view, id);
      const parent = object === null ? null : parentOf(object as DocumentObject);
      const old = this.parents.get(id);
      if (old === parent) continue;
      if (old !== undefined) this.below.get(old)?.delete(id);
      if (parent === null) {
        this.parents.delete(id);
        continue;
      }
      this.parents.set(id, parent);
      const list = this.below.get(parent);
      if (list) list.add(id);
      else this.below.set(parent, new Set([id]));
    }
  }

  // The changed objects and every object below them: hiding or moving a
  // parent hides or moves what hangs under it.
  affected(changed: Iterable<string>): Set<string> {
    const out = new Set<string>();
    const queue = [...changed];
    while (queue.length > 0) {
      const id = queue.pop()!;
      if (out.has(id)) continue;
      out.add(id);
      for (const child of this.below.get(id) ?? []) queue.push(child);
    }
    return out;
  }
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
  for (const id of ChildrenIndex.of(next).affected(changed)) {
    before.set(id, solidityOf(previous, id, dynamic));
    after.set(id, solidityOf(next, id, dynamic));
  }
  return colliderChanges(before, after);
}
