// The play mode of the editor page: a layer over the editor that runs one
// trial play of the open draft. The editor underneath is left as it is,
// untouched while the play runs (its keys are held back), so leaving the
// play shows it exactly as it was: same selection, camera, panels and
// focus. Everything the session needs goes through PlaySession; this
// module only wires the page to it.

import { returnFromFall } from "./fall-limit";
import { button, el, setText } from "../editor/dom";
import { isRecord } from "../scene/document";
import type { Vec3 } from "../scene/document";
import { type AuthorView, PreviewClient, type Request } from "./client";
import { chatCommand } from "./commands";
import { SessionPanels } from "./panels";
import { PlaySession } from "./session";
import { type PhysicsModule, PlayView } from "./play-view";
import { Stage } from "./stage";
import { gimmickFailure } from "./gimmick-failure";
import { PLAY_TEXT } from "./texts";
import { diffViews, effectiveObject, type ViewDiff } from "./view-diff";
import { FIXED_STEP_SECONDS, FixedStepper, runFixedSteps } from "./fixed-step";
import { NO_INPUT, nextStance, Walker, type WalkInput } from "./walker";
import { keyDownAction, keyUpInput, movesAuthor } from "./keys";
import { desktop, failureText } from "../editor/api";
import { lookHintText } from "./look-hint";
import { sceneEntry } from "./scene-choice";
import { ObjectPrompt } from "./object-prompt";
import { objectCount } from "./view-objects";
import { collectUntilReleased } from "./released";

export interface PlayTarget {
  worldId: string;
  draftId: string;
  draftRevision: unknown;
  document: unknown;
  // The project's assets, whose names the view gives running effects.
  assets?: readonly { id: string; name?: unknown }[];
  // The scene the editor shows, which the play enters once it has started.
  sceneId?: string | null;
}

export interface PlayHost {
  say(text: string): void;
  fail(text: string): void;
}

const TYPING = new Set(["INPUT", "TEXTAREA", "SELECT"]);
// On the page's body while the play runs: the editor under the layer is
// not painted (it keeps its layout, state and last frame), which spares the
// web view compositing it under every frame of the play.
const PLAYING_CLASS = "playing";

export class PlayMode {
  private overlay: HTMLElement | null = null;
  private session: PlaySession | null = null;
  private view: PlayView | null = null;
  private stage: Stage | null = null;
  private panels: SessionPanels | null = null;
  private objects: ObjectPrompt | null = null;
  private readonly message = el("div", { class: "message", attrs: { id: "play-message", role: "status" } });
  private readonly hud = el("div", { class: "play-hud", attrs: { id: "play-hud" } });
  // How to move, over the view until the author first moves; the message
  // bar is kept for what happens.
  private readonly controls = el("p", { class: "play-hint play-controls", attrs: { id: "play-controls" }, text: PLAY_TEXT.controls });
  // How to look around: gone while the view has the mouse.
  private readonly lookHint = el("p", { class: "play-hint", attrs: { id: "play-look-hint" }, text: PLAY_TEXT.clickToLook });
  private walker = new Walker();
  private readonly clock = new FixedStepper();
  private input: WalkInput = { ...NO_INPUT };
  private frameHandle = 0;
  private lastFrame = 0;
  private target: PlayTarget | null = null;
  private restoreFocus: Element | null = null;
  // The page's parts under the layer made inert while the play is shown
  // (and while it starts): no field of the editor keeps the focus or takes
  // a key meant for the play.
  private heldBack: HTMLElement[] = [];
  private built = "";
  private building: Promise<void> | null = null;
  private rebuildWanted = false;
  private dragging: { x: number; y: number } | null = null;
  // Counters a benchmark reads: frames drawn and requests sent.
  private frames = 0;
  private starting = false;
  private requests = 0;

  constructor(private readonly host: PlayHost) {}

  // The layer, read afresh: a callback may have removed it meanwhile.
  private layer(): HTMLElement | null {
    return this.overlay;
  }

  get active(): boolean {
    return this.overlay !== null;
  }

  async start(target: PlayTarget): Promise<void> {
    if (this.overlay || this.starting) return;
    this.starting = true;
    try {
      await this.open(target);
    } finally {
      this.starting = false;
      // A start that failed before the layer was up gives the editor back.
      if (!this.overlay) this.releaseEditor();
    }
  }

  private async open(target: PlayTarget): Promise<void> {
    this.target = target;
    this.walker = new Walker();
    this.clock.reset();
    this.frames = 0;
    this.requests = 0;
    this.holdEditorBack();
    this.controls.hidden = false;
    const counted: Request = (method, path, body, heldView) => {
      this.requests++;
      if (this.overlay) this.overlay.dataset.requests = String(this.requests);
      return desktop.previewRequest(method, path, body, heldView);
    };
    const client = new PreviewClient(target.worldId, target.draftId, counted);
    const session = new PlaySession(client, {
      view: (v, d) => this.onView(v, d),
      say: (text, kind) => this.sayRefusal(text, kind),
      ended: (text) => void this.leave(text, "error"),
      succeeded: () => this.clearRefusal(),
    }, target.draftRevision);
    this.session = session;
    let physics: PhysicsModule | null = null;
    try {
      physics = await import("./physics-world");
      await physics.initPhysics();
    } catch {
      physics = null;
    }
    try {
      this.buildOverlay(physics);
    } catch (failure) {
      // No drawing context, for one: the editor stays, with the reason.
      this.session = null;
      this.layer()?.remove();
      document.body.classList.remove(PLAYING_CLASS);
      this.overlay = null;
      this.releaseEditor();
      this.host.fail(failureText(failure));
      return;
    }
    this.say(physics ? PLAY_TEXT.starting : PLAY_TEXT.physicsUnavailable, physics ? "info" : "error");
    // A start that failed has ended the play with its text already.
    const layer = (await session.open()) ? this.layer() : null;
    if (!layer) return;
    layer.dataset.state = "playing";
    this.say(PLAY_TEXT.started, "info");
    const entry = sceneEntry(session.view, target.document, target.sceneId);
    // A refusal has been said; the play goes on in the first scene.
    if (entry) await session.command(entry.type, entry.payload).catch(() => {});
    this.lastFrame = performance.now();
    this.frameHandle = requestAnimationFrame((t) => this.frame(t));
  }

  // Leaves the play at the author's wish: the host is dropped, the editor
  // comes back as it was.
  stop(): Promise<void> {
    return this.leave(PLAY_TEXT.stopped, "info");
  }

  private async leave(text: string | null, kind: "info" | "error"): Promise<void> {
    if (!this.overlay) return;
    cancelAnimationFrame(this.frameHandle);
    document.body.dataset.playReleased = "pending";
    const session = this.session;
    this.session = null;
    // The play's two largest holders: once both are collected, so is what
    // they held (the views, the built world, the physics, the models).
    const watched = [session, this.view].filter((o): o is PlaySession | PlayView => o !== null).map((o) => new WeakRef<object>(o));
    await session?.close();
    if (document.pointerLockElement) document.exitPointerLock();
    window.removeEventListener("blur", this.onBlur);
    document.removeEventListener("mousemove", this.onMouseMove);
    document.removeEventListener("pointerlockchange", this.onPointerLock);
    this.lookHint.textContent = lookHintText(false);
    this.lookHint.dataset.captured = "false";
    this.view?.dispose();
    this.stage?.dispose();
    this.overlay.remove();
    // The parts kept from one play to the next leave the old layer: through
    // them it, its panels and the session their buttons call stayed
    // reachable until the next play took them.
    for (const part of [this.message, this.hud, this.controls, this.lookHint]) part.remove();
    document.body.classList.remove(PLAYING_CLASS);
    Object.assign(this, { overlay: null, view: null, stage: null, panels: null, target: null, built: "", building: null });
    this.objects = null;
    this.input = { ...NO_INPUT };
    this.releaseEditor();
    if (text !== null) (kind === "error" ? this.host.fail(text) : this.host.say(text));
    this.giveBack(watched);
  }

  // The page gives back what the play took, and says whether it could
  // (`data-play-released` on the body: "true" once the play's view and
  // session are collected, "false" when something still holds them).
  private giveBack(watched: readonly WeakRef<object>[]): void {
    void collectUntilReleased(watched).then(({ released }) => {
      // A play started meanwhile has its own to give back.
      if (!this.overlay && !this.starting) document.body.dataset.playReleased = String(released);
    });
  }

  // From the press of 試遊を開始 on, the editor's fields give up the focus
  // and take no key: the play is the only one to receive them. The field
  // that had the focus gets it back when the play ends.
  private holdEditorBack(): void {
    this.restoreFocus = document.activeElement;
    if (this.restoreFocus instanceof HTMLElement) this.restoreFocus.blur();
    this.heldBack = [...document.body.children].filter((part): part is HTMLElement => part instanceof HTMLElement && !part.inert);
    for (const part of this.heldBack) part.inert = true;
    window.addEventListener("keydown", this.onKeyDown, true);
    window.addEventListener("keyup", this.onKeyUp, true);
  }

  private releaseEditor(): void {
    window.removeEventListener("keydown", this.onKeyDown, true);
    window.removeEventListener("keyup", this.onKeyUp, true);
    for (const part of this.heldBack) part.inert = false;
    this.heldBack = [];
    const focus = this.restoreFocus;
    this.restoreFocus = null;
    if (focus instanceof HTMLElement && focus.isConnected) focus.focus();
  }

  // The author's next action went through: the refusal of an earlier try
  // leaves the bar, so it never reads as the answer to this one.
  private clearRefusal(): void {
    if (this.message.dataset.kind === "error") this.say("", "info");
  }

  // A gimmick run the session refused is listed in the gimmick log and
  // said in the author's words; any other text as it came.
  private sayRefusal(text: string, kind: "info" | "error"): void {
    const failure = kind === "error" ? gimmickFailure(text, this.panels?.automations) : null;
    if (failure) this.panels?.noteFailure(failure);
    this.say(failure ? failure.text : text, kind);
  }

  private say(text: string, kind: "info" | "error"): void {
    this.message.dataset.kind = kind;
    this.message.textContent = text;
  }

  private buildOverlay(physics: PhysicsModule | null): void {
    const view = new PlayView(physics);
    const stage = new Stage(new Map((this.target?.assets ?? []).filter((a) => typeof a.name === "string" && a.name !== "").map((a) => [a.id, a.name as string])));
    const session = this.session!;
    const panels = new SessionPanels({
      chat: (line) => {
        const { type, payload } = chatCommand(line);
        return session.command(type, payload);
      },
      command: (type, payload) => session.command(type, payload),
      reveal: (channelId, messageId) => session.command("chat.reveal", { channel_id: channelId, message_ids: [messageId] }),
      runEvent: (event) => session.runEvent(event),
      say: (text, kind) => this.say(text, kind),
    });
    if (isRecord(this.target?.document)) panels.automations = this.target.document.automations;
    panels.showDraft(this.target?.document);
    this.view = view;
    this.stage = stage;
    this.panels = panels;
    const objects = new ObjectPrompt({
      command: (type, payload) => session.command(type, payload),
      worldPositionOf: (id) => view.worldPositionOf(id),
      localPositionOf: (id, world) => view.localPositionOf(id, world),
      now: () => performance.now(),
      heldChanged: (ids) => {
        if (session.view) view.syncColliders(session.view, ids);
      },
      drawCarried: (id, local) => view.drawCarried(id, local),
    });
    this.objects = objects;
    const stop = button(PLAY_TEXT.stop, () => void this.stop(), { attrs: { id: "play-stop" } });
    const header = el("header", { class: "bar" }, el("h1", { text: PLAY_TEXT.title }), this.message, stop);
    const main = el("main", { class: "play-main" }, view.element, stage.element, this.hud, this.controls, this.lookHint, objects.element);
    this.overlay = el("div", { class: "play-overlay", attrs: { id: "play", "data-state": "starting" } }, header, main, panels.element);
    document.body.append(this.overlay);
    document.body.classList.add(PLAYING_CLASS);
    const canvas = view.canvasElement;
    canvas.addEventListener("click", () => {
      canvas.focus();
      if (!document.pointerLockElement) void canvas.requestPointerLock?.();
    });
    // A click names the object under it (the view's centre while the view
    // has the mouse) as the one to act on.
    canvas.addEventListener("click", (e) => {
      const rect = canvas.getBoundingClientRect();
      const locked = document.pointerLockElement === canvas;
      this.objects?.pick(view.objectAt(locked ? rect.left + rect.width / 2 : e.clientX, locked ? rect.top + rect.height / 2 : e.clientY));
    });
    canvas.addEventListener("pointerdown", (e) => (this.dragging = { x: e.clientX, y: e.clientY }));
    canvas.addEventListener("pointerup", () => (this.dragging = null));
    canvas.addEventListener("pointermove", (e) => {
      if (!this.dragging || document.pointerLockElement) return;
      this.walker.look(e.clientX - this.dragging.x, e.clientY - this.dragging.y);
      this.dragging = { x: e.clientX, y: e.clientY };
    });
    window.addEventListener("blur", this.onBlur);
    document.addEventListener("mousemove", this.onMouseMove);
    document.addEventListener("pointerlockchange", this.onPointerLock);
    this.renderHud();
  }

  // --- input ----------------------------------------------------------------
  // Keys never reach the editor below while the play runs (or starts): a
  // key that no field of the play receives does nothing but what the play
  // makes of it.
  private readonly onKeyDown = (e: KeyboardEvent): void => {
    e.stopPropagation();
    // The window itself may be the target (a key with no element focused).
    const target = e.target instanceof HTMLElement ? e.target : null;
    const inPlay = this.overlay !== null && target !== null && this.overlay.contains(target);
    if (!inPlay) e.preventDefault();
    if (!this.overlay) return;
    if (inPlay && TYPING.has(target.tagName)) return;
    if (!e.repeat && !e.ctrlKey && !e.altKey && !e.metaKey && this.objects?.key(e.code)) {
      e.preventDefault();
      return;
    }
    const action = keyDownAction(e);
    if (action === null) return;
    if (movesAuthor(action)) this.controls.hidden = true;
    if (action.kind === "hold") {
      this.input[action.input] = true;
      e.preventDefault();
      return;
    }
    if (action.kind === "chat") {
      (this.overlay.querySelector("#play-chat-input") as HTMLElement | null)?.focus();
      e.preventDefault();
      return;
    }
    if (action.kind === "stance") this.walker.stance = nextStance(this.walker.stance, action.stance);
    else this.walker.fly = !this.walker.fly;
    this.renderHud();
  };

  private readonly onKeyUp = (e: KeyboardEvent): void => {
    e.stopPropagation();
    if (!this.overlay) return;
    const binding = keyUpInput(e);
    if (binding) this.input[binding] = false;
  };

  private readonly onBlur = (): void => {
    this.input = { ...NO_INPUT };
  };

  private readonly onMouseMove = (e: MouseEvent): void => {
    if (this.view && document.pointerLockElement === this.view.canvasElement) this.walker.look(e.movementX, e.movementY);
  };

  private readonly onPointerLock = (): void => {
    const captured = this.view !== null && document.pointerLockElement === this.view.canvasElement;
    this.lookHint.textContent = lookHintText(captured);
    this.lookHint.dataset.captured = String(captured);
  };

  // --- the loop ---------------------------------------------------------------
  private frame(time: number): void {
    const session = this.session;
    const view = this.view;
    if (!session || !view || !this.overlay) return;
    const seconds = Math.max(0, (time - this.lastFrame) / 1000);
    this.lastFrame = time;
    // The walker waits for its scene's colliders; then it and the bodies
    // run the fixed steps this frame's time calls for.
    const steps = view.walkable ? this.clock.advance(seconds) : 0;
    runFixedSteps(
      steps,
      () => view.stepPhysics(),
      () => this.walker.step(FIXED_STEP_SECONDS, this.input, view.groundAt, view.blocked),
    );
    // Fallen off the world: back at the scene's spawn point.
    const back = steps > 0 ? returnFromFall(this.walker.position, view.spawnPosition()) : null;
    if (back) this.walker.placeAt(back);
    // A command's answer, which the author waits for, is not held back by
    // the drawing of a frame begun while it is on its way.
    view.frame(this.walker, session.commandAwaited());
    this.stage?.frame(Date.now());
    // A sample held back by a grab move leaves before the next move does.
    void session.presence(this.walker.pose());
    this.objects?.frame(session.view, this.walker.position, this.walker.yaw);
    this.frames++;
    this.overlay.dataset.frames = String(this.frames);
    void session.tick();
    if (view.physics) void session.reportPhysics(() => view.bodyStates(), (id) => view.scaleOf(id));
    this.frameHandle = requestAnimationFrame((t) => this.frame(t));
  }

  private onView(v: AuthorView, diff: ViewDiff): void {
    if (!this.view || !this.target) return;
    const session = this.session;
    const simulated = session ? session.physics.simulatedIds() : [];
    // Which bodies this browser simulates changes in place (a grab pins
    // its crate): the scene is built afresh only for another scene, epoch
    // or set of objects.
    const key = JSON.stringify([v.active_scene_id ?? null, v.state_epoch ?? null, objectCount(v.objects)]);
    const structural = diff.reload || diff.objects.added.length > 0 || diff.objects.removed.length > 0;
    this.objects?.viewChanged(v, structural ? null : diff.objects.changed);
    if (structural || key !== this.built) {
      this.built = key;
      this.rebuild();
    } else {
      this.applyChanged(v, diff.objects.changed);
      this.view.resimulate(simulated, v);
    }
    this.view.syncPlaybacks(v);
    if (diff.reload || diff.teleported || diff.members.has("participants")) this.placeAvatarOnTeleport(v, diff);
    this.panels?.render(v, diff.reload ? new Set([...diff.members, "messages", "channels"]) : diff.members, session?.pendingDice ?? new Map());
    this.stage?.render(v, diff.members);
    this.objects?.viewShown(v, this.walker.position, this.walker.yaw);
    if (this.overlay) {
      this.overlay.dataset.stateRevision = String(v.state_revision ?? "");
      this.overlay.dataset.authority = String(session?.physics.isAuthority() ?? false);
      if (typeof v.lighting_bake_key === "string") this.overlay.dataset.lightingBakeKey = v.lighting_bake_key;
    }
    this.renderHud();
  }

  // The session's changes to objects already built: their nodes, then the
  // walker's colliders. A body this browser simulates goes on from its own
  // simulation while it is the authority, and also while it is not for a
  // moment but the view only shows the body where this browser reported it.
  private applyChanged(v: AuthorView, changed: readonly string[]): void {
    if (!this.view) return;
    const physics = this.session?.physics;
    const authority = physics?.isAuthority() ?? false;
    for (const id of changed) {
      const own = authority || (physics?.reportedPose(id, effectiveObject(v, id)?.transform) ?? false);
      this.view.applyObject(v, id, own);
    }
    this.view.syncColliders(v, changed);
  }

  // One build at a time; views that arrive meanwhile build once more after.
  private rebuild(): void {
    if (this.building) {
      this.rebuildWanted = true;
      return;
    }
    const run = async () => {
      do {
        this.rebuildWanted = false;
        const v = this.session?.view;
        if (!v || !this.view || !this.target) return;
        const physics = this.session!.physics;
        const errors = await this.view.show(this.target.document, v, physics.simulatedIds(), (id, transform) =>
          physics.reportedPose(id, transform),
        );
        if (errors.length > 0) this.say(errors.join(" "), "error");
        // Views that came while the scene loaded went to the old scene:
        // what they changed is laid over the new one now.
        const now = this.session?.view;
        if (now && now !== v && !this.rebuildWanted) {
          const late = diffViews(v, now);
          if (late.reload || late.objects.added.length > 0 || late.objects.removed.length > 0) this.rebuildWanted = true;
          else {
            this.applyChanged(now, late.objects.changed);
            this.view?.resimulate(physics.simulatedIds(), now);
            this.view?.syncPlaybacks(now);
          }
        }
      } while (this.rebuildWanted && this.view);
    };
    this.building = run().finally(() => (this.building = null));
  }

  private placeAvatarOnTeleport(v: AuthorView, diff: ViewDiff): void {
    const me = typeof v.participant_id === "string" && isRecord(v.participants) ? v.participants[v.participant_id] : undefined;
    const teleporting = isRecord(me) && isRecord(me.pending_teleport);
    const echo =
      diff.teleported && !diff.selfGenerationChanged && isRecord(me) && (this.session?.sentBody(me.body_position) ?? false);
    if (diff.reload || (diff.teleported && !echo) || teleporting) this.placeAvatar(v);
  }

  private placeAvatar(v: AuthorView): void {
    const me = typeof v.participant_id === "string" && isRecord(v.participants) ? v.participants[v.participant_id] : undefined;
    const teleport = isRecord(me) && isRecord(me.pending_teleport) ? me.pending_teleport.position : undefined;
    const p = teleport ?? (isRecord(me) ? me.body_position : undefined);
    if (Array.isArray(p) && p.length === 3 && p.every((c) => typeof c === "number" && Number.isFinite(c))) {
      this.walker.placeAt(p as Vec3);
    }
  }

  private renderHud(): void {
    const parts = [`${PLAY_TEXT.stance}: ${PLAY_TEXT.stances[this.walker.stance]}`];
    if (this.walker.fly) parts.push(PLAY_TEXT.flying);
    const bodies = this.session?.physics.simulatedIds().length ?? 0;
    if (bodies > 0) parts.push(`${PLAY_TEXT.bodies}: ${bodies}`);
    if (this.session?.physics.isAuthority()) parts.push(PLAY_TEXT.authority);
    setText(this.hud, parts.join(" ・ "));
    if (this.hud.dataset.stance !== this.walker.stance) this.hud.dataset.stance = this.walker.stance;
  }
}
