// Acting on the world's objects in the trial play: which object is within
// the author's reach, what the world lets the author do with it (use it,
// grab it, place what they hold), and the session command each action
// sends. The world's components decide what an object offers, as the
// session rules do: an object the host would refuse is offered nothing.
// What the author holds comes from the session's view (the author's own
// grab lease), never from what this page believes it sent.

import { isRecord, type Vec3 } from "../scene/document";
import { effectiveObject } from "./view-diff";
import { OBJECT_ACTION_TEXT } from "./texts";

export type ObjectActionKind = "use" | "grab" | "place";

export interface ObjectAction {
  kind: ObjectActionKind;
  // KeyboardEvent.code of the key that does it.
  code: string;
  // What the prompt shows: the key and the action ("E: 使う").
  label: string;
  objectId: string;
  // Where a place puts the held object: into this socket, or, when null,
  // where the author holds it.
  socketId: string | null;
}

// The author's grab lease, as the view lists it.
export interface Held {
  objectId: string;
  token: string;
  generation: number;
}

export interface SessionCommandOf {
  type: string;
  payload: Record<string, unknown>;
}

// How far from the author's body an object can be reached, across the
// ground, and how far to either side of the heading.
export const REACH_METRES = 2.5;
export const REACH_HALF_ANGLE = Math.PI / 4;
// Where a carried object is held: ahead of the body and above its feet.
export const CARRY_AHEAD_METRES = 1;
export const CARRY_HEIGHT_METRES = 1;
// The host refuses a grab move longer than 20 m per second since the last
// one (plus 0.5 m, and never less time than 16 ms); a carried object
// catches up within nine tenths of that, so no move is ever refused.
export const GRAB_SPEED_LIMIT = 20;
export const GRAB_SLACK_METRES = 0.5;
export const GRAB_MIN_INTERVAL_MS = 16;
const GRAB_MARGIN = 0.9;
// A carried object is drawn where it is held in every frame, and the host
// is told at most this often: each grab move is a command whose answer is
// the whole view, read and compared again, so one every frame made
// carrying cost the play frames.
export const CARRY_INTERVAL_MS = 50;

const KEYS: Record<ObjectActionKind, { code: string; key: string }> = {
  use: { code: "KeyE", key: "E" },
  grab: { code: "KeyG", key: "G" },
  place: { code: "KeyG", key: "G" },
};

function interaction(object: Record<string, unknown> | null): Record<string, unknown> {
  const components = object && isRecord(object.components) ? object.components : {};
  return isRecord(components.interaction) ? components.interaction : {};
}

export function isUsable(object: Record<string, unknown> | null): boolean {
  return interaction(object).usable === true;
}

export function isGrabbable(object: Record<string, unknown> | null): boolean {
  return interaction(object).grabbable === true;
}

export function isSocket(object: Record<string, unknown> | null): boolean {
  if (!object) return false;
  if (object.kind === "socket") return true;
  const components = isRecord(object.components) ? object.components : {};
  return components.socket !== undefined && components.socket !== null;
}

// The grab lease the view lists as the author's own (its token is shown to
// the holder alone), on one object.
export function heldOf(view: unknown): Held | null {
  if (!isRecord(view) || typeof view.participant_id !== "string" || !isRecord(view.leases)) return null;
  for (const lease of Object.values(view.leases)) {
    if (!isRecord(lease) || lease.holder !== view.participant_id || lease.mode !== "grab") continue;
    const ids = Array.isArray(lease.object_ids) ? lease.object_ids : [];
    if (typeof lease.token !== "string" || typeof lease.generation !== "number" || typeof ids[0] !== "string") continue;
    return { objectId: ids[0], token: lease.token, generation: lease.generation };
  }
  return null;
}

function action(kind: ObjectActionKind, objectId: string, socketId: string | null = null): ObjectAction {
  const { code, key } = KEYS[kind];
  return { kind, code, label: `${key}: ${OBJECT_ACTION_TEXT[kind]}`, objectId, socketId };
}

// Whether `id` is `ancestor` or lies below it in the view's objects.
function within(view: unknown, id: string, ancestor: string): boolean {
  const seen = new Set<string>();
  for (let at: string | null = id; at !== null && !seen.has(at); ) {
    if (at === ancestor) return true;
    seen.add(at);
    const parent: unknown = effectiveObject(view, at)?.parent_id;
    at = typeof parent === "string" ? parent : null;
  }
  return false;
}

// What the author may do with `targetId` (null: nothing within reach).
// Holding an object, the author can only place it: into the socket within
// reach, or else where it is held.
export function actionsFor(view: unknown, targetId: string | null, held: Held | null): ObjectAction[] {
  if (held) {
    const socket = targetId !== null && isSocket(effectiveObject(view, targetId)) && !within(view, targetId, held.objectId);
    return [action("place", held.objectId, socket ? targetId : null)];
  }
  if (targetId === null) return [];
  const object = effectiveObject(view, targetId);
  const offered: ObjectAction[] = [];
  if (isUsable(object)) offered.push(action("use", targetId));
  if (isGrabbable(object)) offered.push(action("grab", targetId));
  return offered;
}

// The objects that offer something (used or grabbed) and the sockets, kept
// up as views change a few objects: a large world is looked through once.
export class CandidateIndex {
  private readonly offering = new Set<string>();
  private readonly sockets = new Set<string>();

  // Brings the index up to `view` for `ids`; null: for all its objects.
  update(view: unknown, ids: Iterable<string> | null): void {
    if (ids === null) {
      this.offering.clear();
      this.sockets.clear();
    }
    const all = isRecord(view) && isRecord(view.objects) ? view.objects : {};
    for (const id of ids ?? Object.keys(all)) {
      const object = effectiveObject(view, id);
      toggle(this.offering, id, isUsable(object) || isGrabbable(object));
      toggle(this.sockets, id, isSocket(object));
    }
  }

  // The objects worth reaching for: those that offer something now, or
  // while the author holds one, the sockets it can be put into.
  list(view: unknown, held: Held | null): string[] {
    if (!held) return [...this.offering];
    return [...this.sockets].filter((id) => !within(view, id, held.objectId));
  }
}

function toggle(set: Set<string>, id: string, present: boolean): void {
  if (present) set.add(id);
  else set.delete(id);
}

export function candidateIds(view: unknown, held: Held | null): string[] {
  const index = new CandidateIndex();
  index.update(view, null);
  return index.list(view, held);
}

// The nearest of `positions` (world positions by object id) within reach
// ahead of the author at `body` facing `yaw` (forward is -z at yaw 0); with
// nothing ahead, the nearest within reach on any side, so an object lying
// at the author's feet or just behind them is offered without a click.
export function objectInReach(positions: ReadonlyMap<string, Vec3>, body: Vec3, yaw: number): string | null {
  const fx = -Math.sin(yaw);
  const fz = -Math.cos(yaw);
  const nearest = { ahead: { id: null as string | null, distance: Infinity }, around: { id: null as string | null, distance: Infinity } };
  const consider = (slot: { id: string | null; distance: number }, id: string, distance: number) => {
    if (distance < slot.distance || (distance === slot.distance && slot.id !== null && id < slot.id)) {
      slot.id = id;
      slot.distance = distance;
    }
  };
  for (const [id, p] of positions) {
    const dx = p[0] - body[0];
    const dz = p[2] - body[2];
    const distance = Math.hypot(dx, dz);
    if (distance > REACH_METRES) continue;
    consider(nearest.around, id, distance);
    const cos = distance === 0 ? 1 : (dx * fx + dz * fz) / distance;
    if (cos >= Math.cos(REACH_HALF_ANGLE)) consider(nearest.ahead, id, distance);
  }
  return nearest.ahead.id ?? nearest.around.id;
}

// What the author reaches for: the object they clicked while it stays
// within reach (whichever way they face), else the nearest one ahead.
export function targetOf(picked: string | null, positions: ReadonlyMap<string, Vec3>, body: Vec3, yaw: number): string | null {
  const p = picked === null ? undefined : positions.get(picked);
  if (p && Math.hypot(p[0] - body[0], p[2] - body[2]) <= REACH_METRES) return picked;
  return objectInReach(positions, body, yaw);
}

// Where the author holds a carried object, in world space.
export function carryPoint(body: Vec3, yaw: number): Vec3 {
  return [body[0] - Math.sin(yaw) * CARRY_AHEAD_METRES, body[1] + CARRY_HEIGHT_METRES, body[2] - Math.cos(yaw) * CARRY_AHEAD_METRES];
}

// The next position of a carried object on its way from `from` to `to`,
// `elapsedMs` after the last accepted move: as far as the host allows.
export function carryStep(from: Vec3, to: Vec3, elapsedMs: number): Vec3 {
  const ms = Math.max(elapsedMs, GRAB_MIN_INTERVAL_MS);
  const allowed = ((ms / 1000) * GRAB_SPEED_LIMIT + GRAB_SLACK_METRES) * GRAB_MARGIN;
  const d = Math.hypot(to[0] - from[0], to[1] - from[1], to[2] - from[2]);
  if (d <= allowed) return [...to];
  const f = allowed / d;
  return [from[0] + (to[0] - from[0]) * f, from[1] + (to[1] - from[1]) * f, from[2] + (to[2] - from[2]) * f];
}

// The session commands of an action. Grabbing takes the lease (whose
// grant fires the object's grab gimmicks); placing puts the object down,
// into the socket when one is named, and lets go of it.
export function commandsOf(chosen: ObjectAction, held: Held | null): SessionCommandOf[] {
  switch (chosen.kind) {
    case "use":
      return [{ type: "interaction.use", payload: { object_id: chosen.objectId } }];
    case "grab":
      return [{ type: "lease.acquire", payload: { mode: "grab", object_ids: [chosen.objectId] } }];
    case "place": {
      if (!held) return [];
      const lease = { token: held.token, generation: held.generation };
      const place: Record<string, unknown> = { object_id: held.objectId, ...lease };
      if (chosen.socketId !== null) place.socket_id = chosen.socketId;
      return [
        { type: "interaction.place", payload: place },
        { type: "lease.release", payload: lease },
      ];
    }
  }
}

// The grab move that carries the held object to `position` (in its
// parent's space), keeping its rotation and scale.
export function grabMove(held: Held, object: Record<string, unknown> | null, position: Vec3): SessionCommandOf {
  const t = object && isRecord(object.transform) ? object.transform : {};
  const rotation = Array.isArray(t.rotation) && t.rotation.length === 4 ? t.rotation : [0, 0, 0, 1];
  const scale = Array.isArray(t.scale) && t.scale.length === 3 ? t.scale : [1, 1, 1];
  return {
    type: "object.grab_move",
    payload: {
      object_id: held.objectId,
      token: held.token,
      generation: held.generation,
      transform: { position: [...position], rotation, scale },
    },
  };
}
