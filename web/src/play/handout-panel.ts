// The trial play's handouts: each one the author's view lists (the session
// has already left out those the participant may not see), by its title
// and who may read it, opened whole below it with the body drawn as the
// editor's preview draws it. A game master publishes it from there. An
// entry keeps its element from view to view, so one left open stays open,
// a publish form keeps what was chosen, and a body is read again only when
// it changed.

import { button, el, replaceChildren } from "../editor/dom";
import { showHandoutMarkdown } from "../editor/handout-view";
import { isRecord, textOr } from "../scene/document";
import {
  audienceText,
  HANDOUT_AUDIENCE_TEXT,
  publishCommand,
  publishParticipants,
  PUBLISH_SCOPES,
  viewerIsGm,
  type PublishScope,
} from "./handout-audience";
import { PLAY_TEXT } from "./texts";

interface Shown {
  item: HTMLElement;
  title: HTMLElement;
  audience: HTMLElement;
  body: HTMLElement;
  markdown: string | null;
  publish: PublishForm;
}

export type SendCommand = (type: string, payload: unknown) => Promise<unknown>;

// The game master's form under a handout: the audience, the participants
// for the two listed audiences, 公開する, and the host's refusal.
class PublishForm {
  readonly element = el("div", { class: "handout-publish", attrs: { "data-field": "publish" } });
  private readonly scope = el("select", { attrs: { "data-field": "publish-scope", "aria-label": HANDOUT_AUDIENCE_TEXT.scope } });
  private readonly people = el("div", { class: "handout-publish-participants", attrs: { "data-field": "publish-participants" } });
  private readonly refusal = el("p", { class: "refusal", attrs: { "data-field": "publish-refusal" } });
  private participantsKey = "";

  constructor(private readonly handoutId: string, private readonly send: SendCommand) {
    for (const { scope, label } of PUBLISH_SCOPES) this.scope.append(el("option", { text: label, attrs: { value: scope } }));
    this.scope.addEventListener("change", () => this.showPeople());
    this.refusal.hidden = true;
    this.element.append(
      el("div", { class: "row" }, this.scope, button(HANDOUT_AUDIENCE_TEXT.publish, () => this.publish(), { attrs: { "data-action": "publish" } })),
      this.people,
      this.refusal,
    );
    this.showPeople();
  }

  // The participants to choose from, drawn again only when they changed,
  // so a choice being made stays.
  update(view: unknown, gm: boolean): void {
    this.element.hidden = !gm;
    const participants = publishParticipants(view);
    const key = JSON.stringify(participants);
    if (key === this.participantsKey) return;
    this.participantsKey = key;
    const checked = new Set(this.chosen());
    replaceChildren(
      this.people,
      ...participants.map(({ id, label }) => {
        const box = el("input", { attrs: { type: "checkbox", value: id, "data-participant": id } });
        box.checked = checked.has(id);
        return el("label", {}, box, label);
      }),
    );
  }

  private chosen(): string[] {
    return [...this.people.querySelectorAll<HTMLInputElement>("input[type=checkbox]")].filter((b) => b.checked).map((b) => b.value);
  }

  private showPeople(): void {
    this.people.hidden = !(PUBLISH_SCOPES.find((s) => s.scope === this.scope.value)?.listed ?? false);
  }

  private publish(): void {
    const { type, payload } = publishCommand(this.handoutId, this.scope.value as PublishScope, this.chosen());
    this.refusal.hidden = true;
    void this.send(type, payload).then(
      () => {},
      (refused: unknown) => {
        // The session has said it in the message bar too; here it stays
        // beside the choice it refused.
        this.refusal.textContent = typeof refused === "string" ? refused : "";
        this.refusal.hidden = this.refusal.textContent === "";
      },
    );
  }
}

function text(record: Record<string, unknown>, keys: readonly string[], fallback: string): string {
  for (const k of keys) if (typeof record[k] === "string" && record[k] !== "") return record[k] as string;
  return fallback;
}

// The handouts in the order the author put them (`order`, then id).
function handoutsOf(value: unknown): [string, Record<string, unknown>][] {
  const listed = isRecord(value) ? Object.entries(value).filter((e): e is [string, Record<string, unknown>] => isRecord(e[1])) : [];
  const order = (h: Record<string, unknown>): number => (typeof h.order === "number" ? h.order : 0);
  return listed.sort(([a, x], [b, y]) => order(x) - order(y) || (a < b ? -1 : a > b ? 1 : 0));
}

export class HandoutPanel {
  readonly element = el("ul", { attrs: { id: "play-handouts" } });
  private readonly shown = new Map<string, Shown>();

  constructor(private readonly send: SendCommand = () => Promise.resolve()) {}

  render(handouts: unknown, view: unknown = {}): void {
    const gm = viewerIsGm(view);
    const rows = handoutsOf(handouts).map(([key, handout]) => {
      const id = textOr(handout.id, key);
      let entry = this.shown.get(id);
      if (!entry) {
        const title = el("span", { class: "name" });
        const audience = el("span", { class: "handout-audience", attrs: { "data-field": "audience" } });
        const body = el("div", { class: "handout-preview", attrs: { "data-field": "body" } });
        const publish = new PublishForm(id, this.send);
        const item = el("li", { attrs: { "data-id": id } }, el("details", {}, el("summary", {}, title, " ", audience), publish.element, body));
        entry = { item, title, audience, body, markdown: null, publish };
        this.shown.set(id, entry);
      }
      entry.title.textContent = text(handout, ["title", "name"], HANDOUT_AUDIENCE_TEXT.untitled);
      entry.audience.textContent = audienceText(handout.audience, view);
      entry.publish.update(view, gm);
      const markdown = text(handout, ["body", "text", "content"], "");
      if (markdown !== entry.markdown) {
        entry.markdown = markdown;
        const drawn = entry;
        void showHandoutMarkdown(drawn.body, markdown, () => drawn.markdown === markdown);
      }
      return entry.item;
    });
    const ids = new Set(rows.map((r) => r.dataset.id));
    for (const id of [...this.shown.keys()]) if (!ids.has(id)) this.shown.delete(id);
    replaceChildren(this.element, ...(rows.length > 0 ? rows : [el("li", { class: "empty", text: PLAY_TEXT.noHandouts })]));
  }
}
