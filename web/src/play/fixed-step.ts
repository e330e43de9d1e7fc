// The play's clock: the walker and the physics advance in fixed steps of
// simulated time, as many of them as the frame's time needs, so that
// walking, jumps and falls go alike at 5 and at 60 frames a second. The
// time a frame did not use up is kept for the next one. A frame longer
// than the catch-up bound (a stall, a window in the background) runs the
// bound's steps and drops the rest: the world slows down for that frame
// instead of spending ever longer frames catching up.

export const FIXED_STEP_SECONDS = 1 / 60;
// A frame runs at most this much simulated time: real time down to
// 4 frames a second.
export const MAX_CATCH_UP_SECONDS = 0.25;
// Rounding slack, so that twelve 1/60 steps fit into a 0.2 s frame.
const SLACK = 1e-9;

export class FixedStepper {
  private carry = 0;

  constructor(
    readonly stepSeconds = FIXED_STEP_SECONDS,
    readonly maxCatchUpSeconds = MAX_CATCH_UP_SECONDS,
  ) {}

  // The number of fixed steps a frame of `seconds` runs.
  advance(seconds: number): number {
    const frame = Number.isFinite(seconds) ? Math.min(Math.max(seconds, 0), this.maxCatchUpSeconds) : 0;
    const due = this.carry + frame;
    const steps = Math.floor(due / this.stepSeconds + SLACK);
    this.carry = Math.max(0, due - steps * this.stepSeconds);
    return steps;
  }

  // Time left over from earlier frames, less than one step.
  get pending(): number {
    return this.carry;
  }

  reset(): void {
    this.carry = 0;
  }
}

// The fixed steps a frame runs: in each, the bodies first, then the walker.
// The physics engine's ray casts see a collider added or moved since its
// last step only once a step has run, and the walker asks them for the
// ground under it: stepping the bodies first lets the play's very first
// step, and the first after a floor or wall appears, find what is there
// instead of letting the avatar drop through it.
export function runFixedSteps(steps: number, stepBodies: () => void, stepWalker: () => void): void {
  for (let i = 0; i < steps; i++) {
    stepBodies();
    stepWalker();
  }
}
