// The trial play's handouts: each one the author's view lists (the session
// has already left out those the participant may not see), by its title,
// opened whole below it with the body drawn as the editor's preview draws
// it. An entry keeps its element from view to view, so one left open stays
// open and a body is read again only when it changed.

import { el, replaceChildren } from "../editor/dom";
import { showHandoutMarkdown } from "../editor/handout-view";
import { isRecord, textOr } from "../scene/document";
import { PLAY_TEXT } from "./texts";

interface Shown {
  item: HTMLElement;
  title: HTMLElement;
  body: HTMLElement;
  markdown: string | null;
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

  render(handouts: unknown): void {
    const rows = handoutsOf(handouts).map(([key, handout]) => {
      const id = textOr(handout.id, key);
      let entry = this.shown.get(id);
      if (!entry) {
        const title = el("summary", { class: "name" });
        const body = el("div", { class: "handout-preview", attrs: { "data-field": "body" } });
        const item = el("li", { attrs: { "data-id": id } }, el("details", {}, title, body));
        entry = { item, title, body, markdown: null };
        this.shown.set(id, entry);
      }
      entry.title.textContent = text(handout, ["title", "name"], id);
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
