// The project's assets: uploading a file (upload intent → the raw bytes →
// the check), each entry's kind and state (asset-states.ts), "配置" of a
// ready model, "検査する" of an unfinished upload, hiding what can never be
// used (kept per project in the page's storage) and a model's levels of
// detail (model-lod-view.ts).

import { button, el, replaceChildren } from "./dom";
import { apiPath, desktop, failureText } from "./api";
import { type NewObject, randomOperationId } from "./edit-commands";
import type { PanelHost } from "./panel-host";
import type { Viewport } from "./viewport";
import { type ModelLodHost, modelLodView } from "./model-lod-view";
import { placedModelOf, placementSurfaces } from "./model-placement";
import { uploadIntentOf } from "./upload-kinds";
import {
  ASSET_STATE_TEXT,
  assetEntry,
  checkUpload,
  hiddenAssetIds,
  type KeyValueStore,
  type ListedAsset,
  recheckUploads,
  setHiddenAssetIds,
  shownAssets,
} from "./asset-states";
import { TEXT } from "./texts";
import { objectsOf, textOr, type Transform } from "../scene/document";

// A project asset as the local API lists it.
export interface AssetRecord extends ListedAsset {
  revoked?: unknown;
}

export interface AssetPanelHost extends Pick<PanelHost, "run" | "say" | "project"> {
  assets(): readonly AssetRecord[];
  // The open draft's document and the scene shown; null with no draft open.
  draft(): { document: unknown; sceneId: string | null } | null;
  // Inside run: reads the project's assets again.
  loadAssets(): Promise<void>;
  // Draws the page again: what an upload made usable is offered elsewhere too.
  render(): void;
  // The page's one add command; `place` decides where the object stands.
  addObject(object: NewObject, place: (object: NewObject) => Promise<Transform>): void;
  // Where a placed model comes to rest.
  view(): Pick<Viewport, "shapedObjectIds" | "restingTransform">;
  // What a model's levels of detail edit through.
  edits: ModelLodHost;
  // The page's own storage, when the web view gives it one.
  store(): KeyValueStore | null;
}

// Checks an uploaded asset's bytes; it becomes usable or is refused.
const completeUpload = (id: string) => desktop.request("POST", apiPath("assets", id, "complete"));

export class AssetPanel {
  readonly element = el("section", { class: "panel", attrs: { id: "assets" } });
  // Uploads this window is sending, what the refused ones were told, and the
  // unusable entries the author hid.
  private readonly sending = new Set<string>();
  private readonly refusals = new Map<string, string>();
  private hidden = new Set<string>();

  constructor(private readonly host: AssetPanelHost) {}

  // A project opened: what the author hid in it.
  open(projectId: string): void {
    this.hidden = hiddenAssetIds(this.host.store(), projectId);
  }

  // Checks again, in the background, every entry an earlier window left
  // "uploading".
  recheck(): void {
    void this.host.run(async () => {
      if (await recheckUploads(this.host.assets(), this.sending, this.refusals, completeUpload)) await this.host.loadAssets();
      this.render();
    });
  }

  render(): void {
    const heading = el("h2", { text: TEXT.assets });
    if (!this.host.project()) {
      replaceChildren(this.element, heading, el("p", { class: "hint", text: TEXT.assetsNeedProject }));
      return;
    }
    // The file field itself stays hidden: its own button and "no file"
    // note are the web view's, in the system's language, not the page's.
    const file = el("input", { class: "file-input", attrs: { id: "upload-file", type: "file" } });
    file.addEventListener("change", () => {
      const chosen = file.files?.[0];
      if (chosen) this.upload(chosen);
      file.value = "";
    });
    const choose = button(TEXT.chooseFile, () => file.click(), { attrs: { id: "upload-choose" } });
    const draft = this.host.draft();
    const listed = shownAssets(this.host.assets(), this.hidden);
    const rows = listed.shown.map((a) => {
      const entry = assetEntry(a, this.sending, this.refusals, draft !== null);
      return el(
        "li",
        { attrs: { "data-id": a.id } },
        el("span", { class: "name", text: entry.name, title: a.id }),
        el("span", { class: "kind", text: entry.kindText }),
        entry.placeable ? button(TEXT.place, () => this.placeModel(a.id, entry.name), { class: "place-model" }) : null,
        entry.checkable ? button(ASSET_STATE_TEXT.check, () => this.checkAsset(a), { class: "check-asset" }) : null,
        entry.hideable ? button(ASSET_STATE_TEXT.hide, () => this.setHidden(new Set([...this.hidden, a.id])), { class: "hide-asset" }) : null,
        entry.note === null ? null : el("span", { class: "note", text: entry.note }),
        entry.levels && draft ? modelLodView(draft.document, a.id, this.host.assets(), this.host.edits) : null,
      );
    });
    replaceChildren(
      this.element,
      heading,
      el("div", { class: "upload" }, el("span", { text: TEXT.uploadFile }), choose, file),
      el("p", { class: "hint", text: ASSET_STATE_TEXT.modelFormats, attrs: { id: "upload-hint" } }),
      rows.length > 0 ? el("ul", { attrs: { id: "asset-list" } }, ...rows) : el("p", { class: "hint", text: TEXT.noAssets }),
      listed.hidden > 0
        ? button(ASSET_STATE_TEXT.showHidden(listed.hidden), () => this.setHidden(new Set()), { attrs: { id: "show-hidden-assets" } })
        : null,
    );
  }

  // A model rests on what lies under the view's centre, or on the ground.
  private placeModel(assetId: string, name: string): void {
    const draft = this.host.draft();
    if (!draft) return;
    const { document, sceneId } = draft;
    const view = this.host.view();
    this.host.addObject(placedModelOf(document, sceneId, assetId, name, randomOperationId), (object) =>
      view.restingTransform(document, sceneId, object, placementSurfaces(objectsOf(document), object, view.shapedObjectIds())),
    );
  }

  private upload(file: File): void {
    void this.host.run(async () => {
      const declared = uploadIntentOf(file.name, file.size);
      if ("refusal" in declared) throw declared.refusal;
      const intent = await desktop.request<Record<string, unknown>>("POST", apiPath("assets", "upload-intents"), declared.intent);
      const id = textOr(intent.id, "");
      const target = typeof intent.upload_url === "string" ? intent.upload_url : apiPath("assets", id, "upload");
      this.sending.add(id);
      try {
        await desktop.upload(target, new Uint8Array(await file.arrayBuffer()));
        await this.complete(id, declared.isModel);
      } catch (failure) {
        if (!this.refusals.has(id)) this.refusals.set(id, failureText(failure));
        throw failure;
      } finally {
        this.sending.delete(id);
        await this.host.loadAssets();
        this.host.render();
      }
      this.host.say(TEXT.uploaded);
    });
  }

  private complete(id: string, isModel: boolean): Promise<void> {
    return checkUpload(id, isModel, this.refusals, completeUpload);
  }

  // An upload left unfinished is checked again: it becomes usable, or its
  // entry says why not.
  private checkAsset(asset: AssetRecord): void {
    void this.host.run(async () => {
      try {
        await this.complete(asset.id, asset.kind === "model");
      } finally {
        await this.host.loadAssets();
        this.host.render();
      }
      this.host.say(TEXT.uploaded);
    });
  }

  private setHidden(ids: Set<string>): void {
    this.hidden = ids;
    setHiddenAssetIds(this.host.store(), textOr(this.host.project()?.id, ""), ids);
    this.render();
  }
}
