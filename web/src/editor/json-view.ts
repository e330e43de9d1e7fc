// A JSON view of one stored value in the page's source editor, kept while
// its section or the inspector draws itself again: the same entry goes on
// in the same editor (nothing new to lay out, and the author's unsaved
// typing, its lint and the marks of the last check stay), taking a newly
// stored value only where the author has not typed something else.

import { createCodeEditor, type CodeEditor } from "./code-editor";
import { el } from "./dom";
import { jsonSyntaxError, takesStored } from "./json-text";

export interface JsonViewOptions {
  id: string; // the editor's holder, as the page's styles and tests name it
  onChange?: (text: string) => void;
}

export class JsonView {
  // The entry shown, the stored text it last showed, and the text the
  // author last saved from it.
  private shown: { key: string; holder: HTMLElement; editor: CodeEditor; text: string; saved: string | null } | null = null;

  constructor(private readonly options: JsonViewOptions) {}

  // The editor of `value`, the entry stored under `key`.
  show(key: string, value: unknown): HTMLElement {
    const text = JSON.stringify(value, null, 2);
    const shown = this.shown;
    if (shown && shown.key === key) {
      if (takesStored(shown.editor.value(), shown.text, shown.saved, value, text)) shown.editor.setValue(text);
      shown.text = text;
      shown.saved = null;
      return shown.holder;
    }
    this.clear();
    const holder = el("div", { class: "json-view", attrs: { id: this.options.id } });
    const editor = createCodeEditor(holder, { language: "json", value: text, onChange: this.options.onChange });
    this.shown = { key, holder, editor, text, saved: null };
    return holder;
  }

  // Whether the author typed something other than the stored value shown
  // (a value of the same meaning, differently written, counts as typed).
  edited(): boolean {
    return this.shown !== null && this.shown.editor.value() !== this.shown.text;
  }

  // The text the author typed, to be saved: its syntax fault (if any) is
  // marked at its line. Null while no entry is shown.
  typed(): string | null {
    if (!this.shown) return null;
    const text = this.shown.editor.value();
    this.shown.saved = text;
    const fault = jsonSyntaxError(text);
    this.shown.editor.showErrors(fault ? [{ line: fault.line, message: fault.message }] : []);
    return text;
  }

  clear(): void {
    this.shown?.editor.destroy();
    this.shown = null;
  }
}
