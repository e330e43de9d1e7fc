// What a control of an editor part edits, told from the elements between
// the part's holder and the control: the entity the part was built for
// (an object, a scene, a gimmick, an entry) and the member of it that the
// control edits. Text typed into a field is handed over a redraw only to
// the field that edits the same member of the same entity, never to one
// that merely stands in the same place.

// The data attributes that say which member an element stands for; others
// (a state, a kind of message) may change between two drawings.
export const MEMBER_MARKS = ["key", "field", "part", "axis", "participant", "action", "type", "id"] as const;

// One element on the way from the holder down to the control.
export interface PlaceStep {
  // The element's id, "" when it has none: an id names what follows it.
  readonly id: string;
  // The element's member marks, as "name=value", in MEMBER_MARKS order.
  readonly marks: readonly string[];
  // A row of a list that names no entity of its own: its position and the
  // number of rows beside it. A row inserted or removed above changes both,
  // so a field of a row that moved is never taken for another's.
  readonly row: { readonly index: number; readonly count: number } | null;
}

export interface Place {
  readonly entity: string;
  readonly member: string;
}

// The place of a control whose steps run from the holder's child down to
// the control itself; null when nothing on the way says what it edits.
export function placeOf(entity: string, steps: readonly PlaceStep[]): Place | null {
  let member = "";
  for (const step of steps) {
    const parts: string[] = [];
    if (step.row !== null) parts.push(`[${step.row.index}/${step.row.count}]`);
    parts.push(...step.marks);
    if (step.id !== "") member = `#${step.id}`;
    if (parts.length > 0) member += (member === "" ? "" : " ") + parts.join(" ");
  }
  return member === "" ? null : { entity, member };
}

export function samePlace(a: Place | null, b: Place | null): boolean {
  return a !== null && b !== null && a.entity === b.entity && a.member === b.member;
}

// Which of the new part's controls takes over the kept one: the one at the
// same place, the n-th of those when several share it (controls no mark
// tells apart, such as the fields of one unnamed pair), as the kept control
// was the n-th of its own part. -1 when there is none.
export function takingOver(kept: Place | null, keptOrdinal: number, places: readonly (Place | null)[]): number {
  if (kept === null) return -1;
  let seen = 0;
  for (let i = 0; i < places.length; i++) {
    if (!samePlace(places[i], kept)) continue;
    if (seen === keptOrdinal) return i;
    seen++;
  }
  return -1;
}

// The ordinal of the control at `at` among the controls of its own place.
export function ordinalAt(places: readonly (Place | null)[], at: number): number {
  let n = 0;
  for (let i = 0; i < at; i++) if (samePlace(places[i], places[at])) n++;
  return n;
}
