import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import {
  LARGE_WORLD_OBJECTS,
  LARGE_WORLD_QUALITY_POLICY,
  PLAY_QUALITY_POLICY,
  QUALITY_LEVELS,
  QUALITY_POLICY,
  EveryFrameQuality,
  type FrameLevel,
  QualityGovernor,
  REST_MS,
  RestWatch,
  policyForWorld,
} from "../src/scene/render-quality";
import { AdaptiveQuality, applyRenderQuality } from "../src/scene/renderer";

// Feeds `count` frames of `ms` each; answers the levels the governor was at
// after each change.
function feed(governor: QualityGovernor, ms: number, count: number): number[] {
  const changes: number[] = [];
  for (let i = 0; i < count; i++) if (governor.record(ms)) changes.push(governor.index);
  return changes;
}

const bottom = QUALITY_LEVELS.length - 1;

test("slow frames step the quality down one level at a time, to the coarsest and no further", () => {
  const g = new QualityGovernor();
  assert.equal(g.index, 0);
  const changes = feed(g, 120, QUALITY_POLICY.downFrames * (QUALITY_LEVELS.length + 2));
  assert.deepEqual(changes, [1, 2, 3]);
  assert.equal(g.index, bottom);
  // Each step waits for frames drawn at the level it gave.
  const h = new QualityGovernor();
  assert.deepEqual(feed(h, 120, QUALITY_POLICY.downFrames - 1), []);
  assert.deepEqual(feed(h, 120, 1), [1]);
  assert.deepEqual(feed(h, 120, QUALITY_POLICY.downFrames - 1), []);
});

test("frames between the two thresholds keep the level; a lone slow frame does not step it down", () => {
  const cases: Array<[string, number, number[]]> = [
    ["comfortably fast at the finest level", 10, []],
    ["within the band, at the coarsest", 35, []],
    ["within the band, in the middle", 45, []],
  ];
  for (const [what, ms, expected] of cases) {
    const g = new QualityGovernor(QUALITY_LEVELS, QUALITY_POLICY, what.includes("coarsest") ? bottom : what.includes("middle") ? 2 : 0);
    const start = g.index;
    assert.deepEqual(feed(g, ms, 2000), expected, what);
    assert.equal(g.index, start, what);
  }
  const g = new QualityGovernor();
  for (let i = 0; i < 200; i++) assert.equal(g.record(i % 10 === 0 ? 400 : 16), false);
  assert.equal(g.index, 0);
});

test("the trial play steps down frames slower than 30 a second, which the editor keeps, and holds 20-33 ms", () => {
  const { downFrames, upFrames } = PLAY_QUALITY_POLICY;
  const cases: Array<[string, number, number, number, number[], number[]]> = [
    // what, frame time, frames, start level, the editor's changes, the play's
    ["frames of 36 ms (27.8 a second)", 36, downFrames, 0, [], [1]],
    ["frames of 45 ms", 45, downFrames, 1, [], [2]],
    ["frames of 30 ms", 30, 4 * upFrames, 1, [], []],
    ["frames of 22 ms", 22, upFrames, 2, [1], []],
    ["frames of 15 ms", 15, upFrames, 2, [1], [1]],
  ];
  for (const [what, ms, frames, start, editor, play] of cases) {
    assert.deepEqual(feed(new QualityGovernor(QUALITY_LEVELS, QUALITY_POLICY, start), ms, frames), editor, what);
    assert.deepEqual(feed(new QualityGovernor(QUALITY_LEVELS, PLAY_QUALITY_POLICY, start), ms, frames), play, what);
  }
});

test("on a large world both views step down frames slower than 40 a second, which a smaller world keeps", () => {
  const { downFrames } = LARGE_WORLD_QUALITY_POLICY;
  for (const own of [QUALITY_POLICY, PLAY_QUALITY_POLICY]) {
    assert.equal(policyForWorld(own, LARGE_WORLD_OBJECTS - 1), own);
    const large = policyForWorld(own, LARGE_WORLD_OBJECTS);
    assert.equal(large, LARGE_WORLD_QUALITY_POLICY);
    assert.deepEqual(feed(new QualityGovernor(QUALITY_LEVELS, own), 28, 4 * downFrames), [], "a smaller world");
    assert.deepEqual(feed(new QualityGovernor(QUALITY_LEVELS, large), 28, 2 * downFrames), [1, 2], "a large world");
    assert.deepEqual(feed(new QualityGovernor(QUALITY_LEVELS, large, 2), 22, 8 * downFrames), [], "frames of 22 ms");
  }
});

test("a view shown another world keeps its level and judges only the frames drawn by its new policy", () => {
  const g = new QualityGovernor(QUALITY_LEVELS, PLAY_QUALITY_POLICY);
  // Slow for the large world's policy, not for the play's own.
  assert.deepEqual(feed(g, 28, LARGE_WORLD_QUALITY_POLICY.downFrames - 1), []);
  g.usePolicy(LARGE_WORLD_QUALITY_POLICY);
  assert.equal(g.policy, LARGE_WORLD_QUALITY_POLICY);
  assert.equal(g.index, 0);
  assert.deepEqual(feed(g, 28, LARGE_WORLD_QUALITY_POLICY.downFrames - 1), []);
  assert.deepEqual(feed(g, 28, 1), [1]);
  g.usePolicy(PLAY_QUALITY_POLICY);
  assert.equal(g.index, 1);
  assert.deepEqual(feed(g, 28, 4 * PLAY_QUALITY_POLICY.upFrames), []);
});

test("fast frames step back up after many more frames than a step down takes; an undone step up makes the next wait longer", () => {
  const { upFrames, downFrames, maxUpFrames } = QUALITY_POLICY;
  const g = new QualityGovernor(QUALITY_LEVELS, QUALITY_POLICY, 2);
  assert.deepEqual(feed(g, 12, upFrames - 1), []);
  assert.deepEqual(feed(g, 12, 1), [1]);
  assert.deepEqual(feed(g, 12, upFrames), [0]);
  // The finest level turns out too slow at once: back down, and the next
  // step up needs twice the frames.
  assert.deepEqual(feed(g, 80, downFrames), [1]);
  assert.deepEqual(feed(g, 12, 2 * upFrames - 1), []);
  assert.deepEqual(feed(g, 12, 1), [0]);
  // Undone again and again: the wait doubles up to its bound.
  const waits: number[] = [];
  for (let i = 0; i < 4; i++) {
    assert.deepEqual(feed(g, 80, downFrames), [1]);
    let wait = 0;
    while (!g.record(12)) wait++;
    waits.push(wait + 1);
  }
  assert.deepEqual(waits, [4 * upFrames, Math.min(8 * upFrames, maxUpFrames), maxUpFrames, maxUpFrames]);
  // A level that held for longer than its wait is no undone step: a later
  // slow spell does not lengthen the wait.
  const h = new QualityGovernor(QUALITY_LEVELS, QUALITY_POLICY, 1);
  feed(h, 12, upFrames);
  feed(h, 30, upFrames + 1);
  assert.deepEqual(feed(h, 80, downFrames), [1]);
  assert.deepEqual(feed(h, 12, upFrames), [0]);
  // Readings that are no time are left out.
  assert.equal(new QualityGovernor().record(Number.NaN), false);
});

// A stand-in for the renderer: only what the quality touches.
function fakeRenderer() {
  let ratio = 1;
  return {
    getPixelRatio: () => ratio,
    setPixelRatio: (r: number) => void (ratio = r),
    shadowMap: { type: THREE.PCFShadowMap as THREE.ShadowMapType },
  };
}

test("a level sets the pixel ratio and each light's map, never above the map it was made with, and keeps the shadow filter", () => {
  const scene = new THREE.Scene();
  const sun = new THREE.DirectionalLight();
  sun.shadow.mapSize.set(2048, 2048);
  const lamp = new THREE.PointLight();
  scene.add(sun, new THREE.Group().add(lamp), new THREE.AmbientLight());
  const renderer = fakeRenderer();
  let disposed = 0;
  sun.shadow.map = { dispose: () => void disposed++ } as unknown as THREE.WebGLRenderTarget;
  const apply = (index: number) => applyRenderQuality(renderer as unknown as THREE.WebGLRenderer, scene, QUALITY_LEVELS[index]);
  const cases: Array<[number, number, number, number]> = [
    // level, pixel ratio, sun's map, lamp's map
    [0, 1, 2048, 512],
    [1, 1, 1024, 512],
    [2, 0.75, 1024, 512],
    [3, 0.5, 512, 512],
    [0, 1, 2048, 512],
  ];
  for (const [index, ratio, sunMap, lampMap] of cases) {
    apply(index);
    // A change of filter would have three.js build every material's
    // programs again, and the views would draw the scene without them
    // for as many frames as those builds take.
    assert.deepEqual([renderer.getPixelRatio(), renderer.shadowMap.type, sun.shadow.mapSize.x, sun.shadow.mapSize.y, lamp.shadow.mapSize.x],
      [ratio, THREE.PCFShadowMap, sunMap, sunMap, lampMap], `level ${index}`);
  }
  // The old map was let go when the size changed, so the next frame makes
  // one of the new size.
  assert.equal(disposed, 1);
  assert.equal(sun.shadow.map, null);
});

test("a view stepped down for its motion draws one frame at the finest level once it holds still", () => {
  // Each case: what happened (at milliseconds), then when the frame at rest is due.
  type Step = ["drew", number, number] | ["hold", number, boolean] | ["rested"];
  const cases: Array<[string, Step[], number, number | null]> = [
    ["drawn coarse, asked at once", [["drew", 1000, 3]], 1000, REST_MS],
    ["drawn coarse, asked later", [["drew", 1000, 2]], 1100, REST_MS - 100],
    ["overdue is due now", [["drew", 1000, 1]], 1000 + 5 * REST_MS, 0],
    ["each change starts the wait again", [["drew", 1000, 3], ["drew", 1250, 3]], 1300, REST_MS - 50],
    ["drawn at the finest level: nothing to sharpen", [["drew", 1000, 0]], 2000, null],
    ["a camera drag held still is no rest", [["drew", 1000, 3], ["hold", 1010, true]], 5000, null],
    ["the wait starts when the press ends", [["drew", 1000, 3], ["hold", 1010, true], ["hold", 4000, false]], 4100, REST_MS - 100],
    ["once drawn at rest, none until it moves again", [["drew", 1000, 3], ["rested"]], 9000, null],
    ["moving again after the rest", [["drew", 1000, 3], ["rested"], ["drew", 9000, 3]], 9000, REST_MS],
  ];
  for (const [what, steps, now, due] of cases) {
    const rest = new RestWatch();
    for (const step of steps) {
      if (step[0] === "drew") rest.drew(step[1], step[2]);
      else if (step[0] === "hold") rest.hold(step[2], step[1]);
      else rest.rested();
    }
    assert.equal(rest.restIn(now), due, what);
  }
  // The regression: a coarse editor view never earns a step back up (it
  // draws no more frames), so without the frame at rest it stays blurred.
  const g = new QualityGovernor();
  feed(g, 120, QUALITY_POLICY.downFrames);
  assert.equal(g.index, 1);
  const rest = new RestWatch();
  rest.drew(0, g.index);
  assert.equal(rest.restIn(REST_MS), 0);
});

test("only the coarse levels leave out shapes too small to see, while one of them is drawn", () => {
  const renderer = fakeRenderer();
  const governor = new QualityGovernor(QUALITY_LEVELS, PLAY_QUALITY_POLICY);
  const quality = new AdaptiveQuality(renderer as unknown as THREE.WebGLRenderer, new THREE.Scene(), () => {}, governor);
  assert.deepEqual(QUALITY_LEVELS.map((l) => l.leastShapeHeight), [0, 0, 0.01, 0.01]);
  // The sun's shadows reach less deep at each coarser level.
  assert.deepEqual(QUALITY_LEVELS.map((l) => l.shadowDepth), [100, 60, 40, 25]);
  assert.equal(quality.leastShapeHeight, 0);
  while (governor.index < QUALITY_LEVELS.length - 1) quality.frameTook(200);
  assert.equal(quality.leastShapeHeight, 0.01);
  // A frame at rest is drawn at the finest level, every shape in it.
  quality.apply(QUALITY_LEVELS[0]);
  assert.equal(quality.leastShapeHeight, 0);
});

test("the play held still draws one frame at the finest level however far its motion stepped it down, then nothing until it moves", () => {
  // The play's policy on a small world and a large one; frames of 60 ms,
  // in motion and at rest alike (a slow renderer).
  for (const objects of [16, LARGE_WORLD_OBJECTS + 4916]) {
    const governor = new QualityGovernor(QUALITY_LEVELS, policyForWorld(PLAY_QUALITY_POLICY, objects));
    const quality = new EveryFrameQuality(governor);
    let now = 0;
    let turn = 0;
    const frames = (count: number, turning: boolean, stirred = false) => {
      const out = [];
      for (let i = 0; i < count; i++) {
        now += 60;
        if (turning) turn++;
        out.push(quality.frame(now, [turn, 0, 0, 1], stirred));
      }
      return out;
    };
    const drawnAt = (list: FrameLevel[]) => list.map((f, i) => (f.draw ? i : -1)).filter((i) => i >= 0);
    // Turning: every frame drawn, down to the coarsest level within seconds.
    const turning = frames(60, true);
    assert.ok(turning.every((f) => f.draw && !f.resting), `${objects}: turning`);
    assert.equal(governor.index, bottom, `${objects}: turning`);
    // Standing for 15 minutes of frames: none drawn until the rest, then
    // one at the finest level, then none; the governor left as motion set it.
    const standing = frames(15_000, false);
    const rest = Math.ceil(REST_MS / 60) - 1;
    assert.deepEqual(drawnAt(standing), [rest], `${objects}: standing`);
    assert.deepEqual([standing[rest].level, standing[rest].resting, standing[rest].changed], [QUALITY_LEVELS[0], true, true]);
    assert.ok(standing.slice(rest).every((f) => f.resting));
    assert.equal(governor.index, bottom, `${objects}: the frames at rest are not timed`);
    // Something in the world moves while the camera stands: drawn in motion
    // again, at the coarse level, then the frame at rest once more.
    const stirred = frames(2, false, true);
    assert.deepEqual(stirred.map((f) => [f.draw, f.level === QUALITY_LEVELS[bottom], f.resting, f.changed]),
      [[true, true, false, true], [true, true, false, false]]);
    assert.deepEqual(drawnAt(frames(20, false)), [rest]);
  }
  // The pause between moves is no frame time: a nudge now and then, the
  // frames between them (16 ms apart) showing nothing new.
  const governor = new QualityGovernor(QUALITY_LEVELS, PLAY_QUALITY_POLICY, bottom);
  const quality = new EveryFrameQuality(governor);
  let now = 0;
  for (let nudge = 0; nudge < 40; nudge++) {
    quality.frame((now += 16), [nudge], false);
    for (let i = 0; i < 300; i++) quality.frame((now += 16), [nudge], false);
  }
  assert.equal(governor.index, bottom, "no frame was timed: neither up nor down");
  for (let i = 0; i <= PLAY_QUALITY_POLICY.upFrames; i++) quality.frame((now += 10), [1000 + i], false);
  assert.equal(governor.index, bottom - 1, "fast frames in motion step it up");
});
