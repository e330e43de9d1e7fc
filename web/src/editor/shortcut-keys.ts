// Which key presses the editor's own shortcuts (Delete, W/E/R, undo and redo)
// may take. A field that edits text — an input, a text area, a list being
// chosen from with the keyboard, or a source editor (contenteditable) —
// keeps Delete and the letters: Delete there deletes a character or does
// nothing, never the selected object.
//
// Ctrl+Z and Ctrl+Y (Ctrl+Shift+Z) undo and redo typing while there is
// typing to undo: a source editor keeps its own history, and a text field
// whose text differs from the stored value it was built with has the
// editor's history of its typing (typing-history.ts; the web view keeps
// none for the page's fields). Anywhere else (a check box, a list, a text
// field showing what is stored) they undo and redo the draft's last edit.
// Esc in a text field being typed into puts the stored value back, and
// leaving it then commits nothing.

export interface KeyTarget {
  readonly tagName?: string;
  readonly isContentEditable?: boolean;
  // Of an input: its kind, its text and the stored value it was built with.
  readonly type?: string;
  readonly value?: unknown;
  readonly defaultValue?: unknown;
}

const FIELDS_WITH_OWN_KEYS: ReadonlySet<string> = new Set(["INPUT", "TEXTAREA", "SELECT"]);

// Inputs that take no typed text.
const INPUTS_WITHOUT_TEXT: ReadonlySet<string> = new Set(["checkbox", "radio", "button", "submit", "reset", "file", "range", "color"]);

export function keepsOwnKeys(target: KeyTarget | null | undefined): boolean {
  if (!target) return false;
  if (target.isContentEditable === true) return true;
  return FIELDS_WITH_OWN_KEYS.has((target.tagName ?? "").toUpperCase());
}

export function isTextField(target: KeyTarget | null | undefined): boolean {
  const tag = (target?.tagName ?? "").toUpperCase();
  if (tag === "TEXTAREA") return true;
  return tag === "INPUT" && !INPUTS_WITHOUT_TEXT.has((target?.type ?? "text").toLowerCase());
}

// A text field whose text is not the stored one: the author is typing.
export function isBeingTyped(target: KeyTarget | null | undefined): boolean {
  return isTextField(target) && target?.value !== target?.defaultValue;
}

export type FieldKey = "own" | "revert" | "field-undo" | "field-redo" | "undo" | "redo" | "other";

export interface KeyPress {
  readonly key: string;
  readonly ctrlKey?: boolean;
  readonly metaKey?: boolean;
  readonly shiftKey?: boolean;
  readonly altKey?: boolean;
}

// What the editor does with an undo, redo or Esc press on `target`: leave
// it to a source editor ("own"), put the stored value back ("revert"),
// undo or redo the typing of a text field, undo or redo the draft's last
// edit, or nothing of these ("other").
export function fieldKey(press: KeyPress, target: KeyTarget | null | undefined): FieldKey {
  const command = press.ctrlKey === true || press.metaKey === true;
  const key = press.key.toLowerCase();
  if (!command && press.altKey !== true && press.key === "Escape") return isBeingTyped(target) ? "revert" : "other";
  if (!command || press.altKey === true) return "other";
  const undo = key === "z" && press.shiftKey !== true;
  const redo = key === "y" || (key === "z" && press.shiftKey === true);
  if (!undo && !redo) return "other";
  if (target?.isContentEditable === true) return "own";
  if (isBeingTyped(target)) return undo ? "field-undo" : "field-redo";
  return undo ? "undo" : "redo";
}
