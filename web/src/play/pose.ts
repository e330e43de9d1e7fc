// The author's presence in a trial play: the poses of body, head and hands,
// the stance and movement flags, sampled from the walking avatar and sent
// to the host at a steady rate. Every sample is made valid here before it
// leaves, so the host never has to refuse one for its values: positions
// are clamped into the playable range, rotations normalised, the vertical
// speed bounded.

import type { Quat, Vec3 } from "../scene/document";

export type Stance = "standing" | "crouching" | "prone";

export const STANCES: readonly Stance[] = ["standing", "crouching", "prone"];

// The host's limits on a pose and a sample.
export const POSE_LIMITS = {
  maxCoordinate: 100_000,
  minRotationSquared: 0.99,
  maxRotationSquared: 1.01,
  maxVerticalSpeed: 100,
  maxExpressionBytes: 39,
} as const;

// One sample every 100 ms while the author moves (the host runs a tick per
// sample, so a faster rate only costs), one every 2 s while the author
// stands still, and never two requests at once.
export const SAMPLE_INTERVAL_MS = 100;
export const IDLE_SAMPLE_INTERVAL_MS = 2000;

export interface Pose {
  position: Vec3;
  rotation: Quat;
}

export interface AvatarPose {
  body: Pose;
  head: Pose;
  leftHand?: Pose | null;
  rightHand?: Pose | null;
  stance: Stance;
  fly: boolean;
  sprinting: boolean;
  grounded?: boolean;
  verticalVelocity?: number;
  speaking?: number;
  expression?: string;
}

// What the host compares a sample against: the view's epoch and the
// author's presence generation, both copied unchanged.
export interface PresenceContext {
  stateEpoch: unknown;
  presenceGeneration: unknown;
}

export interface PresenceSample {
  state_epoch: unknown;
  presence_generation: unknown;
  body: Pose;
  head: Pose;
  left_hand?: Pose;
  right_hand?: Pose;
  fly: boolean;
  sprinting: boolean;
  stance: Stance;
  grounded?: boolean;
  vertical_velocity?: number;
  sample_time_ms: number;
  speaking?: number;
  expression?: string;
}

function finiteOr(value: number, fallback: number): number {
  return Number.isFinite(value) ? value : fallback;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function isValidPose(pose: unknown): pose is Pose {
  if (!pose || typeof pose !== "object") return false;
  const { position, rotation } = pose as { position?: unknown; rotation?: unknown };
  if (!Array.isArray(position) || position.length !== 3) return false;
  if (!position.every((c) => typeof c === "number" && Number.isFinite(c) && Math.abs(c) <= POSE_LIMITS.maxCoordinate)) {
    return false;
  }
  if (!Array.isArray(rotation) || rotation.length !== 4) return false;
  if (!rotation.every((c) => typeof c === "number" && Number.isFinite(c))) return false;
  const squared = rotation.reduce((sum: number, c: number) => sum + c * c, 0);
  return squared >= POSE_LIMITS.minRotationSquared && squared <= POSE_LIMITS.maxRotationSquared;
}

export function clampPosition(position: readonly number[]): Vec3 {
  const m = POSE_LIMITS.maxCoordinate;
  return [0, 1, 2].map((i) => clamp(finiteOr(position[i] ?? 0, 0), -m, m)) as Vec3;
}

// A unit quaternion; a degenerate one becomes the identity.
export function normalisedRotation(rotation: readonly number[]): Quat {
  const q = [0, 1, 2, 3].map((i) => finiteOr(rotation[i] ?? 0, 0));
  const length = Math.hypot(...q);
  if (!(length > 1e-9) || !Number.isFinite(length)) return [0, 0, 0, 1];
  return q.map((c) => c / length) as Quat;
}

export function validPose(pose: Pose): Pose {
  return { position: clampPosition(pose.position), rotation: normalisedRotation(pose.rotation) };
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

// The sample the host is sent for `pose` at `sampleTimeMs`.
export function presenceSample(context: PresenceContext, pose: AvatarPose, sampleTimeMs: number): PresenceSample {
  const sample: PresenceSample = {
    state_epoch: context.stateEpoch,
    presence_generation: context.presenceGeneration,
    body: validPose(pose.body),
    head: validPose(pose.head),
    fly: pose.fly,
    sprinting: pose.sprinting,
    stance: pose.stance,
    sample_time_ms: Math.max(0, Math.floor(finiteOr(sampleTimeMs, 0))),
  };
  if (pose.leftHand) sample.left_hand = validPose(pose.leftHand);
  if (pose.rightHand) sample.right_hand = validPose(pose.rightHand);
  if (pose.grounded !== undefined) sample.grounded = pose.grounded;
  if (pose.verticalVelocity !== undefined) {
    const v = POSE_LIMITS.maxVerticalSpeed;
    sample.vertical_velocity = clamp(finiteOr(pose.verticalVelocity, 0), -v, v);
  }
  if (pose.speaking !== undefined && Number.isFinite(pose.speaking)) sample.speaking = clamp(pose.speaking, 0, 1);
  if (pose.expression !== undefined && utf8Length(pose.expression) <= POSE_LIMITS.maxExpressionBytes) {
    sample.expression = pose.expression;
  }
  return sample;
}

// Decides when the next sample goes out: at most one request in flight, at
// most one per SAMPLE_INTERVAL_MS, and while nothing changed only one per
// IDLE_SAMPLE_INTERVAL_MS. The cost does not depend on the scene: one
// small request per interval whatever the world holds.
export class PresenceRate {
  private lastSentAt = -Infinity;
  private inFlight = false;
  private lastKey = "";

  constructor(
    private readonly interval = SAMPLE_INTERVAL_MS,
    private readonly idleInterval = IDLE_SAMPLE_INTERVAL_MS,
  ) {}

  // Whether a sample of `pose` should be sent at `now`.
  due(now: number, sample: PresenceSample): boolean {
    if (this.inFlight) return false;
    const elapsed = now - this.lastSentAt;
    if (elapsed < this.interval) return false;
    if (sampleKey(sample) !== this.lastKey) return true;
    return elapsed >= this.idleInterval;
  }

  sent(now: number, sample: PresenceSample): void {
    this.inFlight = true;
    this.lastSentAt = now;
    this.lastKey = sampleKey(sample);
  }

  answered(): void {
    this.inFlight = false;
  }

  // A new epoch or presence generation: the next sample goes at once.
  reset(): void {
    this.lastSentAt = -Infinity;
    this.lastKey = "";
    this.inFlight = false;
  }
}

// Two samples that differ only in their time count as the same pose.
function sampleKey(sample: PresenceSample): string {
  const { sample_time_ms: _time, ...rest } = sample;
  return JSON.stringify(rest, (_k, v) => (typeof v === "number" ? Math.round(v * 1000) / 1000 : v));
}

// The body positions this browser sent lately. The host writes every
// accepted sample's position into the participant's body, so a view that
// carries one of them is this browser's own walk coming back, not the
// session moving the avatar: placing the walker there would pull it back
// to where it was a sample ago.
export class SentBodyPositions {
  private readonly positions: Vec3[] = [];

  constructor(private readonly kept = 16) {}

  remember(position: Vec3): void {
    this.positions.push([position[0], position[1], position[2]]);
    if (this.positions.length > this.kept) this.positions.shift();
  }

  includes(position: unknown): boolean {
    if (!Array.isArray(position) || position.length !== 3) return false;
    return this.positions.some((p) => p.every((c, i) => typeof position[i] === "number" && Math.abs(position[i] - c) <= 1e-9));
  }
}
