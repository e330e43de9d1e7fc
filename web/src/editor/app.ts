// The editor page. State flows one way: the page keeps the last answers of
// the native side (status, world, draft, assets) as its model, renders every
// panel from it, and changes it only by sending a command and replacing the
// model with what the native side then answers. Every failure text a
// command returns is shown in the message bar.

import { FieldTyping } from "./field-typing";
import { redrawKeepingTyping, showStored } from "./kept-typing";
import { keepsOwnKeys } from "./shortcut-keys";
import { el, button, replaceChildren, setText, submitOnEnter } from "./dom";
import { apiPath, desktop, failureText, type DesktopStatus, type ProjectOverview } from "./api";
import { refusalOf } from "./refusal";
import { type BarMessage, editMessage, type EditAction, forgetMessage, refusalMessage, stepMessage, whileTyping } from "./message-bar";
import { DRAFT_SOURCE_TEXT, draftCreationRequest, type DraftSource } from "./draft-creation";
import { objectOffers } from "./object-rules";
import {
  changeComponents,
  createObject,
  deleteObject,
  editBatch,
  type DraftCommand,
  historyAvailability,
  isConflict,
  LOCAL_AUTHOR,
  moveObject,
  type NewObject,
  randomOperationId,
  renameObject,
} from "./edit-commands";
import { type ActOutcome, actBatches, actGroupsKey, CancelledActs, type HistoryStep, type Post, runAct, stepHistory } from "./edit-acts";
import { applyEditAnswer, applyEntryAnswer, applyStepAnswer, type AppliedEdit } from "./edit-answers";
import { type SentCommand, type SettledCommands, settleCommands } from "./draft-steps";
import { editedTransform, fieldsOf, type TransformFields } from "./transform-fields";
import { inspectorHeading, inspectorUpdate, parentChoiceLabel, type ShownInspector } from "./inspector-update";
import { jsonFileNameFor } from "./upload-kinds";
import { recentLabels } from "./recent-projects";
import { BusyIntents } from "./busy-intents";
import { busyWhile } from "./busy-control";
import { labelOf, OBJECT_KIND_LABELS, TEXT } from "./texts";
import { type GizmoMode, Viewport } from "./viewport";
import { AddMenu } from "./add-menu";
import { type KindFieldsHost, kindFieldsView, socketKeysView } from "./kind-fields-view";
import { isSocketObject } from "./gimmick-skeletons";
import { AssetPanel, type AssetRecord } from "./asset-panel";
import { ComponentsField } from "./components-field";
import { McpPanel } from "./mcp-panel";
import { UpdatesPanel } from "./updates-panel";
import { LibraryPanel } from "./library-panel";
import { WebPanel } from "./web-panel";
import { DiagnosticsPanel } from "./diagnostics-panel";
import { ScenesSection } from "./scenes-section";
import { sceneTitles } from "./scene-edits";
import { GimmicksSection } from "./gimmicks-section";
import { DocumentSections } from "./document-sections";
import { PlayMode } from "../play/play-mode";
import { PLAY_TEXT } from "../play/texts";
import type { PanelHost } from "./panel-host";
import { component, componentsOf, isRecord, objectsOf, parentOf, textOr, type Transform, transformOf } from "../scene/document";
import { ancestry, treeRows } from "../scene/hierarchy";
import { copiedTop, duplicateAfterOriginal, parentChoices, reparentObject, setObjectScene } from "./hierarchy-edits";
import { imageChoices, textureOf, textureSlotsOf, withTexture } from "./texture-slots";
import type { KeyValueStore } from "./asset-states";
import { activeSceneId, objectScenes, sceneTreeRows, selectionInScene } from "../scene/membership";
import { draftToOpen, lastOpenDraft, rememberOpenDraft } from "./open-draft";
import { worldNameRefusal } from "./world-name";
import { ObjectTree } from "./object-tree";

interface DraftView {
  id: string;
  name?: unknown;
  draft_revision?: unknown;
  document?: unknown;
  entity_revisions?: unknown;
  assets?: unknown;
  history?: unknown;
  redo?: unknown;
  archive?: unknown;
}

interface WorldView {
  id?: unknown;
  name?: unknown;
  active_draft_id?: unknown;
  drafts?: unknown;
  versions?: unknown;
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

// The inspector's fields that a move or a rename of its object changes in
// place, and its parent chooser's options by object id.
interface InspectorFields extends ShownInspector {
  heading: HTMLElement;
  name: HTMLInputElement;
  transform: Record<keyof TransformFields, HTMLInputElement[]>;
  parentOptions: Map<string, HTMLOptionElement>;
}

const GIZMO_LABELS: Record<GizmoMode, string> = { translate: TEXT.translate, rotate: TEXT.rotate, scale: TEXT.scaleMode };

// The page's own storage, when the web view gives it one.
function pageStore(): KeyValueStore | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

// A button the rules would refuse stays in its place, disabled.
function offered(control: HTMLButtonElement, allowed: boolean): HTMLButtonElement {
  control.disabled = !allowed;
  return control;
}

// What the bar says of an act refused part way, as a failure; an act taken
// back is remembered, never to be redone (what it left in the draft is one
// act there, which one undo takes back).
function actRefusal(outcome: Exclude<ActOutcome, { kind: "applied" }>, cancelled: CancelledActs): unknown {
  const code = refusalOf(outcome.failure).code;
  const reason = failureText(outcome.failure);
  if (outcome.kind === "refused") {
    if (outcome.takenBack.length === 0) {
      return isConflict(outcome.failure) ? { code, message: `${TEXT.conflict}（${reason}）` } : outcome.failure;
    }
    cancelled.remember(outcome.takenBack);
    return { code, message: TEXT.actTakenBack(reason) };
  }
  const why = outcome.undoFailure === null ? TEXT.otherEditBetween : failureText(outcome.undoFailure);
  return { code, message: TEXT.actLeft(reason, outcome.left.length, why) };
}

function listOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

export class EditorApp {
  // Counts the drafts opened (see OpenDraft.opening).
  private opening = 0;
  private acts: { key: string; cancelled: CancelledActs } | null = null;
  // Esc, Ctrl+Z and Ctrl+Y inside a text field.
  private readonly fieldTyping = new FieldTyping(document);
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
  // What the message bar shows.
  private bar: BarMessage | null = null;
  private readonly viewErrors = el("div", { class: "view-errors", attrs: { id: "viewport-errors", role: "alert" } });
  // What starts the work, over the empty viewport until a draft is open.
  private readonly viewHint = el("p", { class: "view-hint", attrs: { id: "viewport-hint" } });
  private readonly projectPanel = el("section", { class: "panel", attrs: { id: "projects" } });
  private readonly worldPanel = el("section", { class: "panel", attrs: { id: "world" } });
  private readonly treePanel = el("section", { class: "panel tree-panel", attrs: { id: "objects" } });
  private readonly inspector = el("section", { class: "panel", attrs: { id: "inspector" } });
  private readonly toolbar = el("div", { class: "toolbar" });
  private readonly host: PanelHost = {
    run: (work) => this.run(work),
    say: (text) => this.say(text),
    fail: (failure) => this.fail(failure),
    project: () => this.model.project,
    assets: () => this.model.assets,
    record: (level, operation, text, code) => this.diagnosticsPanel.record(level, operation, text, code),
    draft: () => {
      const draft = this.model.draft;
      if (!draft) return null;
      return {
        worldId: this.worldId(),
        draftId: draft.id,
        draftRevision: draft.draft_revision,
        document: draft.document,
        entityRevisions: draft.entity_revisions,
        sceneId: this.model.sceneId,
        opening: this.opening,
      };
    },
    applyToDraft: (command, sceneId) => this.applyToDraft(command, sceneId),
    showScene: (sceneId) => this.showScene(sceneId),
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
  private readonly scenesSection = new ScenesSection(this.host);
  private readonly gimmicksSection = new GimmicksSection(this.host);
  private readonly documentSections = new DocumentSections(this.host);
  private readonly viewport: Viewport;
  // What the sections built elsewhere (kind fields, model levels) edit through.
  private readonly editHost: KindFieldsHost = {
    send: (build) => void this.send(build),
    fail: (text) => this.fail(text),
    typing: () => this.typing(),
    refresh: () => this.renderInspector(),
    context: () => ({ assets: this.model.assets, document: this.model.draft?.document }),
  };
  private readonly componentsField = new ComponentsField(this.editHost);
  private readonly addMenu = new AddMenu({
    document: () => this.model.draft?.document,
    sceneId: () => this.model.sceneId,
    assets: () => this.model.assets,
    groundPoint: () => this.viewport.groundPointAtCentre(),
    create: (object) => this.addObject(object),
    fail: (text) => this.fail(text),
  });
  private readonly assetPanel = new AssetPanel({
    run: this.host.run, say: this.host.say, project: this.host.project, assets: () => this.model.assets,
    draft: () => this.model.draft && { document: this.model.draft.document, sceneId: this.model.sceneId },
    loadAssets: () => this.loadAssets(),
    render: () => this.render(),
    addObject: (object, place) => this.addObject(object, place),
    view: () => this.viewport,
    edits: this.editHost,
    store: pageStore,
  });
  private readonly panels = [this.assetPanel, this.scenesSection, this.gimmicksSection, this.documentSections, this.libraryPanel, this.webPanel,
    this.mcpPanel, this.updatesPanel, this.diagnosticsPanel];
  private readonly playMode = new PlayMode({ say: (text) => this.say(text), fail: (text) => this.fail(text) });
  // Commands run one after another, each on the model its predecessor left;
  // one that makes something is sent once per intent.
  private queue: Promise<void> = Promise.resolve();
  private readonly intents = new BusyIntents();
  // What a drag of the selected object's handles does; the toolbar marks it.
  private gizmoMode: GizmoMode = "translate";
  // The object tree's rows, kept between draws.
  private readonly tree = new ObjectTree({ select: (id) => this.select(id), reparent: (id, parentId) => this.reparent(id, parentId) });
  // The tree order, depths and each object's scene, worked out once per document.
  private order: {
    objects: ReturnType<typeof objectsOf>;
    rows: ReturnType<typeof treeRows>;
    depth: Map<string, number>;
    scenes: Map<string, string | null | undefined>;
  } | null = null;
  // The fields of the object the inspector shows (null: it shows none).
  private inspected: InspectorFields | null = null;
  // The inspector's field whose own change (Enter, or leaving it) sent the
  // last edit: it gives the focus back to the editor once the edit is
  // shown, while a field the author went on to keeps it.
  private committed: Element | null = null;
  // The toolbar's undo and redo buttons.
  private historyButtons: { undo: HTMLButtonElement; redo: HTMLButtonElement } | null = null;

  constructor(private readonly root: HTMLElement) {
    this.viewport = new Viewport({
      // A click on what is selected already changes nothing.
      pick: (id) => {
        if (id !== this.model.selectedId) this.select(id);
      },
      errors: (errors) => replaceChildren(this.viewErrors, ...errors.map((e) => el("p", { text: e }))),
      moved: (id, transform) => void this.send((d) => moveObject(d, id, transform, randomOperationId)),
    });
    const header = el("header", { class: "bar" }, el("h1", { text: TEXT.title }), this.message);
    const left = el("aside", { class: "column left" }, this.projectPanel, this.worldPanel, this.scenesSection.element, this.treePanel,
      this.gimmicksSection.element, this.documentSections.element, this.libraryPanel.element, this.webPanel.element);
    this.viewport.element.append(this.viewHint);
    const center = el("main", { class: "center" }, this.toolbar, this.viewport.element, this.viewErrors);
    const right = el("aside", { class: "column right" }, this.inspector, this.assetPanel.element, this.mcpPanel.element,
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
        this.diagnosticsPanel.record("ERROR", "editor", failureText(failure), refusalOf(failure).code);
      })
      .finally(() => {
        if (--this.running === 0) delete this.root.dataset.busy;
      });
    this.queue = next;
    return next;
  }

  private say(text: string): void {
    this.show({ kind: "info", text });
  }

  private fail(failure: unknown): void {
    this.show(refusalMessage(failure));
  }

  private show(message: BarMessage): void {
    this.bar = message;
    if (this.message.dataset.kind !== message.kind) this.message.dataset.kind = message.kind;
    setText(this.message, message.text);
  }

  private typing(): void {
    if (whileTyping(this.bar) === null) this.clearMessage();
  }

  // What an earlier action said no longer describes the draft once a later
  // edit has gone through.
  private clearMessage(): void {
    this.bar = null;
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
    this.assetPanel.open(textOr(project.id, ""));
    this.model.draft = null;
    this.model.selectedId = null;
    this.opening++;
    this.componentsField.clear();
    this.model.world = await desktop.request<WorldView>("GET", apiPath("worlds", textOr(project.id, "")));
    const drafts = listOf(this.model.world.drafts);
    const chosen = draftToOpen(drafts, textOr(this.model.world.active_draft_id, ""), lastOpenDraft(pageStore(), textOr(project.id, "")));
    await this.loadAssets();
    if (chosen && typeof chosen.id === "string") await this.loadDraft(chosen.id);
    else this.render();
    this.assetPanel.recheck();
  }

  private worldId(): string {
    return textOr(this.model.project?.id, "");
  }

  private async loadDraft(draftId: string): Promise<void> {
    const draft = await desktop.request<DraftView>("GET", apiPath("worlds", this.worldId(), "drafts", draftId));
    const switched = this.model.draft?.id !== draft.id;
    if (switched) {
      this.opening++;
      this.componentsField.clear();
    }
    this.model.draft = draft;
    rememberOpenDraft(pageStore(), this.worldId(), draft.id);
    const shownBefore = this.model.sceneId;
    if (switched) this.model.sceneId = activeSceneId(draft.document, null);
    else this.model.sceneId = activeSceneId(draft.document, this.model.sceneId);
    if (this.model.selectedId !== null && !Object.hasOwn(objectsOf(draft.document), this.model.selectedId)) {
      this.model.selectedId = null;
    }
    // Another scene shown (its scene deleted, another draft): the selection
    // follows it as a choice of the scene does.
    if (this.model.sceneId !== shownBefore) {
      this.model.selectedId = selectionInScene(objectsOf(draft.document), this.model.sceneId, this.model.selectedId);
    }
    this.render();
    void this.viewport.showRead(draft.document, this.model.sceneId, this.model.selectedId);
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
  private send(build: (draft: DraftView) => DraftCommand | null, action?: EditAction): Promise<void> {
    return this.run(async () => {
      const draft = this.model.draft;
      if (!draft) throw TEXT.noDrafts;
      const command = build(draft);
      if (!command) return;
      const batches = actBatches(command, randomOperationId);
      const sent: SentCommand[] = [];
      if (batches.length > 1) {
        await this.sendAct(draft, batches, sent);
        const said = editMessage(command, action);
        if (said) this.show(said);
        else this.clearMessage();
        return this.showSent(draft, sent);
      }
      let answer: unknown;
      try {
        answer = await this.poster(draft.id, sent)(command);
      } catch (failure) {
        if (isConflict(failure)) {
          await this.loadDraft(draft.id);
          throw { code: "conflict", message: `${TEXT.conflict}（${failureText(failure)}）` };
        }
        this.renderInspector();
        void this.viewport.show(draft.document, this.model.sceneId, this.model.selectedId);
        throw failure;
      }
      const said = editMessage(command, action);
      if (said) this.show(said);
      else this.clearMessage();
      const applied = applyEditAnswer(draft, command, answer, LOCAL_AUTHOR);
      if (applied) this.showEdit(applied);
      else await this.showSent(draft, sent);
    });
  }

  // An edit worked out from its answer: what it changed is drawn again, the
  // rest stays. Tree rows are ordered by `order` and id, so a rename changes
  // only the text of its row (the whole tree is drawn again when the row is
  // not found); the inspector changes its fields in place, and of the
  // toolbar only undo and redo can change. Only what differs is touched:
  // the window lays out one changed place alone, but changes in two places
  // (the tree and the inspector, say) make it lay out every row of the tree
  // again.
  private showEdit(applied: AppliedEdit<DraftView>): void {
    this.model.draft = applied.draft;
    this.showHistory();
    const objects = objectsOf(applied.draft.document);
    for (const id of applied.renamed) {
      if (!this.tree.rename(id, textOr(objects[id]?.name, id))) {
        this.renderTree();
        break;
      }
    }
    this.updateInspector(objects, applied.renamed);
    this.viewport.follow(applied.draft.document, [...applied.moved, ...applied.renamed]);
    // A spawn point is chosen by name in the scene's fields and a scene
    // switch's: those lists follow its rename at once.
    if (applied.renamed.some((id) => objects[id]?.kind === "spawn")) {
      this.scenesSection.render();
      this.gimmicksSection.render();
    }
  }

  // The draft after the commands `sent` since `draft` was the page's,
  // worked out from their answers and drawn where it changed; read again
  // when they cannot settle it.
  private async showSent(draft: DraftView, sent: readonly SentCommand[]): Promise<void> {
    const settled = this.model.draft === draft ? settleCommands(draft, sent, LOCAL_AUTHOR) : null;
    if (settled) this.showSettled(settled);
    else await this.loadDraft(draft.id);
  }

  // A draft worked out from the steps of the page's commands: the tree
  // draws the rows that came, went or changed, the view builds the nodes
  // of the objects that did, and the inspector is drawn again when its
  // object changed. A change of anything but objects (scenes, gimmicks,
  // entries, the document's own members) draws every panel again from the
  // draft as it now is.
  private showSettled(settled: SettledCommands<DraftView>): void {
    const draft = settled.draft;
    this.model.draft = draft;
    const objects = objectsOf(draft.document);
    const selected = this.model.selectedId;
    if (selected !== null && !Object.hasOwn(objects, selected)) this.model.selectedId = null;
    this.tree.mark(this.model.selectedId);
    if (settled.collections.size > 0) {
      const shownBefore = this.model.sceneId;
      this.model.sceneId = activeSceneId(draft.document, this.model.sceneId);
      if (this.model.sceneId !== shownBefore) {
        this.model.selectedId = selectionInScene(objects, this.model.sceneId, this.model.selectedId);
      }
      this.render();
      const drawn = ["scene_presets", "model_lod_sets", "document"].some((c) => settled.collections.has(c));
      if (drawn || this.model.sceneId !== shownBefore) void this.viewport.show(draft.document, this.model.sceneId, this.model.selectedId);
      else this.viewport.update(draft.document, [...settled.objects], this.model.selectedId);
      return;
    }
    this.showHistory();
    this.renderTree(settled.objects);
    const shown = this.model.selectedId;
    if (this.inspected?.id !== shown || (shown !== null && settled.objects.has(shown))) this.renderInspector();
    this.viewport.update(draft.document, [...settled.objects], shown);
  }

  // A command built elsewhere (the library's insert, the scenes and gimmicks
  // sections), inside run; a conflict reads the draft again, as an edit's does.
  private async applyToDraft(command: DraftCommand, sceneId?: string | null): Promise<void> {
    const draft = this.model.draft;
    if (!draft) throw TEXT.noDrafts;
    const batches = actBatches(command, randomOperationId);
    const sent: SentCommand[] = [];
    if (batches.length > 1) {
      await this.sendAct(draft, batches, sent);
    } else {
      let answer: unknown;
      try {
        answer = await this.poster(draft.id, sent)(command);
      } catch (failure) {
        if (!isConflict(failure)) throw failure;
        await this.loadDraft(draft.id);
        throw { code: "conflict", message: `${TEXT.conflict}（${failureText(failure)}）` };
      }
      const settled = applyEntryAnswer(draft, command, answer, LOCAL_AUTHOR);
      if (settled) {
        this.model.draft = settled.draft;
        this.showHistory();
        this.documentSections.render(settled.collection, settled.id);
        this.gimmicksSection.follow(settled.collection, settled.id);
        return;
      }
    }
    // The draft shown next keeps this scene when it has it.
    if (sceneId && sceneId !== this.model.sceneId) {
      this.model.sceneId = sceneId;
      this.model.selectedId = selectionInScene(objectsOf(draft.document), sceneId, this.model.selectedId);
    }
    await this.loadAssets();
    await this.showSent(draft, sent);
  }

  // What the window's tests change of a draft command before it is sent
  // (test builds only, see desktop.ts); as it is otherwise.
  shapeCommand: (command: DraftCommand) => DraftCommand = (command) => command;

  // The draft as the page holds it: read, or worked out from the answers
  // since (the window's tests set it against the draft read afresh).
  shownDraft(): unknown {
    return this.model.draft;
  }

  // Sends draft commands of `draftId`, each noted in `sent` with its answer
  // and the step it made, for the page to follow (showSent).
  private poster(draftId: string, sent: SentCommand[] = []): Post {
    return async (command) => {
      const shaped = this.shapeCommand(command);
      const { answer, step } = await desktop.command(apiPath("worlds", this.worldId(), "drafts", draftId, "commands"), shaped);
      sent.push({ command: shaped, answer, step });
      return answer;
    };
  }

  // The acts of several batches of the open draft taken back after a
  // refusal (edit-acts.ts).
  private cancelledActs(draftId: string): CancelledActs {
    const key = actGroupsKey(this.worldId(), draftId);
    if (this.acts?.key !== key) this.acts = { key, cancelled: new CancelledActs(pageStore(), key) };
    return this.acts.cancelled;
  }

  // An act the draft takes in several batches, sent one after another; the
  // draft keeps them as one act, so that one undo takes it back whole. A
  // refusal part way takes back what went through, reads the draft again
  // and says both; the caller shows the draft after one that went through
  // (from the batches' steps, noted in `sent`).
  private async sendAct(draft: DraftView, batches: readonly DraftCommand[], sent: SentCommand[]): Promise<void> {
    const outcome = await runAct(batches, this.poster(draft.id, sent), randomOperationId);
    if (outcome.kind === "applied") return;
    const refusal = actRefusal(outcome, this.cancelledActs(draft.id));
    await this.loadDraft(draft.id);
    throw refusal;
  }

  // One "元に戻す" or "やり直す": an act of several batches is stepped whole
  // (edit-acts.ts), and the bar names the edit the step took back, which
  // may be another window's or an agent's (they share one undo order).
  private stepHistory(isRedo: boolean): Promise<void> {
    return this.run(async () => {
      const draft = this.model.draft;
      if (!draft) throw TEXT.noDrafts;
      let stepped: HistoryStep;
      const sent: SentCommand[] = [];
      try {
        stepped = await stepHistory(isRedo, this.poster(draft.id, sent), this.cancelledActs(draft.id), randomOperationId);
      } catch (failure) {
        if (!isConflict(failure)) throw failure;
        await this.loadDraft(draft.id);
        throw { code: "conflict", message: `${TEXT.conflict}（${failureText(failure)}）` };
      }
      if (stepped.kind === "whole") this.show(stepMessage(isRedo, stepped.first.answer));
      else this.fail(TEXT.redoCancelled);
      // A step of a rename or a move alone is worked out from its answer,
      // as the edit itself was; anything else reads the draft again.
      const applied =
        stepped.kind === "whole" && stepped.entries === 1
          ? applyStepAnswer(draft, stepped.first.command, stepped.first.answer, LOCAL_AUTHOR)
          : null;
      if (applied) this.showEdit(applied);
      else await this.showSent(draft, sent);
    });
  }

  // --- author actions -----------------------------------------------------
  private newProject(name: string): void {
    void this.intents.attempt("project", () => this.run(async () => {
      const refusal = worldNameRefusal(name);
      if (refusal !== null) throw refusal;
      const project = await desktop.newProject(name);
      if (!project) return;
      await this.refreshStatus();
      await this.showProject(project);
      this.say(TEXT.created);
    }));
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
      const openBefore = this.model.project ? textOr(this.model.project.path, "") : null;
      await desktop.forgetProject(path);
      await this.refreshStatus();
      if (!this.model.status?.project) {
        Object.assign(this.model, { project: null, world: null, draft: null, assets: [], selectedId: null });
        void this.viewport.show({ objects: {} }, null, null);
      }
      this.render();
      const openAfter = this.model.status?.project ? textOr(this.model.status.project.path, "") : null;
      this.show(forgetMessage(path, openBefore, openAfter));
    });
  }

  private importZip(): void {
    void this.intents.attempt("import", () => this.run(async () => {
      const project = await desktop.importZip();
      if (!project) return;
      await this.refreshStatus();
      await this.showProject(project);
      this.say(TEXT.imported);
    }));
  }

  private exportZip(): void {
    void this.intents.attempt("export", () => this.run(async () => {
      const summary = await desktop.exportZip(this.worldId(), this.model.draft?.id ?? null);
      if (summary) this.say(TEXT.exported + textOr(summary.path, ""));
    }));
  }

  // A new draft from `source`; the bar says what it was made from.
  private createDraft(source: DraftSource, name: string): void {
    void this.intents.attempt("draft", () => this.run(async () => {
      const request = draftCreationRequest(this.worldId(), source, name, randomOperationId());
      const draft = await desktop.request<DraftView>("POST", request.path, request.body);
      await this.reloadWorld();
      await this.loadDraft(draft.id);
      this.say(request.done);
    }));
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
    void this.intents.attempt("version", () => this.run(async () => {
      const draft = this.model.draft;
      if (!draft) throw TEXT.noDrafts;
      await desktop.request("POST", apiPath("worlds", this.worldId(), "versions"), {
        draft_id: draft.id,
        draft_revision: draft.draft_revision,
      });
      await this.reloadWorld();
      this.render();
      this.say(TEXT.versionCreated);
    }));
  }

  // What the bar said was about the draft shown before.
  private openDraft(id: string): void {
    void this.run(async () => {
      await this.loadDraft(id);
      this.clearMessage();
    });
  }

  // The one add command; `place`, when given, decides where the object
  // stands before it is sent. The new object is selected.
  private addObject(object: NewObject, place?: (object: NewObject) => Promise<Transform>): void {
    const create = () => {
      this.model.selectedId = object.id;
      return this.send((draft) => createObject(draft, object, randomOperationId), place ? "place" : "add");
    };
    if (!place) return void create();
    void this.run(async () => {
      object.transform = await place(object);
      void create();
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

  // The copy is listed right after the original and selected, so that the
  // next action is on it.
  private duplicateSelected(id: string): void {
    let before = objectsOf(this.model.draft?.document);
    let apart = false;
    void this.send((d) => {
      before = objectsOf(d.document);
      const duplicate = duplicateAfterOriginal(d, before, id, randomOperationId);
      apart = duplicate.listedAfter !== null;
      return duplicate.command;
    }, "duplicate").then(() => {
      const copy = copiedTop(before, objectsOf(this.model.draft?.document));
      if (copy === null) return;
      this.select(copy);
      if (apart) this.say(TEXT.duplicatedApart);
    });
  }

  // Hangs `id` under `parentId`, where it keeps its place in the world.
  private reparent(id: string, parentId: string): void {
    void this.send((d) => reparentObject(d, objectsOf(d.document), id, parentId, randomOperationId));
  }

  private removeSelected(): void {
    const id = this.model.selectedId;
    if (id === null || !objectOffers(this.model.draft?.document, id).delete) return;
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
    void this.send((d) => editBatch(d, operations, operations.map((o) => o.target_object_id), randomOperationId), "ground");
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

  // Of the tree only the two rows whose mark changes are touched: drawn
  // again, a tree of thousands of rows cost the click most of its time.
  private select(id: string | null): void {
    this.model.selectedId = id;
    this.viewport.select(id);
    this.tree.mark(id);
    this.renderInspector();
  }

  private onKey(e: KeyboardEvent): void {
    const target = e.target as HTMLElement | null;
    const action = this.fieldTyping.keyOf(e, target);
    if (action === "own") return;
    if (action === "revert" || action === "field-undo" || action === "field-redo") {
      e.preventDefault();
      this.fieldTyping.apply(action, target);
      return;
    }
    if (action === "undo" || action === "redo") {
      e.preventDefault();
      void this.stepHistory(action === "redo");
      return;
    }
    if (keepsOwnKeys(target)) return;
    const key = e.key.toLowerCase();
    if (!e.ctrlKey && !e.metaKey && !e.altKey) {
      if (e.key === "Delete") return this.removeSelected();
      const mode = ({ w: "translate", e: "rotate", r: "scale" } as const)[key as "w" | "e" | "r"];
      if (mode) this.setGizmoMode(mode);
    }
  }

  private setGizmoMode(mode: GizmoMode): void {
    this.gizmoMode = mode;
    this.viewport.setGizmoMode(mode);
    this.renderToolbar();
  }

  // The toolbar's chooser and the scenes section show the same scene.
  // An object of another scene selected before is let go: the inspector
  // shows nothing the view and the tree do not.
  private showScene(sceneId: string): void {
    this.model.sceneId = sceneId;
    this.model.selectedId = selectionInScene(objectsOf(this.model.draft?.document), sceneId, this.model.selectedId);
    this.renderToolbar();
    this.renderTree();
    this.renderInspector();
    this.scenesSection.render();
    if (this.model.draft) void this.viewport.show(this.model.draft.document, sceneId, this.model.selectedId);
  }

  // The trial play of the open draft, over the editor, which stays as it is.
  private startPlay(): void {
    const draft = this.model.draft;
    if (!draft) return this.fail(PLAY_TEXT.noDraft);
    // The play is an act of its own: what the bar said of the last edit
    // does not describe it, nor the draft after it.
    this.clearMessage();
    void this.playMode.start({
      worldId: this.worldId(),
      draftId: draft.id,
      draftRevision: draft.draft_revision,
      document: draft.document,
      assets: this.model.assets,
      sceneId: this.model.sceneId,
    });
  }

  // --- rendering ------------------------------------------------------------
  private render(): void {
    this.renderProjects();
    this.renderWorld();
    this.renderToolbar();
    this.renderTree();
    this.renderInspector();
    for (const panel of this.panels) panel.render();
  }

  private renderProjects(): void {
    const recent = this.model.status?.recent_projects ?? [];
    const openPath = textOr(this.model.project?.path, "");
    const name = el("input", { attrs: { id: "new-project-name", type: "text", placeholder: TEXT.newName } });
    const create = busyWhile(this.intents, "project", button(TEXT.create, () => this.newProject(name.value), { attrs: { id: "new-project" } }));
    submitOnEnter(name, create);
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
      el("div", { class: "row" }, name, create),
      el(
        "div",
        { class: "row" },
        button(TEXT.openFolder, () => this.openProject(null), { attrs: { id: "open-project" } }),
        busyWhile(this.intents, "import", button(TEXT.importZip, () => this.importZip(), { attrs: { id: "import-zip" } })),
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
    // A new draft starts from the open one unless the author picks the template.
    const open = this.model.draft;
    const source = el("select", { attrs: { id: "new-draft-source", "aria-label": DRAFT_SOURCE_TEXT.sourceLabel } });
    if (open) source.append(el("option", { text: DRAFT_SOURCE_TEXT.fromDraft, attrs: { value: "draft" } }));
    source.append(el("option", { text: DRAFT_SOURCE_TEXT.fromTemplate, attrs: { value: "template" } }));
    const chosenSource = (): DraftSource =>
      open && source.value === "draft" ? { kind: "draft", draftId: open.id, draftName: textOr(open.name, open.id) } : { kind: "template" };
    const createDraft = busyWhile(this.intents, "draft", button(TEXT.createDraft, () => this.createDraft(chosenSource(), name.value), { attrs: { id: "create-draft" } }));
    submitOnEnter(name, createDraft);
    replaceChildren(
      this.worldPanel,
      el("h2", { text: `${TEXT.world}: ${textOr(world.name, textOr(this.model.project.name, ""))}` }),
      busyWhile(this.intents, "export", button(TEXT.exportZip, () => this.exportZip(), { attrs: { id: "export-zip" } })),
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
      el("div", { class: "row wrap" }, name, source, createDraft),
      el("h3", { text: TEXT.versions }),
      this.model.draft ? busyWhile(this.intents, "version", button(TEXT.createVersion, () => this.createVersion(), { attrs: { id: "create-version" } })) : null,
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
            busyWhile(this.intents, "draft", button(TEXT.draftFromVersion, () => this.createDraft({ kind: "version", versionId: id, versionName: name }, ""), {
              class: "draft-from-version",
            })),
          );
        }),
      ),
    );
  }

  private renderToolbar(): void {
    const draft = this.model.draft;
    this.viewHint.hidden = draft !== null;
    this.viewHint.textContent = this.model.project ? TEXT.objectsNeedDraft : TEXT.startHint;
    const enabled = draft !== null;
    const undoButton = button(TEXT.undo, () => void this.stepHistory(false), { attrs: { id: "undo" } });
    const redoButton = button(TEXT.redo, () => void this.stepHistory(true), { attrs: { id: "redo" } });
    const tools = [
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
    this.historyButtons = { undo: undoButton, redo: redoButton };
    this.showHistory();
    this.addMenu.render(enabled);
    replaceChildren(this.toolbar, this.scenesSection.switcher(), this.addMenu.element, ...tools);
  }

  // Nothing to undo (a new draft, or every edit undone) or to redo: the
  // button says so before a click meets the refusal.
  private showHistory(): void {
    const draft = this.model.draft;
    const cancelled = draft ? this.cancelledActs(draft.id) : null;
    const history = draft ? historyAvailability(draft, LOCAL_AUTHOR, (id) => cancelled?.has(id) === true) : { undo: false, redo: false };
    const buttons = this.historyButtons;
    if (!buttons) return;
    if (buttons.undo.disabled !== !history.undo) buttons.undo.disabled = !history.undo;
    if (buttons.redo.disabled !== !history.redo) buttons.redo.disabled = !history.redo;
  }

  // `changed`: the objects whose rows may show something else (every row
  // when null).
  private renderTree(changed: ReadonlySet<string> | null = null): void {
    const draft = this.model.draft;
    const heading = el("h2", { text: TEXT.objects });
    if (!draft) {
      this.tree.clear();
      const hint = this.model.project ? TEXT.objectsNeedDraft : TEXT.noProject;
      replaceChildren(this.treePanel, heading, el("p", { class: "hint", text: hint }));
      return;
    }
    const objects = objectsOf(draft.document);
    // The objects of the scene the view shows (and those of every scene).
    const look = (id: string) => ({ kind: labelOf(OBJECT_KIND_LABELS, objects[id].kind), name: textOr(objects[id].name, id) });
    this.tree.show(sceneTreeRows(objects, this.model.sceneId), look, this.model.selectedId, changed);
    if (this.tree.element.parentElement !== this.treePanel) replaceChildren(this.treePanel, heading, this.tree.element);
  }

  // The inspector after a move or a rename of objects of the draft shown.
  private updateInspector(objects: ReturnType<typeof objectsOf>, renamed: readonly string[]): void {
    const shown = this.inspected;
    const update = inspectorUpdate(shown, this.model.selectedId, objects, renamed);
    if (!shown || !update) return this.renderInspector();
    setText(shown.heading, update.heading);
    showStored(shown.name, update.name);
    for (const key of ["position", "rotation", "scale"] as const) {
      shown.transform[key].forEach((input, i) => showStored(input, update.fields[key][i]));
    }
    for (const { id, label } of update.labels) {
      const option = shown.parentOptions.get(id);
      if (option) setText(option, label);
    }
    this.giveKeysBack();
  }

  // The field that sent the edit, still focused (Enter was pressed in it),
  // lets go of the focus, so that the editor's keys (undo, delete) act on
  // the draft again; another field the author clicked or tabbed into
  // meanwhile keeps the focus and what is typed in it.
  private giveKeysBack(): void {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused === this.committed && this.inspector.contains(focused)) focused.blur();
    this.committed = null;
  }

  private renderInspector(): void {
    const draft = this.model.draft;
    const id = this.model.selectedId;
    const objects = draft ? objectsOf(draft.document) : {};
    const heading = el("h2", { text: TEXT.inspector });
    // Another object shown: nothing typed for the one before goes over.
    const keep = this.inspected?.id === id ? "keep" : "drop";
    this.giveKeysBack();
    this.inspected = null;
    if (!draft || id === null || !Object.hasOwn(objects, id)) {
      this.componentsField.clear();
      replaceChildren(this.inspector, heading, el("p", { class: "hint", text: TEXT.nothingSelected }));
      return;
    }
    const object = objects[id];
    const name = el("input", { attrs: { id: "inspector-name", type: "text" } });
    // The stored text as the field's default, so typing is told apart from it.
    name.defaultValue = textOr(object.name, "");
    name.addEventListener("input", () => this.typing());
    name.addEventListener("change", () => {
      this.committed = name;
      void this.send((d) => renameObject(d, id, name.value, randomOperationId));
    });

    const shown = fieldsOf(transformOf(object));
    const inputs: Record<keyof TransformFields, HTMLInputElement[]> = { position: [], rotation: [], scale: [] };
    const onTransform = (e: Event) => {
      this.committed = e.target as Element;
      const edited: TransformFields = {
        position: inputs.position.map((i) => i.value) as TransformFields["position"],
        rotation: inputs.rotation.map((i) => i.value) as TransformFields["rotation"],
        scale: inputs.scale.map((i) => i.value) as TransformFields["scale"],
      };
      // The transform the fields were last set from: a move of this object
      // sets them in place.
      const original = transformOf(objectsOf(this.model.draft?.document)[id] ?? object);
      const edit = editedTransform(original, edited);
      if ("refusal" in edit) {
        // The fields show the transform as stored, beside the reason; what
        // the draft would refuse is reported as its refusal would be.
        this.renderInspector();
        return edit.refusal.code === "" ? this.fail(edit.refusal) : void this.run(() => Promise.reject(edit.refusal));
      }
      void this.send((d) => moveObject(d, id, edit.transform, randomOperationId));
    };
    const group = (key: keyof TransformFields, label: string) =>
      el(
        "div",
        { class: "vector" },
        el("span", { class: "label", text: label }),
        ...(["x", "y", "z"] as const).map((axis, i) => {
          const input = el("input", { attrs: { id: `${key}-${axis}`, type: "text", inputmode: "decimal", "aria-label": `${label} ${axis}` } });
          input.defaultValue = shown[key][i];
          input.addEventListener("input", () => this.typing());
          input.addEventListener("change", onTransform);
          inputs[key].push(input);
          return input;
        }),
      );

    const offers = objectOffers(draft.document, id);
    const components = componentsOf(object);
    const parentOptions = new Map<string, HTMLOptionElement>();
    const parentChoices = new Map<string, number>();
    // Drawn again after an edit, the inspector keeps the field the author
    // is in, and what is typed there.
    const objectHeading = el("p", { class: "object-id", text: inspectorHeading(object, id), title: id });
    redrawKeepingTyping(this.inspector, () => [
      heading,
      objectHeading,
      el("label", { class: "field" }, el("span", { class: "label", text: TEXT.name }), name),
      group("position", TEXT.position),
      group("rotation", TEXT.rotation),
      group("scale", TEXT.scale),
      this.placeFields(objects, id, parentOptions, parentChoices),
      this.textureFields(object, id, components),
      kindFieldsView(object, id, this.editHost, isSocketObject(object) ? socketKeysView(draft.document, id, this.editHost) : null),
      this.componentsField.show(id, components),
      el(
        "div",
        { class: "row" },
        offered(button(TEXT.duplicate, () => this.duplicateSelected(id), { attrs: { id: "duplicate" } }), offers.duplicate),
        offered(button(TEXT.remove, () => this.removeSelected(), { attrs: { id: "delete" } }), offers.delete),
        button(TEXT.saveJson, () => this.saveObject(id), { attrs: { id: "save-json" } }),
      ),
    ], keep, `object:${id}`);
    this.inspected = { id, parentChoices, heading: objectHeading, name, transform: inputs, parentOptions };
  }

  // The draft's objects in tree order with their depths, worked out once
  // per document: each selection's parent chooser lists them all.
  private treeOrder(objects: ReturnType<typeof objectsOf>): NonNullable<EditorApp["order"]> {
    if (this.order?.objects !== objects) {
      const rows = treeRows(objects);
      this.order = { objects, rows, depth: new Map(rows.map((r) => [r.id, r.depth])), scenes: objectScenes(objects) };
    }
    return this.order;
  }

  // The object's parent and scene, each changed by one edit; the parent
  // chooser's options and their depths go into `options` and `depths`.
  // The chooser offers every object of the draft, so it shows only the
  // parent until the author opens it (or tabs into it): built on each
  // selection, the options of a world of 10,000 objects and their layout
  // cost a click a third of a second. Opened again after the draft changed,
  // it lists the objects as they are then.
  private placeFields(
    objects: ReturnType<typeof objectsOf>,
    id: string,
    options: Map<string, HTMLOptionElement>,
    depths: Map<string, number>,
  ): HTMLElement {
    const parent = el("select", { attrs: { id: "inspector-parent" } });
    const current = parentOf(objects[id]);
    const option = (within: ReturnType<typeof objectsOf>, choice: string, level: number) => {
      const made = el("option", { text: parentChoiceLabel(within, choice, level), attrs: { value: choice } });
      made.selected = choice === current;
      options.set(choice, made);
      depths.set(choice, level);
      return made;
    };
    // The root (an object without a listed parent) stays where it is.
    if (current === null || current === id || !Object.hasOwn(objects, current)) {
      parent.append(el("option", { text: TEXT.noParent, attrs: { value: "" } }));
      parent.disabled = true;
    } else {
      parent.append(option(objects, current, (ancestry(objects, current)?.length ?? 1) - 1));
    }
    let listed: ReturnType<typeof objectsOf> | null = null;
    const list = () => {
      const now = objectsOf(this.model.draft?.document);
      if (parent.disabled || listed === now || !Object.hasOwn(now, id)) return;
      listed = now;
      const { rows, depth, scenes: standing } = this.treeOrder(now);
      options.clear();
      depths.clear();
      const made = parentChoices(now, id, rows.map((r) => r.id), standing).map((choice) => option(now, choice, depth.get(choice) ?? 0));
      parent.replaceChildren(...made);
    };
    for (const opening of ["mousedown", "focus", "keydown"] as const) parent.addEventListener(opening, list);
    parent.addEventListener("change", () => {
      if (parent.value !== "" && parent.value !== current) this.reparent(id, parent.value);
    });

    const scene = el("select", { attrs: { id: "inspector-scene" } });
    const own = textOr(objects[id].scene_id, "");
    const scenes: Array<[string, string]> = [["", TEXT.allScenes], ...sceneTitles(this.model.draft?.document)];
    if (own !== "" && !scenes.some(([sid]) => sid === own)) scenes.push([own, own]);
    for (const [sid, title] of scenes) {
      const option = el("option", { text: title, attrs: { value: sid } });
      option.selected = sid === own;
      scene.append(option);
    }
    scene.addEventListener("change", () =>
      void this.send((d) => setObjectScene(d, id, scene.value === "" ? null : scene.value, randomOperationId)),
    );
    return el(
      "div",
      { class: "place-fields" },
      el("label", { class: "field" }, el("span", { class: "label", text: TEXT.parent }), parent),
      el("label", { class: "field" }, el("span", { class: "label", text: TEXT.objectScene }), scene),
    );
  }

  // One chooser of the project's images per place the material takes one.
  private textureFields(object: ReturnType<typeof objectsOf>[string], id: string, components: Record<string, unknown>): HTMLElement | null {
    const slots = textureSlotsOf(object);
    if (slots.length === 0) return null;
    const images = imageChoices(this.model.assets);
    const fields = slots.map((slot) => {
      const select = el("select", { class: "texture", attrs: { "data-slot": slot.key } });
      const chosen = textureOf(object, slot);
      const options: Array<[string, string]> = [["", TEXT.noTexture], ...images.map((i): [string, string] => [i.id, i.name])];
      if (chosen !== null && !images.some((i) => i.id === chosen)) options.push([chosen, chosen]);
      for (const [value, label] of options) {
        const option = el("option", { text: label, attrs: { value } });
        option.selected = value === (chosen ?? "");
        select.append(option);
      }
      select.addEventListener("change", () => {
        const material = withTexture(component(object, "material"), slot, select.value === "" ? null : select.value);
        void this.send((d) => changeComponents(d, id, components, { ...components, material }, randomOperationId));
      });
      return el("label", { class: "field" }, el("span", { class: "label", text: slot.label }), select);
    });
    // Folded until the material has an image, so the components stay in view.
    const section = el("details", { class: "texture-fields", attrs: { id: "inspector-textures" } }, el("summary", { text: TEXT.textures }), ...fields);
    section.open = slots.some((slot) => textureOf(object, slot) !== null);
    return section;
  }
}
