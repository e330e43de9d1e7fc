// The scenes section: the draft's scenes in scene order (a click shows one
// in the viewport, as the toolbar's chooser does), adding, renaming,
// deleting, making one first, moving it up or down, and the shown scene's
// environment, field by field or as JSON. Each change is one edit batch
// (scene-edits.ts); a refusal shows the draft's own message here and in
// the message bar, and the fields then show the scene as stored.

import { DRAFT_EDIT } from "./diagnostics";
import { button, el, replaceChildren } from "./dom";
import { failureText } from "./api";
import { refusalOf } from "./refusal";
import { colourField } from "./colour-field";
import { randomOperationId, type DraftCommand } from "./edit-commands";
import type { OpenDraft, PanelHost } from "./panel-host";
import { imageChoices } from "./texture-slots";
import { TEXT } from "./texts";
import { JsonView } from "./json-view";
import { shownEntriesKey } from "./shown-entries";
import { redrawKeepingTyping } from "./kept-typing";
import { CollectionJson } from "./collection-json";
import { isRecord } from "../scene/document";
import { audioChoices, channelRows, sceneAudioOf, SCENE_AUDIO_TEXT, withChannel, type ChannelChange, type ChannelRow } from "./audio-channels";
import {
  addScene,
  deleteScene,
  ENVIRONMENT_FIELDS,
  type EnvironmentField,
  environmentOf,
  fieldText,
  makeSceneFirst,
  moveScene,
  parseEnvironment,
  renameScene,
  SCENE_TEXT,
  sceneRows,
  sceneTitle,
  sceneTitleRefusal,
  type SceneRow,
  setEnvironment,
  setSceneAudio,
  setSceneSpawn,
  withEnvironmentField,
} from "./scene-edits";
import { spawnPoints } from "./spawn-points";

type EditedDraft = { document: unknown; entity_revisions: unknown };

export class ScenesSection {
  readonly element = el("section", { class: "panel", attrs: { id: "scenes" } });
  // The refusal of the author's last change here, with the draft it was
  // made on: it stays only while that draft is shown as it was (a refusal
  // changes nothing), so any later edit, undo or reload takes it away.
  private refusal: { text: string; draftId: string; revision: unknown } | null = null;
  private environmentOpen = false;
  // The shown scene's environment as JSON, kept while that scene is shown.
  private readonly environmentJson = new JsonView({ id: "scene-environment" });
  private readonly listPlace = el("div", { class: "scene-list-place" });
  private readonly fieldsPlace = el("div", { class: "scene-fields-place" });
  // What the list and the fields last showed, and the refusals so far.
  private listKey: string | null = null;
  private fieldsKey: string | null = null;
  private refusals = 0;
  private drawnRefusals = 0;
  // The opening of the draft last shown (OpenDraft.opening).
  private opening: number | null = null;
  private readonly collectionJson: CollectionJson;

  constructor(private readonly host: PanelHost) {
    this.collectionJson = new CollectionJson(host, "scene_presets");
  }

  // The toolbar's chooser of the shown scene, over the same list.
  switcher(): HTMLElement {
    const draft = this.host.draft();
    const select = el("select", { attrs: { id: "scene" } });
    const rows = draft ? sceneRows(draft.document, draft.sceneId) : [];
    for (const row of rows) {
      const option = el("option", { text: row.title, attrs: { value: row.id } });
      option.selected = row.shown;
      select.append(option);
    }
    if (rows.length === 0) select.append(el("option", { text: TEXT.noScene }));
    select.addEventListener("change", () => this.show(select.value));
    return el("label", { text: TEXT.scene }, select);
  }

  private show(sceneId: string): void {
    this.refusal = null;
    this.host.showScene(sceneId);
  }

  // One change of the author: its batch goes to the draft, which is then
  // read again; `shownAfter` is a scene the viewport then shows. A change
  // that leaves the draft as it is sends nothing, and says `unchanged`
  // when given (else the bar keeps what it said before).
  private change(build: (draft: EditedDraft) => DraftCommand | null, done: string, shownAfter?: string, unchanged?: string): void {
    void this.host.run(async () => {
      const open = this.host.draft();
      if (!open) throw TEXT.noDrafts;
      const command = build({ document: open.document, entity_revisions: open.entityRevisions });
      if (!command) {
        if (unchanged !== undefined) this.host.say(unchanged);
        return;
      }
      try {
        await this.host.applyToDraft(command, shownAfter);
        this.refusal = null;
        this.host.record("INFO", DRAFT_EDIT, done);
        this.host.say(done);
      } catch (failure) {
        this.refuse(failure);
        this.host.record("ERROR", DRAFT_EDIT, failureText(failure), refusalOf(failure).code);
      } finally {
        this.render();
      }
    });
  }

  private refuse(failure: unknown): void {
    // Each refusal draws the fields again, so they show the scene as stored.
    this.refusals++;
    const open = this.host.draft();
    this.refusal = open ? { text: refusalOf(failure).message, draftId: open.draftId, revision: open.draftRevision } : null;
    this.host.fail(failure);
    this.render();
  }

  render(): void {
    const draft = this.host.draft();
    if (!draft) {
      this.environmentJson.clear();
      this.listKey = this.fieldsKey = null;
      replaceChildren(this.element, el("h2", { text: SCENE_TEXT.heading }), el("p", { class: "hint", text: SCENE_TEXT.needsDraft }));
      return;
    }
    if (this.listPlace.parentElement !== this.element) {
      replaceChildren(this.element, el("h2", { text: SCENE_TEXT.heading }), this.listPlace, this.fieldsPlace, this.collectionJson.element);
    }
    this.collectionJson.render();
    const rows = sceneRows(draft.document, draft.sceneId);
    const refusal =
      this.refusal && this.refusal.draftId === draft.draftId && this.refusal.revision === draft.draftRevision ? this.refusal.text : null;
    // The list and the shown scene's fields are each drawn again only when
    // what they show changed (see shown-entries.ts).
    const listKey = JSON.stringify([rows, refusal, this.refusals]);
    if (listKey !== this.listKey) {
      this.listKey = listKey;
      this.renderList(rows, refusal);
    }
    const shown = rows.find((row) => row.shown);
    const presets = isRecord(draft.document) && isRecord(draft.document.scene_presets) ? draft.document.scene_presets : {};
    const fieldsKey = shown
      ? shownEntriesKey("scene", { [shown.id]: presets[shown.id] }, draft.entityRevisions, draft.draftId, shown, this.refusals,
        imageChoices(this.host.assets()), audioChoices(this.host.assets()), spawnPoints(draft.document, shown.id))
      : null;
    // Another draft: nothing typed into the fields of the one before stays.
    const another = draft.opening !== this.opening;
    this.opening = draft.opening;
    if (another) this.refusal = null;
    if (fieldsKey === this.fieldsKey && !another) return;
    this.fieldsKey = fieldsKey;
    if (!shown || another) this.environmentJson.clear();
    const keep = this.refusals === this.drawnRefusals && !another ? "keep" : "drop";
    this.drawnRefusals = this.refusals;
    redrawKeepingTyping(this.fieldsPlace, () => (shown ? this.sceneFields(draft, shown.id, shown.first, shown.canMoveUp, shown.canMoveDown) : null), keep,
      shown ? `scene:${shown.id}` : "");
  }

  private renderList(rows: SceneRow[], refusal: string | null): void {
    const list = rows.map((row) =>
      el(
        "li",
        { class: row.shown ? "current" : "", attrs: { "data-id": row.id } },
        button(row.title, () => this.show(row.id), { class: "link scene-open" }),
        row.first ? el("span", { class: "first-scene", text: SCENE_TEXT.firstMark }) : null,
      ),
    );
    const add = button(SCENE_TEXT.add, () => {
      const id = "scene." + randomOperationId().slice(3);
      this.change((d) => addScene(d, id, randomOperationId), SCENE_TEXT.added, id);
    }, { attrs: { id: "add-scene" } });
    replaceChildren(
      this.listPlace,
      rows.length > 0 ? el("ul", { attrs: { id: "scene-list" } }, ...list) : el("p", { class: "hint", text: SCENE_TEXT.none }),
      add,
      refusal === null ? null : el("p", { class: "error", text: refusal, attrs: { id: "scenes-error", role: "alert" } }),
    );
  }

  private sceneFields(draft: OpenDraft, id: string, first: boolean, up: boolean, down: boolean): HTMLElement {
    const title = el("input", { attrs: { id: "scene-title", type: "text" } });
    // The stored text as the field's default, so typing is told apart from it.
    const shown = sceneTitle(draft.document, id);
    title.defaultValue = shown === SCENE_TEXT.untitled ? "" : shown;
    title.placeholder = SCENE_TEXT.untitled;
    title.addEventListener("change", () => {
      const refused = sceneTitleRefusal(title.value);
      if (refused !== null) return this.refuse(refused);
      this.change((d) => renameScene(d, id, title.value, randomOperationId), SCENE_TEXT.renamed);
    });
    const controls = [
      offered(button(SCENE_TEXT.first, () => this.change((d) => makeSceneFirst(d, id, randomOperationId), SCENE_TEXT.madeFirst), { attrs: { id: "scene-first" } }), !first),
      offered(button(SCENE_TEXT.up, () => this.change((d) => moveScene(d, id, -1, randomOperationId), SCENE_TEXT.moved), { attrs: { id: "scene-up" } }), up),
      offered(button(SCENE_TEXT.down, () => this.change((d) => moveScene(d, id, 1, randomOperationId), SCENE_TEXT.moved), { attrs: { id: "scene-down" } }), down),
      button(SCENE_TEXT.remove, () => this.change((d) => deleteScene(d, id, randomOperationId), SCENE_TEXT.removed), { attrs: { id: "scene-delete" } }),
    ];
    const environment = environmentOf(draft.document, id);
    const applyJson = () => {
      // The JSON as shown is the environment stored when it was drawn: a
      // field's edit on its way (its change comes as the button is
      // pressed) is not in it yet, and sending the JSON would take it back.
      // Applied, it says so rather than leave the bar with what an earlier
      // change said.
      if (!this.environmentJson.edited()) return this.host.say(SCENE_TEXT.environmentUnchanged);
      // A syntax fault is marked at its line; the refusal stands above.
      const typed = parseEnvironment(this.environmentJson.typed() ?? "");
      if (!typed) return this.refuse(SCENE_TEXT.badJson);
      this.change((d) => setEnvironment(d, id, typed, randomOperationId), SCENE_TEXT.environmentChanged, undefined, SCENE_TEXT.environmentUnchanged);
    };
    // Folded while the scene has no environment (until the author opens
    // it), so the objects below stay in view.
    const fields = el(
      "details",
      { attrs: { id: "scene-environment-fields" } },
      el("summary", { text: SCENE_TEXT.environment }),
      ...ENVIRONMENT_FIELDS.map((field) => this.environmentField(id, environment, field)),
      this.audioFields(draft, id),
      el("div", { class: "field column" }, el("span", { class: "label", text: SCENE_TEXT.environmentJson }), this.environmentJson.show(id, environment)),
      button(SCENE_TEXT.applyJson, applyJson, { attrs: { id: "apply-environment" } }),
    );
    fields.open = this.environmentOpen || Object.keys(environment).length > 0 || Object.keys(sceneAudioOf(presetOf(draft, id))).length > 0;
    fields.addEventListener("toggle", () => (this.environmentOpen = fields.open));
    return el(
      "div",
      { class: "scene-fields" },
      el("label", { class: "field" }, el("span", { class: "label", text: SCENE_TEXT.title }), title),
      el("div", { class: "row" }, ...controls),
      this.spawnField(draft, id),
      fields,
    );
  }

  // Where the scene's players arrive, chosen from its spawn points by name.
  private spawnField(draft: OpenDraft, id: string): HTMLElement {
    const points = spawnPoints(draft.document, id);
    const preset = presetOf(draft, id);
    const stored = isRecord(preset) && typeof preset.spawn_object_id === "string" ? preset.spawn_object_id : "";
    const select = el("select", { attrs: { id: "scene-spawn" } });
    const options: Array<[string, string]> = [["", SCENE_TEXT.firstSpawn], ...points.map((p): [string, string] => [p.id, p.label])];
    if (stored !== "" && !points.some((p) => p.id === stored)) options.push([stored, stored]);
    for (const [value, label] of options) {
      const option = el("option", { text: label, attrs: { value } });
      option.selected = value === stored;
      select.append(option);
    }
    select.addEventListener("change", () =>
      this.change((d) => setSceneSpawn(d, id, select.value === "" ? null : select.value, randomOperationId), SCENE_TEXT.spawnChanged));
    return el(
      "label",
      { class: "field" },
      el("span", { class: "label", text: SCENE_TEXT.spawn }),
      select,
      points.length === 0 ? el("span", { class: "hint", text: SCENE_TEXT.noSpawnObjects }) : null,
    );
  }

  // The sound each channel starts with when the scene is entered: chosen
  // from the project's audio assets, with its loop and volume.
  private audioFields(draft: OpenDraft, id: string): HTMLElement {
    const audio = sceneAudioOf(presetOf(draft, id));
    const sounds = audioChoices(this.host.assets());
    const change = (row: ChannelRow, what: ChannelChange) => {
      const next = withChannel(audio, row.channel.id, what);
      if ("refusal" in next) return this.refuse(next.refusal);
      this.change((d) => setSceneAudio(d, id, next.audio, randomOperationId), SCENE_AUDIO_TEXT.changed);
    };
    const rows = channelRows(audio).map((row) => {
      const attrs = { "data-channel": row.channel.id };
      const sound = el("select", { attrs: { ...attrs, id: `scene-audio-${row.channel.id}`, "data-part": "sound" } });
      const options: Array<[string, string]> = [["", SCENE_AUDIO_TEXT.noSound], ...sounds.map((a): [string, string] => [a.id, a.name])];
      if (row.assetId !== "" && !sounds.some((a) => a.id === row.assetId)) options.push([row.assetId, row.assetId]);
      for (const [value, label] of options) {
        const option = el("option", { text: label, attrs: { value } });
        option.selected = value === row.assetId;
        sound.append(option);
      }
      sound.addEventListener("change", () => change(row, { assetId: sound.value }));
      const loop = el("input", { attrs: { ...attrs, type: "checkbox", "data-part": "loop" } });
      loop.checked = row.loop;
      loop.addEventListener("change", () => change(row, { loop: loop.checked }));
      const volume = el("input", { attrs: { ...attrs, id: `scene-audio-${row.channel.id}-volume`, type: "text", inputmode: "decimal", "data-part": "volume" } });
      volume.defaultValue = row.volume;
      volume.addEventListener("change", () => change(row, { volume: volume.value }));
      loop.disabled = volume.disabled = row.assetId === "";
      return el(
        "div",
        { class: "scene-audio-channel", attrs },
        el("label", { class: "field" }, el("span", { class: "label", text: row.channel.label }), sound),
        el("label", { class: "field" }, el("span", { class: "label", text: SCENE_AUDIO_TEXT.loop }), loop),
        el("label", { class: "field" }, el("span", { class: "label", text: SCENE_AUDIO_TEXT.volume }), volume),
      );
    });
    return el(
      "fieldset",
      { class: "scene-audio", attrs: { id: "scene-audio" } },
      el("legend", { text: SCENE_AUDIO_TEXT.heading }),
      sounds.length === 0 ? el("p", { class: "hint", text: SCENE_AUDIO_TEXT.noAudioAssets }) : null,
      ...rows,
    );
  }

  private environmentField(id: string, environment: Record<string, unknown>, field: EnvironmentField): HTMLElement {
    const attrs = { id: `scene-env-${field.key}`, "data-key": field.key };
    const changed = (typed: string) => {
      const next = withEnvironmentField(environment, field, typed);
      if ("refusal" in next) return this.refuse(next.refusal);
      this.change((d) => setEnvironment(d, id, next.environment, randomOperationId), SCENE_TEXT.environmentChanged);
    };
    if (field.form === "colour") {
      return el("label", { class: "field" }, el("span", { class: "label", text: field.label }),
        colourField({ attrs, label: field.label, stored: fieldText(environment, field), changed }));
    }
    let input: HTMLInputElement | HTMLSelectElement;
    if (field.form === "image") {
      const select = el("select", { attrs });
      const stored = fieldText(environment, field);
      const images = imageChoices(this.host.assets());
      const options: Array<[string, string]> = [["", SCENE_TEXT.noPanorama], ...images.map((i): [string, string] => [i.id, i.name])];
      if (stored !== "" && !images.some((i) => i.id === stored)) options.push([stored, stored]);
      for (const [value, label] of options) {
        const option = el("option", { text: label, attrs: { value } });
        option.selected = value === stored;
        select.append(option);
      }
      input = select;
    } else {
      input = el("input", { attrs: { ...attrs, type: "text", ...(field.form === "number" ? { inputmode: "decimal" } : {}) } });
      input.defaultValue = fieldText(environment, field);
      input.disabled = field.needsPanorama === true && environment.panorama_asset_id === undefined;
    }
    input.addEventListener("change", () => changed(input.value));
    return el("label", { class: "field" }, el("span", { class: "label", text: field.label }), input);
  }
}

function presetOf(draft: OpenDraft, id: string): unknown {
  const presets = isRecord(draft.document) && isRecord(draft.document.scene_presets) ? draft.document.scene_presets : {};
  return presets[id];
}

// A button the scene's place makes pointless stays in its place, disabled.
function offered(control: HTMLButtonElement, allowed: boolean): HTMLButtonElement {
  control.disabled = !allowed;
  return control;
}
