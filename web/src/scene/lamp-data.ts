// The lamps of a frame as the shaders read them: every point and spot light
// the frame shades with (lamp-clusters.ts) as TEXELS_A_LAMP texels of four
// floating-point numbers each, in the camera's space (where three.js
// shades), written out for each cell that lists the lamp
// (lamp-shading.ts):
//
//   0: position x, y, z; reach (the falloff's end, 0 without end)
//   1: colour × intensity r, g, b; the cosine of the cone's edge (NO_CONE
//      for a point light)
//   2: towards the light x, y, z (a spot light's aim reversed); the cosine
//      where the cone's soft edge begins (equal to the edge: a hard one)
//
// No three.js here: matrices are 16 numbers in column order.

import type { Vec3 } from "./document";

export const TEXELS_A_LAMP = 3;
export const FLOATS_A_LAMP = TEXELS_A_LAMP * 4;
// The cone cosine of a lamp that shines every way.
export const NO_CONE = -2;

export interface Cone {
  // Where it shines, in the world (unit length).
  aim: Vec3;
  // Cosines of the angle from the aim to the cone's edge, and to where its
  // soft edge begins (the same for a hard edge).
  edge: number;
  soft: number;
}

export interface Lamp {
  // In the world.
  position: Vec3;
  // Linear, 0 to 1 each.
  color: Vec3;
  intensity: number;
  // The falloff's end (light-settings.ts), 0 without end.
  distance: number;
  // How far it lights anything at all (its distance, or for one without
  // end where its light fades out: reachOf).
  reach: number;
  // A spot light's cone; null for a point light.
  cone: Cone | null;
}

// A spot light of three.js's default shape: a hard edge 60° from its aim.
export const SPOT_CONE: Readonly<Omit<Cone, "aim">> = { edge: Math.cos(Math.PI / 3), soft: Math.cos(Math.PI / 3) };

function place(m: ArrayLike<number>, [x, y, z]: Vec3, out: Float32Array, at: number): void {
  out[at] = m[0] * x + m[4] * y + m[8] * z + m[12];
  out[at + 1] = m[1] * x + m[5] * y + m[9] * z + m[13];
  out[at + 2] = m[2] * x + m[6] * y + m[10] * z + m[14];
}

// Each lamp's sphere of reach in the camera's space (`view`: the world to
// camera matrix), four numbers a lamp, into `out`.
export function viewSpheres(lamps: readonly Lamp[], view: ArrayLike<number>, out: Float32Array): void {
  lamps.forEach((lamp, i) => {
    place(view, lamp.position, out, i * 4);
    out[i * 4 + 3] = lamp.reach;
  });
}

// The lamps `kept` (indices into `lamps`, in the order the cells name
// them) laid out as above into `out`, lamp k at k · FLOATS_A_LAMP; a
// camera whose `view` matrix scales (none does) would need its directions
// made unit again, which the shader does not.
export function packLamps(lamps: readonly Lamp[], kept: readonly number[], view: ArrayLike<number>, out: Float32Array): void {
  kept.forEach((index, k) => {
    const lamp = lamps[index];
    const at = k * FLOATS_A_LAMP;
    place(view, lamp.position, out, at);
    out[at + 3] = lamp.distance;
    out[at + 4] = lamp.color[0] * lamp.intensity;
    out[at + 5] = lamp.color[1] * lamp.intensity;
    out[at + 6] = lamp.color[2] * lamp.intensity;
    const cone = lamp.cone;
    out[at + 7] = cone ? cone.edge : NO_CONE;
    if (cone) {
      const [x, y, z] = cone.aim;
      out[at + 8] = -(view[0] * x + view[4] * y + view[8] * z);
      out[at + 9] = -(view[1] * x + view[5] * y + view[9] * z);
      out[at + 10] = -(view[2] * x + view[6] * y + view[10] * z);
      out[at + 11] = cone.soft;
    } else {
      out.fill(0, at + 8, at + 12);
    }
  });
}
