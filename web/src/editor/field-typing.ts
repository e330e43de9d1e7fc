// The editor's keys inside a text field: Esc puts the stored value back,
// and leaving the field then sends nothing; Ctrl+Z and Ctrl+Y undo and redo
// the typing there, step by step (shortcut-keys.ts says which press is
// which). The stored value is the field's default where the section built
// it so (kept-typing.ts's convention), else the text the field showed when
// the author came into it, or last sent from it.

import { commitsAsTyped } from "./kept-typing";
import { fieldKey, isTextField, type FieldKey } from "./shortcut-keys";
import { TypingHistory } from "./typing-history";

type Typed = HTMLInputElement | HTMLTextAreaElement;

interface InField {
  history: TypingHistory;
  // The stored value when the field does not hold it as its default.
  shown: string | null;
}

function asTextField(target: EventTarget | null): Typed | null {
  return isTextField(target as HTMLElement | null) ? (target as Typed) : null;
}

export class FieldTyping {
  private readonly fields = new WeakMap<Typed, InField>();
  // Fields whose text this put back: leaving one that shows its stored
  // value again sends nothing, though the web view may count the typing
  // before as a change.
  private readonly putBack = new WeakSet<Typed>();

  constructor(root: Document) {
    root.addEventListener("focusin", (e) => this.begin(asTextField(e.target)), { capture: true });
    root.addEventListener("input", (e) => {
      const field = asTextField(e.target);
      if (field) this.fields.get(field)?.history.typed(field.value);
    }, { capture: true });
    root.addEventListener("change", (e) => this.onChange(e), { capture: true });
  }

  // What a key press on `target` does, with a text field's stored value as
  // this knows it.
  keyOf(press: KeyboardEvent, target: EventTarget | null): FieldKey {
    const field = asTextField(target);
    if (!field) return fieldKey(press, target as HTMLElement | null);
    return fieldKey(press, { tagName: field.tagName, type: field.type, value: field.value, defaultValue: this.stored(field) });
  }

  // Carries out Esc ("revert") or an undo or redo of the typing in `target`.
  apply(action: "revert" | "field-undo" | "field-redo", target: EventTarget | null): void {
    const field = asTextField(target);
    if (!field) return;
    const state = this.fields.get(field) ?? this.begin(field, this.stored(field));
    const stored = this.stored(field);
    // An undo with no typing of its own to undo (text a redraw handed
    // over) goes back to the stored value.
    const text = action === "revert" ? stored : action === "field-undo" ? (state.history.undo() ?? stored) : state.history.redo();
    if (text === null) return;
    if (action === "revert") state.history.typed(text);
    field.value = text;
    this.putBack.add(field);
    // Text set by the page is not counted as typed: what an undo left is
    // still sent when the author leaves the field.
    if (text !== stored) commitsAsTyped(field);
  }

  private begin(field: Typed | null, from?: string): InField {
    const state: InField = { history: new TypingHistory(from ?? field?.value ?? ""), shown: null };
    if (!field) return state;
    state.shown = field.value === field.defaultValue ? null : (from ?? field.value);
    this.fields.set(field, state);
    return state;
  }

  private stored(field: Typed): string {
    return this.fields.get(field)?.shown ?? field.defaultValue;
  }

  private onChange(e: Event): void {
    const field = asTextField(e.target);
    if (!field) return;
    if (this.putBack.has(field)) {
      this.putBack.delete(field);
      if (field.value === this.stored(field)) {
        e.stopImmediatePropagation();
        return;
      }
    }
    // Sent: what the field shows is stored now, and its typing starts again.
    const state = this.fields.get(field);
    if (state) this.fields.set(field, { history: new TypingHistory(field.value), shown: state.shown === null ? null : field.value });
  }
}
