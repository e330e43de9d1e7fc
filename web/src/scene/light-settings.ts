// How a light of the world document lights, read from its `light`
// component: its kind, colour and strength, how far a point or spot light
// reaches (`distance`), whether it casts shadows (`cast_shadow`), and how
// its light falls off on the way. The lighting bake reads the same members
// with the same default reach, so a lamp lights as far in every view as in
// the bake. No three.js here.

import { isRecord } from "./document";

export type LightKind = "directional" | "point" | "spot" | "ambient" | "hemisphere";

const KINDS: readonly LightKind[] = ["directional", "point", "spot", "ambient", "hemisphere"];

// Metres a point or spot light reaches when its component names no reach.
export const DEFAULT_LIGHT_DISTANCE = 15;

// The faintest light a surface shows (irradiance, three.js's units): less
// than half a step of the darkest shades an 8-bit image can tell apart
// after the tone mapping. A light told to reach without end (distance 0)
// still lights nothing past where it falls below this, which is where the
// views stop looking for it.
export const FAINTEST_LIGHT = 1 / 1024;

export interface LightSettings {
  kind: LightKind;
  // "#rrggbb".
  color: string;
  groundColor: string;
  intensity: number;
  // How far a point or spot light reaches, in metres; 0 without end.
  distance: number;
  castShadow: boolean;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function colour(value: unknown, fallback: string): string {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value : fallback;
}

// The settings of a `light` component; members of the wrong type count as
// absent. A reach is `distance`; documents this program wrote before named
// it `range`, which is read in its place when `distance` is absent. Below
// 0 counts as 0. The sun and spot lights cast shadows unless
// `cast_shadow` is false; point lights cast none unless it is true (and the
// views draw no point light's shadow, see light-slots.ts).
export function lightSettings(light: unknown): LightSettings {
  const members = isRecord(light) ? light : {};
  const kind = KINDS.find((k) => k === members.type) ?? "directional";
  const reach = finite(members.distance) ? members.distance : finite(members.range) ? members.range : DEFAULT_LIGHT_DISTANCE;
  return {
    kind,
    color: colour(members.color, "#ffffff"),
    groundColor: colour(members.ground_color, "#444444"),
    intensity: finite(members.intensity) ? Math.max(0, members.intensity) : 1,
    distance: Math.max(0, reach),
    castShadow: typeof members.cast_shadow === "boolean" ? members.cast_shadow : kind !== "point",
  };
}

// How much of a point or spot light's strength arrives `d` metres from it:
// the inverse square (never above that at 0.1 m), brought smoothly to zero
// at its reach; `distance` 0 falls off without end. The shaders work out
// the same (three.js's getDistanceAttenuation with decay 2).
export function falloff(d: number, distance: number): number {
  const square = 1 / Math.max(d * d, 0.01);
  if (!(distance > 0)) return square;
  const window = Math.min(1, Math.max(0, 1 - (d / distance) ** 4));
  return square * window * window;
}

// The radius beyond which a light of `intensity` (times its brightest
// colour channel, 0 to 1) lights nothing: its distance, or for one without
// end where its light falls below FAINTEST_LIGHT.
export function reachOf(distance: number, intensity: number, brightest = 1): number {
  if (distance > 0) return distance;
  return Math.sqrt(Math.max(0, intensity * brightest) / FAINTEST_LIGHT);
}
