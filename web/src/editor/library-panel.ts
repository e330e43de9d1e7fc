// The scene library panel: entries by folder, saving the shown scene of the
// open draft, one entry's view (its assets, dependency warnings and the
// scene bindings of its external scenes), rename, move, delete, and
// inserting it into the open draft as one edit batch.

import { el, button, replaceChildren, submitOnEnter } from "./dom";
import { apiPath, desktop, failureText } from "./api";
import { refusalOf } from "./refusal";
import type { PanelHost } from "./panel-host";
import { BusyIntents } from "./busy-intents";
import { busyWhile } from "./busy-control";
import { randomOperationId } from "./edit-commands";
import {
  defaultBindings,
  deleteBody,
  entryNameRefusal,
  folderRenameBody,
  groupByFolder,
  insertBody,
  insertionBatch,
  patchBody,
  type PreviewAsset,
  previewAssets,
  readEntries,
  readEntry,
  readFolders,
  saveBody,
  type DependencyWarning,
  type LibraryEntry,
  warningText,
} from "./scene-library";
import { sceneTitles } from "./scene-edits";
import { textOr } from "../scene/document";
import { orderedSceneIds } from "../scene/membership";
import type { DiagnosticOperation } from "./diagnostics";

const TEXT = {
  heading: "シーンライブラリ",
  needsProject: "プロジェクトを開くとシーンを保存して使い回せます。",
  name: "保存名",
  folder: "フォルダ",
  save: "表示中のシーンを保存",
  saved: "シーンをライブラリに保存しました。",
  refresh: "一覧を読み直す",
  topLevel: "（フォルダなし）",
  empty: "保存したシーンはありません。",
  open: "開く",
  counts: (e: LibraryEntry) => `物体 ${e.object_count}・ギミック ${e.automation_count}`,
  apply: "名前とフォルダを変更",
  changed: "シーンの情報を変更しました。",
  remove: "ライブラリから削除",
  removed: "シーンをライブラリから削除しました。",
  warnings: "挿入前の注意",
  bindings: "外部シーンの割り当て",
  unbound: "（割り当てない）",
  assets: "素材",
  insert: "開いている下書きに挿入",
  inserted: "シーンを下書きに挿入しました。",
  insertWarnings: "挿入時の注意",
  noDraft: "下書きを開いてください。",
  renameFolder: "フォルダ名を変更",
  folderRenamed: "フォルダ名を変更しました。",
  removeFolder: "フォルダを解除",
  folderRemoved: "フォルダを解除しました。中身は最上位に移りました。",
  noScene: "保存するシーンがありません。",
};

interface Opened {
  entry: LibraryEntry;
  assets: PreviewAsset[];
  bindings: Record<string, string>;
}

export class LibraryPanel {
  readonly element = el("section", { class: "panel", attrs: { id: "scene-library" } });
  private entries: LibraryEntry[] = [];
  private folders: string[] = [];
  private opened: Opened | null = null;
  private lastWarnings: DependencyWarning[] = [];
  // The project the list was read for: folders belong to the project.
  private loadedFor: string | null = null;
  // Saving and inserting each send one request per click.
  private readonly intents = new BusyIntents();

  constructor(private readonly host: PanelHost) {}

  // Inside run.
  private async reload(): Promise<void> {
    this.entries = readEntries(await desktop.request("GET", apiPath("scene-library")));
    this.folders = readFolders(await desktop.request("GET", apiPath("asset-folders")));
    // The opened entry follows the list: a folder move changes its folder
    // and revision, and a later patch or delete must name the new one.
    if (this.opened) {
      const current = this.entries.find((e) => e.id === this.opened!.entry.id);
      if (current) this.opened.entry = current;
      else this.opened = null;
    }
  }

  // Reads the library when a project is open (the routes need one).
  refresh(): void {
    if (!this.host.project()) return;
    void this.host.run(async () => {
      try {
        await this.reload();
      } finally {
        this.render();
      }
    });
  }

  // With `intent`, a click while that intent still runs is refused.
  private perform(operation: DiagnosticOperation, work: () => Promise<string | null>, intent?: string): void {
    const run = () => this.host.run(async () => {
      try {
        const done = await work();
        this.host.record("INFO", operation, done ?? "");
        if (done) this.host.say(done);
      } catch (failure) {
        this.host.record("ERROR", operation, failureText(failure), refusalOf(failure).code);
        this.host.fail(failure);
      } finally {
        this.render();
      }
    });
    void (intent === undefined ? run() : this.intents.attempt(intent, run));
  }

  private save(name: string, folder: string): void {
    this.perform("scene", async () => {
      const draft = this.host.draft();
      if (!draft) throw TEXT.noDraft;
      if (!draft.sceneId) throw TEXT.noScene;
      const refused = entryNameRefusal(name);
      if (refused !== null) throw refused;
      const body = saveBody(draft, draft.sceneId, name, folder, randomOperationId);
      await desktop.request("POST", apiPath("scene-library"), body);
      await this.reload();
      return TEXT.saved;
    }, "save");
  }

  private open(id: string): void {
    this.perform("scene", async () => {
      const view = await desktop.request("GET", apiPath("scene-library", id));
      const entry = readEntry(view);
      if (!entry) throw TEXT.empty;
      const assets = previewAssets(view);
      const draft = this.host.draft();
      this.opened = { entry, assets, bindings: defaultBindings(entry, draft ? orderedSceneIds(draft.document) : []) };
      this.lastWarnings = [];
      return null;
    });
  }

  private change(name: string, folder: string): void {
    const opened = this.opened;
    if (!opened) return;
    this.perform("scene", async () => {
      const refused = entryNameRefusal(name);
      if (refused !== null) throw refused;
      const body = patchBody(opened.entry, { name, folder }, randomOperationId);
      if (!body) return null;
      const changed = readEntry(await desktop.request("PATCH", apiPath("scene-library", opened.entry.id), body));
      if (changed && this.opened) this.opened.entry = changed;
      await this.reload();
      return TEXT.changed;
    });
  }

  private renameFolder(path: string, newPath: string): void {
    this.perform("scene", async () => {
      const body = folderRenameBody(path, newPath);
      if (!body) return null;
      await desktop.request("PATCH", apiPath("asset-folders"), body);
      await this.reload();
      return TEXT.folderRenamed;
    });
  }

  private removeFolder(path: string): void {
    this.perform("scene", async () => {
      await desktop.request("DELETE", apiPath("asset-folders"), { path });
      await this.reload();
      return TEXT.folderRemoved;
    });
  }

  private remove(): void {
    const opened = this.opened;
    if (!opened) return;
    this.perform("scene", async () => {
      await desktop.request("DELETE", apiPath("scene-library", opened.entry.id), deleteBody(opened.entry, randomOperationId));
      this.opened = null;
      await this.reload();
      return TEXT.removed;
    });
  }

  private insert(): void {
    const opened = this.opened;
    if (!opened) return;
    this.perform("scene", async () => {
      const draft = this.host.draft();
      if (!draft) throw TEXT.noDraft;
      const answer = await desktop.request(
        "POST",
        apiPath("scene-library", opened.entry.id, "instances"),
        insertBody(draft, opened.bindings, randomOperationId),
      );
      const batch = insertionBatch(answer, randomOperationId);
      if (typeof batch === "string") throw batch;
      // What was inserted is shown: its own scene, when it brought one.
      await this.host.applyToDraft(batch.command, batch.sceneId);
      this.lastWarnings = batch.warnings;
      return TEXT.inserted;
    }, "insert");
  }

  private folderControls(path: string): Node {
    const input = el("input", { class: "library-folder-name", attrs: { type: "text", "aria-label": TEXT.renameFolder } });
    input.value = path;
    const rename = button(TEXT.renameFolder, () => this.renameFolder(path, input.value), { class: "library-folder-rename" });
    submitOnEnter(input, rename);
    return el(
      "div",
      { class: "row wrap" },
      input,
      rename,
      button(TEXT.removeFolder, () => this.removeFolder(path), { class: "library-folder-delete" }),
    );
  }

  private warningList(id: string, heading: string, warnings: DependencyWarning[]): Node | null {
    if (warnings.length === 0) return null;
    return el(
      "div",
      { attrs: { id } },
      el("h3", { text: heading }),
      // Each warning names its gimmick in its own words; the id is the tooltip.
      el("ul", {}, ...warnings.map((w) => el("li", { class: "error", text: warningText(w), title: w.automation_id, attrs: { "data-code": w.code } }))),
    );
  }

  private renderOpened(opened: Opened): Node {
    const draft = this.host.draft();
    const name = el("input", { attrs: { id: "library-entry-name", type: "text" } });
    name.value = opened.entry.name;
    const folder = el("input", { attrs: { id: "library-entry-folder", type: "text", list: "library-folders" } });
    folder.value = opened.entry.folder;
    const scenes = draft ? sceneTitles(draft.document) : [];
    const bindings = opened.entry.external_scenes.map((scene) => {
      const select = el("select", { class: "library-binding", attrs: { "data-scene": scene.id } });
      select.append(el("option", { text: TEXT.unbound, attrs: { value: "" } }));
      for (const [target, title] of scenes) {
        const option = el("option", { text: title, attrs: { value: target } });
        option.selected = opened.bindings[scene.id] === target;
        select.append(option);
      }
      select.addEventListener("change", () => {
        opened.bindings[scene.id] = select.value;
      });
      return el("label", { class: "field" }, el("span", { class: "label", text: scene.name }), select);
    });
    const insert = button(TEXT.insert, () => this.insert(), { attrs: { id: "library-insert" } });
    insert.disabled = !draft;
    busyWhile(this.intents, "insert", insert);
    return el(
      "div",
      { class: "cards", attrs: { id: "library-entry", "data-id": opened.entry.id } },
      el("h3", { text: opened.entry.name }),
      opened.entry.description ? el("p", { class: "hint", text: opened.entry.description }) : null,
      el("p", { class: "hint", text: TEXT.counts(opened.entry) }),
      el("label", { class: "field" }, el("span", { class: "label", text: TEXT.name }), name),
      el("label", { class: "field" }, el("span", { class: "label", text: TEXT.folder }), folder),
      el(
        "div",
        { class: "row" },
        button(TEXT.apply, () => this.change(name.value, folder.value), { attrs: { id: "library-entry-save" } }),
        button(TEXT.remove, () => this.remove(), { attrs: { id: "library-delete" } }),
      ),
      opened.assets.length > 0
        ? el("div", {}, el("h3", { text: TEXT.assets }), el("ul", { attrs: { id: "library-assets" } }, ...opened.assets.map((a) => el("li", { attrs: { "data-id": a.id } }, el("span", { class: "name", text: a.name, title: a.id }), el("span", { class: "kind", text: a.kind, title: a.storedKind })))))
        : null,
      this.warningList("library-warnings", TEXT.warnings, opened.entry.warnings),
      bindings.length > 0 ? el("div", {}, el("h3", { text: TEXT.bindings }), ...bindings) : null,
      insert,
      this.warningList("library-insert-warnings", TEXT.insertWarnings, this.lastWarnings),
    );
  }

  render(): void {
    const heading = el("h2", { text: TEXT.heading });
    const project = this.host.project();
    if (!project) {
      this.loadedFor = null;
      this.opened = null;
      replaceChildren(this.element, heading, el("p", { class: "hint", text: TEXT.needsProject }));
      return;
    }
    const projectId = textOr(project.id, "");
    if (this.loadedFor !== projectId) {
      this.loadedFor = projectId;
      this.opened = null;
      this.refresh();
    }
    const name = el("input", { attrs: { id: "library-name", type: "text", placeholder: TEXT.name } });
    const folder = el("input", { attrs: { id: "library-folder", type: "text", placeholder: TEXT.folder, list: "library-folders" } });
    const draft = this.host.draft();
    const save = button(TEXT.save, () => this.save(name.value, folder.value), { attrs: { id: "library-save" } });
    save.disabled = !draft?.sceneId;
    busyWhile(this.intents, "save", save);
    const groups = groupByFolder(this.entries, this.folders);
    const list = this.entries.length === 0
      ? el("p", { class: "hint", text: TEXT.empty })
      : el(
          "div",
          { attrs: { id: "library-entries" } },
          ...groups.map((g) =>
            el(
              "div",
              { class: "folder", attrs: { "data-folder": g.folder } },
              el("h3", { text: g.folder === "" ? TEXT.topLevel : g.folder }),
              g.folder === "" ? null : this.folderControls(g.folder),
              el("ul", {}, ...g.entries.map((e) =>
                el(
                  "li",
                  { class: e.id === this.opened?.entry.id ? "current" : "", attrs: { "data-id": e.id } },
                  el("span", { class: "name", text: e.name, title: e.id }),
                  e.warnings.length > 0 ? el("span", { class: "unavailable", text: "⚠" }) : null,
                  button(TEXT.open, () => this.open(e.id), { class: "library-open" }),
                ),
              )),
            ),
          ),
        );
    replaceChildren(
      this.element,
      heading,
      el("datalist", { attrs: { id: "library-folders" } }, ...this.folders.map((f) => el("option", { attrs: { value: f } }))),
      el("div", { class: "row" }, name, folder),
      el("div", { class: "row" }, save, button(TEXT.refresh, () => this.refresh(), { attrs: { id: "library-refresh" } })),
      list,
      this.opened ? this.renderOpened(this.opened) : null,
    );
  }
}
