// How finely the interactive views draw, adapted to how long their frames
// take: on a slow renderer (software GL) the drawing buffer's resolution
// and the shadow maps' size step down when frames take
// longer than the view's policy allows (QualityPolicy: the editor's, the
// play's, a large world's), and back up once frames have room again. A step
// back up must be earned over many more frames than a step down, so the
// quality does not swing back and forth; a step up that had to be undone at
// once makes the next one wait twice as long. No three.js or page here: the views feed in frame times
// and apply the level they are given. The capture page keeps its own fixed
// quality and uses none of this.

export interface QualityLevel {
  // Of the view's CSS pixels.
  pixelRatio: number;
  shadowMapSize: number;
  // Shapes drawn together whose bounds span less than this share of the
  // view's height are left out of it (0: none is), as a level of detail
  // culls what is too small to make out: at the coarse levels a far crowd
  // of specks cost as much to draw as everything near. Both coarse levels
  // cull alike, so that a world whose specks are culled does not step up
  // to a level that draws them all again and is slower than before.
  leastShapeHeight: number;
  // How deep into the view the sun's shadows reach from the nearest of the
  // world's contents (metres): the map follows the view, and a shallower
  // one draws fewer shapes into it and each sharper.
  shadowDepth: number;
}

// Finest first. Every level filters its shadows alike: a change of the
// filter makes three.js build every material's programs again, seconds of
// a software renderer's time on a busy machine, and while the views spread
// those builds over frames what they had drawn would leave the picture (a
// step from the frame at rest to one in motion makes such a change).
export const QUALITY_LEVELS: readonly QualityLevel[] = [
  { pixelRatio: 1, shadowMapSize: 2048, leastShapeHeight: 0, shadowDepth: 100 },
  { pixelRatio: 1, shadowMapSize: 1024, leastShapeHeight: 0, shadowDepth: 60 },
  { pixelRatio: 0.75, shadowMapSize: 1024, leastShapeHeight: 0.01, shadowDepth: 40 },
  { pixelRatio: 0.5, shadowMapSize: 512, leastShapeHeight: 0.01, shadowDepth: 25 },
];

export interface QualityPolicy {
  // A level steps down when the median of its last `downFrames` frames
  // takes longer than this (milliseconds)...
  slowFrameMs: number;
  downFrames: number;
  // ...and up when the median of its last `upFrames` frames is below this.
  fastFrameMs: number;
  upFrames: number;
  // The longest wait for a step up, after repeated undone ones.
  maxUpFrames: number;
}

// The editor's: in motion it steps down only past 50 ms, since it draws a
// sharp frame once it holds still (RestWatch).
export const QUALITY_POLICY: QualityPolicy = {
  slowFrameMs: 50,
  downFrames: 6,
  fastFrameMs: 25,
  upFrames: 60,
  maxUpFrames: 480,
};

// The trial play's frames are held to 30 a second: it steps down once its
// frames take longer than that, and up again below 20 ms.
export const PLAY_QUALITY_POLICY: QualityPolicy = {
  ...QUALITY_POLICY,
  slowFrameMs: 1000 / 30,
  fastFrameMs: 20,
};

// On a world of this many objects or more, both views hold their motion
// (the play every frame) to 40 frames a second: there the finest levels
// cost a slow renderer most, and a frame that costs what is seen keeps its
// rate by drawing coarser sooner. A smaller world keeps its view's own
// policy, the finest level drawn while it affords 30 (the play) or 20 (the
// editor in motion) frames a second.
export const LARGE_WORLD_OBJECTS = 5000;

export const LARGE_WORLD_QUALITY_POLICY: QualityPolicy = {
  ...QUALITY_POLICY,
  slowFrameMs: 1000 / 40,
  fastFrameMs: 20,
};

// The policy a view of `objects` objects draws by, its own being `own`.
export function policyForWorld(own: QualityPolicy, objects: number): QualityPolicy {
  return objects >= LARGE_WORLD_OBJECTS ? LARGE_WORLD_QUALITY_POLICY : own;
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export class QualityGovernor {
  private current: number;
  // Frame times since the level last changed, newest last.
  private samples: number[] = [];
  private upNeeded: number;
  // Whether the last change was a step up, and how many frames ago.
  private lastUp = false;
  private sinceChange = 0;

  constructor(
    readonly levels: readonly QualityLevel[] = QUALITY_LEVELS,
    private policyNow: QualityPolicy = QUALITY_POLICY,
    start = 0,
  ) {
    this.current = Math.min(Math.max(0, start), levels.length - 1);
    this.upNeeded = policyNow.upFrames;
  }

  get policy(): QualityPolicy {
    return this.policyNow;
  }

  // Draws by `policy` from now on (a view shown another world), at the
  // level it is at, with the frames of the old policy forgotten.
  usePolicy(policy: QualityPolicy): void {
    if (policy === this.policyNow) return;
    this.policyNow = policy;
    this.samples = [];
    this.upNeeded = policy.upFrames;
    this.lastUp = false;
    this.sinceChange = 0;
  }

  get index(): number {
    return this.current;
  }

  get level(): QualityLevel {
    return this.levels[this.current];
  }

  // Takes one frame's time (milliseconds); answers true when the level
  // changed, to be applied from the next frame on.
  record(frameMs: number): boolean {
    if (!Number.isFinite(frameMs) || frameMs < 0) return false;
    const p = this.policy;
    this.sinceChange++;
    this.samples.push(frameMs);
    if (this.samples.length > Math.max(this.upNeeded, p.downFrames)) this.samples.shift();
    const recent = this.samples.slice(-p.downFrames);
    if (recent.length === p.downFrames && median(recent) > p.slowFrameMs && this.current < this.levels.length - 1) {
      // A step up undone before it had proven itself: wait longer next time.
      if (this.lastUp && this.sinceChange <= this.upNeeded) this.upNeeded = Math.min(this.upNeeded * 2, p.maxUpFrames);
      this.change(this.current + 1, false);
      return true;
    }
    if (this.samples.length >= this.upNeeded && median(this.samples.slice(-this.upNeeded)) < p.fastFrameMs && this.current > 0) {
      this.change(this.current - 1, true);
      return true;
    }
    return false;
  }

  private change(to: number, up: boolean): void {
    this.current = to;
    this.samples = [];
    this.lastUp = up;
    this.sinceChange = 0;
  }
}

// A view that draws only when something changes (the editor's) never gets
// the many fast frames a step back up needs: once it holds still, it draws
// one frame at the finest level instead, and goes on drawing its motion at
// the level its frame times gave. It holds still when it was neither
// pressed (a drag of the camera or a handle) nor changed for REST_MS.
export const REST_MS = 300;

export class RestWatch {
  private held = false;
  private lastChange = -Infinity;
  // Whether the last frame drawn was at the finest level.
  private sharp = true;

  constructor(readonly restMs = REST_MS) {}

  // A frame drawn at `now` (milliseconds) for a change, at the level of
  // index `level` (0 is the finest).
  drew(now: number, level: number): void {
    this.lastChange = now;
    this.sharp = level === 0;
  }

  // A press on the view began or ended at `now`.
  hold(held: boolean, now: number): void {
    this.held = held;
    this.lastChange = now;
  }

  // In how many milliseconds from `now` the frame at rest is due; null when
  // none is (the view is pressed, or its last frame was at the finest level).
  restIn(now: number): number | null {
    if (this.sharp || this.held) return null;
    return Math.max(0, this.lastChange + this.restMs - now);
  }

  // The frame at rest was drawn.
  rested(): void {
    this.sharp = true;
  }
}

// A view that draws every frame (the trial play's) never got the many fast
// frames a step back up needs either: on a slow renderer it stepped down to
// its coarsest level within seconds and stayed there, standing still, for
// good. It holds still while nothing it draws changes: its camera stands
// where it stood (the same matrix) and nothing in its world moved, showed,
// hid or played. A frame that would show nothing new is not drawn (the
// canvas keeps the last one); once the view has held still for REST_MS it
// draws one frame at the finest level, as the editor's view at rest, and
// draws nothing more until something changes; then it draws at the level
// its motion's frames gave. Only the times of frames drawn one after
// another in motion are fed to its governor.

export interface FrameLevel {
  // Whether this frame is drawn at all.
  draw: boolean;
  level: QualityLevel;
  // Whether the view holds still (a frame drawn so is at the finest level).
  resting: boolean;
  // Whether the level differs from the last frame drawn.
  changed: boolean;
}

export class EveryFrameQuality {
  private pose: number[] = [];
  // When something last changed, and whether the frame at rest is drawn.
  private since = -Infinity;
  private sharp = false;
  // When the last frame was drawn in motion (null: the last one was not).
  private movingAt: number | null = null;
  private drawn: QualityLevel | null = null;

  constructor(
    readonly governor: QualityGovernor,
    readonly restMs = REST_MS,
  ) {}

  // A frame at `now` (milliseconds), its camera at `pose` (the camera's
  // world matrix); `stirred`: whether anything else it draws changed since
  // the last frame.
  frame(now: number, pose: ArrayLike<number>, stirred: boolean): FrameLevel {
    const same = this.pose.length === pose.length && Array.prototype.every.call(pose, (v: number, i: number) => v === this.pose[i]);
    if (!same) this.pose = Array.from(pose);
    const moving = !same || stirred;
    if (moving) {
      // The time since the last frame drawn in motion is what drawing it
      // cost; after a pause it is no measure.
      if (this.movingAt !== null) this.governor.record(now - this.movingAt);
      this.movingAt = now;
      this.since = now;
      this.sharp = false;
      return this.take(true, this.governor.level, false);
    }
    this.movingAt = null;
    if (this.sharp || now - this.since < this.restMs) return this.take(false, this.drawn ?? this.governor.level, this.sharp);
    this.sharp = true;
    return this.take(true, this.governor.levels[0], true);
  }

  // A frame was passed over undrawn: the time to the next one drawn in
  // motion is no measure of what drawing costs.
  skipped(): void {
    this.movingAt = null;
  }

  private take(draw: boolean, level: QualityLevel, resting: boolean): FrameLevel {
    const changed = draw && level !== this.drawn;
    if (draw) this.drawn = level;
    return { draw, level, resting, changed };
  }
}
