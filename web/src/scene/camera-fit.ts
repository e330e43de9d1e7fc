// Framing a camera on a box. Pure number work on arrays, shared by the
// editor's viewport and the capture page.

import type { Vec3 } from "./document";

export interface Box {
  min: Vec3;
  max: Vec3;
}

export const EMPTY_BOX: Box = { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] };

export function isEmptyBox(box: Box): boolean {
  return !(box.min[0] <= box.max[0] && box.min[1] <= box.max[1] && box.min[2] <= box.max[2]);
}

export function unionBoxes(boxes: Iterable<Box>): Box {
  const out: Box = { min: [...EMPTY_BOX.min], max: [...EMPTY_BOX.max] };
  for (const b of boxes) {
    if (isEmptyBox(b)) continue;
    for (let i = 0; i < 3; i++) {
      out.min[i] = Math.min(out.min[i], b.min[i]);
      out.max[i] = Math.max(out.max[i], b.max[i]);
    }
  }
  return out;
}

export function boxCenter(box: Box): Vec3 {
  return [0, 1, 2].map((i) => (box.min[i] + box.max[i]) / 2) as Vec3;
}

export function boxDiagonal(box: Box): number {
  if (isEmptyBox(box)) return 0;
  return Math.hypot(box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]);
}

export interface Framing {
  position: Vec3;
  target: Vec3;
  near: number;
  far: number;
  // The visible height that an orthographic camera needs.
  orthographicHeight: number;
}

export interface FitOptions {
  // Vertical field of view in degrees (perspective).
  fov: number;
  aspect: number;
  // From the target towards the camera; need not be normalised.
  direction: Vec3;
  // Extra room around the box, as a factor of its size.
  margin?: number;
}

// The smallest distance along `direction` from which a perspective camera
// with the given angles sees the box's bounding sphere whole.
export function fitToBox(box: Box, options: FitOptions): Framing {
  const margin = options.margin ?? 1.15;
  const target = isEmptyBox(box) ? ([0, 0, 0] as Vec3) : boxCenter(box);
  const radius = Math.max(boxDiagonal(box) / 2, 0.05) * margin;
  const vHalf = (Math.max(1, Math.min(179, options.fov)) * Math.PI) / 360;
  const aspect = options.aspect > 0 && Number.isFinite(options.aspect) ? options.aspect : 1;
  const hHalf = Math.atan(Math.tan(vHalf) * aspect);
  const distance = radius / Math.sin(Math.min(vHalf, hHalf));
  let [dx, dy, dz] = options.direction;
  let length = Math.hypot(dx, dy, dz);
  if (!(length > 0) || !Number.isFinite(length)) [dx, dy, dz, length] = [0, 0, 1, 1];
  const position: Vec3 = [
    target[0] + (dx / length) * distance,
    target[1] + (dy / length) * distance,
    target[2] + (dz / length) * distance,
  ];
  return {
    position,
    target,
    near: Math.min(0.1, Math.max(0.01, distance / 1000)),
    far: distance + radius * 4,
    orthographicHeight: Math.max(2 * radius, (2 * radius) / aspect),
  };
}

// The editor's orbit never tips the camera below the level of its centre,
// so it stays above the ground it orbits over (the centre stands on or
// above it); a little short of level, so the floor never becomes a line.
export const ORBIT_MAX_POLAR = (88 * Math.PI) / 180;

// How far a pan must lift the orbit so that its centre is not below the
// ground (y = 0): the orbit's limit keeps the camera at or above its
// centre, so a centre on the ground keeps the camera above it too. The
// camera and the centre move together, so the view only slides up.
export function liftAboveGround(targetY: number): number {
  return targetY < 0 ? -targetY : 0;
}

// How far above the horizontal a framing of everything looks down at the
// least (radians).
export const MIN_FRAMING_ELEVATION = (20 * Math.PI) / 180;

// `direction` (from the target towards the camera) raised, when it looks
// up or too flat, to look down from `minElevation`, with its heading and
// length kept; straight up or down it takes the heading of +z.
export function fromAbove(direction: Vec3, minElevation = MIN_FRAMING_ELEVATION): Vec3 {
  const [dx, dy, dz] = direction;
  const length = Math.hypot(dx, dy, dz);
  if (!(length > 0) || !Number.isFinite(length)) return [0, Math.sin(minElevation), Math.cos(minElevation)];
  const level = Math.hypot(dx, dz);
  if (Math.atan2(dy, level) >= minElevation) return [dx, dy, dz];
  const [hx, hz] = level > 1e-9 * length ? [dx / level, dz / level] : [0, 1];
  const across = Math.cos(minElevation) * length;
  return [hx * across, Math.sin(minElevation) * length, hz * across];
}
