// Drawing a part of a section again while the author types into one of its
// fields: the text being typed (and the focus and cursor) goes over to the
// field that stands in the same place of the new part, as long as that
// field shows the same stored value the old one was built with. A field
// whose stored value changed meanwhile shows the new value instead.

import { replaceChildren } from "./dom";

type Typed = HTMLInputElement | HTMLTextAreaElement;

// Where a field stands in its part: its id, else its data-key and its
// position among the part's fields.
function placeOf(part: HTMLElement, field: Typed): string {
  if (field.id !== "") return "#" + field.id;
  const fields = [...part.querySelectorAll<Typed>("input, textarea")];
  return `${field.dataset.key ?? ""}@${fields.indexOf(field)}`;
}

function fieldAt(part: HTMLElement, place: string): Typed | null {
  if (place.startsWith("#")) {
    const found = part.querySelector(`[id="${CSS.escape(place.slice(1))}"]`);
    return found instanceof HTMLInputElement || found instanceof HTMLTextAreaElement ? found : null;
  }
  const [key, index] = [place.slice(0, place.lastIndexOf("@")), Number(place.slice(place.lastIndexOf("@") + 1))];
  const field = part.querySelectorAll<Typed>("input, textarea")[index];
  return field && (field.dataset.key ?? "") === key ? field : null;
}

function typedInto(part: HTMLElement): Typed | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) || !part.contains(active)) return null;
  if (active instanceof HTMLInputElement && (active.type === "checkbox" || active.type === "radio")) return null;
  return active.value !== active.defaultValue ? active : null;
}

// Whether a redraw keeps what is being typed: not after a refusal, whose
// fields show what is stored again.
export type KeepTyping = "keep" | "drop";

// Replaces the children of `holder` with `build()`.
export function redrawKeepingTyping(holder: HTMLElement, build: () => HTMLElement | null, keep: KeepTyping = "keep"): void {
  const typed = keep === "keep" ? typedInto(holder) : null;
  const kept = typed && {
    place: placeOf(holder, typed),
    stored: typed.defaultValue,
    value: typed.value,
    start: typed.selectionStart,
    end: typed.selectionEnd,
  };
  replaceChildren(holder, build());
  if (!kept) return;
  const field = fieldAt(holder, kept.place);
  if (!field || field.defaultValue !== kept.stored) return;
  field.value = kept.value;
  field.focus();
  if (kept.start !== null && kept.end !== null) field.setSelectionRange(kept.start, kept.end);
}
