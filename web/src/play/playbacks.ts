// What the session's effects and animations show at a moment: which clip
// of which object plays at what time, where a transform animation has its
// object, and how far along each effect is and how strongly it shows. The
// entries come from the author's view as the host sends them (display
// members only); the clock is the host's, in milliseconds since the epoch.
// No three.js here: the play view's playback layer draws the answers.

import { isRecord, type Quat, type Transform, type Vec3 } from "../scene/document";

type Entry = Record<string, unknown>;

function entries(value: unknown): [string, Entry][] {
  return isRecord(value) ? Object.entries(value).filter((e): e is [string, Entry] => isRecord(e[1])) : [];
}

function integer(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) ? value : null;
}

function positive(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null;
}

function unit(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : fallback;
}

function triple(value: unknown): Vec3 | null {
  return Array.isArray(value) && value.length === 3 && value.every((v) => typeof v === "number" && Number.isFinite(v))
    ? [value[0], value[1], value[2]]
    : null;
}

function quat(value: unknown): Quat | null {
  return Array.isArray(value) && value.length === 4 && value.every((v) => typeof v === "number" && Number.isFinite(v))
    ? [value[0], value[1], value[2], value[3]]
    : null;
}

// The play time of an entry: what it had played before its current run,
// plus the run so far. A paused entry ("playing" false, or no start time)
// stands still; a start in the future counts as not started.
export function playedMs(entry: Entry, nowMs: number): number {
  const elapsed = integer(entry.elapsed_ms) ?? 0;
  const started = integer(entry.started_at);
  const running = started === null || entry.playing === false ? 0 : Math.max(0, nowMs - started);
  return elapsed + running;
}

// The entry's length, when it has one.
function durationOf(entry: Entry): number | null {
  const d = integer(entry.duration_ms);
  return d !== null && d >= 1 ? d : null;
}

// ---- Clip animations -------------------------------------------------------

export interface ClipPlay {
  id: string;
  objectId: string;
  clip: string;
  loop: boolean;
  // Clip seconds per second of play.
  speed: number;
}

// The animations that play a named clip of an object's model.
export function clipPlays(view: unknown): ClipPlay[] {
  const out: ClipPlay[] = [];
  for (const [id, entry] of entries(isRecord(view) ? view.animations : undefined)) {
    if (entry.kind === "transform" || typeof entry.clip !== "string" || entry.clip === "") continue;
    if (typeof entry.target_object_id !== "string") continue;
    out.push({ id, objectId: entry.target_object_id, clip: entry.clip, loop: entry.loop === true, speed: positive(entry.speed) ?? 1 });
  }
  return out;
}

export interface ClipFrame {
  // Where in the clip the model stands, in seconds.
  seconds: number;
  // The playback has run its length: the clip stops, the model rests.
  over: boolean;
}

// A looping clip wraps around; a clip played once holds its last pose
// until the entry's own length (if any) runs out.
export function clipFrame(play: ClipPlay, entry: Entry, clipSeconds: number, nowMs: number): ClipFrame {
  const played = playedMs(entry, nowMs);
  const duration = durationOf(entry);
  const over = duration !== null && played >= duration;
  const t = (played / 1000) * play.speed;
  if (!(clipSeconds > 0)) return { seconds: 0, over };
  return { seconds: play.loop ? t % clipSeconds : Math.min(t, clipSeconds), over };
}

// ---- Transform animations --------------------------------------------------

export interface TransformPlay {
  id: string;
  objectId: string;
}

// The animations that move an object from one transform to another.
export function transformPlays(view: unknown): TransformPlay[] {
  const out: TransformPlay[] = [];
  for (const [id, entry] of entries(isRecord(view) ? view.animations : undefined)) {
    if (entry.kind === "transform" && typeof entry.target_object_id === "string") out.push({ id, objectId: entry.target_object_id });
  }
  return out;
}

// Where a transform animation has its object: from `from` to `to` over its
// length (1000 ms when it names none), eased by smoothstep when it asks
// for "smooth"; null when either end is incomplete.
export function sampleTransform(entry: Entry, nowMs: number): Transform | null {
  const from = isRecord(entry.from) ? entry.from : {};
  const to = isRecord(entry.to) ? entry.to : {};
  const p0 = triple(from.position), p1 = triple(to.position);
  const s0 = triple(from.scale), s1 = triple(to.scale);
  const r0 = quat(from.rotation), r1 = quat(to.rotation);
  if (!p0 || !p1 || !s0 || !s1 || !r0 || !r1) return null;
  const duration = Math.max(1, integer(entry.duration_ms) ?? 1000);
  let p = Math.min(1, Math.max(0, playedMs(entry, nowMs) / duration));
  if (entry.easing === "smooth") p = p * p * (3 - 2 * p);
  const mix = (a: Vec3, b: Vec3): Vec3 => [0, 1, 2].map((i) => a[i] * (1 - p) + b[i] * p) as Vec3;
  return { position: mix(p0, p1), rotation: slerp(r0, r1, p), scale: mix(s0, s1) };
}

function slerp(a: Quat, b: Quat, p: number): Quat {
  let d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  let c = b;
  if (d < 0) {
    c = [-b[0], -b[1], -b[2], -b[3]];
    d = -d;
  }
  let q: number[];
  if (d > 0.9999999) {
    q = a.map((v, i) => v * (1 - p) + c[i] * p);
  } else {
    const theta = Math.acos(d);
    const wa = Math.sin((1 - p) * theta) / Math.sin(theta), wb = Math.sin(p * theta) / Math.sin(theta);
    q = a.map((v, i) => v * wa + c[i] * wb);
  }
  const length = Math.hypot(...q) || 1;
  return q.map((v) => v / length) as Quat;
}

// ---- Effects ---------------------------------------------------------------

// The visuals the play view has for effects: a few cheap shapes, no assets.
export type EffectLook = "ring" | "burst" | "smoke" | "sparkles" | "screen";

// Effect kinds (or presets) by the look that stands for them; an effect of
// another kind is a ring where it plays, or a flash over the screen when
// it plays nowhere in particular.
export const EFFECT_LOOKS: Record<string, EffectLook> = {
  ring: "ring",
  ripple: "ring",
  wave: "ring",
  shockwave: "ring",
  burst: "burst",
  explosion: "burst",
  fire: "burst",
  flame: "burst",
  smoke: "smoke",
  fog: "smoke",
  mist: "smoke",
  dust: "smoke",
  sparkle: "sparkles",
  sparkles: "sparkles",
  glitter: "sparkles",
  confetti: "sparkles",
  magic: "sparkles",
  flash: "screen",
  screen: "screen",
  fade: "screen",
};

export const LOOK_COLORS: Record<EffectLook, string> = {
  ring: "#7fd4ff",
  burst: "#ff9a3c",
  smoke: "#9aa0a8",
  sparkles: "#ffe680",
  screen: "#ffffff",
};

// One pass of a repeating look, in milliseconds.
export const CYCLE_MS = 1200;
// Sparkles drawn at most, whatever an effect asks for.
export const MAX_SPARKS = 64;
const DEFAULT_SPARKS = 24;

export interface EffectPlay {
  id: string;
  look: EffectLook;
  // Where it plays: at an object (following it), at a point, or neither
  // (over the screen).
  objectId: string | null;
  position: Vec3 | null;
  color: string;
  opacity: number;
  scale: number;
  sparks: number;
  seed: number;
  // The effect package it plays, and the values the gimmick gave its
  // parameters: a screen package is drawn as its manifest says.
  assetId: string | null;
  parameters: Record<string, unknown> | null;
}

function lookOf(entry: Entry, placed: boolean): EffectLook {
  for (const name of [entry.kind, entry.preset]) {
    if (typeof name !== "string") continue;
    const look = EFFECT_LOOKS[name.toLowerCase()];
    if (look) return look;
  }
  return placed ? "ring" : "screen";
}

function scaleOf(value: unknown): number {
  const s = positive(value) ?? (Array.isArray(value) ? positive(value[0]) : null);
  return s === null ? 1 : Math.min(s, 100);
}

// The caption an entry of the view carries for the author, if any.
export function captionOf(entry: Entry): string | null {
  for (const k of ["text", "title", "name", "caption", "label"]) if (typeof entry[k] === "string" && entry[k] !== "") return entry[k] as string;
  return null;
}

// The names the strip over the view gives the running effects and
// animations: the entry's own caption, else (an effect) its asset's name.
// One with neither is not named at all: its id is the session's handle,
// no word of the author's.
export function playbackNames(view: unknown, assetNames: ReadonlyMap<string, string>): string[] {
  const effects = entries(isRecord(view) ? view.effects : undefined).map(([, entry]) =>
    captionOf(entry) ?? (typeof entry.asset_id === "string" ? assetNames.get(entry.asset_id) : undefined) ?? null);
  const animations = entries(isRecord(view) ? view.animations : undefined).map(([, entry]) => captionOf(entry));
  return [...effects, ...animations].filter((name): name is string => name !== null);
}

export function effectPlays(view: unknown): EffectPlay[] {
  const out: EffectPlay[] = [];
  for (const [id, entry] of entries(isRecord(view) ? view.effects : undefined)) {
    const objectId = typeof entry.target_object_id === "string" ? entry.target_object_id : null;
    const position = triple(entry.position);
    const look = lookOf(entry, objectId !== null || position !== null);
    const color = typeof entry.color === "string" && /^#[0-9a-fA-F]{6}$/.test(entry.color) ? entry.color : LOOK_COLORS[look];
    const count = integer(entry.count);
    out.push({
      id,
      look,
      objectId,
      position,
      color,
      opacity: unit(entry.opacity, 1),
      scale: scaleOf(entry.scale),
      sparks: count === null ? DEFAULT_SPARKS : Math.min(MAX_SPARKS, Math.max(1, count)),
      seed: integer(entry.seed) ?? 0,
      assetId: typeof entry.asset_id === "string" && entry.asset_id !== "" ? entry.asset_id : null,
      parameters: isRecord(entry.parameters) ? entry.parameters : null,
    });
  }
  return out;
}

export interface EffectFrame {
  // 0 to 1 through the current pass of the look.
  phase: number;
  // How strongly the effect shows: its opacity with its fades applied.
  alpha: number;
  // The effect has run out (its length, or its fade after a stop).
  over: boolean;
}

// Fades in over "fade_in_ms"; fades out over "fade_out_ms" before its
// length ends, or after it was stopped.
export function effectFrame(entry: Entry, opacity: number, nowMs: number): EffectFrame {
  const played = playedMs(entry, nowMs);
  const fadeIn = positive(entry.fade_in_ms);
  const fadeOut = positive(entry.fade_out_ms);
  let alpha = opacity * (fadeIn === null ? 1 : Math.min(1, played / fadeIn));
  let over = false;
  if (entry.stopping === true) {
    const since = played - (integer(entry.stop_elapsed_ms) ?? played);
    const left = fadeOut === null ? 0 : 1 - since / fadeOut;
    over = left <= 0;
    alpha *= Math.max(0, Math.min(1, left));
  } else {
    const duration = durationOf(entry);
    if (duration !== null) {
      over = played >= duration;
      if (fadeOut !== null) alpha *= Math.max(0, Math.min(1, (duration - played) / fadeOut));
    }
  }
  return { phase: (played % CYCLE_MS) / CYCLE_MS, alpha: over ? 0 : alpha, over };
}

// How a look stands at a phase of its pass: its size (times the effect's
// scale), how high it has risen and how opaque it is (times its alpha).
export interface LookPose {
  size: number;
  rise: number;
  opacity: number;
}

export function lookPose(look: EffectLook, phase: number, alpha: number, scale: number): LookPose {
  switch (look) {
    case "ring":
      return { size: scale * (0.2 + 1.3 * phase), rise: 0.05, opacity: alpha * (1 - phase) };
    case "burst":
      return { size: scale * (0.2 + phase), rise: 0.5 * scale, opacity: alpha * (1 - phase) * 0.8 };
    case "smoke":
      return { size: scale * (0.5 + 0.8 * phase), rise: scale * (0.3 + 0.8 * phase), opacity: alpha * (1 - phase) * 0.6 };
    case "sparkles":
      return { size: scale * (0.3 + 0.9 * phase), rise: scale * (0.2 + phase), opacity: alpha * (1 - 0.6 * phase) };
    case "screen":
      return { size: 1, rise: 0, opacity: alpha * 0.55 * (1 - phase) };
  }
}

// The directions of an effect's sparks, the same for the same seed, so a
// view that repeats the effect draws it alike.
export function sparkDirections(count: number, seed: number): Vec3[] {
  let s = (seed >>> 0) || 0x9e3779b9;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 0x100000000;
  };
  const out: Vec3[] = [];
  for (let i = 0; i < count; i++) {
    const angle = next() * Math.PI * 2;
    const up = 0.3 + next() * 0.7;
    const across = Math.sqrt(1 - up * up);
    out.push([Math.cos(angle) * across, up, Math.sin(angle) * across]);
  }
  return out;
}

// ---- Which playbacks run ---------------------------------------------------

export interface PlaybackChanges {
  start: string[];
  stop: string[];
}

// Compares what runs (id to the text of what it is) with what the view
// asks for: a new id starts, a gone id stops, an id that now stands for
// something else stops and starts again.
export function playbackChanges(running: ReadonlyMap<string, string>, wanted: ReadonlyMap<string, string>): PlaybackChanges {
  const changes: PlaybackChanges = { start: [], stop: [] };
  for (const [id, key] of running) {
    const next = wanted.get(id);
    if (next === undefined || next !== key) changes.stop.push(id);
  }
  for (const [id, key] of wanted) if (running.get(id) !== key) changes.start.push(id);
  return changes;
}
