// The game master's manual gimmicks in the trial play's side panel: one
// row per control of the view, its title, its scene and a button that runs
// it in the session ("automation.run"). A gimmick that asks first shows
// the question in its row before anything is sent; one that is switched
// off keeps its row, its button disabled with the reason. Presses go out
// one after another in the order they were made (manual-queue.ts), each
// row saying whether one of its presses is on its way or waiting. A
// participant who is no game master has no controls and sees no panel.
//
// Rows are kept and changed in place: a row built again under the pointer
// between the press and the release of a click loses the click, and the
// panel never moves a button the author is aiming at.

import { button, el, replaceChildren, setText } from "../editor/dom";
import { MANUAL_TEXT, manualControlRows, type ManualControlRow } from "./manual-controls";
import { ManualRunQueue, pressStateText } from "./manual-queue";

interface ShownRow {
  key: string;
  row: ManualControlRow;
  item: HTMLLIElement;
  state: HTMLSpanElement;
  confirm: HTMLElement | null;
}

export class ManualPanel {
  readonly element: HTMLElement;
  private readonly list = el("ul", { attrs: { id: "play-manual-controls" } });
  private readonly empty = el("li", { class: "empty", text: MANUAL_TEXT.none });
  private document: unknown = null;
  private controls: unknown = undefined;
  // The row whose question is shown, by gimmick id.
  private asking: string | null = null;
  private readonly shown = new Map<string, ShownRow>();
  private order = "";
  private readonly queue: ManualRunQueue;

  constructor(
    command: (type: string, payload: unknown) => Promise<unknown>,
    private readonly say: (text: string, kind: "info" | "error") => void,
  ) {
    this.queue = new ManualRunQueue((run) => command(run.type, run.payload), {
      told: say,
      changed: () => this.showStates(),
    });
    this.element = el(
      "section",
      { class: "panel play-panel", attrs: { id: "play-manual-panel" } },
      el("h2", { text: MANUAL_TEXT.heading }),
      this.list,
    );
    this.element.hidden = true;
  }

  // The draft's scenes name each control's scene.
  showScenes(document: unknown): void {
    this.document = document;
    this.draw();
  }

  render(controls: unknown): void {
    this.controls = controls;
    this.element.hidden = controls === undefined || controls === null;
    this.draw();
  }

  private draw(): void {
    const rows = manualControlRows(this.controls, this.document);
    if (this.asking !== null && !rows.some((r) => r.id === this.asking && r.enabled && r.confirm)) this.asking = null;
    const ids = new Set(rows.map((r) => r.id));
    for (const id of [...this.shown.keys()]) if (!ids.has(id)) this.shown.delete(id);
    const items = rows.map((row) => this.rowItem(row));
    const order = JSON.stringify(rows.map((r) => r.id));
    if (order !== this.order) {
      this.order = order;
      replaceChildren(this.list, ...(items.length > 0 ? items : [this.empty]));
    }
    this.showQuestion();
    this.showStates();
  }

  // The row's element, built once for what the row shows.
  private rowItem(row: ManualControlRow): HTMLLIElement {
    const key = JSON.stringify(row);
    const kept = this.shown.get(row.id);
    if (kept && kept.key === key) return kept.item;
    const run = button(MANUAL_TEXT.run, () => this.press(row.id), { attrs: { "data-action": "run-manual" } });
    run.disabled = !row.enabled;
    if (!row.enabled) run.title = MANUAL_TEXT.disabled;
    const state = el("span", { class: "run-state", attrs: { "data-field": "run-state", "aria-live": "polite" } });
    const item = el(
      "li",
      { attrs: { "data-id": row.id, "data-enabled": String(row.enabled) } },
      el("span", { class: "name", text: row.title }),
      el("span", { class: "scene", text: row.scene }),
      row.confirm ? el("span", { class: "mark", attrs: { "data-mark": "confirm" }, text: MANUAL_TEXT.confirmMark }) : null,
      row.enabled ? null : el("span", { class: "mark", attrs: { "data-mark": "disabled" }, text: MANUAL_TEXT.disabledMark }),
      run,
      state,
      row.enabled ? null : el("span", { class: "hint", attrs: { "data-field": "reason" }, text: MANUAL_TEXT.disabled }),
    );
    // A row replaced in place keeps its place in the list.
    kept?.item.replaceWith(item);
    this.shown.set(row.id, { key, row, item, state, confirm: null });
    return item;
  }

  // The question of the row that asks, and no other.
  private showQuestion(): void {
    for (const shown of this.shown.values()) {
      const wanted = this.asking === shown.row.id;
      if (wanted && !shown.confirm) {
        const row = shown.row;
        shown.confirm = el(
          "div",
          { class: "play-manual-confirm", attrs: { role: "alertdialog", "data-field": "confirm" } },
          el("span", { class: "question", text: MANUAL_TEXT.ask(row.title) }),
          button(MANUAL_TEXT.confirm, () => this.confirm(row.id), { attrs: { "data-action": "confirm-manual" } }),
          button(MANUAL_TEXT.cancel, () => this.cancel(row.id), { attrs: { "data-action": "cancel-manual" } }),
        );
        shown.item.append(shown.confirm);
      } else if (!wanted && shown.confirm) {
        shown.confirm.remove();
        shown.confirm = null;
      }
    }
  }

  private showStates(): void {
    for (const shown of this.shown.values()) {
      const state = this.queue.stateOf(shown.row.id);
      if (shown.item.dataset.state !== state) shown.item.dataset.state = state;
      setText(shown.state, pressStateText(state));
    }
  }

  // The row as the panel shows it now (the view may have changed it since
  // the button was made).
  private rowOf(id: string): ManualControlRow | null {
    return this.shown.get(id)?.row ?? null;
  }

  private press(id: string): void {
    const row = this.rowOf(id);
    if (!row) return;
    if (row.confirm) {
      this.asking = row.id;
      this.showQuestion();
      return;
    }
    this.queue.press(row, false);
  }

  private confirm(id: string): void {
    const row = this.rowOf(id);
    this.asking = null;
    this.showQuestion();
    if (row) this.queue.press(row, true);
  }

  private cancel(id: string): void {
    const row = this.rowOf(id);
    this.asking = null;
    this.showQuestion();
    if (row) this.say(MANUAL_TEXT.cancelled(row.title), "info");
  }
}
