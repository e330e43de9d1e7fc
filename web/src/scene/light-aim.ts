// Where a spot or directional light shines: along its object's local −Y
// axis, so an unrotated one shines straight down (a lamp over a table, the
// sun at noon) and turning its object turns the light. No three.js here.

import type { Vec3 } from "./document";

// The local axis spot and directional lights shine along.
export const SHINING_AXIS: Readonly<Vec3> = [0, -1, 0];

// The world direction (unit length) a light shines in, from its object's
// world matrix (16 numbers in column order, as three.js keeps them): the
// matrix's image of SHINING_AXIS. A matrix that flattens the axis to
// nothing leaves the light shining straight down.
export function aimOf(matrix: ArrayLike<number>): Vec3 {
  const [ax, ay, az] = SHINING_AXIS;
  const x = matrix[0] * ax + matrix[4] * ay + matrix[8] * az;
  const y = matrix[1] * ax + matrix[5] * ay + matrix[9] * az;
  const z = matrix[2] * ax + matrix[6] * ay + matrix[10] * az;
  const length = Math.hypot(x, y, z);
  if (!(length > 1e-12) || !Number.isFinite(length)) return [ax, ay, az];
  return [x / length, y / length, z / length];
}
