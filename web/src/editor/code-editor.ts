// The one source editor of the page (CodeMirror 6): Lua scripts and every
// JSON view. Line numbers, Lua highlighting, Tab inserting spaces, the
// source's byte count against its limit, the JSON linter, and a check's
// errors shown under the lines they name. The editor's own undo (Ctrl+Z
// while it has the focus) covers typing not yet saved; the draft's history
// is the page's.

import { EditorSelection, EditorState, StateEffect, StateField, type Extension, type Range } from "@codemirror/state";
import {
  Decoration,
  type DecorationSet,
  EditorView,
  WidgetType,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  type Command,
} from "@codemirror/view";
import { StreamLanguage, bracketMatching, defaultHighlightStyle, indentUnit, syntaxHighlighting } from "@codemirror/language";
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import { lua } from "@codemirror/legacy-modes/mode/lua";
import { json } from "@codemirror/lang-json";
import { linter, lintGutter, type Diagnostic } from "@codemirror/lint";
import { jsonSyntaxError } from "./json-text";
import { errorsByLine, sourceSize } from "./source-size";
import { textChange } from "./text-change";

export type CodeLanguage = "lua" | "json";

export interface CodeEditorOptions {
  language: CodeLanguage;
  value: string;
  maxBytes?: number;
  onChange?: (text: string) => void;
}

export interface CodeError {
  line: number; // 1-based
  message: string;
}

export interface CodeEditor {
  readonly element: HTMLElement;
  value(): string;
  setValue(text: string): void;
  showErrors(errors: CodeError[]): void;
  destroy(): void;
}

// Spaces a Tab inserts (to the next multiple) and an indent step.
const TAB_WIDTH = 2;

// Tab without a selection inserts spaces up to the next tab stop; with one
// it indents the selected lines. Shift+Tab takes an indent step back.
const insertSpaces: Command = (view) => {
  if (view.state.selection.ranges.some((r) => !r.empty)) return indentMore(view);
  view.dispatch(
    view.state.changeByRange((range) => {
      const line = view.state.doc.lineAt(range.head);
      const count = TAB_WIDTH - ((range.head - line.from) % TAB_WIDTH);
      return {
        changes: { from: range.head, insert: " ".repeat(count) },
        range: EditorSelection.cursor(range.head + count),
      };
    }),
    { scrollIntoView: true, userEvent: "input" },
  );
  return true;
};

class ErrorWidget extends WidgetType {
  constructor(
    readonly line: number,
    readonly messages: string[],
  ) {
    super();
  }
  eq(other: ErrorWidget): boolean {
    return other.line === this.line && other.messages.join("\n") === this.messages.join("\n");
  }
  toDOM(): HTMLElement {
    const box = document.createElement("div");
    box.className = "code-editor-error";
    box.setAttribute("data-line", String(this.line));
    box.setAttribute("role", "alert");
    for (const message of this.messages) {
      const row = document.createElement("div");
      row.textContent = message;
      box.append(row);
    }
    return box;
  }
}

const setErrors = StateEffect.define<CodeError[]>();

// The errors of the last check, each under its line; an edit clears them
// (the marks would point at text that has moved).
const errorField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const effect of tr.effects) {
      if (!effect.is(setErrors)) continue;
      const doc = tr.state.doc;
      const ranges: Range<Decoration>[] = [];
      for (const [at, messages] of errorsByLine(effect.value, doc.lines)) {
        const line = doc.line(at);
        ranges.push(Decoration.line({ class: "code-editor-error-line" }).range(line.from));
        ranges.push(Decoration.widget({ widget: new ErrorWidget(at, messages), block: true, side: 1 }).range(line.to));
      }
      return Decoration.set(ranges, true);
    }
    return tr.docChanged ? Decoration.none : marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// The JSON linter marks the first fault where it is, in the page's words
// (the web view's own JSON.parse names neither place nor cause in Japanese).
function jsonLint(view: EditorView): Diagnostic[] {
  const error = jsonSyntaxError(view.state.doc.toString());
  if (!error) return [];
  const to = Math.min(error.offset + 1, view.state.doc.length);
  return [{ from: Math.min(error.offset, to), to, severity: "error", message: error.message }];
}

function languageOf(language: CodeLanguage): Extension {
  if (language === "lua") return StreamLanguage.define(lua);
  return [json(), lintGutter(), linter(jsonLint, { delay: 300 })];
}

// The library's own theme names plain `monospace`, which has no kana or
// kanji on a machine without a Japanese system font: the page's source
// stack instead, which ends in the bundled fonts.
const sourceFont = EditorView.theme({ ".cm-scroller": { fontFamily: "var(--source-font)" } });

export function createCodeEditor(parent: HTMLElement, options: CodeEditorOptions): CodeEditor {
  const element = document.createElement("div");
  element.className = "code-editor";
  element.setAttribute("data-language", options.language);
  const size = document.createElement("div");
  size.className = "code-editor-size";
  parent.append(element);
  // Keys typed into the source are the editor's: the page's shortcuts
  // (Delete removes the selected object, Ctrl+Z undoes a draft edit) must
  // not see them.
  element.addEventListener("keydown", (e) => e.stopPropagation());

  const showSize = (text: string): void => {
    const shown = sourceSize(text, options.maxBytes);
    size.textContent = shown.text;
    size.classList.toggle("over", shown.over);
  };
  // setValue is the page's own change, not the author's: no onChange.
  let quiet = false;

  const view = new EditorView({
    parent: element,
    state: EditorState.create({
      doc: options.value,
      extensions: [
        lineNumbers(),
        // The editor sits in a narrow column: long lines (and the check's
        // messages under them) wrap instead of scrolling sideways.
        EditorView.lineWrapping,
        sourceFont,
        highlightActiveLineGutter(),
        highlightActiveLine(),
        drawSelection(),
        history(),
        bracketMatching(),
        indentUnit.of(" ".repeat(TAB_WIDTH)),
        EditorState.tabSize.of(TAB_WIDTH),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        languageOf(options.language),
        errorField,
        keymap.of([{ key: "Tab", run: insertSpaces, shift: indentLess }, ...defaultKeymap, ...historyKeymap]),
        EditorView.updateListener.of((update) => {
          if (!update.docChanged) return;
          const text = update.state.doc.toString();
          showSize(text);
          if (!quiet) options.onChange?.(text);
        }),
      ],
    }),
  });
  element.append(size);
  showSize(options.value);

  return {
    element,
    value: () => view.state.doc.toString(),
    // Only what differs is replaced: the editor then redraws the lines
    // that changed (a rename, one line of an entry's JSON), not every line.
    setValue(text: string): void {
      const change = textChange(view.state.doc.toString(), text);
      if (change === null) return;
      quiet = true;
      try {
        view.dispatch({ changes: change });
      } finally {
        quiet = false;
      }
    },
    showErrors(errors: CodeError[]): void {
      view.dispatch({ effects: setErrors.of(errors) });
    },
    destroy(): void {
      view.destroy();
      element.remove();
    },
  };
}
