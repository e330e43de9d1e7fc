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

// Where a sun shines. The world's template (and every world made from it)
// stands its sun unrotated above and beside the middle of the world, meant
// to light what stands there from that side: an unrotated sun shines from
// where it stands towards the world's origin (straight down, SHINING_AXIS,
// from the origin itself), and turning its object turns that direction
// with it, as it turns a spot light's.
export function sunAimOf(matrix: ArrayLike<number>): Vec3 {
  let [bx, by, bz] = [-matrix[12], -matrix[13], -matrix[14]];
  const away = Math.hypot(bx, by, bz);
  if (!(away > 1e-9) || !Number.isFinite(away)) [bx, by, bz] = SHINING_AXIS;
  else [bx, by, bz] = [bx / away, by / away, bz / away];
  // The object's world turn: its matrix's axes, each of unit length.
  const column = (c: number): Vec3 => {
    const [x, y, z] = [matrix[c * 4], matrix[c * 4 + 1], matrix[c * 4 + 2]];
    const length = Math.hypot(x, y, z);
    return length > 1e-12 && Number.isFinite(length) ? [x / length, y / length, z / length] : [0, 0, 0];
  };
  const [u, v, w] = [column(0), column(1), column(2)];
  const x = u[0] * bx + v[0] * by + w[0] * bz;
  const y = u[1] * bx + v[1] * by + w[1] * bz;
  const z = u[2] * bx + v[2] * by + w[2] * bz;
  const length = Math.hypot(x, y, z);
  if (!(length > 1e-12) || !Number.isFinite(length)) return [...SHINING_AXIS] as Vec3;
  return [x / length, y / length, z / length];
}
