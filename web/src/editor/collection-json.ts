// A section's fold for its whole collection as JSON (collection-edits.ts):
// the map of entries in the source editor, "すべて置き換え" and "すべて削除",
// each one edit batch, and the draft's refusal shown under them. The
// editor is made when the fold is first opened and follows the draft only
// while it is open: a thousand gimmicks are not written out on every render.

import { DRAFT_EDIT } from "./diagnostics";
import { button, el } from "./dom";
import { failureText } from "./api";
import { refusalOf } from "./refusal";
import { randomOperationId, type DraftCommand } from "./edit-commands";
import type { PanelHost } from "./panel-host";
import { JsonView } from "./json-view";
import { COLLECTION_TEXT, clearCollection, collectionOf, replaceCollection, type DocumentCollection } from "./collection-edits";

export class CollectionJson {
  readonly element: HTMLDetailsElement;
  private readonly place = el("div", { class: "collection-json-place" });
  private readonly refusal = el("p", { class: "error refusal", attrs: { role: "alert", "data-field": "collection-refusal" } });
  private readonly view: JsonView;
  // The opening of the draft last shown (OpenDraft.opening).
  private opening: number | null = null;

  constructor(
    private readonly host: PanelHost,
    private readonly collection: DocumentCollection,
  ) {
    this.view = new JsonView({ id: `collection-json-${collection}` });
    this.refusal.hidden = true;
    this.element = el(
      "details",
      { class: "collection-json", attrs: { "data-collection": collection } },
      el("summary", { text: COLLECTION_TEXT.heading }),
      this.place,
      el(
        "div",
        { class: "row" },
        button(COLLECTION_TEXT.replace, () => this.replace(), { attrs: { "data-action": "replace-collection" } }),
        button(COLLECTION_TEXT.clear, () => this.clear(), { attrs: { "data-action": "clear-collection" } }),
      ),
      this.refusal,
    );
    this.element.addEventListener("toggle", () => this.render());
  }

  render(): void {
    const draft = this.host.draft();
    this.element.hidden = draft === null;
    // Another draft: nothing typed into the one before stays.
    if (draft?.opening !== this.opening) {
      this.opening = draft?.opening ?? null;
      this.view.clear();
      this.refusal.hidden = true;
    }
    if (!draft || !this.element.open) {
      this.view.clear();
      this.place.replaceChildren();
      return;
    }
    const holder = this.view.show(this.collection, collectionOf(draft.document, this.collection));
    if (holder.parentElement !== this.place) this.place.replaceChildren(holder);
  }

  private replace(): void {
    const typed = this.view.typed();
    const draft = this.host.draft();
    if (typed === null || !draft) return;
    const made = replaceCollection(draft.document, this.collection, typed, randomOperationId);
    if ("refusal" in made) return this.refuse(made.refusal);
    if (made.command === null) return this.host.say(COLLECTION_TEXT.unchanged);
    this.send(made.command, COLLECTION_TEXT.replaced);
  }

  private clear(): void {
    const draft = this.host.draft();
    const command = draft ? clearCollection(draft.document, this.collection, randomOperationId) : null;
    if (command === null) return this.host.say(COLLECTION_TEXT.unchanged);
    this.send(command, COLLECTION_TEXT.cleared);
  }

  private refuse(failure: unknown): void {
    this.refusal.textContent = refusalOf(failure).message;
    this.refusal.hidden = false;
    this.host.fail(failure);
  }

  private send(command: DraftCommand, done: string): void {
    void this.host.run(async () => {
      try {
        await this.host.applyToDraft(command);
      } catch (failure) {
        this.refuse(failure);
        this.host.record("ERROR", DRAFT_EDIT, failureText(failure), refusalOf(failure).code);
        return;
      }
      this.refusal.hidden = true;
      this.host.record("INFO", DRAFT_EDIT, done);
      this.host.say(done);
    });
  }
}
