// The editor page. State flows one way: the page keeps the last answers of
// the native side (status, world, draft, assets) as its model, renders every
// panel from it, and changes it only by sending a command and replacing the
// model with what the native side then answers. Every failure text a
// command returns is shown in the message bar.

import { el, button, replaceChildren } from "./dom";
import { apiPath, desktop, failureText, type DesktopStatus, type ProjectOverview } from "./api";
import {
  changeComponents,
  createObject,
  deleteObject,
  duplicateObject,
  editBatch,
  type DraftCommand,
  historyAvailability,
  isConflict,
  LOCAL_AUTHOR,
  moveObject,
  randomOperationId,
  redo,
  renameObject,
  undo,
} from "./edit-commands";
import { applyEditAnswer, type AppliedEdit } from "./edit-answers";
import { fieldsOf, NOT_A_NUMBER_MESSAGE, transformFromFields, type TransformFields } from "./transform-fields";
import { assetNameOf, jsonFileNameFor, UNKNOWN_FILE_TYPE_MESSAGE, uploadKindOf } from "./upload-kinds";
import { recentLabels } from "./recent-projects";
import { ASSET_KIND_LABELS, ASSET_STATUS_LABELS, labelOf, OBJECT_KIND_LABELS, TEXT } from "./texts";
import { type GizmoMode, Viewport } from "./viewport";
import { McpPanel } from "./mcp-panel";
import { UpdatesPanel } from "./updates-panel";
import { LibraryPanel } from "./library-panel";
import { WebPanel } from "./web-panel";
import { DiagnosticsPanel } from "./diagnostics-panel";
import { PlayMode } from "../play/play-mode";
import { PLAY_TEXT } from "../play/texts";
import type { PanelHost } from "./panel-host";
import { componentsOf, isRecord, objectsOf, textOr, transformOf } from "../scene/document";
import { ancestry, treeRows } from "../scene/hierarchy";
import { activeSceneId, orderedSceneIds } from "../scene/membership";

// The shell refuses larger upload bodies; the page says so before reading.
const MAX_UPLOAD_BYTES = 100_663_296;

interface DraftView {
  id: string;
  name?: unknown;
  draft_revision?: unknown;
  document?: unknown;
  entity_revisions?: unknown;
  assets?: unknown;
  history?: unknown;
  redo?: unknown;
}

interface WorldView {
  id?: unknown;
  name?: unknown;
  active_draft_id?: unknown;
  drafts?: unknown;
  versions?: unknown;
}

interface AssetRecord {
  id: string;
  name?: unknown;
  kind?: unknown;
  status?: unknown;
}

interface Model {
  status: DesktopStatus | null;
  project: ProjectOverview | null;
  world: WorldView | null;
  draft: DraftView | null;
  assets: AssetRecord[];
  selectedId: string | null;
  sceneId: string | null;
}

const GIZMO_LABELS: Record<GizmoMode, string> = { translate: TEXT.translate, rotate: TEXT.rotate, scale: TEXT.scaleMode };

function listOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

export class EditorApp {
  private readonly model: Model = {
    status: null,
    project: null,
    world: null,
    draft: null,
    assets: [],
    selectedId: null,
    sceneId: null,
  };
  private readonly message = el("div", { class: "message", attrs: { id: "message", role: "status" } });
  private readonly viewErrors = el("div", { class: "view-errors", attrs: { id: "viewport-errors", role: "alert" } });
  // What starts the work, over the empty viewport until a draft is open.
  private readonly viewHint = el("p", { class: "view-hint", attrs: { id: "viewport-hint" } });
  private readonly projectPanel = el("section", { class: "panel", attrs: { id: "projects" } });
  private readonly worldPanel = el("section", { class: "panel", attrs: { id: "world" } });
  private readonly treePanel = el("section", { class: "panel tree-panel", attrs: { id: "objects" } });
  private readonly inspector = el("section", { class: "panel", attrs: { id: "inspector" } });
  private readonly assetPanel = el("section", { class: "panel", attrs: { id: "assets" } });
  private readonly toolbar = el("div", { class: "toolbar" });
  private readonly host: PanelHost = {
    run: (work) => this.run(work),
    say: (text) => this.say(text),
    fail: (failure) => this.fail(failure),
    project: () => this.model.project,
    record: (level, operation, text) => this.diagnosticsPanel.record(level, operation, text),
    draft: () => {
      const draft = this.model.draft;
      if (!draft) return null;
      return {
        worldId: this.worldId(),
        draftId: draft.id,
        draftRevision: draft.draft_revision,
        document: draft.document,
        sceneId: this.model.sceneId,
      };
    },
    applyToDraft: (command, sceneId) => this.applyToDraft(command, sceneId),
    reloadProject: async () => {
      await this.refreshStatus();
      const project = this.model.status?.project;
      if (project) await this.showProject(project);
      else this.render();
    },
  };
  private readonly diagnosticsPanel = new DiagnosticsPanel((work) => this.run(work));
  private readonly mcpPanel = new McpPanel(this.host);
  private readonly updatesPanel = new UpdatesPanel(this.host);
  private readonly libraryPanel = new LibraryPanel(this.host);
  private readonly webPanel = new WebPanel(this.host);
  private readonly viewport: Viewport;
  private readonly playMode = new PlayMode({ say: (text) => this.say(text), fail: (text) => this.fail(text) });
  // Commands run one after another, each on the model its predecessor left.
  private queue: Promise<void> = Promise.resolve();
  // What a drag of the selected object's handles does; the toolbar marks it.
  private gizmoMode: GizmoMode = "translate";

  constructor(private readonly root: HTMLElement) {
    this.viewport = new Viewport({
      pick: (id) => this.select(id),
      errors: (errors) => replaceChildren(this.viewErrors, ...errors.map((e) => el("p", { text: e }))),
      moved: (id, transform) => void this.send((d) => moveObject(d, id, transform, randomOperationId)),
    });
    const header = el("header", { class: "bar" }, el("h1", { text: TEXT.title }), this.message);
    const left = el("aside", { class: "column left" }, this.projectPanel, this.worldPanel, this.treePanel, this.libraryPanel.element, this.webPanel.element);
    this.viewport.element.append(this.viewHint);
    const center = el("main", { class: "center" }, this.toolbar, this.viewport.element, this.viewErrors);
    const right = el("aside", { class: "column right" }, this.inspector, this.assetPanel, this.mcpPanel.element,
      this.updatesPanel.element, this.diagnosticsPanel.element);
    replaceChildren(this.root, el("div", { class: "app" }, header, left, center, right));
    document.addEventListener("keydown", (e) => this.onKey(e));
    this.render();
  }

  // --- running commands -------------------------------------------------
  // While commands are queued or running, the root element carries
  // data-busy (tests and assistive tools can wait for it to go).
  private running = 0;

  private run(work: () => Promise<void>): Promise<void> {
    this.running++;
    this.root.dataset.busy = "true";
    const next = this.queue
      .then(work)
      .catch((failure) => {
        this.fail(failure);
        this.diagnosticsPanel.record("ERROR", "editor", failureText(failure));
      })
      .finally(() => {
        if (--this.running === 0) delete this.root.dataset.busy;
      });
    this.queue = next;
    return next;
  }

  private say(text: string): void {
    this.message.dataset.kind = "info";
    this.message.textContent = text;
  }

  private fail(failure: unknown): void {
    this.message.dataset.kind = "error";
    this.message.textContent = failureText(failure);
  }

  // What an earlier action said no longer describes the draft once a later
  // edit has gone through.
  private clearMessage(): void {
    delete this.message.dataset.kind;
    this.message.textContent = "";
  }

  start(): Promise<void> {
    void this.updatesPanel.load();
    const started = this.run(async () => {
      const status = await desktop.status();
      this.model.status = status;
      if (status.project) await this.showProject(status.project);
      else this.render();
    });
    // Whether this program is registered with each AI client, once the
    // page is up.
    this.mcpPanel.refresh();
    return started;
  }

  private async refreshStatus(): Promise<void> {
    this.model.status = await desktop.status();
  }

  private async showProject(project: ProjectOverview): Promise<void> {
    this.model.project = project;
    this.model.draft = null;
    this.model.selectedId = null;
    this.model.world = await desktop.request<WorldView>("GET", apiPath("worlds", textOr(project.id, "")));
    const drafts = listOf(this.model.world.drafts);
    const active = textOr(this.model.world.active_draft_id, "");
    const chosen = drafts.find((d) => d.id === active) ?? drafts[0];
    await this.loadAssets();
    if (chosen && typeof chosen.id === "string") await this.loadDraft(chosen.id);
    else this.render();
  }

  private worldId(): string {
    return textOr(this.model.project?.id, "");
  }

  private async loadDraft(draftId: string): Promise<void> {
    const draft = await desktop.request<DraftView>("GET", apiPath("worlds", this.worldId(), "drafts", draftId));
    const switched = this.model.draft?.id !== draft.id;
    this.model.draft = draft;
    if (switched) this.model.sceneId = activeSceneId(draft.document, null);
    else this.model.sceneId = activeSceneId(draft.document, this.model.sceneId);
    if (this.model.selectedId !== null && !Object.hasOwn(objectsOf(draft.document), this.model.selectedId)) {
      this.model.selectedId = null;
    }
    this.render();
    void this.viewport.show(draft.document, this.model.sceneId, this.model.selectedId);
  }

  private async loadAssets(): Promise<void> {
    const answer = await desktop.request<{ assets?: unknown }>("GET", apiPath("assets"));
    this.model.assets = listOf(answer.assets).filter((a): a is Record<string, unknown> & AssetRecord => typeof a.id === "string");
  }

  private async reloadWorld(): Promise<void> {
    this.model.world = await desktop.request<WorldView>("GET", apiPath("worlds", this.worldId()));
  }

  // Sends one draft command; a conflict reloads the draft and says so. A
  // refused command leaves the draft as it was, and the inspector and the
  // viewport show it so (not the value typed or the place dragged to); one
  // that goes through clears the message bar.
  private send(build: (draft: DraftView) => DraftCommand | null): Promise<void> {
    return this.run(async () => {
      const draft = this.model.draft;
      if (!draft) throw TEXT.noDrafts;
      const command = build(draft);
      if (!command) return;
      let answer: unknown;
      try {
        answer = await desktop.request("POST", apiPath("worlds", this.worldId(), "drafts", draft.id, "commands"), command);
      } catch (failure) {
        if (isConflict(failure)) {
          await this.loadDraft(draft.id);
          throw `${TEXT.conflict}（${failureText(failure)}）`;
        }
        this.renderInspector();
        void this.viewport.show(draft.document, this.model.sceneId, this.model.selectedId);
        throw failure;
      }
      this.clearMessage();
      const applied = applyEditAnswer(draft, command, answer, LOCAL_AUTHOR);
      if (applied) this.showEdit(applied);
      else await this.loadDraft(draft.id);
    });
  }

  // An edit worked out from its answer: what it changed is drawn again, the
  // rest stays. Tree rows are ordered by `order` and id, so a rename changes
  // only the text of its row (the whole tree is drawn again when the row is
  // not found).
  private showEdit(applied: AppliedEdit<DraftView>): void {
    this.model.draft = applied.draft;
    this.renderToolbar();
    const objects = objectsOf(applied.draft.document);
    for (const id of applied.renamed) {
      const name = this.treePanel.querySelector(`li[data-id="${CSS.escape(id)}"] .name`);
      if (!name) {
        this.renderTree();
        break;
      }
      name.textContent = textOr(objects[id]?.name, id);
    }
    this.renderInspector();
    this.viewport.follow(applied.draft.document, [...applied.moved, ...applied.renamed]);
  }

  // A command built elsewhere (the library's insert), inside run.
  private async applyToDraft(command: DraftCommand, sceneId?: string | null): Promise<void> {
    const draft = this.model.draft;
    if (!draft) throw TEXT.noDrafts;
    await desktop.request("POST", apiPath("worlds", this.worldId(), "drafts", draft.id, "commands"), command);
    // The draft read next keeps this scene when it has it.
    if (sceneId) this.model.sceneId = sceneId;
    await this.loadAssets();
    await this.loadDraft(draft.id);
  }

  // --- author actions -----------------------------------------------------
  private newProject(name: string): void {
    void this.run(async () => {
      const project = await desktop.newProject(name);
      if (!project) return;
      await this.refreshStatus();
      await this.showProject(project);
      this.say(TEXT.created);
    });
  }

  private openProject(path: string | null): void {
    void this.run(async () => {
      const project = await desktop.openProject(path);
      if (!project) return;
      await this.refreshStatus();
      await this.showProject(project);
      this.say(TEXT.opened);
    });
  }

  private forgetProject(path: string): void {
    void this.run(async () => {
      await desktop.forgetProject(path);
      await this.refreshStatus();
      if (!this.model.status?.project) {
        Object.assign(this.model, { project: null, world: null, draft: null, assets: [], selectedId: null });
        void this.viewport.show({ objects: {} }, null, null);
      }
      this.render();
    });
  }

  private importZip(): void {
    void this.run(async () => {
      const project = await desktop.importZip();
      if (!project) return;
      await this.refreshStatus();
      await this.showProject(project);
      this.say(TEXT.imported);
    });
  }

  private exportZip(): void {
    void this.run(async () => {
      const summary = await desktop.exportZip(this.worldId(), this.model.draft?.id ?? null);
      if (summary) this.say(TEXT.exported + textOr(summary.path, ""));
    });
  }

  private createDraft(name: string): void {
    void this.run(async () => {
      const draft = await desktop.request<DraftView>("POST", apiPath("worlds", this.worldId(), "drafts"), {
        name: name.trim() === "" ? TEXT.defaultDraftName : name,
        operation_id: randomOperationId(),
      });
      await this.reloadWorld();
      await this.loadDraft(draft.id);
    });
  }

  private reload(): void {
    void this.run(async () => {
      const draft = this.model.draft;
      await this.reloadWorld();
      await this.loadAssets();
      this.clearMessage();
      if (draft) await this.loadDraft(draft.id);
      else this.render();
    });
  }

  private createVersion(): void {
    void this.run(async () => {
      const draft = this.model.draft;
      if (!draft) throw TEXT.noDrafts;
      await desktop.request("POST", apiPath("worlds", this.worldId(), "versions"), {
        draft_id: draft.id,
        draft_revision: draft.draft_revision,
      });
      await this.reloadWorld();
      this.render();
      this.say(TEXT.versionCreated);
    });
  }

  private draftFromVersion(versionId: string, name: string): void {
    void this.run(async () => {
      const draft = await desktop.request<DraftView>("POST", apiPath("worlds", this.worldId(), "drafts"), {
        name,
        version_id: versionId,
        operation_id: randomOperationId(),
      });
      await this.reloadWorld();
      await this.loadDraft(draft.id);
    });
  }

  private openDraft(id: string): void {
    void this.run(() => this.loadDraft(id));
  }

  private rootId(): string | undefined {
    const document = this.model.draft?.document;
    const root = isRecord(document) ? document.root_object_id : undefined;
    return typeof root === "string" ? root : undefined;
  }

  private addObject(name: string, components: Record<string, unknown>): void {
    const id = "object." + randomOperationId().slice(3);
    this.model.selectedId = id;
    // A new object belongs to the scene the author is looking at; without
    // one it is shared by every scene.
    const scene = this.model.sceneId;
    void this.send((draft) =>
      createObject(
        draft,
        {
          id,
          kind: "mesh",
          name,
          parent_id: this.rootId(),
          ...(scene ? { scene_id: scene } : {}),
          transform: { position: [0, 0.5, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] },
          components,
        },
        randomOperationId,
      ),
    );
  }

  private addBox(): void {
    this.addObject(TEXT.newBox, {
      geometry: { primitive: "box", size: [1, 1, 1] },
      material: { preset: "pbr", parameters: { base_color: "#d9823b" } },
    });
  }

  // Writes the object as it stands in the draft to a JSON file.
  private saveObject(id: string): void {
    void this.run(async () => {
      const object = objectsOf(this.model.draft?.document)[id];
      if (!object) return;
      const saved = await desktop.saveJson(jsonFileNameFor(textOr(object.name, id)), object);
      if (saved) this.say(TEXT.saved + textOr(saved.path, ""));
    });
  }

  private removeSelected(): void {
    const id = this.model.selectedId;
    if (id === null) return;
    this.model.selectedId = null;
    void this.send((d) => deleteObject(d, id, randomOperationId));
  }

  // Rests the selected object on whatever lies under it (or the ground).
  private groundSelected(): void {
    const draft = this.model.draft;
    const id = this.model.selectedId;
    if (!draft || id === null) return this.fail(TEXT.nothingSelected);
    let operations;
    try {
      operations = this.viewport.arrangement(draft.document, { mode: "ground", object_ids: [id], surface_object_ids: this.surfacesUnder(id) });
    } catch (error) {
      return this.fail(error);
    }
    if (operations.length === 0) return;
    void this.send((d) => editBatch(d, operations, operations.map((o) => o.target_object_id), randomOperationId));
  }

  // Every other object of the scene with a shape of its own may carry the
  // selected one, except its own ancestors and descendants.
  private surfacesUnder(id: string): string[] {
    const objects = objectsOf(this.model.draft?.document);
    const ancestors = ancestry(objects, id) ?? [id];
    return this.viewport
      .shapedObjectIds()
      .filter((other) => !ancestors.includes(other) && !(ancestry(objects, other) ?? []).includes(id));
  }

  private placeModel(assetId: string, name: string): void {
    this.addObject(name || TEXT.newModel, { model: { asset_id: assetId } });
  }

  private upload(file: File): void {
    void this.run(async () => {
      const kind = uploadKindOf(file.name);
      if (!kind) throw UNKNOWN_FILE_TYPE_MESSAGE;
      if (file.size > MAX_UPLOAD_BYTES) throw TEXT.tooLarge;
      const intent = await desktop.request<Record<string, unknown>>("POST", apiPath("assets", "upload-intents"), {
        name: assetNameOf(file.name),
        kind: kind.kind,
        mime_type: kind.mime_type,
        size: file.size,
      });
      const id = textOr(intent.id, "");
      const target = typeof intent.upload_url === "string" ? intent.upload_url : apiPath("assets", id, "upload");
      await desktop.upload(target, new Uint8Array(await file.arrayBuffer()));
      await desktop.request("POST", apiPath("assets", id, "complete"));
      await this.loadAssets();
      this.render();
      this.say(TEXT.uploaded);
    });
  }

  private select(id: string | null): void {
    this.model.selectedId = id;
    this.viewport.select(id);
    this.renderTree();
    this.renderInspector();
  }

  private onKey(e: KeyboardEvent): void {
    const target = e.target as HTMLElement | null;
    if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
    const key = e.key.toLowerCase();
    const command = e.ctrlKey || e.metaKey;
    if (!command && !e.altKey) {
      if (e.key === "Delete") return this.removeSelected();
      const mode = ({ w: "translate", e: "rotate", r: "scale" } as const)[key as "w" | "e" | "r"];
      if (mode) this.setGizmoMode(mode);
      return;
    }
    if (!command) return;
    if (key === "z" && !e.shiftKey) {
      e.preventDefault();
      void this.send(() => undo(randomOperationId));
    } else if (key === "y" || (key === "z" && e.shiftKey)) {
      e.preventDefault();
      void this.send(() => redo(randomOperationId));
    }
  }

  private setGizmoMode(mode: GizmoMode): void {
    this.gizmoMode = mode;
    this.viewport.setGizmoMode(mode);
    this.renderToolbar();
  }

  // The trial play of the open draft, over the editor, which stays as it is.
  private startPlay(): void {
    const draft = this.model.draft;
    if (!draft) return this.fail(PLAY_TEXT.noDraft);
    void this.playMode.start({
      worldId: this.worldId(),
      draftId: draft.id,
      draftRevision: draft.draft_revision,
      document: draft.document,
    });
  }

  // --- rendering ------------------------------------------------------------
  private render(): void {
    this.renderProjects();
    this.renderWorld();
    this.renderToolbar();
    this.renderTree();
    this.renderInspector();
    this.renderAssets();
    this.libraryPanel.render();
    this.webPanel.render();
    this.mcpPanel.render();
    this.updatesPanel.render();
    this.diagnosticsPanel.render();
  }

  private renderProjects(): void {
    const recent = this.model.status?.recent_projects ?? [];
    const openPath = textOr(this.model.project?.path, "");
    const name = el("input", { attrs: { id: "new-project-name", type: "text", placeholder: TEXT.newName } });
    const labels = recentLabels(recent);
    const rows = recent.map((p, i) =>
      el(
        "li",
        { class: p.path === openPath ? "current" : "", attrs: { "data-path": p.path } },
        el("span", { class: "name", text: p.name, title: p.path }),
        labels[i].place === null ? null : el("span", { class: "place", text: labels[i].place, title: p.path }),
        p.available ? null : el("span", { class: "unavailable", text: TEXT.unavailable }),
        p.available ? button(TEXT.open, () => this.openProject(p.path), { class: "open" }) : null,
        button(TEXT.forget, () => this.forgetProject(p.path), { class: "forget" }),
      ),
    );
    replaceChildren(
      this.projectPanel,
      el("h2", { text: TEXT.projects }),
      el(
        "div",
        { class: "row" },
        name,
        button(TEXT.create, () => this.newProject(name.value), { attrs: { id: "new-project" } }),
      ),
      el(
        "div",
        { class: "row" },
        button(TEXT.openFolder, () => this.openProject(null), { attrs: { id: "open-project" } }),
        button(TEXT.importZip, () => this.importZip(), { attrs: { id: "import-zip" } }),
      ),
      el("h3", { text: TEXT.recent }),
      rows.length > 0 ? el("ul", { attrs: { id: "recent-projects" } }, ...rows) : el("p", { class: "hint", text: TEXT.noRecent }),
    );
  }

  private renderWorld(): void {
    const world = this.model.world;
    if (!this.model.project || !world) {
      replaceChildren(this.worldPanel, el("h2", { text: TEXT.world }), el("p", { class: "hint", text: TEXT.noProject }));
      return;
    }
    const drafts = listOf(world.drafts);
    const versions = listOf(world.versions);
    const name = el("input", { attrs: { id: "new-draft-name", type: "text", placeholder: TEXT.draftName } });
    replaceChildren(
      this.worldPanel,
      el("h2", { text: `${TEXT.world}: ${textOr(world.name, textOr(this.model.project.name, ""))}` }),
      button(TEXT.exportZip, () => this.exportZip(), { attrs: { id: "export-zip" } }),
      el("h3", { text: TEXT.drafts }),
      drafts.length === 0
        ? el("p", { class: "hint", text: TEXT.noDrafts })
        : el(
            "ul",
            { attrs: { id: "drafts" } },
            ...drafts.map((d) => {
              const id = textOr(d.id, "");
              return el(
                "li",
                { class: id === this.model.draft?.id ? "current" : "", attrs: { "data-id": id } },
                button(textOr(d.name, id), () => this.openDraft(id), { class: "link" }),
              );
            }),
          ),
      el("div", { class: "row" }, name, button(TEXT.createDraft, () => this.createDraft(name.value), { attrs: { id: "create-draft" } })),
      el("h3", { text: TEXT.versions }),
      this.model.draft ? button(TEXT.createVersion, () => this.createVersion(), { attrs: { id: "create-version" } }) : null,
      el(
        "ul",
        { attrs: { id: "versions" } },
        ...versions.map((v) => {
          const id = textOr(v.id, "");
          const name = textOr(v.name, id);
          return el(
            "li",
            { attrs: { "data-id": id } },
            el("span", { class: "name", text: name }),
            button(TEXT.draftFromVersion, () => this.draftFromVersion(id, name), { class: "draft-from-version" }),
          );
        }),
      ),
    );
  }

  private renderToolbar(): void {
    const draft = this.model.draft;
    this.viewHint.hidden = draft !== null;
    this.viewHint.textContent = this.model.project ? TEXT.objectsNeedDraft : TEXT.startHint;
    const scenes = draft ? orderedSceneIds(draft.document) : [];
    const presets = draft && isRecord(draft.document) && isRecord(draft.document.scene_presets) ? draft.document.scene_presets : {};
    const select = el("select", { attrs: { id: "scene" } });
    for (const id of scenes) {
      const preset = presets[id];
      const option = el("option", { text: isRecord(preset) ? textOr(preset.title, id) : id, attrs: { value: id } });
      option.selected = id === this.model.sceneId;
      select.append(option);
    }
    if (scenes.length === 0) select.append(el("option", { text: TEXT.noScene }));
    select.addEventListener("change", () => {
      this.model.sceneId = select.value;
      if (this.model.draft) void this.viewport.show(this.model.draft.document, this.model.sceneId, this.model.selectedId);
    });
    const enabled = draft !== null;
    const undoButton = button(TEXT.undo, () => void this.send(() => undo(randomOperationId)), { attrs: { id: "undo" } });
    const redoButton = button(TEXT.redo, () => void this.send(() => redo(randomOperationId)), { attrs: { id: "redo" } });
    const tools = [
      button(TEXT.addBox, () => this.addBox(), { attrs: { id: "add-box" } }),
      undoButton,
      redoButton,
      ...(["translate", "rotate", "scale"] as const).map((mode) =>
        button(GIZMO_LABELS[mode], () => this.setGizmoMode(mode), {
          class: "mode",
          attrs: { id: `mode-${mode}`, "aria-pressed": String(mode === this.gizmoMode) },
        }),
      ),
      button(TEXT.ground, () => this.groundSelected(), { attrs: { id: "ground" } }),
      button(TEXT.frameAll, () => this.viewport.frameAll(), { attrs: { id: "frame-all" } }),
      button(TEXT.reload, () => this.reload(), { attrs: { id: "reload" } }),
      button(PLAY_TEXT.start, () => this.startPlay(), { attrs: { id: "play-start" } }),
    ];
    for (const t of tools) t.disabled = !enabled;
    // Nothing to undo (a new draft, or every edit undone) or to redo: the
    // button says so before a click meets the refusal.
    const history = draft ? historyAvailability(draft, LOCAL_AUTHOR) : { undo: false, redo: false };
    undoButton.disabled = !history.undo;
    redoButton.disabled = !history.redo;
    replaceChildren(this.toolbar, el("label", { text: TEXT.scene }, select), ...tools);
  }

  private renderTree(): void {
    const draft = this.model.draft;
    const heading = el("h2", { text: TEXT.objects });
    if (!draft) {
      const hint = this.model.project ? TEXT.objectsNeedDraft : TEXT.noProject;
      replaceChildren(this.treePanel, heading, el("p", { class: "hint", text: hint }));
      return;
    }
    const objects = objectsOf(draft.document);
    const list = el("ul", { class: "tree", attrs: { id: "tree" } });
    for (const row of treeRows(objects)) {
      const object = objects[row.id];
      const item = el(
        "li",
        { class: row.id === this.model.selectedId ? "selected" : "", attrs: { "data-id": row.id } },
        el("span", { class: "kind", text: labelOf(OBJECT_KIND_LABELS, object.kind) }),
        el("span", { class: "name", text: textOr(object.name, row.id) }),
      );
      item.style.paddingLeft = `${0.5 + row.depth * 1.1}em`;
      if (row.cyclic) item.classList.add("cyclic");
      item.addEventListener("click", () => this.select(row.id));
      list.append(item);
    }
    replaceChildren(this.treePanel, heading, list);
  }

  private renderInspector(): void {
    const draft = this.model.draft;
    const id = this.model.selectedId;
    const objects = draft ? objectsOf(draft.document) : {};
    const heading = el("h2", { text: TEXT.inspector });
    if (!draft || id === null || !Object.hasOwn(objects, id)) {
      replaceChildren(this.inspector, heading, el("p", { class: "hint", text: TEXT.nothingSelected }));
      return;
    }
    const object = objects[id];
    const name = el("input", { attrs: { id: "inspector-name", type: "text" } });
    name.value = textOr(object.name, "");
    name.addEventListener("change", () => void this.send((d) => renameObject(d, id, name.value, randomOperationId)));

    const original = transformOf(object);
    const shown = fieldsOf(original);
    const inputs: Record<keyof TransformFields, HTMLInputElement[]> = { position: [], rotation: [], scale: [] };
    const onTransform = () => {
      const edited: TransformFields = {
        position: inputs.position.map((i) => i.value) as TransformFields["position"],
        rotation: inputs.rotation.map((i) => i.value) as TransformFields["rotation"],
        scale: inputs.scale.map((i) => i.value) as TransformFields["scale"],
      };
      const transform = transformFromFields(original, edited);
      if (!transform) return this.fail(NOT_A_NUMBER_MESSAGE);
      void this.send((d) => moveObject(d, id, transform, randomOperationId));
    };
    const group = (key: keyof TransformFields, label: string) =>
      el(
        "div",
        { class: "vector" },
        el("span", { class: "label", text: label }),
        ...(["x", "y", "z"] as const).map((axis, i) => {
          const input = el("input", { attrs: { id: `${key}-${axis}`, type: "text", inputmode: "decimal", "aria-label": `${label} ${axis}` } });
          input.value = shown[key][i];
          input.addEventListener("change", onTransform);
          inputs[key].push(input);
          return input;
        }),
      );

    const components = componentsOf(object);
    const text = el("textarea", { attrs: { id: "components", spellcheck: "false", rows: "12" } });
    text.value = JSON.stringify(components, null, 2);
    const apply = () => {
      let after: unknown;
      try {
        after = JSON.parse(text.value);
      } catch {
        return this.fail(TEXT.badJson);
      }
      if (!isRecord(after)) return this.fail(TEXT.badJson);
      void this.send((d) => changeComponents(d, id, components, after as Record<string, unknown>, randomOperationId));
    };
    replaceChildren(
      this.inspector,
      heading,
      el("p", { class: "object-id", text: `${labelOf(OBJECT_KIND_LABELS, object.kind)} · ${id}` }),
      el("label", { class: "field" }, el("span", { class: "label", text: TEXT.name }), name),
      group("position", TEXT.position),
      group("rotation", TEXT.rotation),
      group("scale", TEXT.scale),
      el("label", { class: "field column" }, el("span", { class: "label", text: TEXT.components }), text),
      button(TEXT.applyComponents, apply, { attrs: { id: "apply-components" } }),
      el(
        "div",
        { class: "row" },
        button(TEXT.duplicate, () => void this.send((d) => duplicateObject(d, id, randomOperationId)), { attrs: { id: "duplicate" } }),
        button(TEXT.remove, () => this.removeSelected(), { attrs: { id: "delete" } }),
        button(TEXT.saveJson, () => this.saveObject(id), { attrs: { id: "save-json" } }),
      ),
    );
  }

  private renderAssets(): void {
    const heading = el("h2", { text: TEXT.assets });
    if (!this.model.project) {
      replaceChildren(this.assetPanel, heading, el("p", { class: "hint", text: TEXT.assetsNeedProject }));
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
    const rows = this.model.assets.map((a) => {
      const name = textOr(a.name, a.id);
      const ready = a.status === "ready";
      const placeable = ready && (a.kind === "model" || a.kind === "avatar_model");
      return el(
        "li",
        { attrs: { "data-id": a.id } },
        el("span", { class: "name", text: name, title: a.id }),
        el("span", {
          class: "kind",
          text: `${labelOf(ASSET_KIND_LABELS, a.kind)}${ready ? "" : " · " + labelOf(ASSET_STATUS_LABELS, a.status)}`,
        }),
        placeable && this.model.draft ? button(TEXT.place, () => this.placeModel(a.id, name), { class: "place-model" }) : null,
      );
    });
    replaceChildren(
      this.assetPanel,
      heading,
      el("div", { class: "upload" }, el("span", { text: TEXT.uploadFile }), choose, file),
      rows.length > 0 ? el("ul", { attrs: { id: "asset-list" } }, ...rows) : el("p", { class: "hint", text: TEXT.noAssets }),
    );
  }
}
