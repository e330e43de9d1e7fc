// The opened entry's editor of each section: a script's source, a
// handout's title, audience, body and preview, a cut-in's and a
// character template's common members; the whole entry as JSON for the
// rest. Each save sends the complete entry (EntryContext.save).

import { el, button, replaceChildren, setValue } from "./dom";
import { redrawKeepingTyping } from "./kept-typing";
import { apiPath, desktop } from "./api";
import { createCodeEditor, type CodeEditor } from "./code-editor";
import type { Entry } from "./document-entries";
import type { EntryContext, EntryEditor } from "./entry-section";
import { SECTION_TEXT } from "./entry-section";
import { luaErrorOf } from "./lua-errors";
import { SCRIPT_ACTIONS, SCRIPT_NOTES, allowedActionsOf, regrantedGimmicks, withAllowedAction } from "./lua-script-fields";
import { fieldSize, SOURCE_LIMITS } from "./source-size";
import {
  AUDIENCE_NOTE,
  AUDIENCE_SCOPES,
  assetImageMarkdown,
  audienceFields,
  audienceValue,
  participantChoices,
  sessionParticipants,
  type AudienceFields,
} from "./handout-fields";
import {
  TEMPLATE_LISTS,
  TEMPLATE_LIST_ORDER,
  expressionChoices,
  fieldText,
  listRows,
  withField,
  withFlag,
  withRowAdded,
  withRowRemoved,
  type TemplateList,
} from "./character-template-fields";
import { CUTIN_FIELDS, cutinFieldOffered, cutinFieldText, cutinFlag, withCutinField, withCutinFlag } from "./cutin-fields";
import { audioChoices } from "./audio-channels";
import { showHandoutMarkdown } from "./handout-view";
import { imageChoices, type ImageChoice } from "./texture-slots";
import { isRecord } from "../scene/document";
import { sameJson } from "./edit-commands";
import { JsonView } from "./json-view";
import { readJson } from "./json-text";
import { ShownWhenSeen } from "./shown-when-seen";

const TEXT = {
  name: "名前",
  title: "タイトル",
  source: "Luaソース",
  allowedActions: "スクリプトが行える動作",
  save: "保存",
  audience: "公開範囲",
  participants: "参加者",
  participantId: "ほかの参加者のID",
  addParticipant: "参加者を加える",
  includeGm: "GMにも見せる",
  body: "本文（Markdown）",
  saveBody: "本文を保存",
  widen: "広く表示",
  narrow: "元の幅に戻す",
  preview: "プレイヤーに見える表示",
  addRow: "行を追加",
  removeRow: "行を削除",
  insertImage: "画像を挿入…",
  noImage: "（画像なし）",
  noExpression: "（表情なし）",
  noSound: "（音声なし）",
};

// The preview follows typing a short pause after it stops.
const PREVIEW_DELAY_MS = 250;

function labelled(label: string, field: HTMLElement): HTMLLabelElement {
  return el("label", { class: "field" }, el("span", { text: label }), field);
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// A one-line text member saved when the field is left or Enter is pressed.
function textField(
  id: string,
  initial: string,
  commit: (text: string) => void,
): { input: HTMLInputElement; update(text: string): void } {
  const input = el("input", { attrs: { type: "text", "data-field": id } });
  input.value = initial;
  let stored = initial;
  input.addEventListener("change", () => {
    if (input.value !== stored) commit(input.value);
  });
  return {
    input,
    update(text: string) {
      if (document.activeElement !== input || input.value === stored) setValue(input, text);
      stored = text;
    },
  };
}

// The whole entry as JSON, saved as it stands: the page's one view of a
// stored value (json-view.ts), which keeps the author's typing and marks a
// syntax fault at its line.
function jsonBlock(entry: Entry, context: EntryContext): { element: HTMLElement; update(entry: Entry): void; destroy(): void } {
  const view = new JsonView({ id: `entry-json-${context.collection}` });
  const holder = el("div", { class: "entry-json", attrs: { "data-field": "json" } }, view.show(entry.id, entry.value));
  // Below the entry's fields (and the sections above it) the JSON is most
  // often off the screen while they are edited: rewriting its editor on
  // every stored change then cost each edit a frame's worth of work. It
  // takes the newest stored entry as it comes within a column's height of
  // being seen, as the author goes into it, and before it is saved.
  const shown = new ShownWhenSeen<Entry>((next) => void view.show(next.id, next.value));
  let watcher: IntersectionObserver | null = null;
  // Watched from the first change on, once the editor is in its column.
  const watch = (): void => {
    if (watcher || !holder.isConnected) return;
    watcher = new IntersectionObserver((records) => {
      for (const record of records) shown.seenNow(record.isIntersecting);
    }, { root: scrollingAncestor(holder), rootMargin: "100% 0px" });
    watcher.observe(holder);
  };
  holder.addEventListener("focusin", () => shown.flush());
  const save = button(
    SECTION_TEXT.saveJson,
    () => {
      shown.flush();
      const typed = view.typed();
      if (typed === null) return;
      const read = readJson(typed);
      if ("error" in read) return context.refuse(SECTION_TEXT.badJson);
      if (!isRecord(read.value)) return context.refuse(SECTION_TEXT.notObject);
      void context.save(read.value);
    },
    { attrs: { "data-action": "save-json" } },
  );
  return {
    element: el("div", {}, el("h3", { text: SECTION_TEXT.json }), holder, save),
    update: (next: Entry) => {
      watch();
      shown.offer(next);
    },
    destroy: () => {
      watcher?.disconnect();
      view.clear();
    },
  };
}

// The nearest ancestor that scrolls its content (the page's column), or
// null for the window's own view.
function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === "auto" || overflowY === "scroll") return at;
  }
  return null;
}

// The project's usable images as the page last read them (it reads them
// again after an upload, a reload and when a project opens).
function projectImages(context: EntryContext): () => ImageChoice[] {
  return () => imageChoices(context.host.assets());
}

// A choice among the images (or other named entries); a stored id no
// longer among them stays shown. The options are filled again each time
// the chooser is about to open, so it offers what is there now, not what
// was there when the editor was built (an image uploaded since, say).
function imageSelect(choices: () => readonly ImageChoice[], selected: string, label: string, none: string = TEXT.noImage): HTMLSelectElement {
  const select = el("select", { title: label });
  let filled: string | null = null;
  const fill = (): void => {
    const images = choices();
    const key = JSON.stringify(images);
    if (key === filled) return;
    filled = key;
    const chosen = select.value;
    const listed = images.some((image) => image.id === selected);
    replaceChildren(
      select,
      el("option", { text: none, attrs: { value: "" } }),
      ...images.map((image) => el("option", { text: image.name, attrs: { value: image.id } })),
      selected !== "" && !listed ? el("option", { text: selected, attrs: { value: selected } }) : null,
    );
    select.value = chosen;
  };
  fill();
  select.addEventListener("mousedown", fill);
  select.addEventListener("focus", fill);
  return select;
}

// --- Lua scripts -------------------------------------------------------------

export function luaScriptEditor(entry: Entry, context: EntryContext): EntryEditor {
  let current = entry;
  const name = textField("name", textOf(entry.value.name), (text) => void context.rename(text));
  const holder = el("div", { attrs: { "data-field": "source" } });
  let stored = textOf(entry.value.source);
  const editor: CodeEditor = createCodeEditor(holder, { language: "lua", value: stored, maxBytes: SOURCE_LIMITS.lua_source });
  const save = button(
    TEXT.save,
    () => {
      const source = editor.value();
      void context.save({ ...current.value, source }).then((failure) => {
        if (failure === null) return editor.showErrors([]);
        const lua = luaErrorOf(failure);
        if (!lua) return;
        context.refuse(`${lua.lead}: ${lua.text}`);
        editor.showErrors(lua.line === null ? [] : [{ line: lua.line, message: lua.text }]);
      });
    },
    { attrs: { "data-action": "save" } },
  );
  // The declared actions, each one upsert of the stored script (a source
  // being typed is not saved with them) with the regrant of its gimmicks.
  const allowed = SCRIPT_ACTIONS.map(({ type, label }) => {
    const box = el("input", { attrs: { type: "checkbox", "data-allowed": type } });
    box.addEventListener("change", () => {
      const next = withAllowedAction(current.value, type, box.checked);
      const before = current.value;
      void context.save(next, (doc) => regrantedGimmicks(doc, current.id, before, next)).then((failure) => {
        if (failure !== null) showAllowed(current.value);
      });
    });
    return { type, box, label: el("label", { class: "check" }, box, el("span", { text: label })) };
  });
  const showAllowed = (value: Record<string, unknown>): void => {
    const declared = allowedActionsOf(value);
    for (const { type, box } of allowed) box.checked = declared.includes(type);
  };
  showAllowed(entry.value);
  const actions = el("details", { class: "script-actions", attrs: { "data-field": "allowed-actions" } },
    el("summary", { text: TEXT.allowedActions }), ...allowed.map((a) => a.label),
    el("div", { class: "script-notes", attrs: { "data-field": "script-notes" } }, ...SCRIPT_NOTES.map((note) => el("p", { text: note }))));
  const element = el("div", {}, labelled(TEXT.name, name.input), el("h3", { text: TEXT.source }), holder,
    el("div", { class: "row" }, save, widen(holder)), actions);
  return {
    element,
    update(next: Entry) {
      current = next;
      name.update(textOf(next.value.name));
      showAllowed(next.value);
      const source = textOf(next.value.source);
      if (editor.value() === stored) editor.setValue(source);
      stored = source;
    },
    destroy: () => {
      widenSections(holder, false);
      editor.destroy();
    },
  };
}

// The sections' column is narrow, and a script's lines wrap there: the
// author may widen the column while a script is open (closing it narrows
// the column again). A switch rather than a widening on focus, which would
// move the buttons away under the pointer as the focus leaves the source.
function widen(inside: HTMLElement): HTMLButtonElement {
  const toggle = button(TEXT.widen, () => widenSections(inside, toggle.getAttribute("aria-pressed") !== "true"), {
    attrs: { "data-action": "widen", "aria-pressed": "false" },
  });
  return toggle;
}

function widenSections(inside: HTMLElement, wide: boolean): void {
  inside.closest(".app")?.classList.toggle("wide-sections", wide);
  const toggle = inside.parentElement?.querySelector<HTMLButtonElement>("[data-action=widen]");
  if (!toggle) return;
  toggle.setAttribute("aria-pressed", String(wide));
  toggle.textContent = wide ? TEXT.narrow : TEXT.widen;
}

// --- Handouts ------------------------------------------------------------------

export function handoutEditor(entry: Entry, context: EntryContext): EntryEditor {
  let current = entry;
  const saveWith = (changes: Record<string, unknown>): void => void context.save({ ...current.value, ...changes });
  const title = textField("title", textOf(entry.value.title), (text) => void context.rename(text));

  // Audience: the scope, and for the listed scopes the participants.
  let audience: AudienceFields = audienceFields(entry.value.audience);
  const scope = el("select", { attrs: { "data-field": "audience" } });
  for (const s of AUDIENCE_SCOPES) scope.append(el("option", { text: s.label, attrs: { value: s.scope } }));
  const participants = el("div", { class: "participants" });
  const includeGm = el("input", { attrs: { type: "checkbox", "data-field": "include-gm" } });
  const saveAudience = (fields: AudienceFields): void => saveWith({ audience: audienceValue(fields) });
  scope.addEventListener("change", () => saveAudience({ ...audience, scope: scope.value as AudienceFields["scope"] }));
  includeGm.addEventListener("change", () => saveAudience({ ...audience, includeGm: includeGm.checked }));
  // The participants of a trial play running now, read once: a draft has
  // none of its own.
  let playing: Array<{ id: string; label: string }> = [];
  const open = context.host.draft();
  if (open) {
    void desktop.request("GET", apiPath("worlds", open.worldId, "drafts", open.draftId, "preview", "state")).then((state) => {
      playing = sessionParticipants(state);
      if (playing.length > 0) renderAudience();
    }, () => undefined);
  }
  const newParticipant = el("input", { attrs: { type: "text", placeholder: TEXT.participantId, "data-field": "participant-id" } });
  const renderAudience = (): void => {
    scope.value = audience.scope;
    includeGm.checked = audience.includeGm === true;
    const listed = AUDIENCE_SCOPES.find((s) => s.scope === audience.scope)?.listed ?? false;
    if (!listed) return replaceChildren(participants);
    const doc = context.host.draft()?.document;
    const boxes = participantChoices(doc, audience.participantIds, playing).map(({ id, label }) => {
      const box = el("input", { attrs: { type: "checkbox", "data-participant": id } });
      box.checked = audience.participantIds.includes(id);
      box.addEventListener("change", () => {
        const ids = box.checked ? [...audience.participantIds, id] : audience.participantIds.filter((p) => p !== id);
        saveAudience({ ...audience, participantIds: ids });
      });
      return el("label", { class: "check" }, box, el("span", { text: label }));
    });
    const add = button(TEXT.addParticipant, () => {
      const id = newParticipant.value.trim();
      if (id === "" || audience.participantIds.includes(id)) return;
      newParticipant.value = "";
      saveAudience({ ...audience, participantIds: [...audience.participantIds, id] });
    });
    redrawKeepingTyping(participants, () => [el("h3", { text: TEXT.participants }), ...boxes, el("div", { class: "row" }, newParticipant, add)]);
  };

  // Body and its preview, drawn by the native side's Markdown reader.
  const body = el("textarea", { attrs: { rows: "10", "data-field": "body", spellcheck: "false" } });
  let stored = textOf(entry.value.body);
  body.value = stored;
  const size = el("div", { class: "code-editor-size" });
  const preview = el("div", { class: "handout-preview", attrs: { "data-field": "preview" } });
  let timer: ReturnType<typeof setTimeout> | undefined;
  let asked = 0;
  const showSize = (): void => {
    const shown = fieldSize("handout_body", body.value);
    size.textContent = shown.text;
    size.classList.toggle("over", shown.over);
  };
  const renderPreview = (): void => {
    const ask = ++asked;
    void showHandoutMarkdown(preview, body.value, () => ask === asked);
  };
  body.addEventListener("input", () => {
    showSize();
    clearTimeout(timer);
    timer = setTimeout(renderPreview, PREVIEW_DELAY_MS);
  });
  // The project's images, put into the body at the cursor as Markdown.
  const images = el("select", { attrs: { "data-field": "insert-image" } });
  images.hidden = true;
  images.addEventListener("change", () => {
    const choice = images.selectedOptions[0];
    const id = images.value;
    images.value = "";
    if (!id || !choice) return;
    const image = assetImageMarkdown(choice.textContent ?? id, id);
    body.setRangeText(image, body.selectionStart, body.selectionEnd, "end");
    body.dispatchEvent(new Event("input"));
    body.focus();
  });
  // Offered again as the chooser opens and as the section is drawn (the
  // chooser is hidden while there is none, so it could not be opened).
  const imageList = projectImages(context);
  let offered: string | null = null;
  const offerImages = (): void => {
    const found = imageList();
    const key = JSON.stringify(found);
    if (key === offered) return;
    offered = key;
    const options = found.map((image) => el("option", { text: image.name, attrs: { value: image.id } }));
    replaceChildren(images, el("option", { text: TEXT.insertImage, attrs: { value: "" } }), ...options);
    images.hidden = options.length === 0;
  };
  offerImages();
  images.addEventListener("mousedown", offerImages);
  images.addEventListener("focus", offerImages);
  const saveBody = button(TEXT.saveBody, () => saveWith({ body: body.value }), { attrs: { "data-action": "save-body" } });
  showSize();
  renderAudience();
  renderPreview();

  return {
    element: el(
      "div",
      {},
      labelled(TEXT.title, title.input),
      labelled(TEXT.audience, scope),
      el("p", { class: "hint", text: AUDIENCE_NOTE, attrs: { "data-field": "audience-note" } }),
      el("label", { class: "check" }, includeGm, el("span", { text: TEXT.includeGm })),
      participants,
      el("h3", { text: TEXT.body }),
      body,
      size,
      el("div", { class: "row" }, images, saveBody),
      el("h3", { text: TEXT.preview }),
      preview,
    ),
    update(next: Entry) {
      current = next;
      offerImages();
      title.update(textOf(next.value.title));
      // Drawn again only when the stored audience changed, so the id being
      // typed keeps its focus otherwise.
      const storedAudience = audienceFields(next.value.audience);
      if (!sameJson(audienceValue(storedAudience), audienceValue(audience))) {
        audience = storedAudience;
        renderAudience();
      }
      // A refused change leaves the fields showing what is stored.
      scope.value = audience.scope;
      includeGm.checked = audience.includeGm === true;
      const text = textOf(next.value.body);
      if (body.value === stored && text !== stored) {
        body.value = text;
        showSize();
        renderPreview();
      }
      stored = text;
    },
    destroy: () => clearTimeout(timer),
  };
}

// --- Cut-ins -------------------------------------------------------------------

// A cut-in's members other than its title: what its fields show.
function beyondTitle(cutin: Record<string, unknown>): Record<string, unknown> {
  const { title: _title, ...fields } = cutin;
  return fields;
}

export function cutinEditor(entry: Entry, context: EntryContext): EntryEditor {
  let current = entry;
  const images = projectImages(context);
  const sounds = () => audioChoices(context.host.assets());
  const title = textField("title", textOf(entry.value.title), (text) => void context.rename(text));
  const fields = el("div", { class: "cutin-fields" });
  const json = jsonBlock(entry, context);

  // Drawn again after an edit, the fields keep the one the author is in
  // and what is typed there.
  const renderFields = (): void => {
    redrawKeepingTyping(
      fields,
      () => CUTIN_FIELDS.map((field) => {
        if (field.kind === "flag") {
          const box = el("input", { attrs: { type: "checkbox", "data-field": field.key } });
          box.checked = cutinFlag(current.value, field.key);
          box.addEventListener("change", () => void context.save(withCutinFlag(current.value, field.key, box.checked)));
          return el("label", { class: "check" }, box, el("span", { text: field.label }));
        }
        const shown = cutinFieldText(current.value, field.key);
        const input =
          field.kind === "image"
            ? imageSelect(images, shown, field.label)
            : field.kind === "audio"
              ? imageSelect(sounds, shown, field.label, TEXT.noSound)
              : el("input", { attrs: { type: "text", placeholder: field.label } });
        input.setAttribute("data-field", field.key);
        input.disabled = !cutinFieldOffered(current.value, field.key);
        // The stored text as a text field's default, so typing is told apart from it.
        if (input instanceof HTMLInputElement) input.defaultValue = shown;
        else input.value = shown;
        input.addEventListener("change", () => {
          const changed = withCutinField(current.value, field.key, input.value);
          if ("error" in changed) return context.refuse(changed.error);
          context.refuse(null);
          void context.save(changed.cutin);
        });
        return labelled(field.label, input);
      }),
    );
  };
  renderFields();

  return {
    element: el("div", {}, labelled(TEXT.title, title.input), fields, json.element),
    update(next: Entry) {
      const changed = !sameJson(beyondTitle(next.value), beyondTitle(current.value));
      current = next;
      title.update(textOf(next.value.title));
      // Drawn again only when the stored cut-in changed beyond its title
      // (which has its own field), so a field being typed into keeps its
      // focus otherwise, and a rename does not build and lay out every
      // field again; a refused change shows what is stored again.
      if (changed) renderFields();
      json.update(next);
    },
    destroy: () => json.destroy(),
  };
}

// --- Character templates ---------------------------------------------------------

export function characterTemplateEditor(entry: Entry, context: EntryContext): EntryEditor {
  let current = entry;
  const images = projectImages(context);
  const name = textField("name", textOf(entry.value.name), (text) => void context.rename(text));
  const lists = el("div", { class: "template-lists" });
  const json = jsonBlock(entry, context);

  // Drawn again after an edit, the rows keep the field the author is in
  // and what is typed there.
  const renderLists = (): void => {
    redrawKeepingTyping(
      lists,
      () => TEMPLATE_LIST_ORDER.map((list: TemplateList) => {
        const spec = TEMPLATE_LISTS[list];
        const rows = listRows(current.value, list).map((row, index) => {
          const fields = spec.fields.map((field) => {
            if (field.flag !== undefined) {
              const box = el("input", { attrs: { type: "checkbox", "data-field": field.key } });
              box.checked = row[field.key] === field.flag;
              box.addEventListener("change", () => void context.save(withFlag(current.value, list, index, field.key, box.checked)));
              return el("label", { class: "check" }, box, el("span", { text: field.label }));
            }
            const input = field.image
              ? imageSelect(images, fieldText(row, field.key), field.label)
              : field.expression
                ? imageSelect(() => expressionChoices(current.value), fieldText(row, field.key), field.label, TEXT.noExpression)
                : el("input", { title: field.label, attrs: { type: "text", placeholder: field.label } });
            input.setAttribute("data-field", field.key);
            if (input instanceof HTMLInputElement) input.defaultValue = fieldText(row, field.key);
            else input.value = fieldText(row, field.key);
            input.addEventListener("change", () => {
              const changed = withField(current.value, list, index, field.key, input.value);
              if ("error" in changed) return context.refuse(changed.error);
              context.refuse(null);
              void context.save(changed.template);
            });
            return input;
          });
          const remove = button(TEXT.removeRow, () => void context.save(withRowRemoved(current.value, list, index)), {
            attrs: { "data-action": "remove-row" },
          });
          return el("li", { attrs: { "data-row": String(index) } }, ...fields, remove);
        });
        const add = button(TEXT.addRow, () => void context.save(withRowAdded(current.value, list)), {
          attrs: { "data-action": "add-row" },
        });
        return el("div", { attrs: { "data-list": list } }, el("h3", { text: spec.label }), el("ul", {}, ...rows), add);
      }),
    );
  };
  renderLists();

  return {
    element: el("div", {}, labelled(TEXT.name, name.input), lists, json.element),
    update(next: Entry) {
      const changed = TEMPLATE_LIST_ORDER.some((list) => !sameJson(listRows(next.value, list), listRows(current.value, list)));
      current = next;
      name.update(textOf(next.value.name));
      // Rows are drawn again only when the stored lists changed, so a field
      // being typed into keeps its focus otherwise.
      if (changed) renderLists();
      json.update(next);
    },
    destroy: () => json.destroy(),
  };
}
