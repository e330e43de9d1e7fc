// The gimmicks section: the draft's automations (title, event, enabled, the
// number of actions), a new gimmick made event first, and the opened
// gimmick's event, script, conditions, actions and timeline steps, every
// reference chosen from what the draft and the project hold. Each change is
// one edit batch (gimmick-edits.ts); a refusal is shown at the gimmick it
// concerns, in the draft's own words, and in the message bar.

import { chosenParticipants, PARTICIPANT_LIST_TEXT, withParticipant } from "./participant-list";
import { NARROW_FROM, narrowChoices, OBJECT_CHOICE_TEXT } from "./object-choices";
import { DRAFT_EDIT } from "./diagnostics";
import { button, el, replaceChildren, setText } from "./dom";
import { apiPath, desktop, failureText } from "./api";
import { randomOperationId, sameJson } from "./edit-commands";
import { refusalOf, type Refusal } from "./refusal";
import type { OpenDraft, PanelHost } from "./panel-host";
import {
  ACTIONS,
  actionChoices,
  CONDITIONS,
  EVENTS,
  STEP_ACTIONS,
  actionLabel,
  conditionLeaves,
  conditionEntry,
  ChoicesMemo,
  draftChoices,
  eventEntry,
  gimmickPlace,
  actionEntry,
  narrowableActions,
  STATE_SCOPES,
  type Choice,
  type Choices,
  type FieldEntry,
  type ReferenceKind,
} from "./gimmick-skeletons";
import {
  automationsOf,
  deleteAutomation,
  duplicated,
  fromJsonText,
  gimmickRow,
  gimmickRows,
  newAutomationId,
  newGimmick,
  renamed,
  takenIds,
  titleOf,
  upsertAutomation,
  withActionField,
  withAddedAction,
  withAddedCondition,
  withAddedStep,
  withConditionField,
  withEnabled,
  withMovedAction,
  withoutAction,
  withoutCondition,
  withoutStep,
  withEventPath,
  CONDITION_TEXT,
  neverMetConditions,
  withSceneTarget,
  sceneTargetOf,
  stepAdditionRefusal,
  stepRemovalRefusal,
  withScript,
  withScriptAction,
  withStepTime,
  withTrigger,
  withConfirmation,
  withManualScene,
  asksBeforeRun,
  type Automation,
  type GimmickRow,
} from "./gimmick-edits";
import { isRecord } from "../scene/document";
import {
  RECORD_MEMBERS,
  VALUE_KINDS,
  partInput,
  rotationTexts,
  transformTexts,
  typedValue,
  valueKindOf,
  valueText,
  vectorTexts,
  withPart,
  withRotation,
  withTransformFields,
  withValueKind,
  withVector,
  type MemberPart,
  type Outcome,
  type PartInput,
  type RecordMember,
  type ValueKind,
} from "./action-members";
import { JsonView } from "./json-view";
import { colourField } from "./colour-field";
import { shownEntriesKey } from "./shown-entries";
import { redrawKeepingTyping } from "./kept-typing";
import { CollectionJson } from "./collection-json";
import { sessionParticipants } from "./handout-fields";
import { EVENT_MEMBER_TEXT, eventMember, eventMembers, type EventMember } from "./event-members";

const TEXT = {
  heading: "ギミック",
  needsDraft: "下書きを開くとギミックを作れます。",
  empty: "ギミックはまだありません。",
  add: "新しいギミック",
  event: "きっかけ",
  target: "対象",
  label: "ラベル",
  title: "名前",
  defaultTitle: "新しいギミック",
  create: "作成",
  cancel: "やめる",
  enabled: "有効",
  actions: (n: number) => `動作 ${n}件`,
  edit: "編集",
  close: "閉じる",
  duplicate: "複製",
  remove: "削除",
  rename: "名前を変更",
  script: "Luaスクリプト",
  none: "（なし）",
  conditions: "条件（すべて満たすとき）",
  addCondition: "条件を追加",
  actionList: "動作",
  addAction: "動作を追加",
  firstStep: "最初の段階",
  chooseFirstStep: "（段階を選んでください）",
  noFirstStep: "タイムラインの最初の段階で何をするかを選んでください。",
  steps: "段階",
  addStep: "段階を追加",
  atMs: "開始（ミリ秒）",
  up: "上へ",
  down: "下へ",
  granted: "許可している操作",
  grantedObjects: "許可している物体",
  scriptGrant: "スクリプトに許可する操作",
  json: "JSONで編集",
  saveJson: "JSONを保存",
  noTarget: "きっかけの対象を選んでください。",
  noChoice: "（選べるものがありません）",
  anyObject: "どの物体でも",
  anyScene: "どのシーンでも",
  manualScene: "実行するシーン",
  confirm: "実行する前にGMに確認する",
  confirmHint: "オンにすると、試遊の「手動ギミック（GM）」で実行を押したとき、実行してよいかを確かめてから動きます。",
  noUsable: "使える物体がありません。物体の「使える」をオンにすると、ここで選べます。",
  participantId: "ほかの参加者のID",
  keepFacing: "そのまま",
  notNumber: "数を入力してください。",
  transformParts: { position: "位置", rotation: "回転（度）", scale: "大きさ" },
  yes: "はい",
  no: "いいえ",
  noDraft: "下書きを開いてください。",
  created: "ギミックを作成しました。",
  saved: "ギミックを保存しました。",
  removed: "ギミックを削除しました。",
  copied: "ギミックを複製しました。",
  copyTitle: (t: string) => `${t}のコピー`,
};

// One row of the list and the parts of it that change.
interface ShownRow {
  item: HTMLLIElement;
  title: HTMLElement;
  event: HTMLElement;
  count: HTMLElement;
  enabled: HTMLInputElement;
  open: HTMLButtonElement;
  refusal: HTMLElement | null;
  // What the row last showed.
  key: string;
}

// The list an event's target is chosen from, and what leaving it unchosen
// means where the event may answer any.
const TARGET_LISTS: Partial<Record<string, ReferenceKind>> = { trigger: "trigger", socket: "socket", object: "object", usable: "usable", scene: "scene" };
// The lists of objects: a long one is narrowed by typing (object-choices.ts).
const OBJECT_LISTS: ReadonlySet<string> = new Set(["object", "usable", "trigger", "socket"]);
const ANY_TARGET: Partial<Record<string, string>> = { object: TEXT.anyObject, usable: TEXT.anyObject, scene: TEXT.anyScene };

// A control the timeline's state makes pointless stays in place, disabled,
// saying why.
function offeredUnless(control: HTMLButtonElement, refusal: string | null): HTMLButtonElement {
  control.disabled = refusal !== null;
  if (refusal !== null) control.title = refusal;
  return control;
}

// An edit of one gimmick: its new value, or how to make it from the value
// stored when the edit is sent. The section's commands wait in the page's
// queue, so an edit made while an earlier one is answered is made from the
// gimmick as that one left it, never from the value the control was drawn
// from (which would send the earlier edit's members back as they were).
type Edit = Automation | ((stored: Automation) => Automation | null);

// The members an opened gimmick's editor changes in place (its heading and
// title field; the switch is the row's): an edit of these alone draws none
// of its fields again.
const SHOWN_IN_PLACE = ["title", "enabled"] as const;

function withoutShownInPlace(a: Automation | undefined): Automation | null {
  if (!a) return null;
  const rest: Automation = { ...a };
  for (const key of SHOWN_IN_PLACE) delete rest[key];
  return rest;
}

// Where a refusal of a new gimmick is kept: it has no row yet.
const NEW_GIMMICK = "";

function randomHex(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// An opened gimmick's editor names scripts and cut-ins among its choices,
// so it is drawn again when an entry of these collections changes; the
// rows name neither.
const CHOICE_COLLECTIONS: ReadonlySet<string> = new Set(["lua_scripts", "cutins"]);

export class GimmicksSection {
  readonly element = el("section", { class: "panel gimmicks", attrs: { id: "gimmicks" } });
  // The gimmick opened for editing, and the refusal each gimmick last got.
  private openId: string | null = null;
  private readonly refusals = new Map<string, Refusal>();
  // The new-gimmick form keeps what the author chose across renders.
  private readonly form = el("div", { class: "gimmick-new-form", attrs: { id: "gimmick-new-form" } });
  private readonly eventField = el("select", { attrs: { id: "gimmick-new-event" } });
  private readonly targetPlace = el("span", { class: "gimmick-new-target" });
  private readonly titleField = el("input", { attrs: { id: "gimmick-new-title", type: "text", placeholder: TEXT.defaultTitle } });
  private targetValue: () => string | number | null = () => null;
  private creating = false;
  private readonly needsDraft = el("p", { class: "hint", text: TEXT.needsDraft });
  private readonly addButton = button(TEXT.add, () => this.startCreating(), { attrs: { id: "gimmick-new" } });
  private readonly emptyHint = el("p", { class: "hint", text: TEXT.empty });
  private readonly list = el("ul", { class: "gimmick-list", attrs: { id: "gimmick-list" } });
  private readonly editorPlace = el("div", { class: "gimmick-editor-place" });
  private readonly rowsShown = new Map<string, ShownRow>();
  // The opened gimmick's whole JSON, kept across renders while it stays
  // open (the author's typing and the marks of a refusal stay with it),
  // and whether its fold is open.
  private readonly json = new JsonView({ id: "gimmick-json" });
  private jsonOpen = false;
  // What the opened gimmick's editors last showed, and the refusals so far
  // (each draws them again, so they show the gimmick as stored).
  private editorKey: string | null = null;
  // The opened gimmick's editor as drawn: the key of all it shows but the
  // members changed in place, the gimmick its controls were built from
  // (a copy whose title and switch follow the draft), and what shows them.
  private drawn: { key: string; automation: Automation; heading: HTMLElement; title: HTMLInputElement } | null = null;
  private readonly collectionJson: CollectionJson;
  private refused = 0;
  private drawnRefused = 0;
  // The participants of a trial play running when the gimmick was opened:
  // a draft has none of its own, each session gives them their ids.
  private playing: Array<{ id: string; label: string }> = [];
  private readonly choicesMemo = new ChoicesMemo();
  // The opening of the draft last shown (OpenDraft.opening).
  private opening: number | null = null;
  private playingAskedFor: string | null = null;

  constructor(private readonly host: PanelHost) {
    for (const e of EVENTS) this.eventField.append(el("option", { text: e.label, attrs: { value: e.type } }));
    this.eventField.addEventListener("change", () => this.renderTarget());
    this.form.append(
      el("label", {}, TEXT.event, this.eventField),
      this.targetPlace,
      el("label", {}, TEXT.title, this.titleField),
      button(TEXT.create, () => this.create(), { attrs: { id: "gimmick-new-create" } }),
      button(TEXT.cancel, () => {
        this.creating = false;
        this.render();
      }),
    );
    this.collectionJson = new CollectionJson(host, "automations");
    this.element.append(el("h2", { text: TEXT.heading }), this.needsDraft, this.addButton, this.form, this.emptyHint, this.list, this.editorPlace,
      this.collectionJson.element);
  }

  // The lists the opened gimmick (or, `forNew`, the new one) chooses
  // from: its scene's objects first.
  private choices(forNew = false): Choices {
    const draft = this.host.draft();
    const document = draft?.document;
    if (!forNew) return this.openedChoices().choices;
    return draftChoices(document, this.host.assets(), this.playing, gimmickPlace(undefined, document, draft?.sceneId ?? null));
  }

  // The opened gimmick's lists, with a key that changes only when they do.
  private openedChoices(): { choices: Choices; key: string } {
    const draft = this.host.draft();
    const document = draft?.document;
    const opened = this.openId !== null ? automationsOf(document)[this.openId] : undefined;
    return this.choicesMemo.choices(document, this.host.assets(), this.playing, this.choicesMemo.place(opened, document, draft?.sceneId ?? null));
  }

  // Asks once for each gimmick opened who plays the draft's trial play now;
  // without one the list stays as the draft knows it.
  private askPlaying(worldId: string, draftId: string): void {
    void desktop.request("GET", apiPath("worlds", worldId, "drafts", draftId, "preview", "state")).then((state) => {
      const playing = sessionParticipants(state);
      if (sameJson(playing, this.playing)) return;
      this.playing = playing;
      this.render();
    }, () => undefined);
  }

  // Draws again what an edit of an entry of `collection` (with `id`, of
  // that one entry) changed: the section, or the edited gimmick's row,
  // after an automation's; the opened gimmick's editor after a script's or
  // a cut-in's (its choices name them); nothing after others.
  follow(collection: string, id?: string): void {
    if (collection === "automations") return id === undefined ? this.render() : this.renderGimmick(id);
    const draft = this.host.draft();
    if (CHOICE_COLLECTIONS.has(collection) && draft) this.renderOpened(draft, automationsOf(draft.document));
  }

  // The list keeps each row's element and sets only what changed in it, and
  // the section's parts stay in place: drawn afresh, 1,000 rows would be
  // built and laid out again after every edit.

  render(): void {
    const draft = this.host.draft();
    this.collectionJson.render();
    this.needsDraft.hidden = draft !== null;
    this.addButton.hidden = draft === null;
    if (!draft) {
      this.form.hidden = true;
      this.emptyHint.hidden = true;
      this.list.hidden = true;
      this.closeEditor();
      return;
    }
    const automations = automationsOf(draft.document);
    // Another draft: the gimmick opened in the one before closes, with
    // what was typed into it.
    if (draft.opening !== this.opening) {
      this.opening = draft.opening;
      this.openId = null;
      this.creating = false;
      this.titleField.value = "";
    }
    if (this.openId !== null && !Object.hasOwn(automations, this.openId)) this.openId = null;
    const rows = gimmickRows(draft.document);
    const items: HTMLLIElement[] = [];
    const listed = new Set<string>();
    for (const row of rows) {
      let shown = this.rowsShown.get(row.id);
      if (!shown) {
        shown = this.row(row.id);
        this.rowsShown.set(row.id, shown);
      }
      this.showRow(shown, row);
      items.push(shown.item);
      listed.add(row.id);
    }
    for (const id of [...this.rowsShown.keys()]) if (!listed.has(id)) this.rowsShown.delete(id);
    items.forEach((item, i) => {
      const at = this.list.children[i];
      if (at !== item) this.list.insertBefore(item, at ?? null);
    });
    while (this.list.children.length > items.length) this.list.lastElementChild!.remove();
    this.list.hidden = rows.length === 0;
    this.emptyHint.hidden = rows.length > 0;
    // A target list follows the draft (a trigger area added meanwhile).
    if (this.creating && (this.targetPlace.childElementCount === 0 || this.targetPlace.querySelector("select"))) this.renderTarget();
    this.form.hidden = !this.creating;
    this.form.querySelector(".refusal")?.remove();
    const refused = this.refusalNote(NEW_GIMMICK);
    if (refused) this.form.append(refused);
    this.renderOpened(draft, automations);
  }

  // After an edit of the one stored gimmick `id` that keeps it listed (the
  // rows are in id order): its row and the opened editor, the other 999
  // rows left as they are. A gimmick added or removed, another draft, or
  // the new gimmick's form open draws the section.
  private renderGimmick(id: string): void {
    const draft = this.host.draft();
    const automations = automationsOf(draft?.document);
    const shown = this.rowsShown.get(id);
    if (!draft || draft.opening !== this.opening || this.creating || !shown || !Object.hasOwn(automations, id)) return this.render();
    this.collectionJson.render();
    this.showRow(shown, gimmickRow(id, automations[id]));
    this.renderOpened(draft, automations);
  }

  private renderOpened(draft: OpenDraft, automations: Record<string, Automation>): void {
    if (this.openId === null) {
      this.playingAskedFor = null;
      return this.closeEditor();
    }
    if (this.playingAskedFor !== this.openId) {
      this.playingAskedFor = this.openId;
      this.askPlaying(draft.worldId, draft.draftId);
    }
    // The opened gimmick's editors are built again only when what they
    // show changed (see shown-entries.ts), so typing in one of them
    // survives the page's renders.
    const id = this.openId;
    const refusal = this.refusals.get(id);
    const choices = this.openedChoices().key;
    const key = shownEntriesKey("automation", { [id]: automations[id] }, draft.entityRevisions, draft.draftId, choices,
      refusal?.message ?? null, this.refused);
    if (key === this.editorKey) return;
    this.editorKey = key;
    // A rename or the switch (the edits of a list of gimmicks) changes the
    // heading, the title field and the JSON in place: every other field,
    // with what is being typed into it, stays as it is.
    const rest = shownEntriesKey("automation", { [id]: withoutShownInPlace(automations[id]) }, null, draft.draftId, choices,
      refusal?.message ?? null, this.refused);
    const drawn = this.drawn;
    if (drawn && drawn.key === rest && this.editorPlace.contains(drawn.heading)) return this.showInPlace(id, drawn, automations[id]);
    const keep = this.refused === this.drawnRefused ? "keep" : "drop";
    this.drawnRefused = this.refused;
    const automation = { ...automations[id] };
    redrawKeepingTyping(this.editorPlace, () => this.editor(id, automation), keep, `automation:${id}`);
    const heading = this.editorPlace.querySelector<HTMLElement>("#gimmick-editor > h3");
    const title = this.editorPlace.querySelector<HTMLInputElement>("#gimmick-title");
    this.drawn = heading && title ? { key: rest, automation, heading, title } : null;
  }

  private showInPlace(id: string, drawn: NonNullable<GimmicksSection["drawn"]>, stored: Automation): void {
    for (const key of SHOWN_IN_PLACE) {
      if (Object.hasOwn(stored, key)) drawn.automation[key] = stored[key];
      else delete drawn.automation[key];
    }
    const title = titleOf(stored, id);
    setText(drawn.heading, title);
    // The title being typed stays; a field left alone shows the stored one.
    if (drawn.title.defaultValue !== title) {
      const typing = document.activeElement === drawn.title && drawn.title.value !== drawn.title.defaultValue;
      drawn.title.defaultValue = title;
      if (!typing) drawn.title.value = title;
    }
    if (this.jsonOpen) this.json.show(id, stored);
  }

  private closeEditor(): void {
    this.editorKey = null;
    this.drawn = null;
    this.json.clear();
    replaceChildren(this.editorPlace);
  }

  private current(id: string): Automation | undefined {
    return automationsOf(this.host.draft()?.document)[id];
  }

  private row(id: string): ShownRow {
    const enabled = el("input", { attrs: { type: "checkbox", class: "enabled" } });
    enabled.addEventListener("change", () => {
      const on = enabled.checked;
      this.save(id, (a) => withEnabled(a, on), TEXT.saved);
    });
    const shown: ShownRow = {
      item: el("li", { attrs: { "data-id": id } }),
      title: el("span", { class: "title" }),
      event: el("span", { class: "event" }),
      count: el("span", { class: "count" }),
      enabled,
      open: button(TEXT.edit, () => this.open(this.openId === id ? null : id), { class: "open" }),
      refusal: null,
      key: "",
    };
    shown.item.append(shown.title, shown.event, shown.count, el("label", { class: "toggle" }, enabled, TEXT.enabled), shown.open,
      button(TEXT.duplicate, () => this.duplicate(id), { class: "duplicate" }),
      button(TEXT.remove, () => this.remove(id), { class: "delete" }));
    return shown;
  }

  // Each text or state of a row is set only when it differs: the window
  // then lays out that one place alone.
  private showRow(shown: ShownRow, row: GimmickRow): void {
    const opened = row.id === this.openId;
    const refusal = this.refusals.get(row.id);
    const key = JSON.stringify([row.title, row.event, row.enabled, row.actionCount, opened, refusal?.message, refusal?.code]);
    if (shown.key === key) return;
    shown.key = key;
    setText(shown.title, row.title);
    setText(shown.event, row.event);
    setText(shown.count, TEXT.actions(row.actionCount));
    if (shown.enabled.checked !== row.enabled) shown.enabled.checked = row.enabled;
    setText(shown.open, opened ? TEXT.close : TEXT.edit);
    if (shown.item.classList.contains("selected") !== opened) shown.item.classList.toggle("selected", opened);
    shown.refusal?.remove();
    shown.refusal = this.refusalNote(row.id);
    if (shown.refusal) shown.item.append(shown.refusal);
  }

  private refusalNote(id: string): HTMLElement | null {
    const refusal = this.refusals.get(id);
    if (!refusal) return null;
    return el("p", { class: "refusal", text: refusal.message, attrs: { role: "alert", "data-code": refusal.code } });
  }

  private open(id: string | null): void {
    this.openId = id;
    this.render();
  }

  private startCreating(): void {
    this.creating = true;
    this.titleField.value = "";
    this.renderTarget();
    this.render();
  }

  // The new gimmick's target control follows the event chosen.
  private renderTarget(): void {
    const entry = eventEntry(this.eventField.value);
    const choices = this.choices(true);
    const kind = entry ? TARGET_LISTS[entry.target] : undefined;
    const before = this.targetPlace.querySelector("select")?.value;
    if (kind) {
      const kept = before && choices[kind].some((c) => c.id === before) ? before : null;
      const { control, select } = this.chooser(kind, choices[kind], ANY_TARGET[entry!.target] !== undefined, kept, "gimmick-new-target", ANY_TARGET[entry!.target]);
      replaceChildren(this.targetPlace, el("label", {}, TEXT.target, control), this.emptyTargetHint(entry!.target, choices),
        this.eventNote(entry!.type, "gimmick-new-event-note"));
      this.targetValue = () => select.value || null;
    } else if (entry?.target === "label") {
      const field = el("input", { attrs: { id: "gimmick-new-target", type: "text" } });
      replaceChildren(this.targetPlace, el("label", {}, TEXT.label, field));
      this.targetValue = () => field.value.trim() || null;
    } else {
      replaceChildren(this.targetPlace);
      this.targetValue = () => null;
    }
  }

  // What the author should know of the event chosen, where it is chosen.
  private eventNote(type: unknown, id: string): HTMLElement | null {
    const note = typeof type === "string" ? eventEntry(type)?.note : undefined;
    return note === undefined ? null : el("p", { class: "hint event-note", text: note, attrs: { id } });
  }

  // Says why an event's list of targets offers nothing to choose.
  private emptyTargetHint(target: string, choices: Choices): HTMLElement | null {
    if (target !== "usable" || choices.usable.length > 0) return null;
    return el("p", { class: "hint", text: TEXT.noUsable, attrs: { id: "gimmick-target-hint" } });
  }

  private select(list: { id: string; label: string }[], optional: boolean, value: unknown, id?: string, none: string = TEXT.none): HTMLSelectElement {
    const select = el("select", id ? { attrs: { id } } : {});
    if (optional) select.append(el("option", { text: none, attrs: { value: "" } }));
    if (!optional && list.length === 0) select.append(el("option", { text: TEXT.noChoice, attrs: { value: "" } }));
    for (const c of list) select.append(el("option", { text: c.label, attrs: { value: c.id } }));
    // A reference the lists do not hold (typed in the JSON) stays shown.
    if (typeof value === "string" && value !== "" && !list.some((c) => c.id === value)) {
      select.append(el("option", { text: value, attrs: { value } }));
    }
    select.value = typeof value === "string" ? value : optional || list.length === 0 ? "" : list[0].id;
    return select;
  }

  // A chooser of `kind`'s list; one of objects shows a long list a part at
  // a time, in the tree's order, narrowed by the words typed beside it.
  // Narrowing never changes what is chosen: only choosing does.
  private chooser(kind: string, list: Choice[], optional: boolean, value: unknown, id?: string, none?: string): { control: HTMLElement; select: HTMLSelectElement } {
    if (!OBJECT_LISTS.has(kind)) {
      const select = this.select(list, optional, value, id, none);
      return { control: select, select };
    }
    const chosen = typeof value === "string" && value !== "" ? value : null;
    const fill = (typed: string, current: unknown): HTMLSelectElement => {
      const narrowed = narrowChoices(list, typed, typeof current === "string" && current !== "" ? current : null);
      const fresh = this.select(narrowed.shown, optional, current, undefined, none);
      // Nothing matches: the list says so rather than offer a stranger.
      if (narrowed.shown.length === 0 && list.length > 0 && !optional) replaceChildren(fresh, el("option", { text: OBJECT_CHOICE_TEXT.noMatch, attrs: { value: "" } }));
      if (narrowed.more > 0) fresh.append(el("option", { text: OBJECT_CHOICE_TEXT.more(narrowed.more), attrs: { value: "", disabled: "", "data-part": "more" } }));
      if (typeof current === "string") fresh.value = current;
      return fresh;
    };
    const select = fill("", chosen ?? value);
    if (id) select.id = id;
    if (list.length < NARROW_FROM) return { control: select, select };
    const typed = el("input", { class: "narrow", attrs: { type: "search", placeholder: OBJECT_CHOICE_TEXT.narrow, "aria-label": OBJECT_CHOICE_TEXT.narrow, "data-part": "narrow" } });
    typed.addEventListener("input", () => {
      const current = select.value;
      const fresh = fill(typed.value, current === "" ? (optional ? "" : undefined) : current);
      select.replaceChildren(...fresh.childNodes);
      select.value = current;
    });
    return { control: el("span", { class: "object-chooser" }, typed, select), select };
  }

  // --- the opened gimmick -------------------------------------------------

  private editor(id: string, a: Automation): HTMLElement {
    const document = this.host.draft()?.document;
    const choices = this.choices();
    const change = (next: Edit | null) => {
      if (next) this.save(id, next, TEXT.saved);
    };
    const title = el("input", { class: "title", attrs: { id: "gimmick-title", type: "text", value: titleOf(a, id) } });
    const trigger = isRecord(a.trigger) ? a.trigger : {};
    const event = this.select(EVENTS.map((e) => ({ id: e.type, label: e.label })), false, trigger.type, "gimmick-event");
    event.addEventListener("change", () => {
      const target = eventEntry(event.value)?.target;
      const keep = target === "trigger" ? choices.trigger[0]?.id ?? null : target === "socket" ? choices.socket[0]?.id ?? null : null;
      const [type, sceneId] = [event.value, this.host.draft()?.sceneId ?? null];
      if (withTrigger(a, type, keep, sceneId)) change((a) => withTrigger(a, type, keep, sceneId));
      else this.refuse(id, TEXT.noTarget);
    });
    const script = this.select(choices.script, true, a.script_id, "gimmick-script");
    script.addEventListener("change", () => {
      const chosen = script.value || null;
      change((a) => withScript(a, chosen, document));
    });

    const conditions = el("ol", { class: "gimmick-conditions" });
    const neverMet = new Set(neverMetConditions(a));
    conditionLeaves(a.condition).forEach((leaf, i) => {
      const entry = conditionEntry(leaf.type);
      const remove = () => change((a) => withoutCondition(a, i, document));
      conditions.append(
        el(
          "li",
          { attrs: { "data-type": String(leaf.type ?? "state.compare") } },
          el("span", { class: "kind", text: entry?.label ?? String(leaf.type) }),
          ...(entry?.fields ?? []).map((f) => {
            const set = (v: unknown) => change((a) => withConditionField(a, i, f.key, v, document));
            if (f.kind === "event_path") return this.eventPathField(f, trigger.type, leaf.path, (path) => change((a) => withEventPath(a, i, path, choices, document)));
            if (f.kind === "event_value") return this.eventValueField(id, f, eventMember(trigger.type, leaf.path), leaf.value, choices, set);
            return this.field(id, f, leaf[f.key], choices, set);
          }),
          button(TEXT.remove, remove, { class: "delete" }),
          neverMet.has(i)
            ? el("p", { class: "hint never-met" }, el("span", { text: CONDITION_TEXT.neverMet }),
                button(CONDITION_TEXT.removeNeverMet, remove, { class: "remove-never-met" }))
            : null,
        ),
      );
    });
    const conditionType = this.select(CONDITIONS.map((c) => ({ id: c.type, label: c.label })), false, null, "gimmick-condition-type");

    const actions = el("ol", { class: "gimmick-actions", attrs: { id: "gimmick-actions" } });
    const list = Array.isArray(a.actions) ? a.actions : [];
    const taken = takenIds(document);
    list.forEach((raw, i) => {
      const action = isRecord(raw) ? raw : {};
      const item = el(
        "li",
        { attrs: { "data-type": String(action.type ?? "") } },
        el("span", { class: "kind", text: actionLabel(action.type) }),
        ...this.actionFields(id, action, choices, (key, v) => change((a) => withActionField(a, i, null, key, v, document))),
        button(TEXT.up, () => change((a) => withMovedAction(a, i, -1)), { class: "up" }),
        button(TEXT.down, () => change((a) => withMovedAction(a, i, 1)), { class: "down" }),
        button(TEXT.remove, () => change((a) => withoutAction(a, i, document)), { class: "delete" }),
      );
      if (action.type === "timeline.start") item.append(this.steps(id, a, i, action, choices, taken, change));
      actions.append(item);
    });
    const actionType = this.select(ACTIONS.map((s) => ({ id: s.type, label: s.label })), false, null, "gimmick-action-type");
    // A timeline is added with the first step the author chooses.
    const firstStep = this.select(STEP_ACTIONS.map((s) => ({ id: s.type, label: s.label })), true, null, "gimmick-first-step", TEXT.chooseFirstStep);
    firstStep.classList.add("step-type");
    const firstStepField = el("label", { class: "first-step" }, TEXT.firstStep, firstStep);
    const showFirstStep = () => {
      firstStepField.hidden = actionEntry(actionType.value)?.needsFirstStep !== true;
    };
    actionType.addEventListener("change", showFirstStep);
    showFirstStep();

    const capabilities = isRecord(a.capabilities) ? a.capabilities : {};
    const grantedActions = Array.isArray(capabilities.actions) ? capabilities.actions.filter((t) => typeof t === "string") : [];
    const grantedObjects = Array.isArray(capabilities.objects) ? capabilities.objects : [];
    const narrowable = narrowableActions(a, document);
    // The JSON's editor is made when its fold is first opened: opening a
    // gimmick builds no editor the author may never look at.
    const jsonPlace = el("div", { class: "gimmick-json-place" });
    const json = el("details", { class: "gimmick-json" }, el("summary", { text: TEXT.json }), jsonPlace,
      button(TEXT.saveJson, () => {
        const typed = this.json.typed();
        if (typed === null) return;
        // A syntax fault is marked at its line, the refusal stands at the gimmick.
        const parsed = fromJsonText(typed);
        if (typeof parsed === "string") this.refuse(id, parsed);
        else this.save(id, parsed, TEXT.saved);
      }, { attrs: { id: "gimmick-save-json" } }));
    json.open = this.jsonOpen;
    if (json.open) jsonPlace.append(this.json.show(id, a));
    json.addEventListener("toggle", () => {
      this.jsonOpen = json.open;
      if (json.open && jsonPlace.childElementCount === 0) jsonPlace.append(this.json.show(id, this.current(id) ?? a));
    });

    return el(
      "div",
      { class: "gimmick-editor", attrs: { id: "gimmick-editor", "data-id": id } },
      el("h3", { text: titleOf(a, id) }),
      this.refusalNote(id),
      el("label", {}, TEXT.title, title),
      button(TEXT.rename, () => {
        const typed = title.value.trim();
        change((a) => renamed(a, typed || titleOf(a, id)));
      }, { attrs: { id: "gimmick-rename" } }),
      el("label", {}, TEXT.event, event),
      this.eventNote(trigger.type, "gimmick-event-note"),
      this.triggerTarget(id, a, trigger, choices, change),
      trigger.type === "manual.triggered" ? this.manualFields(a, choices, change) : null,
      el("label", {}, TEXT.script, script),
      el("h4", { text: TEXT.conditions }),
      conditions,
      el("div", { class: "adder" }, conditionType,
        button(TEXT.addCondition, () => {
          const type = conditionType.value;
          change((a) => withAddedCondition(a, type, choices, document));
        }, { attrs: { id: "gimmick-add-condition" } })),
      el("h4", { text: TEXT.actionList }),
      actions,
      el("div", { class: "adder" }, actionType, firstStepField,
        button(TEXT.addAction, () => {
          const [type, step] = [actionType.value, firstStep.value];
          if (actionEntry(type)?.needsFirstStep && step === "") return this.refuse(id, TEXT.noFirstStep);
          change((a) => withAddedAction(a, type, choices, taken, document, step));
        }, { attrs: { id: "gimmick-add-action" } })),
      el("p", { class: "granted", attrs: { id: "gimmick-granted" } }, `${TEXT.granted}: ${grantedActions.map(actionLabel).join("、") || TEXT.none}`),
      grantedObjects.length > 0
        ? el("p", { class: "granted" }, `${TEXT.grantedObjects}: ${grantedObjects.map((o) => choices.object.find((c) => c.id === o)?.label ?? String(o)).join("、")}`)
        : null,
      narrowable.length > 0
        ? el("fieldset", { class: "script-grant" }, el("legend", { text: TEXT.scriptGrant }), ...narrowable.map((type) => {
            const box = el("input", { attrs: { type: "checkbox", "data-action": type } });
            box.checked = grantedActions.includes(type);
            box.addEventListener("change", () => {
              const granted = box.checked;
              change((a) => withScriptAction(a, type, granted));
            });
            return el("label", {}, box, actionLabel(type));
          }))
        : null,
      json,
    );
  }

  // A manual gimmick's scene and whether the game master is asked first.
  private manualFields(a: Automation, choices: Choices, change: (n: Edit | null) => void): HTMLElement {
    const scene = this.select(choices.scene, false, a.scene_id, "gimmick-manual-scene");
    scene.addEventListener("change", () => {
      const chosen = scene.value;
      if (chosen !== "") change((a) => withManualScene(a, chosen));
    });
    const confirm = el("input", { attrs: { id: "gimmick-confirm", type: "checkbox" } });
    confirm.checked = asksBeforeRun(a);
    confirm.addEventListener("change", () => {
      const on = confirm.checked;
      change((a) => withConfirmation(a, on));
    });
    return el(
      "div",
      { class: "gimmick-manual" },
      el("label", {}, TEXT.manualScene, scene),
      el("label", { class: "toggle" }, confirm, TEXT.confirm),
      el("p", { class: "hint", text: TEXT.confirmHint }),
    );
  }

  private triggerTarget(id: string, a: Automation, trigger: Record<string, unknown>, choices: Choices, change: (n: Edit | null) => void): HTMLElement | null {
    const entry = eventEntry(typeof trigger.type === "string" ? trigger.type : "");
    if (!entry) return null;
    const type = entry.type;
    if (entry.target === "scene") {
      const select = this.select(choices.scene, true, sceneTargetOf(a), "gimmick-event-target", TEXT.anyScene);
      select.addEventListener("change", () => {
        const scene = select.value || null;
        change((a) => withSceneTarget(a, scene, this.host.draft()?.document));
      });
      return el("label", {}, TEXT.target, select);
    }
    const kind = TARGET_LISTS[entry.target];
    if (kind) {
      const { control, select } = this.chooser(kind, choices[kind], ANY_TARGET[entry.target] !== undefined, trigger.object_id, "gimmick-event-target", ANY_TARGET[entry.target]);
      select.addEventListener("change", () => {
        const target = select.value || null;
        if (withTrigger(a, type, target, null)) change((a) => withTrigger(a, type, target, null));
        else this.refuse(id, TEXT.noTarget);
      });
      return el("span", { class: "event-target" }, el("label", {}, TEXT.target, control), this.emptyTargetHint(entry.target, choices));
    }
    if (entry.target === "label") {
      const value = trigger.label;
      const field = el("input", { attrs: { id: "gimmick-event-target", type: "text", value: value === undefined ? "" : String(value) } });
      field.addEventListener("change", () => {
        const target = field.value.trim() || null;
        if (withTrigger(a, type, target, null)) change((a) => withTrigger(a, type, target, null));
        else this.refuse(id, TEXT.noTarget);
      });
      return el("label", {}, TEXT.label, field);
    }
    return null;
  }

  private actionFields(id: string, action: Record<string, unknown>, choices: Choices, set: (key: string, v: unknown) => void): HTMLElement[] {
    const entry = actionEntry(action.type);
    const own = actionChoices(action, choices, this.host.draft()?.document);
    return (entry?.fields ?? []).map((f) => this.field(id, f, action[f.key], own, (v) => set(f.key, v)));
  }

  private steps(
    id: string,
    a: Automation,
    index: number,
    action: Record<string, unknown>,
    choices: Choices,
    taken: ReadonlySet<string>,
    change: (n: Edit | null) => void,
  ): HTMLElement {
    const document = this.host.draft()?.document;
    // What the timeline cannot do now stays in its place, disabled, with
    // the reason beside it.
    const removal = stepRemovalRefusal(action);
    const addition = stepAdditionRefusal(action);
    const list = el("ol", { class: "gimmick-steps" });
    (Array.isArray(action.steps) ? action.steps : []).forEach((raw, s) => {
      const step = isRecord(raw) ? raw : {};
      const inner = isRecord(step.action) ? step.action : {};
      const at = el("input", { class: "at", attrs: { type: "number", min: "0", step: "1", value: String(step.at_ms ?? 0) } });
      at.addEventListener("change", () => {
        const ms = Number(at.value);
        if (!Number.isInteger(ms) || ms < 0) return this.refuse(id, TEXT.notNumber);
        change((a) => withStepTime(a, index, s, ms));
      });
      list.append(
        el(
          "li",
          { attrs: { "data-type": String(inner.type ?? "") } },
          el("label", {}, TEXT.atMs, at),
          el("span", { class: "kind", text: actionLabel(inner.type) }),
          ...this.actionFields(id, inner, choices, (key, v) => change((a) => withActionField(a, index, s, key, v, document))),
          offeredUnless(button(TEXT.remove, () => change((a) => withoutStep(a, index, s, document)), { class: "delete" }), removal),
        ),
      );
    });
    const type = this.select(STEP_ACTIONS.map((s) => ({ id: s.type, label: s.label })), false, null);
    type.classList.add("step-type");
    const at = el("input", { class: "at", attrs: { type: "number", min: "0", step: "1", value: "0" } });
    const notes = [removal, addition].filter((t): t is string => t !== null);
    return el(
      "div",
      { class: "gimmick-timeline" },
      el("h5", { text: TEXT.steps }),
      list,
      ...notes.map((text) => el("p", { class: "hint step-note", text })),
      el("div", { class: "adder step-adder" }, el("label", {}, TEXT.atMs, at), type,
        offeredUnless(button(TEXT.addStep, () => {
          const ms = Number(at.value);
          if (!Number.isInteger(ms) || ms < 0) return this.refuse(id, TEXT.notNumber);
          const step = type.value;
          change((a) => withAddedStep(a, index, step, ms, choices, taken, document));
        }, { class: "add-step" }), addition)),
    );
  }

  // One member of an action or condition: a reference from its list, a
  // switch, a number, a text, or the fields of a structured member.
  private field(id: string, entry: FieldEntry, value: unknown, choices: Choices, set: (v: unknown) => void): HTMLElement {
    const attrs = { "data-key": entry.key };
    // A structured member's change: its whole new value, or the refusal.
    // One that leaves it as stored sends nothing, so the other fields keep
    // what the author is clearing or typing in them.
    const apply = (outcome: Outcome) => {
      if ("refusal" in outcome) return this.refuse(id, outcome.refusal);
      if (!sameJson(outcome.value, value)) set(outcome.value);
    };
    let control: HTMLElement;
    if (entry.kind === "boolean") {
      const box = el("input", { attrs: { ...attrs, type: "checkbox" } });
      box.checked = value === true || (value === undefined && entry.onWhenAbsent === true);
      box.addEventListener("change", () => set(box.checked));
      control = box;
    } else if (entry.kind === "text" || entry.kind === "number") {
      const shown = value === undefined ? "" : String(value);
      const input = el("input", { attrs: { ...attrs, type: entry.kind === "number" ? "number" : "text", value: shown } });
      if (entry.hint !== undefined) input.placeholder = entry.hint;
      input.addEventListener("change", () => {
        if (entry.kind === "text") return set(input.value);
        const n = Number(input.value);
        return input.value.trim() === "" || !Number.isFinite(n) ? this.refuse(id, TEXT.notNumber) : set(n);
      });
      control = input;
    } else if (entry.kind === "transform") {
      const shown = transformTexts(value);
      const rows = (["position", "rotation", "scale"] as const).map((part) => {
        const inputs = this.numbers(`${entry.key}-${part}`, shown[part], (texts) => {
          const fields = { ...transformTexts(value), [part]: texts };
          apply(withTransformFields(value, fields));
        });
        return el("span", { class: "vector", attrs: { "data-part": part } }, el("span", { class: "label", text: TEXT.transformParts[part] }), ...inputs);
      });
      control = el("span", { class: "member-fields", attrs }, ...rows);
    } else if (entry.kind === "vector") {
      control = el("span", { class: "vector", attrs }, ...this.numbers(entry.key, vectorTexts(value), (texts) => apply(withVector(value, texts))));
    } else if (entry.kind === "rotation") {
      const inputs = this.numbers(entry.key, rotationTexts(value), (texts) => apply(withRotation(value, texts)));
      for (const input of inputs) input.placeholder = TEXT.keepFacing;
      control = el("span", { class: "vector", attrs }, ...inputs);
    } else if (entry.kind === "choice") {
      const select = this.select([...(entry.options ?? [])], false, value);
      select.dataset.key = entry.key;
      select.addEventListener("change", () => set(select.value));
      control = select;
    } else if (entry.kind === "value") {
      control = this.valueField(attrs, value, apply);
    } else if (entry.kind === "participants") {
      control = this.participantsField(attrs, value, choices, set);
    } else if (entry.kind in RECORD_MEMBERS) {
      const parts = RECORD_MEMBERS[entry.kind as RecordMember];
      control = el("span", { class: "member-fields", attrs }, ...parts.map((part) => this.partField(value, part, choices, apply)));
    } else {
      const { control: chooser, select } = this.chooser(entry.kind, choices[entry.kind as ReferenceKind], entry.optional === true, value, undefined, entry.none);
      select.dataset.key = entry.key;
      select.addEventListener("change", () => set(select.value === "" ? undefined : select.value));
      control = chooser;
      if (entry.kind === "participant") {
        // Or typed: a participant of a later session, unknown to the draft.
        const typed = el("input", { attrs: { type: "text", placeholder: TEXT.participantId, "data-part": "typed-id" } });
        typed.addEventListener("change", () => {
          const id = typed.value.trim();
          if (id !== "") set(id);
        });
        control = el("span", { class: "member-fields" }, select, typed);
      }
    }
    return el("label", { class: "field" }, entry.label, control);
  }

  // Participants chosen by a box each (those of a running play, and any
  // typed id); none chosen is everyone, which a box of its own shows (and
  // ticking it clears the choice), so there is always something to tick
  // and read, a play running or not.
  private participantsField(attrs: Record<string, string>, value: unknown, choices: Choices, set: (v: unknown) => void): HTMLElement {
    const chosen = chosenParticipants(value);
    const known = [...choices.participant, ...chosen.filter((id) => !choices.participant.some((c) => c.id === id)).map((id) => ({ id, label: id }))];
    const everyone = el("input", { attrs: { type: "checkbox", "data-participant": "" } });
    everyone.checked = chosen.length === 0;
    // Left by choosing someone, not by unticking it.
    everyone.disabled = everyone.checked;
    everyone.addEventListener("change", () => {
      if (everyone.checked) set(undefined);
    });
    const boxes = known.map((c) => {
      const box = el("input", { attrs: { type: "checkbox", "data-participant": c.id } });
      box.checked = chosen.includes(c.id);
      box.addEventListener("change", () => set(withParticipant(value, c.id, box.checked)));
      return el("label", { class: "choice" }, box, c.label);
    });
    const typed = el("input", { attrs: { type: "text", placeholder: TEXT.participantId, "data-part": "typed-id" } });
    typed.addEventListener("change", () => {
      const id = typed.value.trim();
      if (id !== "") set(withParticipant(value, id, true));
    });
    return el(
      "span",
      { class: "member-fields", attrs },
      el("label", { class: "choice", attrs: { "data-part": "everyone" } }, everyone, PARTICIPANT_LIST_TEXT.everyoneBox),
      ...boxes,
      typed,
      known.length === 0 ? el("span", { class: "hint", attrs: { "data-part": "none-known" }, text: PARTICIPANT_LIST_TEXT.noneKnown }) : null,
      el("span", { class: "hint", attrs: { "data-part": "everyone-hint" }, text: PARTICIPANT_LIST_TEXT.everyone }),
    );
  }

  // The member of the gimmick's event a condition compares, by its name.
  private eventPathField(entry: FieldEntry, eventType: unknown, path: unknown, set: (path: string) => void): HTMLElement {
    const members = eventMembers(eventType);
    const list = members.map((m) => ({ id: m.path, label: m.label }));
    const select = this.select(list, false, path);
    select.dataset.key = entry.key;
    // A path typed in the JSON that the event does not carry says so.
    for (const option of select.options) if (typeof path === "string" && option.value === path && !members.some((m) => m.path === path)) {
      option.textContent = EVENT_MEMBER_TEXT.unknown(path);
    }
    select.addEventListener("change", () => set(select.value));
    return el("label", { class: "field" }, entry.label, select, members.length === 0 ? el("span", { class: "hint", text: EVENT_MEMBER_TEXT.none }) : null);
  }

  // The value a member of the event is compared with, of the member's kind:
  // chosen from the draft's lists, or typed for a text or a state value.
  private eventValueField(id: string, entry: FieldEntry, member: EventMember | undefined, value: unknown, choices: Choices, set: (v: unknown) => void): HTMLElement {
    const kind = member?.kind ?? "value";
    const as: FieldEntry = kind === "state_scope" ? { ...entry, kind: "choice", options: STATE_SCOPES } : { ...entry, kind };
    return this.field(id, as, value, choices, set);
  }

  // Three number fields (x, y, z), the change sent when one is left.
  private numbers(key: string, shown: readonly string[], change: (texts: string[]) => void): HTMLInputElement[] {
    const inputs = ["x", "y", "z"].map((axis, i) =>
      el("input", { class: "axis", attrs: { type: "text", inputmode: "decimal", "data-axis": axis, "data-key": key, value: shown[i], title: axis } }));
    for (const input of inputs) input.addEventListener("change", () => change(inputs.map((i) => i.value)));
    return inputs;
  }

  // A state value: its kind, then the field of that kind.
  private valueField(attrs: Record<string, string>, value: unknown, apply: (o: Outcome) => void): HTMLElement {
    const kind = el("select", { class: "value-kind", attrs: { "data-part": "kind" } });
    for (const k of VALUE_KINDS) kind.append(el("option", { text: k.label, attrs: { value: k.kind } }));
    kind.value = valueKindOf(value);
    kind.addEventListener("change", () => apply({ value: withValueKind(value, kind.value as ValueKind) }));
    let input: HTMLInputElement | HTMLSelectElement;
    if (kind.value === "boolean") {
      input = el("select", { attrs: { "data-part": "value" } });
      input.append(el("option", { text: TEXT.yes, attrs: { value: "true" } }), el("option", { text: TEXT.no, attrs: { value: "false" } }));
      input.value = String(value === true);
    } else {
      input = el("input", { attrs: { type: "text", "data-part": "value", value: valueText(value) } });
    }
    input.addEventListener("change", () => apply(typedValue(kind.value as ValueKind, input.value)));
    return el("span", { class: "member-fields", attrs }, kind, input);
  }

  // One part of a collision, physics, material or emitted event.
  private partField(value: unknown, part: MemberPart, choices: Choices, apply: (o: Outcome) => void): HTMLElement {
    const name = part.path.join(".");
    const shown = partInput(value, part);
    const change = (input: PartInput) => apply(withPart(value, part, input));
    let control: HTMLElement;
    if (part.form === "boolean") {
      const box = el("input", { attrs: { type: "checkbox", "data-part": name } });
      box.checked = shown === true;
      box.addEventListener("change", () => change(box.checked));
      control = box;
    } else if (part.form === "vector") {
      control = el("span", { class: "vector", attrs: { "data-part": name } },
        ...this.numbers(name, shown as readonly string[], (texts) => change(texts)));
    } else if (part.form === "choice" || part.form === "object") {
      const list = part.form === "object" ? choices.object : (part.options ?? []).map((o) => ({ id: o.value, label: o.label }));
      const select = this.select(list, true, typeof shown === "string" ? shown : "");
      select.dataset.part = name;
      select.addEventListener("change", () => change(select.value));
      control = select;
    } else if (part.form === "colour") {
      control = colourField({ attrs: { "data-part": name }, label: part.label, stored: typeof shown === "string" ? shown : "", changed: (text) => change(text) });
    } else {
      const input = el("input", { attrs: { type: "text", "data-part": name, value: typeof shown === "string" ? shown : "" } });
      if (part.prefix !== undefined) input.placeholder = part.prefix;
      input.addEventListener("change", () => change(input.value));
      control = part.prefix !== undefined ? el("span", {}, el("span", { class: "prefix", text: part.prefix }), input) : input;
    }
    return el("label", { class: "part" }, part.label, control);
  }

  // --- edits --------------------------------------------------------------

  private refuse(id: string, message: string): void {
    this.refused++;
    this.refusals.set(id, { code: "", message });
    this.host.fail(message);
    this.render();
  }

  // `change` is the section's own state after the edit (the gimmick opened,
  // the form closed), set before the command since the page draws every
  // panel again once it has read the draft back; a refusal puts it back.
  // `build` runs when the command's turn comes; null sends nothing.
  private send(id: string, build: (revisions: { entity_revisions?: unknown }) => Parameters<PanelHost["applyToDraft"]>[0] | null, done: string, change?: () => void): void {
    void this.host.run(async () => {
      const draft = this.host.draft();
      if (!draft) throw TEXT.noDraft;
      const command = build({ entity_revisions: draft.entityRevisions });
      if (command === null) return;
      const before = { openId: this.openId, creating: this.creating };
      this.refusals.delete(id);
      change?.();
      try {
        await this.host.applyToDraft(command);
      } catch (failure) {
        this.openId = before.openId;
        this.creating = before.creating;
        this.refusals.set(id, refusalOf(failure));
        this.refused++;
        this.host.record("ERROR", DRAFT_EDIT, failureText(failure), refusalOf(failure).code);
        this.host.fail(failure);
        this.render();
        return;
      }
      this.host.record("INFO", DRAFT_EDIT, done);
      this.host.say(done);
    });
  }

  private save(id: string, edit: Edit, done: string): void {
    this.send(id, (d) => {
      const stored = this.current(id);
      const automation = typeof edit === "function" ? (stored ? edit(stored) : null) : edit;
      return automation ? upsertAutomation(d, id, automation, randomOperationId) : null;
    }, done);
  }

  private create(): void {
    const draft = this.host.draft();
    if (!draft) return this.host.fail(TEXT.noDraft);
    const type = this.eventField.value;
    const automation = newGimmick(this.titleField.value.trim() || TEXT.defaultTitle, type, this.targetValue(), draft.sceneId);
    if (!automation) return this.refuse(NEW_GIMMICK, TEXT.noTarget);
    const id = newAutomationId(draft.document, randomHex);
    this.send(NEW_GIMMICK, (d) => upsertAutomation(d, id, automation, randomOperationId), TEXT.created, () => {
      this.creating = false;
      this.openId = id;
    });
  }

  private duplicate(id: string): void {
    const draft = this.host.draft();
    const original = draft ? automationsOf(draft.document)[id] : undefined;
    if (!draft || !original) return;
    const copyId = newAutomationId(draft.document, randomHex);
    const copy = duplicated(original, TEXT.copyTitle, id);
    this.send(copyId, (d) => upsertAutomation(d, copyId, copy, randomOperationId), TEXT.copied, () => {
      this.openId = copyId;
    });
  }

  private remove(id: string): void {
    this.send(id, (d) => deleteAutomation(d, id, randomOperationId), TEXT.removed, () => {
      if (this.openId === id) this.openId = null;
    });
  }
}
