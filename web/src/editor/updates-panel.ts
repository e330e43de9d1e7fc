// The update panel: the status, check, download with its progress, and
// install (which restarts the application). The update commands don't wait
// for the project commands, and a download can take long, so they run
// beside the editor's queue, one at a time within the panel.

import type { LogOperation } from "./diagnostics";
import { el, button, replaceChildren } from "./dom";
import { desktop, failureText } from "./api";
import { refusalOf } from "./refusal";
import type { PanelHost } from "./panel-host";
import { applyProgress, readUpdateStatus, updateView, type UpdateStatus } from "./updates";

const TEXT = {
  heading: "アプリの更新",
  current: "現在のバージョン: ",
  check: "更新を確認",
  download: "ダウンロード",
  install: "インストールして再起動",
  notes: "更新内容",
  date: "公開日: ",
};

export class UpdatesPanel {
  readonly element = el("section", { class: "panel", attrs: { id: "updates" } });
  private status: UpdateStatus | null = null;
  private checked = false;
  private error: string | null = null;
  private working = false;

  constructor(private readonly host: PanelHost) {}

  // Runs one update command; its failure text stays in the panel and goes
  // to the message bar and the log.
  private async perform(operation: LogOperation, work: () => Promise<unknown>): Promise<void> {
    if (this.working) return;
    this.working = true;
    this.error = null;
    this.element.dataset.state = "working";
    this.render();
    try {
      const answer = readUpdateStatus(await work());
      if (typeof answer === "string") throw answer;
      this.status = answer;
      // Reading the status is no operation of the author's; only its
      // failure is worth a line in the log.
      if (operation !== "update_status") this.host.record("INFO", operation, answer.phase);
    } catch (failure) {
      this.error = failureText(failure);
      this.host.record("ERROR", operation, this.error, refusalOf(failure).code);
      this.host.fail(failure);
      // The phase moved on the native side whatever happened; read it again.
      await desktop.updateStatus().then(
        (value) => {
          const again = readUpdateStatus(value);
          if (typeof again !== "string") this.status = again;
        },
        () => undefined, // the first failure is the one shown
      );
    } finally {
      this.working = false;
      this.element.dataset.state = "idle";
      this.render();
    }
  }

  load(): Promise<void> {
    return this.perform("update_status", () => desktop.updateStatus());
  }

  private check(): void {
    void this.perform("update_check", async () => {
      const status = await desktop.updateCheck();
      this.checked = true;
      return status;
    });
  }

  private download(): void {
    void this.perform("update_download", () =>
      desktop.updateDownload((message) => {
        if (!this.status) return;
        this.status = applyProgress(this.status, message);
        this.render();
      }),
    );
  }

  private install(): void {
    const version = this.status?.update?.version;
    if (!version) return;
    // Every project command has finished once the queue reaches this, and
    // the editor keeps nothing unsaved, so the restart loses nothing.
    void this.host.run(() =>
      this.perform("update_install", async () => {
        await desktop.updateInstall(version, true);
        return desktop.updateStatus();
      }),
    );
  }

  render(): void {
    const status = this.status;
    const children: (Node | null)[] = [el("h2", { text: TEXT.heading })];
    if (status) {
      const view = updateView(status, this.checked);
      const actions = [
        view.check ? button(TEXT.check, () => this.check(), { attrs: { id: "update-check" } }) : null,
        view.download ? button(TEXT.download, () => this.download(), { attrs: { id: "update-download" } }) : null,
        view.install ? button(TEXT.install, () => this.install(), { attrs: { id: "update-install" } }) : null,
      ];
      for (const a of actions) if (a) a.disabled = this.working;
      const progress = view.fraction !== null ? el("progress", { attrs: { id: "update-progress", max: "1", value: String(view.fraction) } }) : null;
      children.push(
        el("p", { class: "hint", text: TEXT.current + status.current_version }),
        el("p", { attrs: { id: "update-phase", "data-phase": status.phase, "data-supported": String(status.supported) }, text: view.phaseText }),
        status.update?.date ? el("p", { class: "hint", text: TEXT.date + status.update.date }) : null,
        status.update?.notes ? el("details", {}, el("summary", { text: TEXT.notes }), el("pre", { class: "notes", text: status.update.notes })) : null,
        progress,
        view.progressText ? el("p", { attrs: { id: "update-bytes" }, text: view.progressText }) : null,
        el("div", { class: "row" }, ...actions),
      );
    }
    if (this.error) children.push(el("p", { class: "error", attrs: { id: "update-error" }, text: this.error }));
    replaceChildren(this.element, ...children);
  }
}
