// Which of a world's lights take the few light slots of three.js's own: a
// shader loops over every light three.js hands it and is built for their
// count, and each light that casts shadows adds its maps. Only the suns
// and the spot light that casts shadows are such slots, a fixed number
// made once per scene and filled before each frame with the lights that
// weigh most for what the view shows; every other spot light and every
// point light is a lamp, which the shaders read as data
// (lamp-shading.ts). No three.js here: lights are points with a strength
// and a reach, the view a point with a test of what it sees.

import type { Vec3 } from "./document";

export type SlottedKind = "directional" | "spot";

export interface SlotShare {
  // Lights of the kind a frame shades with as slots, at most.
  slots: number;
  // Of those, how many cast shadows.
  shadows: number;
}

// The first sun slot casts shadows; the spot slot is only for the spot
// light that casts them (made when the world has one).
export const LIGHT_SLOTS: Readonly<Record<SlottedKind, SlotShare>> = {
  directional: { slots: 2, shadows: 1 },
  spot: { slots: 1, shadows: 1 },
};

export interface LightCandidate {
  // Where it stands in the world.
  position: Vec3;
  intensity: number;
  // How far it lights anything (light-settings.ts, reachOf).
  reach: number;
}

export interface ViewReach {
  // Where the view looks from.
  eye: Vec3;
  // Whether the sphere at `center` of `radius` meets what the view shows.
  meets(center: Vec3, radius: number): boolean;
}

// How much a spot light weighs for the view: none when its reach cannot
// meet what the view shows; else its strength falling off with its
// distance from the eye, as light does (the nearest and the brightest
// first).
export function lightWeight(light: LightCandidate, view: ViewReach): number {
  if (light.intensity <= 0) return 0;
  if (!view.meets(light.position, light.reach)) return 0;
  const [x, y, z] = light.position;
  const [ex, ey, ez] = view.eye;
  const squared = (x - ex) ** 2 + (y - ey) ** 2 + (z - ez) ** 2;
  return light.intensity / (1 + squared);
}

// The indices of the lights the `slots` of a kind take, the weightiest
// first (equal weights in the document's order); lights of no weight take
// none. Suns reach everywhere alike: `view` null weighs them by strength
// alone.
export function chooseLights(lights: readonly LightCandidate[], view: ViewReach | null, slots: number): number[] {
  const weighed: Array<[number, number]> = [];
  lights.forEach((light, i) => {
    const weight = view ? lightWeight(light, view) : light.intensity;
    if (weight > 0) weighed.push([weight, i]);
  });
  weighed.sort((a, b) => b[0] - a[0] || a[1] - b[1]);
  return weighed.slice(0, Math.max(0, slots)).map(([, i]) => i);
}
