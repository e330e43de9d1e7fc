// What changed between two answers of the host, so that the play view
// touches only what moved: a new scene reloads the world, an object whose
// transform or visibility changed is updated in place, added or removed
// objects rebuild the scene, and each session panel redraws only when its
// own member changed.

import { isRecord } from "../scene/document";
import { identityOf, objectCount, originOf, sharedChanges } from "./view-objects";

export interface ObjectChanges {
  added: string[];
  changed: string[];
  removed: string[];
}

export interface ViewDiff {
  // The first view, a new epoch or another scene: everything is rebuilt.
  reload: boolean;
  sceneChanged: boolean;
  objects: ObjectChanges;
  // Top-level members (other than objects) whose value changed.
  members: Set<string>;
  // Messages whose ids the previous view did not have, oldest first.
  newMessages: Record<string, unknown>[];
  physicsChanged: boolean;
  // The author's own body or presence generation changed: a teleport or a
  // spawn, or the host's echo of this browser's own samples (the page tells
  // them apart by what it sent; a new generation is always a placement).
  teleported: boolean;
  selfGenerationChanged: boolean;
}

// The members a panel or an effect reads; each is compared as a whole.
export const WATCHED_MEMBERS = [
  "animations",
  "audio",
  "automation_logs",
  "channels",
  "character_hud",
  "characters",
  "cutins",
  "effects",
  "handouts",
  "items",
  "lighting_bake_key",
  "manual_controls",
  "participants",
  "performance_cues",
  "presentations",
  "status",
  "timers",
] as const;

// JSON text with the members of every object sorted, so that two equal
// values give the same text whatever order they were written in.
export function stableText(value: unknown): string {
  return JSON.stringify(value, (_key, v) =>
    isRecord(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v,
  );
}

// Whether two JSON values are equal, member order aside: what comparing
// their stableText tells, without writing either. Values the host did not
// write again are the previous view's very values, so a long log or list
// that gained an entry is compared by identity up to it, not written out
// twice at every answer.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((v, i) => sameJson(v, b[i]));
  if (!isRecord(a) || !isRecord(b)) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]));
}

function objectsOf(view: unknown): Record<string, unknown> {
  const objects = isRecord(view) ? view.objects : undefined;
  return isRecord(objects) ? objects : {};
}

function runtimeOf(view: unknown): Record<string, unknown> {
  const r = isRecord(view) ? view.runtime_objects : undefined;
  return isRecord(r) ? r : {};
}

// An object as the view shows it: its projected value with the runtime
// changes of the session laid over it, component by component.
export function effectiveObject(view: unknown, id: string): Record<string, unknown> | null {
  return withRuntime(objectsOf(view)[id], runtimeOf(view)[id]);
}

function withRuntime(base: unknown, runtime: unknown): Record<string, unknown> | null {
  if (!isRecord(base)) return null;
  if (!isRecord(runtime)) return base;
  const merged: Record<string, unknown> = { ...base, ...runtime };
  if (isRecord(base.components) && isRecord(runtime.components)) {
    const components: Record<string, unknown> = { ...base.components };
    for (const [name, value] of Object.entries(runtime.components)) {
      const before = components[name];
      components[name] = isRecord(before) && isRecord(value) ? { ...before, ...value } : value;
    }
    merged.components = components;
  }
  return merged;
}

// A trigger area: the avatar walks into it, so it is no obstacle.
export function isAreaObject(object: Record<string, unknown> | null): boolean {
  if (!object) return false;
  const components = object.components;
  const collision = isRecord(components) ? components.collision : undefined;
  if (isRecord(collision) && collision.is_trigger === true) return true;
  return object.kind === "volume" || object.kind === "trigger";
}

// Whether the session draws the object: neither hidden as an object nor
// with its rendering switched off.
export function isShown(object: Record<string, unknown> | null): boolean {
  if (!object || object.visible === false) return false;
  const components = object.components;
  const visibility = isRecord(components) ? components.visibility : undefined;
  return !(isRecord(visibility) && visibility.render_enabled === false);
}

// The object as the scene runtime is to build it. The runtime leaves out
// what is hidden, but a session shows and hides objects while it runs: the
// play view builds every object of the scene and switches each node's
// visibility itself (a hidden node hides the nodes below it as well).
export function builtEvenIfHidden(object: unknown): unknown {
  if (!isRecord(object)) return object;
  const components = object.components;
  const visibility = isRecord(components) ? components.visibility : undefined;
  const hiddenByComponent = isRecord(visibility) && visibility.render_enabled === false;
  if (object.visible !== false && !hiddenByComponent) return object;
  const built: Record<string, unknown> = { ...object };
  delete built.visible;
  if (hiddenByComponent) {
    const { render_enabled: _hidden, ...rest } = visibility;
    built.components = { ...(components as Record<string, unknown>), visibility: rest };
  }
  return built;
}

function member(view: unknown, name: string): unknown {
  return isRecord(view) ? view[name] : undefined;
}

function messagesOf(view: unknown): Record<string, unknown>[] {
  const m = member(view, "messages");
  return Array.isArray(m) ? m.filter(isRecord) : [];
}

function ownEntry(view: unknown): Record<string, unknown> | null {
  const id = member(view, "participant_id");
  const participants = member(view, "participants");
  if (typeof id !== "string" || !isRecord(participants)) return null;
  const p = participants[id];
  return isRecord(p) ? p : null;
}

function selfBody(view: unknown): string {
  const p = ownEntry(view);
  return p ? stableText([p.body_position ?? null, p.presence_generation ?? null]) : "";
}

function selfGeneration(view: unknown): string {
  return stableText(ownEntry(view)?.presence_generation ?? null);
}

// An object without runtime changes has the text of its own value, which a
// later view that did not change it carries again (view-objects.ts): its
// text is written once. An object's value is never changed once received
// (a view laid over in place takes new values, see `sharedChanges`).
const textsOfObject = new WeakMap<object, string>();

function objectText(view: unknown, id: string, object: unknown = objectsOf(view)[id]): string | undefined {
  if (object === undefined) return undefined;
  const runtime = runtimeOf(view)[id];
  if (!isRecord(object) || isRecord(runtime)) return JSON.stringify(withRuntime(object, runtime));
  let text = textsOfObject.get(object);
  if (text === undefined) {
    text = JSON.stringify(object);
    textsOfObject.set(object, text);
  }
  return text;
}

// The ids whose effective value may differ between two views of their own
// records of objects: every id, unless `next` was opened against
// `previous`'s own objects, whose untouched objects are the same values, or
// both were laid over the same held objects as patches (two requests on
// their way at once); then those the host wrote out and those with runtime
// changes in either view.
function candidateIds(previous: unknown, next: unknown): { ids: Iterable<string>; complete: boolean } {
  const before = objectsOf(previous);
  const runtime = () => [...Object.keys(runtimeOf(previous)), ...Object.keys(runtimeOf(next))];
  const origin = originOf(objectsOf(next));
  if (previous !== null && origin !== null && origin.from !== null) {
    if (origin.from === identityOf(before)) return { ids: new Set([...origin.written, ...runtime()]), complete: false };
    const was = originOf(before);
    if (was !== null && was.patch && origin.patch && was.from === origin.from) {
      return { ids: new Set([...was.written, ...origin.written, ...runtime()]), complete: false };
    }
  }
  return { ids: new Set([...Object.keys(before), ...Object.keys(objectsOf(next))]), complete: true };
}

// The objects that differ between two views, or null when they share a
// record laid over in place further back than it still tells.
function objectChanges(previous: unknown, next: unknown): ObjectChanges | null {
  const objects: ObjectChanges = { added: [], changed: [], removed: [] };
  const before = objectsOf(previous);
  const after = objectsOf(next);
  if (isRecord(previous) && isRecord(next) && before === after) {
    // One record, laid over in place: no object came or went.
    const shared = sharedChanges(previous, next, after);
    if (shared === null) return null;
    const ids = new Set([...shared.ids, ...Object.keys(runtimeOf(previous)), ...Object.keys(runtimeOf(next))]);
    for (const id of ids) {
      const old = objectText(previous, id, shared.before(id));
      const now = objectText(next, id, shared.after(id));
      if (old !== now && now !== undefined && old !== undefined) objects.changed.push(id);
    }
    return objects;
  }
  const { ids, complete } = candidateIds(previous, next);
  for (const id of ids) {
    const old = Object.hasOwn(before, id) ? objectText(previous, id) : undefined;
    const now = Object.hasOwn(after, id) ? objectText(next, id) : undefined;
    if (now === undefined) {
      if (old !== undefined && complete) objects.removed.push(id);
    } else if (old === undefined) objects.added.push(id);
    else if (old !== now) objects.changed.push(id);
  }
  // Opened against the previous objects, every id the host did not write
  // was there before: ids are gone only when the count says so.
  if (!complete && objectCount(before) !== objectCount(after) - objects.added.length) {
    for (const id of Object.keys(before)) if (!Object.hasOwn(after, id)) objects.removed.push(id);
  }
  return objects;
}

export function diffViews(previous: unknown, next: unknown): ViewDiff {
  const sceneChanged = previous === null || member(previous, "active_scene_id") !== member(next, "active_scene_id");
  const changes = objectChanges(previous, next);
  const reload =
    previous === null ||
    sceneChanged ||
    changes === null ||
    !sameJson(member(previous, "state_epoch"), member(next, "state_epoch"));
  const objects = changes ?? { added: [], changed: [], removed: [] };

  const members = new Set<string>();
  for (const name of WATCHED_MEMBERS) {
    // A member the host left out is the previous view's very value.
    if (previous !== null && member(previous, name) === member(next, name)) continue;
    if (previous === null || !sameJson(member(previous, name), member(next, name))) members.add(name);
  }
  const before = messagesOf(previous);
  const after = messagesOf(next);
  const seen = new Set(before.map((m) => m.id));
  const newMessages = after.filter((m) => !seen.has(m.id));
  // A message can change in place too: a sealed post revealed (and moved
  // to the end), a line edited or deleted. Lines the host did not write
  // again are the previous view's very values.
  if (newMessages.length > 0 || !sameJson(before, after)) {
    members.add("messages");
  }

  return {
    reload,
    sceneChanged,
    objects,
    members,
    newMessages,
    // An answer that leaves the bodies out gives back the held view's very
    // list, which a settled world has as long as its bodies.
    physicsChanged: previous === null || !sameJson(member(previous, "physics"), member(next, "physics")),
    teleported: previous !== null && selfBody(previous) !== selfBody(next),
    selfGenerationChanged: previous !== null && selfGeneration(previous) !== selfGeneration(next),
  };
}
