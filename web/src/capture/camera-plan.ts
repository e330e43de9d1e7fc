// How the capture page places its camera: defaults, the fixed views, the
// automatic framing of the scene or a selection, and the depth range. Pure
// numbers; the page turns the plan into a three.js camera.

import { boxCenter, boxDiagonal, type Box, fitToBox, isEmptyBox } from "../scene/camera-fit";
import type { Vec3 } from "../scene/document";
import type { CameraSpec, Projection, View } from "./request-check";

export const DEFAULT_POSITION: Vec3 = [5, 4.5, 7];
export const DEFAULT_TARGET: Vec3 = [0, 0.8, 0];
export const DEFAULT_FOV = 50;
const NEAR = 0.025;
const FAR = 500;

export interface CameraPlan {
  projection: Projection;
  view: View;
  position: Vec3;
  target: Vec3;
  up: Vec3;
  fov: number;
  near: number;
  far: number;
  aspect: number;
  // Orthographic frustum; the visible height is top - bottom.
  left: number;
  right: number;
  top: number;
  bottom: number;
}

function distance(a: Vec3, b: Vec3): number {
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

function add(a: Vec3, b: Vec3): Vec3 {
  return [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
}

// `box` frames the camera: the visible scene, or the listed objects when
// the camera asks for the selection.
export function planCamera(spec: CameraSpec | null, width: number, height: number, box: Box): CameraPlan {
  const aspect = width / height;
  const projection = spec?.projection ?? "perspective";
  const fov = spec?.fov ?? DEFAULT_FOV;
  const given = spec?.position !== undefined;
  let target: Vec3 = spec?.target ? [...spec.target] : [...DEFAULT_TARGET];
  let position: Vec3 = spec?.position ? [...spec.position] : [...DEFAULT_POSITION];
  const d = Math.max(0.1, distance(position, target));
  const view: View = given && spec?.fit === undefined ? "free" : (spec?.view ?? "free");
  let up: Vec3 = [0, 1, 0];
  if (view === "top") {
    up = [0, 0, -1];
    position = add(target, [0, d, 0]);
  } else if (view === "front") {
    position = add(target, [0, 0, d]);
  } else if (view === "right") {
    position = add(target, [d, 0, 0]);
  }

  const fitted = (!given || spec?.fit !== undefined) && !isEmptyBox(box);
  let fittedHeight: number | null = null;
  if (fitted) {
    const framing = fitToBox(box, {
      fov,
      aspect,
      direction: [position[0] - target[0], position[1] - target[1], position[2] - target[2]],
    });
    position = framing.position;
    target = framing.target;
    fittedHeight = framing.orthographicHeight;
  }

  let orthographicHeight = 10;
  if (spec?.orthographicSize !== undefined) orthographicHeight = spec.orthographicSize;
  else if (given && spec?.fit === undefined) orthographicHeight = 2 * d * Math.tan((fov * Math.PI) / 360);
  else if (fittedHeight !== null) orthographicHeight = fittedHeight;

  let far = FAR;
  if (!isEmptyBox(box)) far = Math.max(far, distance(position, boxCenter(box)) + 2 * boxDiagonal(box));
  const top = orthographicHeight / 2;
  return {
    projection,
    view,
    position,
    target,
    up,
    fov,
    near: NEAR,
    far,
    aspect,
    left: -top * aspect,
    right: top * aspect,
    top,
    bottom: -top,
  };
}
