// The diagnostics panel: what this window reported to the log, newest
// first, and the export of the log through the save dialog.

import { el, button, replaceChildren } from "./dom";
import { desktop, failureText } from "./api";
import { diagnosticRecord, entryLine, exportAnswerText, remember, type DiagnosticLevel, type RecentEntry } from "./diagnostics";

const TEXT = {
  heading: "診断ログ",
  export: "診断ログを書き出す…",
  none: "この画面からの記録はまだありません。",
  notRecorded: "診断ログに記録できませんでした: ",
};

export class DiagnosticsPanel {
  readonly element = el("section", { class: "panel", attrs: { id: "diagnostics" } });
  private entries: RecentEntry[] = [];
  private result: { ok: boolean; text: string } | null = null;
  private written: Promise<void> = Promise.resolve();

  constructor(private readonly run: (work: () => Promise<void>) => Promise<void>) {}

  // Sends one report to the log and lists it; a refused report is listed
  // too, with the refusal, rather than lost. `code` is the failure's code,
  // which the record keeps as its kind and the list beside the text.
  record(level: DiagnosticLevel, operation: string, text: string, code = ""): void {
    const at = new Date().toLocaleTimeString("ja-JP");
    this.entries = remember(this.entries, { at, level, operation, text, ...(code === "" ? {} : { code }) });
    this.render();
    // In order, and the export waits for them: it holds what was reported.
    this.written = this.written.then(() =>
      desktop.recordDiagnostic(diagnosticRecord({ level, operation, code })).then(
        () => undefined,
        (failure) => {
          this.entries = remember(this.entries, { at, level: "ERROR", operation, text: TEXT.notRecorded + failureText(failure) });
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
    replaceChildren(
      this.element,
      el("h2", { text: TEXT.heading }),
      button(TEXT.export, () => this.exportLog(), { attrs: { id: "diagnostics-export" } }),
      this.result ? el("p", { class: this.result.ok ? "done" : "error", attrs: { id: "diagnostics-result" }, text: this.result.text }) : null,
      this.entries.length === 0
        ? el("p", { class: "hint", text: TEXT.none })
        : el(
            "ul",
            { attrs: { id: "diagnostics-entries" } },
            ...this.entries.map((e) =>
              el("li", { class: e.level === "ERROR" ? "error" : "", attrs: { "data-level": e.level, "data-operation": e.operation,
                ...(e.code ? { "data-code": e.code } : {}) } },
                el("span", { class: "kind", text: e.at }),
                el("span", { class: "name", text: entryLine(e), title: e.text })),
            ),
          ),
    );
  }
}
