// Which of a world's lights a frame shades with. A shader loops over every
// light of its kind and is built anew for each new count of them: a town of
// 150 street lamps, each casting shadows, made programs that no renderer
// could link, and every edit built them again. The views instead shade with
// a small fixed number of light slots of each kind, filled before each
// frame with the lights that matter most for what the view shows. No
// three.js here: lights are points with a strength and a reach, the view a
// point with a test of what it sees.

import type { Vec3 } from "./document";

export type SlottedKind = "directional" | "point" | "spot";

export interface SlotShare {
  // Lights of the kind a frame shades with, at most.
  slots: number;
  // Of those, how many cast shadows (the first, the most important).
  shadows: number;
}

// A point light's shadow is six maps drawn each frame and a filtered look
// into them for every pixel drawn, lit by the lamp or not: one street lamp
// casting made the editor's frame of a lit town three times the dark
// town's under software GL. Point lights light without shadows.
export const LIGHT_SLOTS: Readonly<Record<SlottedKind, SlotShare>> = {
  directional: { slots: 2, shadows: 1 },
  point: { slots: 4, shadows: 0 },
  spot: { slots: 2, shadows: 1 },
};

export interface LightCandidate {
  // Where it stands in the world.
  position: Vec3;
  intensity: number;
  // How far it lights (0: without end).
  range: number;
}

export interface ViewReach {
  // Where the view looks from.
  eye: Vec3;
  // Whether the sphere at `center` of `radius` meets what the view shows.
  meets(center: Vec3, radius: number): boolean;
}

// How much a point or spot light weighs for the view: none when its range
// cannot reach what the view shows; else its strength falling off with its
// distance from the eye, as light does (a light whose range holds the eye,
// the nearest and the brightest first).
export function lightWeight(light: LightCandidate, view: ViewReach): number {
  if (light.intensity <= 0) return 0;
  if (light.range > 0 && !view.meets(light.position, light.range)) return 0;
  const [x, y, z] = light.position;
  const [ex, ey, ez] = view.eye;
  const squared = (x - ex) ** 2 + (y - ey) ** 2 + (z - ez) ** 2;
  return light.intensity / (1 + squared);
}

// The indices of the lights the `slots` of a kind take, the weightiest
// first (equal weights in the document's order); lights of no weight take
// none. Directional lights reach everywhere alike: `view` null weighs them
// by strength alone.
export function chooseLights(lights: readonly LightCandidate[], view: ViewReach | null, slots: number): number[] {
  const weighed: Array<[number, number]> = [];
  lights.forEach((light, i) => {
    const weight = view ? lightWeight(light, view) : light.intensity;
    if (weight > 0) weighed.push([weight, i]);
  });
  weighed.sort((a, b) => b[0] - a[0] || a[1] - b[1]);
  return weighed.slice(0, Math.max(0, slots)).map(([, i]) => i);
}
