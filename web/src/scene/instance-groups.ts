// Which shapes of a scene are drawn together: those that share a geometry
// and a material and stand in the same cell of a coarse grid of the world.
// A group is one draw (an instanced mesh); the grid keeps each group
// small in space, so a view culls the groups it does not see and a frame
// costs what it shows rather than how many objects the world has. Groups
// of fewer than MIN_GROUP shapes are not worth a draw of their own kind
// (another shader to build) and are drawn one by one, as a small scene's
// shapes always are. No three.js here: the runtime hands in keys and
// positions.

import type { Vec3 } from "./document";

// Metres along each axis.
export const CELL_METRES = 16;
export const MIN_GROUP = 4;

export interface GroupCandidate {
  // The geometry's and the material's keys: equal keys, one of each.
  shape: string;
  surface: string;
  // Where the shape stands in the world when the scene is built.
  position: Vec3;
}

export interface InstanceGroups<T> {
  // Each in the order the candidates came.
  together: T[][];
  alone: T[];
}

function cellOf(position: Vec3, cell: number): string | null {
  if (!position.every(Number.isFinite)) return null;
  return position.map((v) => Math.floor(v / cell)).join(",");
}

export function instanceGroups<T extends GroupCandidate>(
  candidates: readonly T[],
  cell = CELL_METRES,
  min = MIN_GROUP,
): InstanceGroups<T> {
  const groups = new Map<string, T[]>();
  const alone: T[] = [];
  for (const candidate of candidates) {
    const where = cellOf(candidate.position, cell);
    if (where === null) {
      alone.push(candidate);
      continue;
    }
    const key = JSON.stringify([candidate.shape, candidate.surface, where]);
    const group = groups.get(key);
    if (group) group.push(candidate);
    else groups.set(key, [candidate]);
  }
  const together: T[][] = [];
  for (const group of groups.values()) {
    if (group.length >= min) together.push(group);
    else alone.push(...group);
  }
  return { together, alone };
}
