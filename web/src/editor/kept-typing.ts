// Drawing a part of a section again while the author works in it: the
// focus goes over to the control that stands in the same place of the new
// part (so a click or a Tab into the next field, made while the edit of
// the last one was on its way, is not undone by the edit's redraw), and
// the text being typed in a field and its cursor go with it, as long as
// that field edits the same member of the same entity (kept-place.ts) and
// shows the same stored value the old one was built with. A field whose
// stored value changed meanwhile shows the new value instead.

import { isSubmitKey, replaceChildren } from "./dom";
import { MEMBER_MARKS, ordinalAt, placeOf, takingOver, type Place, type PlaceStep } from "./kept-place";

type Typed = HTMLInputElement | HTMLTextAreaElement;

// What can hold the focus in a part, in the order the part lists them.
const FOCUSABLE = "input, textarea, select, button, summary";

// What a control edits: the entity the part was drawn for and the member
// told by the elements from the part down to the control.
function stepOf(element: HTMLElement): PlaceStep {
  const marks = MEMBER_MARKS.flatMap((name) => {
    const value = element.dataset[name];
    return value === undefined ? [] : [`${name}=${value}`];
  });
  const listed = element.tagName === "LI" || element.tagName === "TR" || element.dataset.row !== undefined;
  const parent = element.parentElement;
  let row: PlaceStep["row"] = null;
  if (listed && element.dataset.id === undefined && parent) {
    const rows = [...parent.children].filter((c) => c.tagName === element.tagName);
    row = { index: rows.indexOf(element), count: rows.length };
  }
  return { id: element.id, marks, row };
}

function placeIn(part: HTMLElement, control: HTMLElement, entity: string): Place | null {
  const steps: PlaceStep[] = [];
  for (let at: HTMLElement | null = control; at && at !== part; at = at.parentElement) steps.unshift(stepOf(at));
  return placeOf(entity, steps);
}

function controlsOf(part: HTMLElement): HTMLElement[] {
  return [...part.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

// A field that takes typed text (not a check box, a radio button or a
// button-like input).
function isTextField(element: Element | null): element is Typed {
  if (element instanceof HTMLTextAreaElement) return true;
  if (!(element instanceof HTMLInputElement)) return false;
  return !["checkbox", "radio", "button", "submit", "reset", "file", "range", "color"].includes(element.type);
}

function selectionOf(field: Typed): { start: number; end: number; direction: "forward" | "backward" | "none" } | null {
  try {
    if (field.selectionStart === null || field.selectionEnd === null) return null;
    return { start: field.selectionStart, end: field.selectionEnd, direction: field.selectionDirection ?? "none" };
  } catch {
    return null; // a field kind without a text selection
  }
}

// Whether a redraw keeps what is being typed: not after a refusal, whose
// fields show what is stored again (the focus stays all the same).
export type KeepTyping = "keep" | "drop";

// What the focus was on when a redraw began, to be given back after it.
interface Kept {
  control: HTMLElement;
  place: Place | null;
  // Among the controls of the same place, the how-manieth.
  ordinal: number;
  // The field's text, when it was being typed (it differs from the stored
  // value the field was built with), and that stored value.
  typed: { value: string; stored: string } | null;
  value: string | null;
  selection: ReturnType<typeof selectionOf>;
}

function keptIn(holder: HTMLElement, keep: KeepTyping): Kept | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === holder || !holder.contains(active)) return null;
  // A button is found again by its id alone: by its position it could be
  // another one (the next row's 削除), which a key press would then act on.
  if ((active instanceof HTMLButtonElement || active.tagName === "SUMMARY") && active.id === "") return null;
  const text = isTextField(active);
  const controls = controlsOf(holder);
  const places = controls.map((c) => placeIn(holder, c, holder.dataset.entity ?? ""));
  const at = controls.indexOf(active);
  return {
    control: active,
    place: at < 0 ? placeIn(holder, active, holder.dataset.entity ?? "") : places[at],
    ordinal: at < 0 ? 0 : ordinalAt(places, at),
    typed: text && keep === "keep" && active.value !== active.defaultValue ? { value: active.value, stored: active.defaultValue } : null,
    value: text ? active.value : null,
    selection: text ? selectionOf(active) : null,
  };
}

function giveBack(holder: HTMLElement, kept: Kept): void {
  // A control the new part took over as it was (a source editor kept across
  // renders) keeps its own text and cursor.
  if (kept.control.isConnected && holder.contains(kept.control)) {
    if (document.activeElement !== kept.control) kept.control.focus({ preventScroll: true });
    return;
  }
  const controls = controlsOf(holder);
  const entity = holder.dataset.entity ?? "";
  const control = controls[takingOver(kept.place, kept.ordinal, controls.map((c) => placeIn(holder, c, entity)))];
  if (!control) return;
  control.focus({ preventScroll: true });
  if (kept.typed && isTextField(control) && control.defaultValue === kept.typed.stored) {
    control.value = kept.typed.value;
    commitsAsTyped(control);
  }
  // The cursor goes back where it was when the field shows the same text.
  if (isTextField(control) && kept.selection && control.value === (kept.typed?.value ?? kept.value)) {
    try {
      control.setSelectionRange(kept.selection.start, kept.selection.end, kept.selection.direction);
    } catch {
      // a field kind without a text selection
    }
  }
}

// A field given the text typed into its predecessor: the web view counts
// that text as set by the page, not typed, and would send no change when
// the author presses Enter or leaves the field without typing more. The
// field sends it then, unless the web view did.
export function commitsAsTyped(field: Typed): void {
  let changed = false;
  const onChange = () => (changed = true);
  const done = () => {
    field.removeEventListener("change", onChange);
    field.removeEventListener("blur", onLeave);
    field.removeEventListener("keydown", onKey);
  };
  // After the web view's own handling of the key or the leaving.
  const commit = () =>
    setTimeout(() => {
      done();
      if (!changed && field.isConnected && field.value !== field.defaultValue) field.dispatchEvent(new Event("change", { bubbles: true }));
    });
  const onLeave = () => commit();
  const onKey = (e: Event) => {
    if (field instanceof HTMLInputElement && isSubmitKey(e as KeyboardEvent)) commit();
  };
  field.addEventListener("change", onChange);
  field.addEventListener("blur", onLeave);
  field.addEventListener("keydown", onKey);
}

// Replaces the children of `holder` with what `build()` gives. `entity`
// names what the new part edits ("object:box.a"): a part drawn for another
// entity takes over neither the focus nor the text typed in this one.
export function redrawKeepingTyping(
  holder: HTMLElement,
  build: () => HTMLElement | null | ReadonlyArray<Node | null>,
  keep: KeepTyping = "keep",
  entity = "",
): void {
  const kept = keptIn(holder, keep);
  const built = build();
  if (Array.isArray(built)) replaceChildren(holder, ...(built as ReadonlyArray<Node | null>));
  else replaceChildren(holder, built as HTMLElement | null);
  holder.dataset.entity = entity;
  if (kept) giveBack(holder, kept);
}

// Sets a field built from a stored value to a newly stored one, in place:
// a field whose stored value did not change keeps what is being typed into
// it (and its focus and cursor); one whose stored value changed shows it.
export function showStored(field: Typed, stored: string): void {
  if (field.defaultValue === stored) return;
  field.defaultValue = stored;
  if (field.value !== stored) field.value = stored;
}
