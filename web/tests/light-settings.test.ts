import { test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_LIGHT_DISTANCE, falloff, FAINTEST_LIGHT, lightSettings, reachOf } from "../src/scene/light-settings";
import { aimOf, SHINING_AXIS, sunAimOf } from "../src/scene/light-aim";

test("a light's settings: its reach from distance, else an older document's range, else 15 m", () => {
  const cases: Array<[string, unknown, Partial<ReturnType<typeof lightSettings>>]> = [
    ["a lamp as the guide writes it", { type: "point", color: "#ffd8a0", intensity: 20, distance: 8 },
      { kind: "point", color: "#ffd8a0", intensity: 20, distance: 8, castShadow: false }],
    ["no distance", { type: "point" }, { distance: DEFAULT_LIGHT_DISTANCE, intensity: 1, color: "#ffffff" }],
    ["range, as this program wrote before", { type: "point", range: 12 }, { distance: 12 }],
    ["distance over range", { type: "point", distance: 4, range: 12 }, { distance: 4 }],
    ["a distance of another type counts as absent", { type: "point", distance: "4", range: 12 }, { distance: 12 }],
    ["below 0 counts as 0, without end", { type: "spot", distance: -3 }, { distance: 0 }],
    ["0: without end", { type: "point", distance: 0 }, { distance: 0 }],
    ["a negative intensity is 0", { type: "point", intensity: -2 }, { intensity: 0 }],
    ["an unknown type is a sun", { type: "laser", color: "red" }, { kind: "directional", color: "#ffffff", castShadow: true }],
    ["a sun told not to cast", { type: "directional", cast_shadow: false }, { castShadow: false }],
    ["a spot casts unless told", { type: "spot" }, { castShadow: true }],
    ["a point light told to cast", { type: "point", cast_shadow: true }, { castShadow: true }],
    ["a cast_shadow of another type counts as absent", { type: "spot", cast_shadow: "no" }, { castShadow: true }],
    ["a hemisphere's ground", { type: "hemisphere", ground_color: "#102030" }, { kind: "hemisphere", groundColor: "#102030" }],
    ["no component at all", null, { kind: "directional", distance: DEFAULT_LIGHT_DISTANCE, groundColor: "#444444" }],
  ];
  for (const [label, light, expected] of cases) {
    const settings = lightSettings(light);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(settings[key as keyof typeof settings], value, `${label}: ${key}`);
  }
});

test("a lamp's light falls off with the square of the distance and ends at its reach", () => {
  const near = (a: number, b: number) => Math.abs(a - b) < 1e-9;
  assert.ok(near(falloff(2, 0), 1 / 4), "without end: the inverse square");
  assert.ok(near(falloff(0, 8), 100), "never above the square at 0.1 m");
  assert.equal(falloff(8, 8), 0, "nothing at its reach");
  assert.equal(falloff(9, 8), 0, "nor past it");
  // Smoothly: most of the inverse square near the lamp, little near the end.
  assert.ok(near(falloff(2, 8), (1 / 4) * (1 - 1 / 256) ** 2));
  assert.ok(falloff(7.9, 8) < 0.01 * falloff(7.9, 0));
  // Where one without end fades out: at its reach the light is the faintest shown.
  assert.equal(reachOf(8, 20), 8);
  const fading = reachOf(0, 20);
  assert.ok(near(20 * falloff(fading, 0), FAINTEST_LIGHT));
  assert.ok(near(reachOf(0, 20, 0.25), fading / 2), "a dimmer colour fades out sooner");
  assert.equal(reachOf(0, 0), 0);
});

test("spot lights shine along their object's −y", () => {
  const round = (v: number[]) => v.map((x) => Math.round(x * 1e9) / 1e9 + 0);
  // Column-order matrices of a rotation (and a scale) with no translation
  // that matters: the aim ignores where the light stands.
  const s = Math.SQRT1_2;
  const cases: Array<[string, number[], number[]]> = [
    ["unrotated: straight down", [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1], [0, -1, 0]],
    ["a quarter turn about z: along +x", [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [1, 0, 0]],
    ["a quarter turn about x: along −z", [1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1], [0, 0, -1]],
    ["an eighth about z, stretched: still unit length", [3 * s, 3 * s, 0, 0, -2 * s, 2 * s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [s, -s, 0]],
    ["flattened along y: straight down", [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [...SHINING_AXIS]],
  ];
  for (const [label, matrix, aim] of cases) assert.deepEqual(round(aimOf(matrix)), round(aim), label);
});

test("a sun shines from where it stands towards the origin, turned with its object", () => {
  const round = (v: number[]) => v.map((x) => Math.round(x * 1e9) / 1e9 + 0);
  const cases: Array<[string, number[], number[]]> = [
    ["unrotated at (3, 6, 2)", [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 6, 2, 1], [-3 / 7, -6 / 7, -2 / 7]],
    ["unrotated at the origin: straight down", [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [0, -1, 0]],
    ["at the origin, a quarter turn about z: along +x", [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [1, 0, 0]],
    ["above the origin, a quarter turn about x, stretched: along −z", [2, 0, 0, 0, 0, 0, 3, 0, 0, -1, 0, 0, 0, 5, 0, 1], [0, 0, -1]],
  ];
  for (const [label, matrix, aim] of cases) assert.deepEqual(round(sunAimOf(matrix)), round(aim), label);
});
