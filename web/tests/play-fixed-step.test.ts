import { test } from "node:test";
import assert from "node:assert/strict";
import { FIXED_STEP_SECONDS, FixedStepper, MAX_CATCH_UP_SECONDS, runFixedSteps } from "../src/play/fixed-step";
import { initPhysics, PhysicsWorld } from "../src/play/physics-world";
import { GRAVITY, JUMP_SPEED, NO_INPUT, STANCE_SHAPES, Walker, type WalkInput } from "../src/play/walker";

const flat = () => 0;

// Plays `seconds` of real time at `fps` frames a second, the way the play
// loop does: each frame runs the steps the clock grants, holding `input`
// (or the input of the frame, when a function); `each` sees every step.
function play(fps: number, seconds: number, input: WalkInput | ((frame: number) => WalkInput), each?: (w: Walker) => void): Walker {
  const walker = new Walker([0, 0, 0], 0);
  const clock = new FixedStepper();
  const frames = Math.round(seconds * fps);
  for (let frame = 0; frame < frames; frame++) {
    const held = typeof input === "function" ? input(frame) : input;
    for (let i = clock.advance(1 / fps); i > 0; i--) {
      walker.step(FIXED_STEP_SECONDS, held, flat);
      each?.(walker);
    }
  }
  return walker;
}

test("holding W for one second covers the stance's speed at 5, 7, 30 and 60 frames a second", () => {
  const forward = { ...NO_INPUT, forward: true };
  for (const fps of [5, 7, 30, 60]) {
    const walked = -play(fps, 1, forward).position[2];
    assert.ok(Math.abs(walked - STANCE_SHAPES.standing.speed) < 0.06, `${fps} fps: ${walked} m`);
  }
  const slow = -play(5, 1, forward).position[2];
  const fast = -play(60, 1, forward).position[2];
  assert.ok(Math.abs(slow - fast) < 1e-6, `${slow} m at 5 fps, ${fast} m at 60 fps`);
});

test("a jump rises as high and lands as late at 5 frames a second as at 60", () => {
  const jump = (fps: number) => {
    let peak = 0;
    let landedAfter = -1;
    let steps = 0;
    play(fps, 2, (frame) => ({ ...NO_INPUT, up: frame === 0 }), (w) => {
      steps++;
      peak = Math.max(peak, w.position[1]);
      if (landedAfter < 0 && steps > 1 && w.grounded) landedAfter = steps * FIXED_STEP_SECONDS;
    });
    return { peak, landedAfter };
  };
  const slow = jump(5);
  const fast = jump(60);
  const ideal = (JUMP_SPEED * JUMP_SPEED) / (2 * GRAVITY);
  assert.ok(Math.abs(fast.peak - ideal) < 0.05, JSON.stringify(fast));
  assert.ok(Math.abs(slow.peak - fast.peak) < 1e-9, `${JSON.stringify(slow)} against ${JSON.stringify(fast)}`);
  assert.ok(Math.abs(slow.landedAfter - fast.landedAfter) < 1e-9, `${JSON.stringify(slow)} against ${JSON.stringify(fast)}`);
});

test("the clock keeps what a frame leaves over and bounds a long frame's catch-up", () => {
  const cases: Array<{ frames: number[]; steps: number[] }> = [
    // 60 fps: one step a frame.
    { frames: [1 / 60, 1 / 60, 1 / 60], steps: [1, 1, 1] },
    // 5 fps: twelve steps a frame.
    { frames: [0.2, 0.2], steps: [12, 12] },
    // 144 fps: the remainders add up to a step every few frames.
    { frames: [1 / 144, 1 / 144, 1 / 144, 1 / 144, 1 / 144], steps: [0, 0, 1, 0, 1] },
    // A two-second stall runs the bound's steps, and nothing of the rest
    // is owed to the frames after it.
    { frames: [2, 1 / 60, 1 / 60], steps: [Math.round(MAX_CATCH_UP_SECONDS / FIXED_STEP_SECONDS), 1, 1] },
    // A clock that goes back, or no reading, runs nothing.
    { frames: [-1, Number.NaN, 0], steps: [0, 0, 0] },
  ];
  for (const { frames, steps } of cases) {
    const clock = new FixedStepper();
    assert.deepEqual(frames.map((s) => clock.advance(s)), steps, `frames ${frames.join(", ")}`);
    assert.ok(clock.pending >= 0 && clock.pending < FIXED_STEP_SECONDS);
  }
  const clock = new FixedStepper();
  clock.advance(0.01);
  clock.reset();
  assert.equal(clock.advance(0.01), 0);
  assert.equal(clock.advance(0.01), 1);
});

test("the first step of a play stands the walker on a floor whose collider was just added", async () => {
  await initPhysics();
  const world = new PhysicsWorld();
  // A floor whose top is at y = 0.5, added just before the play's first frame.
  world.addFixed({ center: [0, 0.25, 0], halfExtents: [10, 0.25, 10] });
  const walker = new Walker([0, 0.5, 2]);
  // Each frame's steps, then the pose the frame sends: never below the floor.
  for (const steps of [1, 1, 2]) {
    runFixedSteps(
      steps,
      () => world.step(FIXED_STEP_SECONDS),
      () => walker.step(FIXED_STEP_SECONDS, NO_INPUT, (x, z, fromY) => world.groundAt(x, z, fromY), () => false),
    );
    assert.ok(Math.abs(walker.position[1] - 0.5) < 1e-6, String(walker.position));
    assert.equal(walker.grounded, true);
  }
  world.dispose();
});
