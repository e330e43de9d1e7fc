// The game master's manual gimmicks in the trial play's side panel: one
// row per control of the view, its title, its scene and a button that runs
// it in the session ("automation.run"). A gimmick that asks first shows
// the question in its row before anything is sent; one that is switched
// off keeps its row, its button disabled with the reason. A participant
// who is no game master has no controls and sees no panel.

import { button, el, replaceChildren } from "../editor/dom";
import { MANUAL_TEXT, manualControlRows, manualRunCommand, manualRunText, type ManualControlRow } from "./manual-controls";

export class ManualPanel {
  readonly element: HTMLElement;
  private readonly list = el("ul", { attrs: { id: "play-manual-controls" } });
  private document: unknown = null;
  private controls: unknown = undefined;
  // The row whose question is shown, by gimmick id.
  private asking: string | null = null;
  private shown = "";

  constructor(
    private readonly command: (type: string, payload: unknown) => Promise<unknown>,
    private readonly say: (text: string, kind: "info" | "error") => void,
  ) {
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
    this.draw(true);
  }

  render(controls: unknown): void {
    this.controls = controls;
    this.element.hidden = controls === undefined || controls === null;
    this.draw(false);
  }

  private draw(always: boolean): void {
    const rows = manualControlRows(this.controls, this.document);
    if (this.asking !== null && !rows.some((r) => r.id === this.asking && r.enabled && r.confirm)) this.asking = null;
    const key = JSON.stringify([rows, this.asking]);
    if (key === this.shown && !always) return;
    this.shown = key;
    const items = rows.map((row) => this.row(row));
    replaceChildren(this.list, ...(items.length > 0 ? items : [el("li", { class: "empty", text: MANUAL_TEXT.none })]));
  }

  private row(row: ManualControlRow): HTMLElement {
    const run = button(MANUAL_TEXT.run, () => this.press(row), { attrs: { "data-action": "run-manual" } });
    run.disabled = !row.enabled;
    if (!row.enabled) run.title = MANUAL_TEXT.disabled;
    const marks = [
      row.confirm ? el("span", { class: "mark", attrs: { "data-mark": "confirm" }, text: MANUAL_TEXT.confirmMark }) : null,
      row.enabled ? null : el("span", { class: "mark", attrs: { "data-mark": "disabled" }, text: MANUAL_TEXT.disabledMark }),
    ];
    const item = el(
      "li",
      { attrs: { "data-id": row.id, "data-enabled": String(row.enabled) } },
      el("span", { class: "name", text: row.title }),
      el("span", { class: "scene", text: row.scene }),
      ...marks,
      run,
    );
    if (!row.enabled) item.append(el("span", { class: "hint", attrs: { "data-field": "reason" }, text: MANUAL_TEXT.disabled }));
    if (this.asking === row.id) {
      item.append(
        el(
          "div",
          { class: "play-manual-confirm", attrs: { role: "alertdialog", "data-field": "confirm" } },
          el("span", { class: "question", text: MANUAL_TEXT.ask(row.title) }),
          button(MANUAL_TEXT.confirm, () => this.run(row, true), { attrs: { "data-action": "confirm-manual" } }),
          button(MANUAL_TEXT.cancel, () => this.cancel(row), { attrs: { "data-action": "cancel-manual" } }),
        ),
      );
    }
    return item;
  }

  private press(row: ManualControlRow): void {
    if (row.confirm) {
      this.asking = row.id;
      this.draw(false);
      return;
    }
    this.run(row, false);
  }

  private cancel(row: ManualControlRow): void {
    this.asking = null;
    this.draw(false);
    this.say(MANUAL_TEXT.cancelled(row.title), "info");
  }

  private run(row: ManualControlRow, confirmed: boolean): void {
    this.asking = null;
    this.draw(false);
    const command = manualRunCommand(row, confirmed);
    if (!command) return;
    // A refusal has been said by the session, in its words.
    void this.command(command.type, command.payload).then((ack) => this.say(manualRunText(ack, row.title), "info"), () => {});
  }
}
