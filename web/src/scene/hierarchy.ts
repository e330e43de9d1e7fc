// Parent-first order of a document's objects: each object after its parent,
// siblings by their `order` number (0 when missing), then by id in code-point
// order (the byte order of the ids' UTF-8 form, as the native side sorts).

import { type ObjectMap, parentOf } from "./document";

export function compareCodePoints(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.codePointAt(i)!;
    const y = b.codePointAt(i)!;
    if (x !== y) return x < y ? -1 : 1;
    if (x > 0xffff) i++;
  }
  return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
}

export function orderOf(objects: ObjectMap, id: string): number {
  const order = objects[id]?.order;
  return typeof order === "number" && Number.isFinite(order) ? order : 0;
}

export function compareSiblings(objects: ObjectMap, a: string, b: string): number {
  const oa = orderOf(objects, a);
  const ob = orderOf(objects, b);
  if (oa !== ob) return oa < ob ? -1 : 1;
  return compareCodePoints(a, b);
}

export interface TreeRow {
  id: string;
  depth: number;
  // True for an object whose parent links run in a circle: it is listed at
  // the top so that the author can still reach and repair it.
  cyclic: boolean;
}

// The visible parent of an object: its parent when that is another object of
// the map, else none (the object is shown at the top).
function shownParent(objects: ObjectMap, id: string): string | null {
  const parent = parentOf(objects[id]);
  return parent !== null && parent !== id && Object.hasOwn(objects, parent) ? parent : null;
}

export function childrenIndex(objects: ObjectMap): Map<string | null, string[]> {
  const children = new Map<string | null, string[]>();
  for (const id of Object.keys(objects)) {
    const parent = shownParent(objects, id);
    let list = children.get(parent);
    if (!list) children.set(parent, (list = []));
    list.push(id);
  }
  for (const list of children.values()) list.sort((a, b) => compareSiblings(objects, a, b));
  return children;
}

export function treeRows(objects: ObjectMap): TreeRow[] {
  const children = childrenIndex(objects);
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const visit = (id: string, depth: number, cyclic: boolean) => {
    // Iterative, so a deep chain cannot exhaust the stack.
    const stack: Array<[string, number]> = [[id, depth]];
    while (stack.length > 0) {
      const [current, d] = stack.pop()!;
      if (seen.has(current)) continue;
      seen.add(current);
      rows.push({ id: current, depth: d, cyclic: cyclic && current === id });
      const kids = children.get(current) ?? [];
      for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], d + 1]);
    }
  };
  for (const id of children.get(null) ?? []) visit(id, 0, false);
  // What is left hangs in a cycle of parent links.
  const rest = Object.keys(objects)
    .filter((id) => !seen.has(id))
    .sort((a, b) => compareSiblings(objects, a, b));
  for (const id of rest) if (!seen.has(id)) visit(id, 0, true);
  return rows;
}

// The chain from `id` up to the top, `id` first; null when the links revisit
// an object. A parent that is not in the map ends the chain.
export function ancestry(objects: ObjectMap, id: string): string[] | null {
  const chain: string[] = [];
  const seen = new Set<string>();
  let current: string | null = id;
  while (current !== null && Object.hasOwn(objects, current)) {
    if (seen.has(current)) return null;
    seen.add(current);
    chain.push(current);
    current = parentOf(objects[current]);
  }
  return chain;
}

// The ids of `ids` that have no ancestor in `ids` (moving an ancestor moves
// its descendants along, so only these are moved on their own).
export function independentIds(objects: ObjectMap, ids: readonly string[]): string[] {
  const chosen = new Set(ids);
  return ids.filter((id) => {
    const chain = ancestry(objects, id);
    return chain !== null && !chain.slice(1).some((ancestor) => chosen.has(ancestor));
  });
}
