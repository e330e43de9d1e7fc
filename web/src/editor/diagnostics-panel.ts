// The diagnostics panel: what this window reported to the log, newest
// first, and the export of the log through the save dialog.

import { el, button, replaceChildren } from "./dom";
import { desktop, failureText } from "./api";
import {
  diagnosticRecord,
  entryLine,
  exportAnswerText,
  NOT_RECORDED_TEXT,
  remember,
  type DiagnosticLevel,
  type DiagnosticOperation,
  type RecentEntry,
} from "./diagnostics";

const TEXT = {
  heading: "診断ログ",
  export: "診断ログを書き出す…",
  none: "この画面からの記録はまだありません。",
};

export class DiagnosticsPanel {
  readonly element = el("section", { class: "panel", attrs: { id: "diagnostics" } });
  private entries: RecentEntry[] = [];
  private result: { ok: boolean; text: string } | null = null;
  private written: Promise<void> = Promise.resolve();
  // The list as last drawn (null while there is none).
  private list: HTMLUListElement | null = null;

  constructor(private readonly run: (work: () => Promise<void>) => Promise<void>) {}

  // Sends one report to the log and lists it; a refused report is listed
  // too, as such, rather than lost. `code` is the failure's code, which the
  // record keeps as its kind and the list beside the text.
  record(level: DiagnosticLevel, operation: DiagnosticOperation, text: string, code = ""): void {
    const at = new Date().toLocaleTimeString("ja-JP");
    const entry: RecentEntry = { at, level, operation, text, ...(code === "" ? {} : { code }) };
    this.entries = remember(this.entries, entry);
    this.showNewest(entry);
    // In order, and the export waits for them: it holds what was reported.
    this.written = this.written.then(() =>
      desktop.recordDiagnostic(diagnosticRecord({ level, operation, code })).then(
        () => undefined,
        () => {
          this.entries = remember(this.entries, { at, level: "ERROR", operation, text: NOT_RECORDED_TEXT });
          this.render();
        },
      ),
    );
  }

  private exportLog(): void {
    void this.run(async () => {
      try {
        await this.written;
        this.result = exportAnswerText(await desktop.exportDiagnostics());
      } catch (failure) {
        this.result = { ok: false, text: failureText(failure) };
        throw failure;
      } finally {
        this.render();
      }
    });
  }

  render(): void {
    this.list = this.entries.length === 0 ? null : el("ul", { attrs: { id: "diagnostics-entries" } }, ...this.entries.map(entryItem));
    replaceChildren(
      this.element,
      el("h2", { text: TEXT.heading }),
      button(TEXT.export, () => this.exportLog(), { attrs: { id: "diagnostics-export" } }),
      this.result ? el("p", { class: this.result.ok ? "done" : "error", attrs: { id: "diagnostics-result" }, text: this.result.text }) : null,
      this.list ?? el("p", { class: "hint", text: TEXT.none }),
    );
  }

  // The newest entry on top of the list drawn, the oldest past the limit
  // dropped: the panel changes by one row, not a list drawn afresh, so an
  // edit that reports itself changes two small places of the page (its own
  // and this row) rather than laying out the whole side column again.
  private showNewest(entry: RecentEntry): void {
    if (!this.list || !this.list.isConnected) return this.render();
    this.list.prepend(entryItem(entry));
    while (this.list.children.length > this.entries.length) this.list.lastElementChild!.remove();
  }
}

function entryItem(e: RecentEntry): HTMLLIElement {
  return el("li", { class: e.level === "ERROR" ? "error" : "", attrs: { "data-level": e.level, "data-operation": e.operation,
    ...(e.code ? { "data-code": e.code } : {}) } },
    el("span", { class: "kind", text: e.at }),
    el("span", { class: "name", text: entryLine(e), title: e.text }));
}
