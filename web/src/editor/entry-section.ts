// One section of the document's entries (scripts, handouts, cut-ins,
// character templates): the list in list order, add, duplicate, delete,
// and the opened entry's own editor below it. Each change is one edit
// batch through the panel host; a refusal shows the draft's own text in
// the section. The opened entry's editor lives across the page's renders
// and is told when the stored entry changes (an undo, another window).

import { DRAFT_EDIT } from "./diagnostics";
import { el, button, replaceChildren, setText } from "./dom";
import { failureText } from "./api";
import { refusalOf } from "./refusal";
import type { PanelHost } from "./panel-host";
import { randomOperationId, type DraftCommand, type EditOperation } from "./edit-commands";
import {
  deleteEntry,
  duplicateEntry,
  entriesOf,
  entryEditReach,
  entryLabel,
  entryOf,
  nextEntryId,
  nextOrder,
  orderOf,
  renameEntry,
  upsertEntry,
  type Entry,
  type EntryCollection,
} from "./document-entries";
import { newEntry } from "./entry-skeletons";
import { CollectionJson } from "./collection-json";

export const SECTION_TEXT = {
  add: "追加",
  duplicate: "複製",
  remove: "削除",
  empty: "まだありません。",
  noDraft: "下書きを開くと編集できます。",
  saved: "保存しました。",
  added: "追加しました。",
  removed: "削除しました。",
  duplicated: "複製しました。",
  json: "JSON",
  saveJson: "JSONを保存",
  badJson: "JSONの形式が正しくありません。",
  notObject: "JSONはオブジェクトにしてください。",
};

// What an entry's editor gets from its section.
export interface EntryContext {
  readonly host: PanelHost;
  readonly collection: EntryCollection;
  // Saves the whole entry as one upsert, in one batch with the operations
  // `also` gives for the draft's document (what follows from the change
  // elsewhere); the failure, if any, is shown in the section and handed
  // back (null on success).
  save(value: Record<string, unknown>, also?: (document: unknown) => EditOperation[]): Promise<unknown>;
  // Sets the entry's name (or title), the stored entry otherwise kept.
  rename(name: string): Promise<unknown>;
  // Shows a refusal of the page's own in the section (e.g. a number field
  // holding no number); null clears it.
  refuse(text: string | null): void;
}

export interface EntryEditor {
  readonly element: HTMLElement;
  // The stored entry changed (or was read again): update what is not
  // being edited.
  update(entry: Entry): void;
  destroy(): void;
}

export interface EntrySectionSpec {
  collection: EntryCollection;
  elementId: string;
  heading: string;
  open(entry: Entry, context: EntryContext): EntryEditor;
}

// One row of the list, and what it last showed.
interface ShownRow {
  item: HTMLLIElement;
  name: HTMLButtonElement;
  label: string | null;
  current: boolean;
}

// Each listed entry's id to the order its row was drawn under.
type DrawnOrders = Map<string, number>;

export class EntrySection {
  readonly element: HTMLElement;
  private readonly list = el("ul", { class: "entries" });
  private readonly refusal = el("p", { class: "error", attrs: { role: "alert" } });
  private readonly body = el("div", { class: "entry-editor" });
  private readonly hint = el("p", { class: "hint", text: SECTION_TEXT.noDraft });
  private readonly content: HTMLElement;
  private readonly emptyRow = el("li", { class: "empty", text: SECTION_TEXT.empty });
  private readonly rowsShown = new Map<string, ShownRow>();
  private readonly drawnOrders: DrawnOrders = new Map();
  private opened: { id: string; editor: EntryEditor } | null = null;
  // The opening of the draft the section last showed (OpenDraft.opening).
  private opening: number | null = null;
  private readonly context: EntryContext;
  private readonly collectionJson: CollectionJson;

  constructor(
    private readonly host: PanelHost,
    private readonly spec: EntrySectionSpec,
  ) {
    this.refusal.classList.add("refusal");
    this.showRefusal(null);
    const add = button(SECTION_TEXT.add, () => this.add(), { attrs: { "data-action": "add" } });
    this.collectionJson = new CollectionJson(host, spec.collection);
    this.content = el("div", {}, this.list, el("div", { class: "row" }, add), this.refusal, this.body, this.collectionJson.element);
    this.element = el(
      "section",
      { class: "panel entry-section", attrs: { id: spec.elementId } },
      el("h2", { text: spec.heading }),
      this.hint,
      this.content,
    );
    this.context = {
      host,
      collection: spec.collection,
      save: (value, also) => this.saveEntry(value, also),
      rename: (name) => this.renameOpened(name),
      refuse: (text) => this.showRefusal(text),
    };
  }

  get collection(): EntryCollection {
    return this.spec.collection;
  }

  // The section's parts stay in place across renders, so the opened editor
  // keeps its focus while the page renders for another reason; the list
  // keeps each row's element and sets only what changed in it (drawn
  // afresh, 500 rows were built and laid out again after every edit).
  render(): void {
    const draft = this.host.draft();
    if (this.hint.hidden !== (draft !== null)) this.hint.hidden = draft !== null;
    if (this.content.hidden !== (draft === null)) this.content.hidden = draft === null;
    // Another draft: the entry opened in the one before closes, with what
    // was typed into it and not saved.
    if (draft?.opening !== this.opening) {
      this.opening = draft?.opening ?? null;
      this.close();
      this.showRefusal(null);
    }
    this.collectionJson.render();
    if (!draft) return this.close();
    const entries = entriesOf(draft.document, this.spec.collection);
    const items: HTMLLIElement[] = [];
    const listed = new Set<string>();
    this.drawnOrders.clear();
    for (const entry of entries) {
      let shown = this.rowsShown.get(entry.id);
      if (!shown) this.rowsShown.set(entry.id, (shown = this.row(entry.id)));
      this.showRow(shown, entry);
      items.push(shown.item);
      listed.add(entry.id);
      this.drawnOrders.set(entry.id, orderOf(entry.value));
    }
    for (const id of [...this.rowsShown.keys()]) if (!listed.has(id)) this.rowsShown.delete(id);
    if (items.length === 0) items.push(this.emptyRow);
    items.forEach((item, i) => {
      const at = this.list.children[i];
      if (at !== item) this.list.insertBefore(item, at ?? null);
    });
    while (this.list.children.length > items.length) this.list.lastElementChild!.remove();
    this.syncOpened(draft.document);
  }

  // After an edit of the one entry `id` (this page's, settled by its
  // answer, or refused): that entry's row and, opened, its editor. The
  // other rows show what they showed, so the list of 500 is neither sorted
  // again nor walked; an entry added, removed or moved draws the list.
  renderEntry(id: string): void {
    const draft = this.host.draft();
    if (!draft || draft.opening !== this.opening || entryEditReach(this.drawnOrders, draft.document, this.spec.collection, id) === "list") {
      return this.render();
    }
    const shown = this.rowsShown.get(id);
    const entry = entryOf(draft.document, this.spec.collection, id);
    if (!shown || !entry) return this.render();
    this.collectionJson.render();
    this.showRow(shown, entry);
    if (this.opened?.id === id) this.opened.editor.update(entry);
  }

  private row(id: string): ShownRow {
    const name = button("", () => this.open(id), { class: "name", attrs: { "data-action": "open" } });
    const item = el(
      "li",
      { attrs: { "data-id": id } },
      name,
      button(SECTION_TEXT.duplicate, () => this.duplicate(id), { attrs: { "data-action": "duplicate" } }),
      button(SECTION_TEXT.remove, () => this.remove(id), { attrs: { "data-action": "delete" } }),
    );
    return { item, name, label: null, current: false };
  }

  // A row's text and state are set only when they differ: the window then
  // lays out that one place alone.
  private showRow(shown: ShownRow, entry: Entry): void {
    const label = entryLabel(this.spec.collection, entry);
    if (shown.label !== label) setText(shown.name, (shown.label = label));
    const current = this.opened?.id === entry.id;
    if (shown.current !== current) shown.item.classList.toggle("current", (shown.current = current));
  }

  private current(id: string): Entry | null {
    const draft = this.host.draft();
    return draft ? entryOf(draft.document, this.spec.collection, id) : null;
  }

  // The opened entry follows the draft: gone, it closes; changed, its
  // editor is told.
  private syncOpened(document: unknown): void {
    if (!this.opened) return;
    const entry = entryOf(document, this.spec.collection, this.opened.id);
    if (!entry) return this.close();
    this.opened.editor.update(entry);
  }

  private open(id: string): void {
    const draft = this.host.draft();
    const entry = draft ? entryOf(draft.document, this.spec.collection, id) : null;
    if (!entry || this.opened?.id === id) return;
    this.close();
    const editor = this.spec.open(entry, this.context);
    this.opened = { id, editor };
    replaceChildren(this.body, editor.element);
    this.showRefusal(null);
    this.render();
  }

  private close(): void {
    this.opened?.editor.destroy();
    this.opened = null;
    replaceChildren(this.body);
  }

  // Set only when it differs, as a row's text: every edit clears it again.
  private showRefusal(text: string | null): void {
    setText(this.refusal, text ?? "");
    const hidden = text === null || text === "";
    if (this.refusal.hidden !== hidden) this.refusal.hidden = hidden;
  }

  // One command through the host's queue; the outcome goes to the log, a
  // refusal to the section and the message bar. Resolves with the failure
  // (null on success) once the command has run.
  // With `touched`, the command edits that entry alone and only what shows
  // it is drawn again.
  private perform(done: string, build: () => DraftCommand | null, after?: () => void, touched?: string): Promise<unknown> {
    let outcome: unknown = null;
    return this.host
      .run(async () => {
        const command = build();
        if (!command) return;
        try {
          await this.host.applyToDraft(command);
          this.showRefusal(null);
          this.host.record("INFO", DRAFT_EDIT, done);
          this.host.say(done);
          after?.();
        } catch (failure) {
          outcome = failure;
          this.showRefusal(failureText(failure));
          this.host.record("ERROR", DRAFT_EDIT, failureText(failure), refusalOf(failure).code);
          this.host.fail(failure);
        } finally {
          if (touched === undefined) this.render();
          else this.renderEntry(touched);
        }
      })
      .then(() => outcome);
  }

  private saveEntry(value: Record<string, unknown>, also?: (document: unknown) => EditOperation[]): Promise<unknown> {
    const id = this.opened?.id;
    if (!id) return Promise.resolve(null);
    return this.perform(SECTION_TEXT.saved, () => {
      const draft = this.host.draft();
      return draft ? upsertEntry(this.spec.collection, id, value, randomOperationId, also?.(draft.document)) : null;
    }, undefined, also ? undefined : id);
  }

  private renameOpened(name: string): Promise<unknown> {
    const id = this.opened?.id;
    if (!id) return Promise.resolve(null);
    return this.perform(SECTION_TEXT.saved, () => {
      const draft = this.host.draft();
      const entry = draft ? entryOf(draft.document, this.spec.collection, id) : null;
      return entry ? renameEntry(this.spec.collection, entry, name, randomOperationId) : null;
    }, undefined, id);
  }

  private add(): void {
    let id = "";
    void this.perform(
      SECTION_TEXT.added,
      () => {
        const draft = this.host.draft();
        if (!draft) return null;
        id = nextEntryId(draft.document, this.spec.collection);
        const order = nextOrder(entriesOf(draft.document, this.spec.collection));
        return upsertEntry(this.spec.collection, id, newEntry(this.spec.collection, id, order), randomOperationId);
      },
      () => this.open(id),
    );
  }

  private duplicate(entryId: string): void {
    let id = "";
    void this.perform(
      SECTION_TEXT.duplicated,
      () => {
        const draft = this.host.draft();
        const entry = this.current(entryId);
        if (!draft || !entry) return null;
        const copy = duplicateEntry(draft.document, this.spec.collection, entry, randomOperationId);
        id = copy.id;
        return copy.command;
      },
      () => this.open(id),
    );
  }

  private remove(id: string): void {
    void this.perform(SECTION_TEXT.removed, () =>
      this.current(id) ? deleteEntry(this.spec.collection, id, randomOperationId) : null,
    );
  }
}
