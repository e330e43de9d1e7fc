import { test } from "node:test";
import assert from "node:assert/strict";
import {
  clipFrame,
  clipPlays,
  CYCLE_MS,
  effectFrame,
  effectPlays,
  lookPose,
  MAX_SPARKS,
  playbackChanges,
  playbackNames,
  playedMs,
  sampleTransform,
  sparkDirections,
  transformPlays,
} from "../src/play/playbacks";

const T0 = 1_700_000_000_000;
const round = (values: number[]) => values.map((v) => Math.round(v * 1e4) / 1e4);

test("play time counts the run so far over what was played before; a paused entry stands still", () => {
  const cases: [string, Record<string, unknown>, number][] = [
    ["running for 1.5 s", { started_at: T0, elapsed_ms: 0 }, 1500],
    ["resumed after 400 ms", { started_at: T0, elapsed_ms: 400 }, 1900],
    ["paused by the freeze", { started_at: null, elapsed_ms: 700 }, 700],
    ["playing false", { started_at: T0, elapsed_ms: 200, playing: false }, 200],
    ["started in the future", { started_at: T0 + 5000 }, 0],
    ["a float start counts as none", { started_at: T0 + 0.5, elapsed_ms: 10 }, 10],
  ];
  for (const [name, entry, expected] of cases) assert.equal(playedMs(entry, T0 + 1500), expected, name);
});

test("clip animations: the clip of the target, looping or held at its end, stopped when its length runs out", () => {
  const view = {
    animations: {
      wave: { clip: "wave", target_object_id: "npc", loop: true, started_at: T0, elapsed_ms: 0 },
      bow: { clip: "bow", target_object_id: "npc", speed: 2, started_at: T0, elapsed_ms: 0, duration_ms: 3000 },
      slide: { kind: "transform", target_object_id: "door", from: {}, to: {} },
      noclip: { target_object_id: "npc", clip: null },
      nobody: { clip: "wave" },
    },
  };
  const plays = clipPlays(view);
  assert.deepEqual(plays, [
    { id: "wave", objectId: "npc", clip: "wave", loop: true, speed: 1 },
    { id: "bow", objectId: "npc", clip: "bow", loop: false, speed: 2 },
  ]);
  const [wave, bow] = plays;
  const entries = view.animations;
  // A 1.2 s loop, 3.3 s in: 0.9 s into its third pass.
  assert.deepEqual(round([clipFrame(wave, entries.wave, 1.2, T0 + 3300).seconds]), [0.9]);
  assert.equal(clipFrame(wave, entries.wave, 1.2, T0 + 3300).over, false);
  // Played once at double speed: at its last pose after 0.5 s, over at 3 s.
  assert.deepEqual(clipFrame(bow, entries.bow, 1, T0 + 400), { seconds: 0.8, over: false });
  assert.deepEqual(clipFrame(bow, entries.bow, 1, T0 + 2000), { seconds: 1, over: false });
  assert.equal(clipFrame(bow, entries.bow, 1, T0 + 3000).over, true);
  // A clip of no length stands at its start.
  assert.deepEqual(clipFrame(wave, entries.wave, 0, T0 + 500), { seconds: 0, over: false });
});

test("transform animations move their object from one transform to the other", () => {
  const entry = {
    kind: "transform",
    target_object_id: "door",
    started_at: T0,
    elapsed_ms: 0,
    duration_ms: 1000,
    from: { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] },
    to: { position: [2, 0, -4], rotation: [0, 1, 0, 0], scale: [3, 1, 1] },
  };
  assert.deepEqual(transformPlays({ animations: { slide: entry } }), [{ id: "slide", objectId: "door" }]);
  const half = sampleTransform(entry, T0 + 500)!;
  assert.deepEqual(round(half.position), [1, 0, -2]);
  assert.deepEqual(round(half.scale), [2, 1, 1]);
  assert.deepEqual(round(half.rotation), [0, 0.7071, 0, 0.7071]);
  assert.deepEqual(round(sampleTransform(entry, T0 + 9000)!.position), [2, 0, -4], "it stays at the end");
  const smooth = sampleTransform({ ...entry, easing: "smooth" }, T0 + 250)!;
  assert.deepEqual(round(smooth.position), [0.3125, 0, -0.625]);
  // Opposite signs of one rotation: no turn at all.
  const same = sampleTransform({ ...entry, to: { ...entry.to, rotation: [0, 0, 0, -1] } }, T0 + 500)!;
  assert.deepEqual(round(same.rotation), [0, 0, 0, 1]);
  assert.equal(sampleTransform({ ...entry, from: { position: [0, 0, 0], rotation: [0, 0, 0, 1] } }, T0), null);
});

test("effects: a look by kind or preset, placed at an object or a point, or over the screen", () => {
  const view = {
    effects: {
      a: { kind: "Sparkle", target_object_id: "altar", count: 500, seed: 7, color: "#ff0000" },
      b: { preset: "smoke", position: [1, 2, 3], opacity: 0.5, scale: 2 },
      c: { kind: "custom", target_object_id: "altar", color: "red", scale: [3, 3, 3] },
      d: { asset_id: "asset.glow" },
      e: { kind: "flash", target_object_id: "altar", opacity: 4, count: 0 },
    },
  };
  assert.deepEqual(
    effectPlays(view).map((p) => [p.id, p.look, p.objectId, p.position, p.color, p.opacity, p.scale, p.sparks, p.seed]),
    [
      ["a", "sparkles", "altar", null, "#ff0000", 1, 1, MAX_SPARKS, 7],
      ["b", "smoke", null, [1, 2, 3], "#9aa0a8", 0.5, 2, 24, 0],
      ["c", "ring", "altar", null, "#7fd4ff", 1, 3, 24, 0],
      ["d", "screen", null, null, "#ffffff", 1, 1, 24, 0],
      ["e", "screen", "altar", null, "#ffffff", 1, 1, 1, 0],
    ],
  );
});

test("an effect fades in, fades out before its end or after a stop, and is over then", () => {
  const timed = { started_at: T0, elapsed_ms: 0, duration_ms: 3000, fade_in_ms: 500, fade_out_ms: 1000 };
  const cases: [string, Record<string, unknown>, number, number, boolean][] = [
    ["fading in", timed, 250, 0.5, false],
    ["fully shown", timed, 1500, 1, false],
    ["fading out before the end", timed, 2500, 0.5, false],
    ["over at its length", timed, 3000, 0, true],
    ["looping without a length runs on", { started_at: T0, loop: true }, 60_000, 1, false],
    ["stopped: fading from where it was", { started_at: T0, stopping: true, stop_elapsed_ms: 4000, fade_out_ms: 1000 }, 4250, 0.75, false],
    ["stopped: over after the fade", { started_at: T0, stopping: true, stop_elapsed_ms: 4000, fade_out_ms: 1000 }, 5000, 0, true],
    ["stopped without a fade is over", { started_at: T0, stopping: true, stop_elapsed_ms: 4000 }, 4000, 0, true],
  ];
  for (const [name, entry, at, alpha, over] of cases) {
    const f = effectFrame(entry, 1, T0 + at);
    assert.deepEqual([Math.round(f.alpha * 100) / 100, f.over], [alpha, over], name);
  }
  assert.equal(effectFrame(timed, 0.4, T0 + 1500).alpha, 0.4, "the effect's own opacity");
  assert.equal(effectFrame(timed, 1, T0 + CYCLE_MS / 2).phase, 0.5);
});

test("looks grow and fade through their pass; sparks are the same for the same seed", () => {
  assert.deepEqual(lookPose("ring", 0, 1, 2), { size: 0.4, rise: 0.05, opacity: 1 });
  assert.equal(lookPose("ring", 1, 1, 2).opacity, 0);
  assert.ok(lookPose("smoke", 0.9, 1, 1).rise > lookPose("smoke", 0.1, 1, 1).rise, "smoke rises");
  assert.equal(lookPose("screen", 0, 0.5, 9).size, 1, "a screen flash is as big as the screen");
  const sparks = sparkDirections(16, 7);
  assert.deepEqual(sparks, sparkDirections(16, 7));
  assert.notDeepEqual(sparks, sparkDirections(16, 8));
  for (const d of sparks) {
    assert.ok(Math.abs(Math.hypot(...d) - 1) < 1e-9, "unit directions");
    assert.ok(d[1] >= 0.3, "upwards");
  }
});

test("which playbacks start and stop as the view changes", () => {
  const running = new Map([["a", "wave"], ["b", "bow"], ["c", "spin"]]);
  const wanted = new Map([["a", "wave"], ["c", "jump"], ["d", "sit"]]);
  assert.deepEqual(playbackChanges(running, wanted), { start: ["c", "d"], stop: ["b", "c"] });
  assert.deepEqual(playbackChanges(running, running), { start: [], stop: [] });
});

// The strip over the trial play's view showed the session's effect ids.
test("regression: running effects are named by their asset's name, never by the session's id", () => {
  const names = new Map([["asset_fx_glow", "光の柱"]]);
  const view = {
    effects: {
      "effect.auto_gate.0": { asset_id: "asset_fx_glow" },
      "effect.captioned": { asset_id: "asset_fx_glow", caption: "門の光" },
      "effect.unknown_asset": { asset_id: "asset_gone" },
      "effect.no_asset": {},
    },
    animations: {
      "animation.door": { title: "扉が開く" },
      "animation.bare": {},
      // A timeline's step moves the door under an id of the session's.
      animation_736bf66f0a4e4c8e9d7b6a5f4e3d2c1b: { kind: "transform", target_object_id: "door", duration_ms: 1000 },
    },
  };
  // One with no name of its own is not named at all.
  assert.deepEqual(playbackNames(view, names), ["光の柱", "門の光", "扉が開く"]);
  assert.deepEqual(playbackNames({}, names), []);
});
