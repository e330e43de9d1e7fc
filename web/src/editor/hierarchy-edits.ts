// Edits of where an object stands: its copy right after it, another parent,
// another scene. Each is one edit batch of the draft's own object
// operations, within the draft's bound on a batch whatever the number of
// siblings.

import * as THREE from "three";
import { type DraftCommand, type DraftRevisions, editBatch, type EditOperation, MAX_BATCH_OPERATIONS, type OperationIds } from "./edit-commands";
import { ancestry, childrenIndex, orderOf } from "../scene/hierarchy";
import { type ObjectMap, parentOf, type Transform, transformOf } from "../scene/document";
import { localTransformFromWorld } from "../scene/transform-rules";

// The orders that place a copy among its siblings (`orders` as the
// siblings are shown, the original at `index`). The copy takes the
// original's order at the moment it is made, and its new id may sort
// anywhere, so it needs an order of its own: the original carries `copy`
// while it is duplicated and `original` afterwards. When no number lies
// between the original and the next sibling, the fewest siblings next to
// it are numbered again (`renumbered`: sibling index → order), at most
// `most` of them (so that the batch stays within the draft's bound); when
// that is not enough (a long run of equal orders), the copy goes after
// the first sibling further on that has room after it (`after`: the index
// of the sibling the copy is listed after, `index` itself when right after
// the original). Null when no sibling has room (orders at the ends of the
// numbers): the copy then lands where its id sorts.
export interface CopySlot {
  renumbered: Map<number, number>;
  copy: number;
  original: number;
  after: number;
}

// `count` increasing numbers strictly between `lo` and `hi` (null: no
// bound), or null when too few numbers lie there.
function spread(lo: number | null, hi: number | null, count: number): number[] | null {
  // Beyond the last (or before the first) order, one apart while one apart
  // is still a different number.
  const unit = (v: number) => Math.max(1, Math.abs(v) * 2 ** -40);
  const at: (k: number) => number =
    lo === null && hi === null ? (k) => k
    : hi === null ? (k) => lo! + unit(lo!) * (k + 1)
    : lo === null ? (k) => hi - unit(hi) * (count - k)
    : (k) => lo + (hi / (count + 1) - lo / (count + 1)) * (k + 1);
  const values = Array.from({ length: count }, (_, k) => at(k));
  const ascending = values.every((v, k) => Number.isFinite(v) && (k === 0 ? lo === null || v > lo : v > values[k - 1]));
  return ascending && (hi === null || values[count - 1] < hi) ? values : null;
}

export function copySlot(orders: readonly number[], index: number, most = MAX_BATCH_OPERATIONS - 3): CopySlot | null {
  const n = orders.length;
  // `size` siblings numbered again: `left` of them up to the original
  // (itself included), the rest after it; the fewest first, and of those
  // the ones that leave the original its order.
  for (let size = 0; size <= Math.min(most, n); size++) {
    for (let left = 0; left <= size; left++) {
      const first = index + 1 - left;
      const last = index + size - left;
      if (first < 0 || last > n - 1) continue;
      const lo = first > 0 ? orders[first - 1] : null;
      const hi = last < n - 1 ? orders[last + 1] : null;
      if (lo !== null && hi !== null && !(lo < hi)) continue;
      const values = spread(lo, hi, size + 1);
      if (values === null) continue;
      const renumbered = new Map<number, number>();
      for (let j = first; j <= last; j++) {
        const value = values[j <= index ? j - first : j - first + 1];
        if (j !== index && value !== orders[j]) renumbered.set(j, value);
      }
      const original = left > 0 ? values[left - 1] : orders[index];
      return { renumbered, copy: values[left], original, after: index };
    }
  }
  for (let k = index + 1; k < n; k++) {
    const room = spread(orders[k], k + 1 < n ? orders[k + 1] : null, 1);
    if (room !== null) return { renumbered: new Map(), copy: room[0], original: orders[index], after: k };
  }
  return null;
}

function reparent(id: string, parentId: string, order: number): EditOperation {
  return { type: "object.reparent", target_object_id: id, parent_id: parentId, order };
}

// The object's parent when it is another object of the map (the one it is
// listed under), else null.
function listedParent(objects: ObjectMap, id: string): string | null {
  const parent = parentOf(objects[id]);
  return parent !== null && parent !== id && Object.hasOwn(objects, parent) ? parent : null;
}

// Duplicates `id` so that the copy is listed right after it, or as near
// after it as one batch can place it: `listedAfter` names the sibling the
// copy follows when that is not the original (null when it is, or when
// the copy lands where its id sorts).
export function duplicateAfterOriginal(
  draft: DraftRevisions,
  objects: ObjectMap,
  id: string,
  ids: OperationIds,
): { command: DraftCommand; listedAfter: string | null } {
  const duplicate: EditOperation = { type: "object.duplicate", target_object_id: id };
  const parent = listedParent(objects, id);
  const siblings = parent === null ? [] : (childrenIndex(objects).get(parent) ?? []);
  const index = siblings.indexOf(id);
  const slot = parent === null || index < 0 ? null : copySlot(siblings.map((s) => orderOf(objects, s)), index);
  if (parent === null || slot === null) return { command: editBatch(draft, [duplicate], [id], ids), listedAfter: null };
  const before = [...slot.renumbered].map(([j, order]) => reparent(siblings[j], parent, order));
  const operations = [...before, reparent(id, parent, slot.copy), duplicate, reparent(id, parent, slot.original)];
  return {
    command: editBatch(draft, operations, [id, ...[...slot.renumbered.keys()].map((j) => siblings[j])], ids),
    listedAfter: slot.after === index ? null : siblings[slot.after],
  };
}

// The top object of a copy: the one object of `after` that `before` lacks
// and whose parent is not new too.
export function copiedTop(before: ObjectMap, after: ObjectMap): string | null {
  const added = Object.keys(after).filter((id) => !Object.hasOwn(before, id));
  const tops = added.filter((id) => {
    const parent = parentOf(after[id]);
    return parent === null || Object.hasOwn(before, parent);
  });
  return tops.length === 1 ? tops[0] : null;
}

// The objects `id` can be moved under, in tree order: every object but
// itself and those below it, and, given where each object stands
// (`objectScenes`), only those that keep it in its scene: an object of the
// deck hung under one of the cabin would be in neither scene. Its scene is
// its own `scene_id`, else the one it inherits; one in every scene goes
// under another such object (the scene field moves it into a scene); the
// current parent stays offered whatever it is. The root (an object without
// a listed parent) stays where it is.
// An object whose parent links loop (or reach a loop) is offered as none.
// Each object's chain is walked once, its verdict kept for every object on
// it: the inspector asks this for every object of the draft on each
// selection, and a walk of every chain to the top cost a draft of 10,000
// objects tens of milliseconds.
export function parentChoices(
  objects: ObjectMap,
  id: string,
  order: readonly string[],
  scenes?: ReadonlyMap<string, string | null | undefined>,
): string[] {
  if (!Object.hasOwn(objects, id) || listedParent(objects, id) === null) return [];
  const own = objects[id].scene_id;
  const scene = typeof own === "string" ? own : scenes?.get(id);
  const current = parentOf(objects[id]);
  // An object in no scene (its chain names two) may go anywhere: that mends it.
  const keepsScene = (other: string) =>
    scenes === undefined || scene === undefined || other === current || scenes.get(other) === null || (scene !== null && scenes.get(other) === scene);
  const offered = new Map<string, boolean>();
  const judge = (start: string): boolean => {
    const chain: string[] = [];
    const seen = new Set<string>();
    let verdict = true;
    for (let current: string | null = start; current !== null && Object.hasOwn(objects, current); current = parentOf(objects[current])) {
      const known = offered.get(current);
      if (known !== undefined) {
        verdict = known;
        break;
      }
      if (current === id || seen.has(current)) {
        verdict = false;
        break;
      }
      seen.add(current);
      chain.push(current);
    }
    for (const link of chain) offered.set(link, verdict);
    return verdict;
  };
  return order.filter((other) => other !== id && keepsScene(other) && judge(other));
}

function localMatrix(objects: ObjectMap, id: string): THREE.Matrix4 {
  const t = transformOf(objects[id]);
  return new THREE.Matrix4().compose(
    new THREE.Vector3(...t.position),
    new THREE.Quaternion(...t.rotation).normalize(),
    new THREE.Vector3(...t.scale),
  );
}

// The world matrix of `id` from the document's transforms; null when its
// parent links loop.
function worldMatrix(objects: ObjectMap, id: string): THREE.Matrix4 | null {
  const chain = ancestry(objects, id);
  if (chain === null) return null;
  const world = new THREE.Matrix4();
  for (const link of chain.reverse()) world.multiply(localMatrix(objects, link));
  return world;
}

function nearIdentity(m: THREE.Matrix4): boolean {
  const identity = new THREE.Matrix4().elements;
  return m.elements.every((v, i) => Math.abs(v - identity[i]) < 1e-12);
}

// The local transform that keeps `id` where it stands in the world once it
// hangs under `parentId`, as the draft itself would convert it; null when
// it needs no change (both parents place it alike) or none can be found (a
// loop, a parent scaled to nothing).
export function keptPlacement(objects: ObjectMap, id: string, parentId: string): Transform | null {
  const oldParent = listedParent(objects, id);
  const from = oldParent === null ? new THREE.Matrix4() : worldMatrix(objects, oldParent);
  const to = worldMatrix(objects, parentId);
  if (from === null || to === null) return null;
  const det = to.determinant();
  if (det === 0 || !Number.isFinite(det)) return null;
  if (nearIdentity(to.clone().invert().multiply(from))) return null;
  const world = from.multiply(localMatrix(objects, id));
  const converted = localTransformFromWorld(to.elements, world.elements);
  return "transform" in converted ? converted.transform : null;
}

// Moves `id` under `parentId`, listed after the children it has there, and
// keeps it where it stands in the world.
export function reparentObject(
  draft: DraftRevisions,
  objects: ObjectMap,
  id: string,
  parentId: string,
  ids: OperationIds,
): DraftCommand {
  const children = (childrenIndex(objects).get(parentId) ?? []).filter((c) => c !== id);
  const last = children.length > 0 ? orderOf(objects, children[children.length - 1]) : null;
  const operation: EditOperation = { type: "object.reparent", target_object_id: id, parent_id: parentId };
  if (last !== null && orderOf(objects, id) <= last) operation.order = last + 1;
  const operations = [operation];
  const placement = keptPlacement(objects, id, parentId);
  if (placement) operations.push({ type: "object.set_transform", target_object_id: id, transform: placement });
  return editBatch(draft, operations, [id], ids);
}

// Puts `id` into the scene `sceneId`, or into every scene for null.
export function setObjectScene(draft: DraftRevisions, id: string, sceneId: string | null, ids: OperationIds): DraftCommand {
  const operation: EditOperation = { type: "object.set_scene", target_object_id: id };
  if (sceneId !== null) operation.scene_id = sceneId;
  return editBatch(draft, [operation], [id], ids);
}
