// The window's form of the preview routes' answers: the page names the view
// it holds, and the host writes each object that view already shows as 0,
// or, when every view since the held one shows the same objects, only the
// objects that changed (a patch on the held view's objects); the view's
// entity revisions as a patch against the held view's, the bodies of its
// physics and its catalogue of assets as 0 when they are the held view's,
// every other member that is the held view's left out, and the gimmick log
// and the chat as the entries new since the held view's around the run of
// its entries they keep.
// Opening an answer puts the held view's own objects and members back in
// their place, so the answer is the route's own again, and an object or a
// member that did not change is the very value the page already has
// (compared by identity).

import { isRecord } from "../scene/document";

// A view the page holds: its number, its objects, its entity revisions and
// the bodies its physics names, complete.
export interface HeldView {
  readonly number: number;
  readonly objects: Record<string, unknown>;
  readonly revisions?: Record<string, unknown> | null;
  readonly bodies?: unknown;
  readonly assets?: unknown;
  // The view itself, opened: the members an answer leaves out are its.
  readonly view?: Record<string, unknown>;
}

// The members written as a patch on the held view's list ("members_since"):
// {before, from, count, after} is `before`, then `count` of the held list's
// entries from `from`, then `after`.
export const LIST_MEMBERS = ["automation_logs", "messages"] as const;

// Where an answer carries its view: the answer itself (the start and the
// state route) or its member "state" (every other route).
export type ViewPlace = "whole" | "state";

export interface OpenedAnswer {
  answer: unknown;
  // The view the answer carried, when it carried one.
  held: HeldView | null;
}

// The route's answer from the window's form, or null when the answer leaves
// out an object that `base` cannot give back (a view other than the one the
// page named, which the host never sends; the page then asks anew).
export function openWindowAnswer(wrapped: unknown, place: ViewPlace, base: HeldView | null): OpenedAnswer | null {
  if (!isRecord(wrapped)) return null;
  const answer = wrapped.answer;
  const number = wrapped.view;
  if (typeof number !== "number") return { answer, held: null };
  const view = place === "whole" ? answer : isRecord(answer) ? answer.state : undefined;
  if (!isRecord(view) || !isRecord(view.objects)) return { answer, held: null };
  const objects = view.objects;
  const since = wrapped.objects_since;
  const patch = wrapped.objects_patch;
  if (typeof patch === "number") {
    if (base === null || base.number !== patch) return null;
    const revisions = openedRevisions(wrapped, view, base);
    if (revisions === undefined) return null;
    const bodies = openedBodies(wrapped, view, base);
    if (bodies === undefined) return null;
    const assets = openedAssets(wrapped, view, base);
    if (assets === undefined) return null;
    if (!openedMembers(wrapped, view, base)) return null;
    // Nothing written: the held view's very objects, not a copy of a large
    // world's record for every answer that changed none of them.
    if (isEmpty(objects)) {
      view.objects = base.objects;
      return { answer, held: { number, objects: base.objects, revisions, bodies, assets, view } };
    }
    const patched = patchedObjects(base.objects, objects);
    if (patched === null) return null;
    view.objects = patched.objects;
    origins.set(patched.objects, { from: identityOf(base.objects), patch: true, written: patched.written, count: patched.count });
    return { answer, held: { number, objects: patched.objects, revisions, bodies, assets, view } };
  }
  const from = typeof since === "number" && base !== null && base.number === since ? base.objects : null;
  const written: string[] = [];
  let count = 0;
  for (const id in objects) {
    count++;
    if (objects[id] !== 0) {
      written.push(id);
      continue;
    }
    // A JSON value is never undefined: an id the held view lacks.
    const kept = from === null ? undefined : from[id];
    if (kept === undefined || !Object.hasOwn(from!, id)) return null;
    objects[id] = kept;
  }
  origins.set(objects, { from: from === null ? null : identityOf(from), patch: false, written, count });
  const revisions = openedRevisions(wrapped, view, base);
  if (revisions === undefined) return null;
  const bodies = openedBodies(wrapped, view, base);
  if (bodies === undefined) return null;
  const assets = openedAssets(wrapped, view, base);
  if (assets === undefined) return null;
  if (!openedMembers(wrapped, view, base)) return null;
  return { answer, held: { number, objects, revisions, bodies, assets, view } };
}

// The members the answer left out put back from the held view's, and the
// lists written as patches laid over its lists ("members_since"); false
// when it names a view the page does not hold, or a patch the held list
// cannot complete.
function openedMembers(wrapped: Record<string, unknown>, view: Record<string, unknown>, base: HeldView | null): boolean {
  if (typeof wrapped.members_since !== "number") return true;
  const held = base?.view;
  if (base === null || base.number !== wrapped.members_since || !isRecord(held)) return false;
  for (const key in held) if (!Object.hasOwn(view, key)) view[key] = held[key];
  for (const key of LIST_MEMBERS) {
    const patch = view[key];
    if (!isRecord(patch)) continue;
    const list = patchedList(held[key], patch);
    if (list === null) return false;
    view[key] = list;
  }
  return true;
}

// `before`, `count` of the held list's entries from `from`, then `after`;
// null when the patch does not fit the held list.
export function patchedList(held: unknown, patch: Record<string, unknown>): unknown[] | null {
  const { before, after, from, count } = patch;
  if (!Array.isArray(held) || !Array.isArray(before) || !Array.isArray(after)) return null;
  if (!Number.isInteger(from) || !Number.isInteger(count)) return null;
  const start = from as number;
  const kept = count as number;
  if (start < 0 || kept < 0 || start + kept > held.length) return null;
  return [...before, ...held.slice(start, start + kept), ...after];
}

// The catalogue of the assets the play may load, put back from the held
// view's when the answer left it out ("assets_since"); undefined when it
// left it out for a view the page does not hold.
function openedAssets(wrapped: Record<string, unknown>, view: Record<string, unknown>, base: HeldView | null): unknown {
  if (typeof wrapped.assets_since !== "number") return view.preview_assets ?? null;
  if (base === null || base.number !== wrapped.assets_since || !isRecord(base.assets)) return undefined;
  view.preview_assets = base.assets;
  return base.assets;
}

// The bodies the view's physics names, put back from the held view's when
// the answer left them out ("bodies_since"); undefined when it left them
// out for a view the page does not hold.
function openedBodies(wrapped: Record<string, unknown>, view: Record<string, unknown>, base: HeldView | null): unknown {
  const physics = isRecord(view.physics) ? view.physics : null;
  if (typeof wrapped.bodies_since !== "number") return physics?.object_ids ?? null;
  if (physics === null || base === null || base.number !== wrapped.bodies_since || !Array.isArray(base.bodies)) {
    return undefined;
  }
  physics.object_ids = base.bodies;
  return base.bodies;
}

// The view's entity revisions, whole (laid over the held view's when the
// answer wrote them as a patch); undefined for a patch against a view the
// page does not hold.
function openedRevisions(
  wrapped: Record<string, unknown>,
  view: Record<string, unknown>,
  base: HeldView | null,
): Record<string, unknown> | null | undefined {
  let revisions = isRecord(view.entity_revisions) ? view.entity_revisions : null;
  if (typeof wrapped.revisions_since === "number") {
    if (base === null || base.number !== wrapped.revisions_since || !isRecord(base.revisions) || revisions === null) {
      return undefined;
    }
    revisions = patchedRevisions(base.revisions, revisions);
    view.entity_revisions = revisions;
  }
  return revisions;
}

function isEmpty(record: Record<string, unknown>): boolean {
  for (const _ in record) return false;
  return true;
}

// The held view's objects with the changed ones the host wrote laid over
// them, in the held view's order; null when the patch names an object the
// held view lacks (the host writes such a view in the other form).
export function patchedObjects(
  held: Record<string, unknown>,
  patch: Record<string, unknown>,
): { objects: Record<string, unknown>; written: string[]; count: number } | null {
  const objects: Record<string, unknown> = { ...held };
  const written: string[] = [];
  for (const id in patch) {
    if (!Object.hasOwn(held, id)) return null;
    objects[id] = patch[id];
    written.push(id);
  }
  return { objects, written, count: objectCount(held) };
}

// The held view's entity revisions with a merge patch laid over them: each
// entry the patch names takes its value, and one it names as null is gone
// (no revision is null).
export function patchedRevisions(held: Record<string, unknown>, patch: Record<string, unknown>): Record<string, unknown> {
  // Unchanged: the held view's very record (one entry an object, as large
  // as the world), not a copy for every answer.
  if (isEmpty(patch)) return held;
  const revisions = { ...held };
  for (const key in patch) {
    if (patch[key] === null) {
      delete revisions[key];
    } else {
      revisions[key] = patch[key];
    }
  }
  return revisions;
}

// Where an opened view's objects came from: the held objects it was opened
// against (null: none), by their identity (identityOf), and the ids the
// host wrote out, every other object being the very value those held
// objects hold. What changed since them is found among `written` alone, so
// that a large world costs what changed. The held objects are named, not
// held: each view is opened against the one before, and holding it would
// keep every view of a long play.
export interface ObjectsOrigin {
  readonly from: number | null;
  // Laid over the held objects as a patch: exactly their ids.
  readonly patch: boolean;
  readonly written: readonly string[];
  readonly count: number;
}

const identities = new WeakMap<object, number>();
let lastIdentity = 0;

// A number for a record of objects, the same for as long as it lives.
export function identityOf(objects: object): number {
  let identity = identities.get(objects);
  if (identity === undefined) {
    identity = ++lastIdentity;
    identities.set(objects, identity);
  }
  return identity;
}

const origins = new WeakMap<object, ObjectsOrigin>();

export function originOf(objects: unknown): ObjectsOrigin | null {
  return isRecord(objects) ? origins.get(objects) ?? null : null;
}

// How many objects a view's record holds, counted once.
export function objectCount(objects: unknown): number {
  if (!isRecord(objects)) return 0;
  return origins.get(objects)?.count ?? Object.keys(objects).length;
}
