// The window's form of the preview routes' answers: the page names the view
// it holds, and the host writes each object that view already shows as 0.
// Opening an answer puts the held view's own objects back in their place,
// so the answer is the route's own again, and an object that did not
// change is the very value the page already has (compared by identity).

import { isRecord } from "../scene/document";

// A view the page holds: its number and its objects, complete.
export interface HeldView {
  readonly number: number;
  readonly objects: Record<string, unknown>;
}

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
  origins.set(objects, { from, written, count });
  return { answer, held: { number, objects } };
}

// Where an opened view's objects came from: the held objects it was opened
// against (null: none) and the ids the host wrote out, every other object
// being the very value `from` holds. What changed since `from` is found
// among `written` alone, so that a large world costs what changed.
export interface ObjectsOrigin {
  readonly from: Record<string, unknown> | null;
  readonly written: readonly string[];
  readonly count: number;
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
