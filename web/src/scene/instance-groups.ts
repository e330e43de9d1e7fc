// Which shapes of a scene are drawn together: those that share a geometry
// and a material, split in space into groups of at most MAX_GROUP. A group
// is one draw (an instanced mesh) whose bounds a view culls as a whole, so
// a frame costs what it shows rather than how many objects the world has;
// the split halves the largest group at the middle of its widest extent
// until each is small enough, so a dense town gets small groups and a
// sparse field large ones. Groups of fewer than MIN_GROUP shapes are not
// worth a draw of their own kind (another shader to build) and are drawn
// one by one, as a small scene's shapes always are. No three.js here: the
// runtime hands in keys and positions.

import type { Vec3 } from "./document";

export const MAX_GROUP = 64;
export const MIN_GROUP = 4;

export interface GroupCandidate {
  // The geometry's and the material's keys: equal keys, one of each.
  shape: string;
  surface: string;
  // Where the shape stands in the world when the scene is built.
  position: Vec3;
}

export interface InstanceGroups<T> {
  // Each group's members in the order the candidates came.
  together: T[][];
  alone: T[];
}

interface Indexed<T> {
  item: T;
  index: number;
}

// Halves `members` (more than `max`) along the axis they spread widest on,
// at the median, until every part holds at most `max`.
function split<T extends GroupCandidate>(members: Indexed<T>[], max: number, out: Indexed<T>[][]): void {
  if (members.length <= max) {
    out.push(members);
    return;
  }
  let axis = 0;
  let widest = -1;
  for (let a = 0; a < 3; a++) {
    let low = Infinity;
    let high = -Infinity;
    for (const m of members) {
      low = Math.min(low, m.item.position[a]);
      high = Math.max(high, m.item.position[a]);
    }
    if (high - low > widest) {
      widest = high - low;
      axis = a;
    }
  }
  const sorted = [...members].sort((p, q) => p.item.position[axis] - q.item.position[axis] || p.index - q.index);
  const half = sorted.length >> 1;
  split(sorted.slice(0, half), max, out);
  split(sorted.slice(half), max, out);
}

export function instanceGroups<T extends GroupCandidate>(
  candidates: readonly T[],
  max = MAX_GROUP,
  min = MIN_GROUP,
): InstanceGroups<T> {
  const byKey = new Map<string, Indexed<T>[]>();
  const alone: T[] = [];
  candidates.forEach((item, index) => {
    if (!item.position.every(Number.isFinite)) {
      alone.push(item);
      return;
    }
    const key = JSON.stringify([item.shape, item.surface]);
    const members = byKey.get(key);
    if (members) members.push({ item, index });
    else byKey.set(key, [{ item, index }]);
  });
  const together: T[][] = [];
  for (const members of byKey.values()) {
    if (members.length < min) {
      alone.push(...members.map((m) => m.item));
      continue;
    }
    const parts: Indexed<T>[][] = [];
    // Halves of a group larger than this hold at least `min` each.
    split(members, Math.max(max, 2 * min - 1), parts);
    for (const part of parts) together.push(part.sort((p, q) => p.index - q.index).map((m) => m.item));
  }
  return { together, alone };
}
