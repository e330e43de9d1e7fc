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
// `inPlace`: the page will open no other answer against `base` (no other
// request is on its way), so a patch newer than it is laid over its own
// records of objects and entity revisions, which the new view then shares,
// rather than over copies as large as the world (see `sharedChanges`).
export function openWindowAnswer(wrapped: unknown, place: ViewPlace, base: HeldView | null, inPlace = false): OpenedAnswer | null {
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
    const shared = inPlace && number > base.number;
    const bodies = openedBodies(wrapped, view, base);
    if (bodies === undefined) return null;
    const assets = openedAssets(wrapped, view, base);
    if (assets === undefined) return null;
    if (!openedMembers(wrapped, view, base)) return null;
    // Nothing written: the held view's very objects, not a copy of a large
    // world's record for every answer that changed none of them.
    if (isEmpty(objects)) {
      const revisions = openedRevisions(wrapped, view, base, shared);
      if (revisions === undefined) return null;
      view.objects = base.objects;
      shownVersions.set(view, versionOf(base.objects));
      return { answer, held: { number, objects: base.objects, revisions, bodies, assets, view } };
    }
    if (shared) {
      // Checked before anything is laid over the held records: a refused
      // answer leaves them as they were.
      if (!fitsObjects(base.objects, objects) || !revisionsFit(wrapped, view, base)) return null;
      const revisions = openedRevisions(wrapped, view, base, true);
      if (revisions === undefined) return null;
      layInPlace(base.objects, objects);
      view.objects = base.objects;
      shownVersions.set(view, versionOf(base.objects));
      return { answer, held: { number, objects: base.objects, revisions, bodies, assets, view } };
    }
    const revisions = openedRevisions(wrapped, view, base);
    if (revisions === undefined) return null;
    const patched = patchedObjects(base.objects, objects);
    if (patched === null) return null;
    view.objects = patched.objects;
    origins.set(patched.objects, { from: identityOf(base.objects), patch: true, written: patched.written, count: patched.count });
    shownVersions.set(view, 0);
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
  shownVersions.set(view, 0);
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
  inPlace = false,
): Record<string, unknown> | null | undefined {
  let revisions = isRecord(view.entity_revisions) ? view.entity_revisions : null;
  if (typeof wrapped.revisions_since === "number") {
    if (!revisionsFit(wrapped, view, base)) return undefined;
    revisions = inPlace ? laidRevisions(base!.revisions!, revisions!) : patchedRevisions(base!.revisions!, revisions!);
    view.entity_revisions = revisions;
  }
  return revisions;
}

// Whether the held view completes the answer's entity revisions.
function revisionsFit(wrapped: Record<string, unknown>, view: Record<string, unknown>, base: HeldView | null): boolean {
  if (typeof wrapped.revisions_since !== "number") return true;
  return base !== null && base.number === wrapped.revisions_since && isRecord(base.revisions) && isRecord(view.entity_revisions);
}

// A merge patch laid over the held entity revisions themselves.
function laidRevisions(held: Record<string, unknown>, patch: Record<string, unknown>): Record<string, unknown> {
  for (const key in patch) {
    if (patch[key] === null) {
      delete held[key];
    } else {
      held[key] = patch[key];
    }
  }
  return held;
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

function fitsObjects(held: Record<string, unknown>, patch: Record<string, unknown>): boolean {
  for (const id in patch) if (!Object.hasOwn(held, id)) return false;
  return true;
}

// A record of objects laid over in place is shared by the views before and
// after: what each id held before is written down in the record's journal,
// one version a patch, and each view names the version it shows (a view
// that names none is not known to show any). A diff between two views that share a
// record finds what differs between them there, at the cost of the
// entries since, never of the world. The journal keeps its newest entries
// (`JOURNAL_ENTRIES`): a view older than those it kept can no longer be
// told apart from the newest but by reading it afresh.
interface Journal {
  version: number;
  // Versions up to this one are no longer written down.
  floor: number;
  entries: { version: number; id: string; old: unknown }[];
}

const JOURNAL_ENTRIES = 4096;
const journals = new WeakMap<object, Journal>();
const shownVersions = new WeakMap<object, number>();

function versionOf(objects: object): number {
  return journals.get(objects)?.version ?? 0;
}

function layInPlace(held: Record<string, unknown>, patch: Record<string, unknown>): void {
  let journal = journals.get(held);
  if (journal === undefined) {
    journal = { version: 0, floor: 0, entries: [] };
    journals.set(held, journal);
  }
  const version = ++journal.version;
  for (const id in patch) {
    journal.entries.push({ version, id, old: held[id] });
    held[id] = patch[id];
  }
  if (journal.entries.length > JOURNAL_ENTRIES) {
    // Whole versions go, the oldest first.
    let cut = journal.entries.length - JOURNAL_ENTRIES / 2;
    const last = journal.entries[cut - 1].version;
    while (cut < journal.entries.length && journal.entries[cut].version === last) cut++;
    journal.entries.splice(0, cut);
    journal.floor = last;
  }
}

export interface SharedChanges {
  // The ids whose value differs, or may, between the two views.
  readonly ids: readonly string[];
  readonly before: (id: string) => unknown;
  readonly after: (id: string) => unknown;
}

// What the shared record of objects held for each of two views that share
// it; null when either is older than what its journal still writes down,
// or is not known to show any version of it (a copy of a view).
export function sharedChanges(previous: object, next: object, objects: Record<string, unknown>): SharedChanges | null {
  const journal = journals.get(objects);
  const current = (id: string) => objects[id];
  if (journal === undefined) return { ids: [], before: current, after: current };
  const was = shownVersions.get(previous);
  const now = shownVersions.get(next);
  if (was === undefined || now === undefined || was < journal.floor || now < journal.floor) return null;
  if (was === now) return { ids: [], before: current, after: current };
  const low = Math.min(was, now);
  const high = Math.max(was, now);
  // The value an id had at a version: what the first entry after it
  // replaced, else what the record holds now.
  const atWas = new Map<string, unknown>();
  const atNow = new Map<string, unknown>();
  const ids = new Set<string>();
  for (const entry of journal.entries) {
    if (entry.version <= low) continue;
    if (entry.version <= high) ids.add(entry.id);
    if (entry.version > was && !atWas.has(entry.id)) atWas.set(entry.id, entry.old);
    if (entry.version > now && !atNow.has(entry.id)) atNow.set(entry.id, entry.old);
  }
  return {
    ids: [...ids],
    before: (id) => (atWas.has(id) ? atWas.get(id) : objects[id]),
    after: (id) => (atNow.has(id) ? atNow.get(id) : objects[id]),
  };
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
