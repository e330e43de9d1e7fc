// What the author's browser tells the host about the bodies it simulates:
// a ready report for the scene and revision of the view, renewed before
// the host lets it lapse, and physics updates under the authority's
// generation with rising sequence numbers, at most 256 bodies each, with
// values kept inside what the host accepts.

import type { Quat, Vec3 } from "../scene/document";
import { clampPosition, normalisedRotation } from "./pose";

// The part of the author's view that says which bodies this browser may
// simulate and who is the authority.
export interface PhysicsView {
  scene_id: string | null;
  revision: string;
  generation: string | null;
  authority_participant_id: string | null;
  object_ids: string[];
}

export const MAX_BODIES_PER_UPDATE = 256;
export const MAX_LINEAR_SPEED = 100;
export const MAX_ANGULAR_SPEED = 50;
// The host forgets a ready report 6 s after it accepted it; the page
// renews it well before.
export const READY_RENEW_MS = 4000;

export interface ReadyReport {
  ready: boolean;
  scene_id: string | null;
  state_epoch: unknown;
  revision: string;
}

export interface BodyState {
  position: Vec3;
  rotation: Quat;
  velocity: Vec3;
  angularVelocity: Vec3;
  sleeping: boolean;
}

export interface BodyEntry {
  transform: { position: Vec3; rotation: Quat; scale: Vec3 };
  velocity: Vec3;
  angular_velocity: Vec3;
  sleeping: boolean;
}

export interface PhysicsUpdate {
  objects: Record<string, BodyEntry>;
  sequence: number;
  scene_id: string | null;
  state_epoch: unknown;
  revision: string;
  generation: string;
}

function isText(v: unknown): v is string {
  return typeof v === "string";
}

// The view's physics member, or null when it is missing or malformed.
export function physicsViewOf(view: unknown): PhysicsView | null {
  const p = view && typeof view === "object" ? (view as { physics?: unknown }).physics : undefined;
  if (!p || typeof p !== "object" || Array.isArray(p)) return null;
  const r = p as Record<string, unknown>;
  if (!isText(r.revision)) return null;
  return {
    scene_id: isText(r.scene_id) ? r.scene_id : null,
    revision: r.revision,
    generation: isText(r.generation) ? r.generation : null,
    authority_participant_id: isText(r.authority_participant_id) ? r.authority_participant_id : null,
    object_ids: Array.isArray(r.object_ids) ? r.object_ids.filter(isText) : [],
  };
}

function clampVector(v: readonly number[], limit: number): Vec3 {
  return [0, 1, 2].map((i) => {
    const c = v[i] ?? 0;
    return Number.isFinite(c) ? Math.min(limit, Math.max(-limit, c)) : 0;
  }) as Vec3;
}

// A body's state as the host accepts it; the scale is the object's own,
// which the browser never changes.
export function bodyEntry(state: BodyState, scale: Vec3): BodyEntry {
  return {
    transform: { position: clampPosition(state.position), rotation: normalisedRotation(state.rotation), scale: [...scale] },
    velocity: clampVector(state.velocity, MAX_LINEAR_SPEED),
    angular_velocity: clampVector(state.angularVelocity, MAX_ANGULAR_SPEED),
    sleeping: state.sleeping,
  };
}

function readyKey(view: PhysicsView, epoch: unknown): string {
  return JSON.stringify([view.scene_id, view.revision, epoch]);
}

export class PhysicsReports {
  private view: PhysicsView | null = null;
  private epoch: unknown = null;
  private sentReadyKey = "";
  private sentReadyAt = -Infinity;
  private generation: string | null = null;
  private sequence = 0;
  // What each body looked like when the host last took it, so a resting
  // body costs nothing. Kept across generations of the same scene and
  // epoch: a grab renews its lease with every move, and each renewal brings
  // a new generation, under which the settled bodies need not be heard
  // again.
  private lastSent = new Map<string, string>();
  private sentFor = "";
  // The poses each body was reported in since the host last took one of
  // its reports (position and rotation, as text), that one included: a view
  // that shows a body in one of them is the session echoing this browser's
  // own simulation, however late, and never a reason to put the body back
  // there. The host can echo no earlier one. A body settling across a
  // trigger area's edge, its pose reported again and again while the page
  // waited to be the authority, was once put back a few dozen reports late,
  // out of the area and in again.
  private reported = new Map<string, string[]>();

  constructor(private readonly participantId: () => string | null) {}

  // Takes in a new author's view.
  observe(view: PhysicsView | null, stateEpoch: unknown): void {
    this.view = view;
    this.epoch = stateEpoch;
    const generation = view?.generation ?? null;
    if (generation !== this.generation) {
      this.generation = generation;
      this.sequence = 0;
    }
    const place = JSON.stringify([view?.scene_id ?? null, stateEpoch]);
    if (place !== this.sentFor) {
      this.sentFor = place;
      this.lastSent.clear();
      this.reported.clear();
    }
  }

  // Whether `transform` (a body's, as a view has it) is a pose this browser
  // reported for the body itself. The host holds the last pose it took,
  // which lags the simulation by a round trip; while the page is not the
  // authority for a moment (every new revision of the bodies, an animation
  // or a lease, takes one ready report to win it back), putting a body
  // there would throw it back up the path it fell along, out of an area and
  // in again. Only a pose the session gave it (another browser's, an
  // automation's) moves it.
  reportedPose(id: string, transform: unknown): boolean {
    const poses = this.reported.get(id);
    return poses !== undefined && poses.includes(poseKey(transform));
  }

  // The bodies this browser may simulate.
  simulatedIds(): string[] {
    return this.view ? [...this.view.object_ids] : [];
  }

  isAuthority(): boolean {
    const v = this.view;
    const me = this.participantId();
    return !!v && v.generation !== null && me !== null && v.authority_participant_id === me && v.object_ids.length > 0;
  }

  // The ready report to send at `now`, if one is due: when the scene,
  // revision or epoch changed since the last one, or the last is near its
  // end. Nothing when the view has no bodies.
  readyDue(now: number): ReadyReport | null {
    const v = this.view;
    if (!v || v.object_ids.length === 0) return null;
    const key = readyKey(v, this.epoch);
    if (key === this.sentReadyKey && now - this.sentReadyAt < READY_RENEW_MS) return null;
    return { ready: true, scene_id: v.scene_id, state_epoch: this.epoch, revision: v.revision };
  }

  readySent(report: ReadyReport, now: number): void {
    if (!this.view) return;
    this.sentReadyKey = JSON.stringify([report.scene_id, report.revision, report.state_epoch]);
    this.sentReadyAt = now;
  }

  // A refused or lost ready report is sent again at the next chance.
  readyFailed(): void {
    this.sentReadyKey = "";
  }

  // The updates for the bodies' current states: only bodies of the view,
  // only those that changed since they were last sent, in chunks of at
  // most 256, each with the next sequence number. Empty when this browser
  // is not the authority.
  updates(bodies: ReadonlyMap<string, BodyState>, scaleOf: (id: string) => Vec3): PhysicsUpdate[] {
    const v = this.view;
    if (!v || !this.isAuthority() || v.generation === null) return [];
    const changed: [string, BodyEntry][] = [];
    for (const id of [...v.object_ids].sort(byBytes)) {
      const state = bodies.get(id);
      if (!state) continue;
      const entry = bodyEntry(state, scaleOf(id));
      const key = JSON.stringify(entry);
      if (this.lastSent.get(id) === key) continue;
      changed.push([id, entry]);
      this.remember(id, entry.transform);
    }
    const out: PhysicsUpdate[] = [];
    for (let at = 0; at < changed.length; at += MAX_BODIES_PER_UPDATE) {
      const chunk = changed.slice(at, at + MAX_BODIES_PER_UPDATE);
      out.push({
        objects: Object.fromEntries(chunk),
        sequence: ++this.sequence,
        scene_id: v.scene_id,
        state_epoch: this.epoch,
        revision: v.revision,
        generation: v.generation,
      });
    }
    return out;
  }

  private remember(id: string, transform: BodyEntry["transform"]): void {
    const poses = this.reported.get(id) ?? [];
    poses.push(poseKey(transform));
    if (poses.length > REPORTED_POSES_KEPT) poses.shift();
    this.reported.set(id, poses);
  }

  // An update the host answered, with the physics of the view it answered
  // with: its bodies count as taken, unless that view has another
  // generation (the host passed over an update of one gone by).
  updateSent(update: PhysicsUpdate, answered: PhysicsView | null): void {
    if (update.generation !== this.generation) return;
    if (answered !== null && answered.generation !== update.generation) return;
    for (const [id, entry] of Object.entries(update.objects)) {
      this.lastSent.set(id, JSON.stringify(entry));
      // Taken: the host's pose of the body is this one or a later report.
      const poses = this.reported.get(id);
      const taken = poses?.lastIndexOf(poseKey(entry.transform)) ?? -1;
      if (poses && taken > 0) poses.splice(0, taken);
    }
  }
}

// At most this many poses kept for a body the host has not taken a report
// of: it takes reports in order, and the page reports only while it is the
// authority, so the list runs this long only when the host passed over
// many updates in a row.
const REPORTED_POSES_KEPT = 256;

function poseKey(transform: unknown): string {
  const t = transform && typeof transform === "object" ? (transform as { position?: unknown; rotation?: unknown }) : {};
  return JSON.stringify([t.position ?? null, t.rotation ?? null]);
}

// Object ids in the host's order (bytes of UTF-8; UTF-16 order differs only
// beyond the basic plane, which ids do not use).
function byBytes(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}
