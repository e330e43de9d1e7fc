// Every colour the author gives (a box's, a light's, a fog's, a scene's
// background, a gimmick's material…) goes through this one field: the
// "#rrggbb" text typed or pasted, with a swatch beside it that opens the
// colour picker and writes its choice into the text. The document stores
// the text as given; the rule is the document's own (colours.ts).

import { el } from "./dom";
import { COLOUR_TEXT, swatchValue } from "./colours";

export interface ColourFieldOptions {
  // The text field's id and member marks (kept-place.ts names a field by them).
  attrs: Record<string, string>;
  label: string;
  // The stored text, shown as the field's default.
  stored: string;
  placeholder?: string;
  // The text as the author left it (typed, or written by the swatch).
  changed(text: string): void;
  typing?(): void;
}

// The text field and its swatch; the swatch's choice is sent once the
// picker closes, as one change.
export function colourField(options: ColourFieldOptions): HTMLElement {
  const text = el("input", { class: "colour-text", attrs: { type: "text", spellcheck: "false", "data-colour": "text", ...options.attrs } });
  text.defaultValue = options.stored;
  if (options.placeholder !== undefined) text.placeholder = options.placeholder;
  const swatch = el("input", { class: "colour-swatch", attrs: { type: "color", "data-colour": "swatch", "aria-label": COLOUR_TEXT.swatch(options.label) } });
  swatch.value = swatchValue(options.stored);
  text.addEventListener("input", () => {
    swatch.value = swatchValue(text.value);
    options.typing?.();
  });
  text.addEventListener("change", () => options.changed(text.value));
  // The picker's own live choice only shows in the text until it closes.
  swatch.addEventListener("input", () => {
    text.value = swatch.value;
  });
  swatch.addEventListener("change", () => {
    text.value = swatch.value;
    options.changed(swatch.value);
  });
  return el("span", { class: "colour-field" }, text, swatch);
}
