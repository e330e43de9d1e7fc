// A walker who walks off the floor falls. Once below the scene's fall limit
// (20 m under the height of its spawn point, the limit past which a dropped
// item is lost too) it is put back at the spawn point, so nobody stays lost
// in the void below a world. No DOM or three.js here.

import type { Vec3 } from "../scene/document";

export const FALL_MARGIN = 20;
// Where players arrive in a scene without a spawn object.
export const DEFAULT_SPAWN: Vec3 = [0, 0, 2];

export function fallLimit(spawn: Vec3): number {
  return spawn[1] - FALL_MARGIN;
}

// Where the walker at `position` goes back to, or null while it is above
// the limit (exactly at it still stands).
export function returnFromFall(position: Vec3, spawn: Vec3): Vec3 | null {
  return position[1] < fallLimit(spawn) ? [...spawn] : null;
}
