// The game master's timer panel of a trial play: a duration and a name,
// "タイマーを開始" sending one "timer.start", and the session's timers with
// the time each has left, counted down on screen while one runs.

import { button, el, replaceChildren, setText } from "../editor/dom";
import { TIMER_TEXT, timerRows, timerStartPayload } from "./timers";

// How often a running timer's time left is shown again.
const COUNTDOWN_MS = 250;

export class TimerPanel {
  readonly element: HTMLElement;
  private readonly seconds = el("input", { attrs: { id: "play-timer-seconds", type: "text", inputmode: "decimal", value: "10" } });
  private readonly name = el("input", { attrs: { id: "play-timer-name", type: "text", placeholder: TIMER_TEXT.name } });
  private readonly list = el("ul", { attrs: { id: "play-timers" } });
  private timers: unknown = {};
  private countdown: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly command: (type: string, payload: unknown) => Promise<unknown>,
    private readonly say: (text: string, kind: "info" | "error") => void,
  ) {
    const start = button(TIMER_TEXT.start, () => this.start(), { attrs: { id: "play-timer-start" } });
    this.element = el(
      "section",
      { class: "panel play-panel", attrs: { id: "play-timer-panel" } },
      el("h2", { text: TIMER_TEXT.heading }),
      el("div", { class: "row" }, el("label", {}, TIMER_TEXT.seconds, this.seconds), this.name, start),
      this.list,
    );
    this.render({});
  }

  private start(): void {
    const made = timerStartPayload(this.seconds.value, this.name.value);
    if ("refusal" in made) return this.say(made.refusal, "error");
    // A refusal has been said by the session.
    void this.command("timer.start", made.payload).then(() => this.say(TIMER_TEXT.started, "info"), () => {});
  }

  // The view's timers changed.
  render(timers: unknown): void {
    this.timers = timers;
    this.show();
  }

  private show(): void {
    const rows = timerRows(this.timers, Date.now());
    const items = rows.map((row) => {
      const item = this.list.querySelector<HTMLLIElement>(`li[data-id="${CSS.escape(row.id)}"]`) ?? el("li", { attrs: { "data-id": row.id } },
        el("span", { class: "name" }), el("span", { class: "time" }));
      item.dataset.state = row.state;
      setText(item.querySelector(".name")!, row.name);
      setText(item.querySelector(".time")!, row.shown);
      return item;
    });
    replaceChildren(this.list, ...(items.length > 0 ? items : [el("li", { class: "empty", text: TIMER_TEXT.none })]));
    const running = rows.some((row) => row.state === "running");
    if (running && this.countdown === null) this.countdown = setInterval(() => this.tick(), COUNTDOWN_MS);
    if (!running) this.stopCountdown();
  }

  private tick(): void {
    // The play has ended and the panel is gone.
    if (!this.element.isConnected) return this.stopCountdown();
    this.show();
  }

  private stopCountdown(): void {
    if (this.countdown !== null) clearInterval(this.countdown);
    this.countdown = null;
  }
}
