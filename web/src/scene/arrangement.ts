// Align, distribute and ground: new world positions for objects from their
// world bounding boxes. The caller turns each world move into a local
// transform under the object's parent.

import type { Box } from "./camera-fit";
import type { Vec3 } from "./document";

export type Axis = "x" | "y" | "z";
export type Anchor = "min" | "center" | "max";

export interface ArrangeItem {
  id: string;
  box: Box;
}

export interface Move {
  id: string;
  // The world-space offset to add to the object's position.
  delta: Vec3;
}

const AXIS_INDEX: Record<Axis, number> = { x: 0, y: 1, z: 2 };

function anchorValue(box: Box, axis: number, anchor: Anchor): number {
  if (anchor === "min") return box.min[axis];
  if (anchor === "max") return box.max[axis];
  return (box.min[axis] + box.max[axis]) / 2;
}

function along(axis: number, amount: number): Vec3 {
  const d: Vec3 = [0, 0, 0];
  d[axis] = amount;
  return d;
}

// Every box's anchor side moves to the same side of the boxes together:
// min to the smallest min, max to the largest max, center to the centre of
// the union.
export function align(items: readonly ArrangeItem[], axis: Axis, anchor: Anchor): Move[] {
  const a = AXIS_INDEX[axis];
  const lo = Math.min(...items.map((i) => i.box.min[a]));
  const hi = Math.max(...items.map((i) => i.box.max[a]));
  const goal = anchor === "min" ? lo : anchor === "max" ? hi : (lo + hi) / 2;
  return items.map((i) => ({ id: i.id, delta: along(a, goal - anchorValue(i.box, a, anchor)) }));
}

// The first and the last box along the axis (by centre) stay; the others
// are spaced so that the gaps between neighbouring boxes are equal.
export function distribute(items: readonly ArrangeItem[], axis: Axis): Move[] {
  const a = AXIS_INDEX[axis];
  const sorted = [...items].sort(
    (p, q) => anchorValue(p.box, a, "center") - anchorValue(q.box, a, "center") || (p.id < q.id ? -1 : 1),
  );
  if (sorted.length < 3) return sorted.map((i) => ({ id: i.id, delta: [0, 0, 0] }));
  const first = sorted[0].box;
  const last = sorted[sorted.length - 1].box;
  const sizes = sorted.map((i) => i.box.max[a] - i.box.min[a]);
  const inner = sizes.slice(1, -1).reduce((s, v) => s + v, 0);
  const gap = (last.min[a] - first.max[a] - inner) / (sorted.length - 1);
  let cursor = first.max[a] + gap;
  return sorted.map((item, index) => {
    if (index === 0 || index === sorted.length - 1) return { id: item.id, delta: [0, 0, 0] };
    const delta = along(a, cursor - item.box.min[a]);
    cursor += sizes[index] + gap;
    return { id: item.id, delta };
  });
}

function overlapsFootprint(a: Box, b: Box): boolean {
  return a.min[0] <= b.max[0] && b.min[0] <= a.max[0] && a.min[2] <= b.max[2] && b.min[2] <= a.max[2];
}

// Each box comes to rest with its bottom on the highest top of the surfaces
// under its footprint, or on the ground plane y = 0 when no surfaces are
// given or none lies under it.
export function ground(items: readonly ArrangeItem[], surfaces: readonly Box[] = []): Move[] {
  return items.map((item) => {
    const under = surfaces.filter((s) => overlapsFootprint(item.box, s));
    const top = under.length > 0 ? Math.max(...under.map((s) => s.max[1])) : 0;
    return { id: item.id, delta: along(1, top - item.box.min[1]) };
  });
}

// Object kinds that have a shape to arrange.
export const ARRANGEABLE_KINDS: ReadonlySet<string> = new Set([
  "mesh",
  "group",
  "panel",
  "collider",
  "volume",
  "trigger",
  "character_entity",
  "effect",
]);
