// Which key presses the editor's own shortcuts (Delete, W/E/R, undo and redo)
// may take. A field that edits text — an input, a text area, a list being
// chosen from with the keyboard, or a source editor (contenteditable) —
// keeps its keys: Delete there deletes a character or does nothing, never
// the selected object, and Ctrl+Z undoes the typing, not the draft.

export interface KeyTarget {
  readonly tagName?: string;
  readonly isContentEditable?: boolean;
}

const FIELDS_WITH_OWN_KEYS: ReadonlySet<string> = new Set(["INPUT", "TEXTAREA", "SELECT"]);

export function keepsOwnKeys(target: KeyTarget | null | undefined): boolean {
  if (!target) return false;
  if (target.isContentEditable === true) return true;
  return FIELDS_WITH_OWN_KEYS.has((target.tagName ?? "").toUpperCase());
}
