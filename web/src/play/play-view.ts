// The author's view of a trial play, drawn with the shared scene runtime
// and renderer: the view's scene and objects (visibility and transforms as
// the session has them), the author's avatar, a follow camera, and the
// bodies this browser simulates moving under physics. It draws every
// frame while the play runs.

import * as THREE from "three";
import { isRecord, transformOf, type DocumentObject, type Quat, type Vec3 } from "../scene/document";
import { isEmptyBox } from "../scene/camera-fit";
import { ModelLoader } from "../scene/model-loader";
import { type FirstDrawGate, markDrawing, spreadFirstDraws } from "../scene/first-draws";
import { AdaptiveQuality, createSceneRenderer, fitViewToElement, releaseRenderer } from "../scene/renderer";
import { SceneRuntime } from "../scene/runtime";
import { shadeWithLamps } from "../scene/lamp-shading";
import { EveryFrameQuality, PLAY_QUALITY_POLICY, QUALITY_LEVELS, QualityGovernor, policyForWorld } from "../scene/render-quality";
import { ViewBackdrop } from "../scene/view-backdrop";
import type { AuthorView } from "./client";
import type { BodyState } from "./physics-reports";
import type { PhysicsWorld } from "./physics-world";

// The physics module, loaded with the engine on the first play.
export type PhysicsModule = typeof import("./physics-world");
import { builtEvenIfHidden, effectiveObject, isShown } from "./view-diff";
import { ChildrenIndex, colliderChanges, solidityOf, type Solidity } from "./collider-sync";
import { PlaybackLayer } from "./playback-layer";
import { FIXED_STEP_SECONDS } from "./fixed-step";
import { STANCE_SHAPES, type Walker } from "./walker";
import { DEFAULT_SPAWN } from "./fall-limit";
import { arrivalSpawnObject } from "../editor/spawn-points";
import { PLAY_TEXT } from "./texts";

// The world the view shows: the draft's document with the objects and
// scenes of the view, so what the session changed is what is drawn.
export function documentOfView(draftDocument: unknown, view: AuthorView): Record<string, unknown> {
  const base = isRecord(draftDocument) ? draftDocument : {};
  const doc: Record<string, unknown> = { ...base };
  if (isRecord(view.objects) && Object.keys(view.objects).length > 0) {
    doc.objects = Object.fromEntries(
      Object.keys(view.objects).map((id) => [id, builtEvenIfHidden(effectiveObject(view, id))]),
    );
  }
  if (isRecord(view.scene_presets) && Object.keys(view.scene_presets).length > 0) doc.scene_presets = view.scene_presets;
  return doc;
}

export class PlayView {
  readonly element: HTMLElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly renderer: THREE.WebGLRenderer;
  private readonly firstDraws: FirstDrawGate<THREE.Material>;
  readonly camera = new THREE.PerspectiveCamera(60, 1, 0.05, 2000);
  private readonly scene = new THREE.Scene();
  private readonly models = new ModelLoader();
  private readonly avatar = new THREE.Group();
  private runtime: SceneRuntime | null = null;
  // Runtimes replaced since the last frame, freed after it.
  private retired: SceneRuntime[] = [];
  physics: PhysicsWorld | null = null;
  // What the walker's world holds for each object of the scene, and the
  // bodies it simulates (never fixed colliders).
  private solidity = new Map<string, Solidity>();
  private dynamicIds: ReadonlySet<string> = new Set();
  // The simulated bodies' states in their parents' space, as the frames
  // left them: a body that sleeps is not read again.
  private bodyLocal = new Map<string, BodyState>();
  // The objects below each object of the shown scene, kept up with the views.
  private children = new ChildrenIndex();
  private generation = 0;
  // The scene the latest show() builds; another one's colliders do not count.
  private wantedScene: string | null = null;
  // The shown scene's spawn object, found once when it is built: the
  // walker asks where it is every frame, and finding it reads every object.
  private spawnId: string | null = null;
  private readonly resizer: ResizeObserver;
  private readonly playbacks: PlaybackLayer;
  private readonly quality: AdaptiveQuality;
  private readonly backdrop: ViewBackdrop;
  // The level each frame is drawn at: the governor's in motion, the
  // finest while the view holds still.
  private readonly levels: EveryFrameQuality;
  // The last view applied, for putting an object back after an animation.
  private lastView: AuthorView | null = null;
  // The object the author carries, drawn where they hold it (the view's
  // transform of it lags a grab move behind).
  private carried: { id: string; local: Vec3 } | null = null;
  // The scene's nodes moved, shown, hidden or posed since the last frame.
  // The frame's matrix pass works out theirs and those below them only: on
  // a world of thousands of still objects a pass over all took longer than
  // drawing them.
  private readonly stirred = new Set<THREE.Object3D>();
  // Something the frame draws changed besides the nodes stirred (a scene
  // shown, an object shown or hidden, the view resized).
  private dirty = true;
  // Over the view until a frame has drawn the scene the view wants: on a
  // large world the first frames come seconds before the world is built,
  // and showed the sky alone with an unlit avatar in it.
  private readonly loading: HTMLElement;
  // The scene a frame last drew, and whether the wanted one could not be
  // built at all (its error is said; nothing is loading any more).
  private drawnScene: string | null | undefined = undefined;
  private buildFailed = false;

  constructor(private readonly physicsModule: PhysicsModule | null) {
    this.element = document.createElement("div");
    this.element.className = "play-viewport";
    this.canvas = document.createElement("canvas");
    this.canvas.tabIndex = 0;
    this.loading = document.createElement("p");
    this.loading.className = "play-loading";
    this.loading.id = "play-loading";
    this.loading.setAttribute("role", "status");
    this.loading.textContent = PLAY_TEXT.loadingWorld;
    this.element.dataset.loading = "true";
    this.element.append(this.canvas, this.loading);
    this.renderer = createSceneRenderer(this.canvas, { width: 2, height: 2, antialias: false });
    this.firstDraws = spreadFirstDraws(this.renderer);
    this.backdrop = new ViewBackdrop(this.scene, { grid: false });
    // The frame works out the matrices itself, the still world left alone.
    this.scene.matrixWorldAutoUpdate = false;
    const body = new THREE.Mesh(
      new THREE.CapsuleGeometry(0.28, 1.1, 4, 12),
      new THREE.MeshStandardMaterial({ color: "#4cc3ff", roughness: 0.6 }),
    );
    // The world's lamps light the author's body too.
    shadeWithLamps(body.material);
    body.position.y = 0.83;
    body.castShadow = true;
    this.avatar.add(body);
    this.avatar.name = "play-avatar";
    // Shown with the world: with no scene built there is no light on it.
    this.avatar.visible = false;
    this.scene.add(this.avatar);
    // In the scene, so that what hangs on the camera (a screen effect) is drawn.
    this.scene.add(this.camera);
    this.playbacks = new PlaybackLayer(this.scene, this.camera, {
      node: (id) => this.runtime?.nodes.get(id),
      restore: (id) => {
        if (!this.lastView) return;
        this.applyObject(this.lastView, id);
        this.replaceColliders([id]);
      },
      // How each effect package is drawn, and why one shows its stand-in.
      packagesChanged: () => {
        this.element.dataset.effectPackages = JSON.stringify(this.playbacks.packageNotes());
      },
    });
    this.quality = new AdaptiveQuality(this.renderer, this.scene, undefined, new QualityGovernor(QUALITY_LEVELS, PLAY_QUALITY_POLICY));
    this.levels = new EveryFrameQuality(this.quality.governor);
    this.element.dataset.quality = String(this.quality.governor.index);
    this.resizer = new ResizeObserver(() => this.resize());
    this.resizer.observe(this.element);
  }

  get canvasElement(): HTMLCanvasElement {
    return this.canvas;
  }

  // Rebuilds the scene of `view`; `simulated` are the bodies this browser
  // runs, and a body `reportedPose` says the view shows where this browser
  // reported it goes on from the simulation it had. A later call wins over
  // a build still loading.
  async show(
    draftDocument: unknown,
    view: AuthorView,
    simulated: readonly string[],
    reportedPose: (id: string, transform: unknown) => boolean = () => false,
  ): Promise<string[]> {
    const generation = ++this.generation;
    const sceneId = typeof view.active_scene_id === "string" ? view.active_scene_id : null;
    this.wantedScene = sceneId;
    this.buildFailed = false;
    this.showLoading();
    const runtime = new SceneRuntime({ models: this.models, drawTogether: true });
    const shown = documentOfView(draftDocument, view);
    try {
      runtime.load(shown, sceneId);
    } catch (error) {
      runtime.dispose();
      // The scene shown stays, and so does its walker.
      if (generation === this.generation) {
        this.wantedScene = this.runtime?.sceneId ?? sceneId;
        this.buildFailed = true;
        this.showLoading();
      }
      return [error instanceof Error ? error.message : String(error)];
    }
    await runtime.whenLoaded();
    if (generation !== this.generation) {
      runtime.dispose();
      return [];
    }
    runtime.setEditorDisplay(false);
    if (this.runtime) {
      this.scene.remove(this.runtime.root);
      // Freed once the new one has drawn a frame: its materials then hold
      // the shader programs the old ones made.
      this.retired.push(this.runtime);
    }
    this.runtime = runtime;
    this.avatar.visible = true;
    this.stirred.clear();
    this.dirty = true;
    this.spawnId = arrivalSpawnObject(shown, runtime.sceneId);
    this.scene.add(runtime.root);
    this.backdrop.show(runtime);
    this.quality.governor.usePolicy(policyForWorld(PLAY_QUALITY_POLICY, runtime.nodes.size));
    // The new scene's lights take the level drawn now.
    this.quality.apply(this.quality.drawnLevel);
    for (const id of runtime.nodes.keys()) this.applyObject(view, id);
    this.children = ChildrenIndex.of(view);
    runtime.tick();
    this.rebuildPhysics(simulated, view, reportedPose);
    this.playbacks.reset();
    this.syncPlaybacks(view);
    this.element.dataset.nodes = String(runtime.nodes.size);
    this.element.dataset.batches = String(runtime.batchCount);
    this.element.dataset.scene = sceneId ?? "";
    return [...runtime.errors];
  }

  // The session's visibility and transform of one object, in place. A
  // body that follows this browser's own simulation (`ownSimulation`: the
  // browser is the authority, or the session shows the body in a pose this
  // browser reported) goes on from it; any other body is put where the
  // session has it.
  applyObject(view: AuthorView, id: string, ownSimulation = false): void {
    const node = this.runtime?.nodes.get(id);
    const object = effectiveObject(view, id);
    if (!node || !object) return;
    this.stirred.add(node);
    const visible = isShown(object);
    if (node.visible !== visible) this.dirty = true;
    node.visible = visible;
    // An object placed into a socket is the socket's child from then on.
    const parentId = object.parent_id;
    const parent = typeof parentId === "string" ? this.runtime?.nodes.get(parentId) : undefined;
    if (parent && node.parent !== parent) {
      parent.add(node);
      this.dirty = true;
      // Placed into a socket: no longer where the author held it.
      if (this.carried?.id === id) this.carried = null;
    }
    const simulated = this.physics?.has(id) ?? false;
    if (simulated && ownSimulation) return;
    const t = transformOf(object as DocumentObject);
    node.position.fromArray(this.carried?.id === id ? this.carried.local : t.position);
    node.quaternion.set(...t.rotation);
    node.scale.fromArray(t.scale);
    if (simulated) {
      const world = this.worldPose(node, t.position, t.rotation);
      this.physics!.place(id, world.position, world.rotation);
    }
  }

  // The effects and animations of `view` play from now on.
  syncPlaybacks(view: AuthorView): void {
    this.lastView = view;
    // An animation that stops leaves its object at rest: stirred too.
    this.stirPosed();
    this.playbacks.sync(view);
    this.element.dataset.playbacks = String(this.playbacks.runningCount);
  }

  // Draws the carried object at `local`, in its parent's space, whatever
  // the views say until it is let go of (null: the view's transform again).
  drawCarried(id: string, local: Vec3 | null): void {
    this.carried = local ? { id, local } : null;
    const node = this.runtime?.nodes.get(id);
    if (local && node) {
      node.position.fromArray(local);
      this.stirred.add(node);
    } else if (!local && this.lastView) this.applyObject(this.lastView, id);
  }

  // The drawn object under a point of the page (client coordinates).
  objectAt(clientX: number, clientY: number): string | null {
    const runtime = this.runtime;
    if (!runtime) return null;
    const rect = this.canvas.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return null;
    const ndc = new THREE.Vector2(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, this.camera);
    for (const hit of runtime.intersect(ray)) {
      if (!this.drawn(hit.object)) continue;
      const id = runtime.objectIdOf(hit.object);
      if (id !== null) return id;
    }
    return null;
  }

  // Where the object's node stands in the world, while it is drawn.
  worldPositionOf(id: string): Vec3 | null {
    const node = this.runtime?.nodes.get(id);
    if (!node || !this.drawn(node)) return null;
    return node.getWorldPosition(new THREE.Vector3()).toArray() as Vec3;
  }

  // A world position in the space of the object's parent, as the session
  // stores transforms.
  localPositionOf(id: string, world: Vec3): Vec3 {
    const node = this.runtime?.nodes.get(id);
    const parent = node?.parent ?? this.scene;
    parent.updateWorldMatrix(true, false);
    return parent.worldToLocal(new THREE.Vector3(...world)).toArray() as Vec3;
  }

  isVisible(id: string): boolean {
    const node = this.runtime?.nodes.get(id);
    return !!node && this.drawn(node);
  }

  // Whether the node is drawn: neither it nor a node above it is hidden.
  private drawn(node: THREE.Object3D): boolean {
    for (let n: THREE.Object3D | null = node; n; n = n.parent) if (!n.visible) return false;
    return true;
  }

  private worldPose(node: THREE.Object3D, position: Vec3, rotation: Quat): { position: Vec3; rotation: Quat } {
    const parent = node.parent ?? this.scene;
    parent.updateWorldMatrix(true, false);
    const p = parent.localToWorld(new THREE.Vector3(...position));
    const q = parent.getWorldQuaternion(new THREE.Quaternion()).multiply(new THREE.Quaternion(...rotation));
    return { position: p.toArray() as Vec3, rotation: [q.x, q.y, q.z, q.w] };
  }

  private rebuildPhysics(
    simulated: readonly string[],
    view: AuthorView,
    reportedPose: (id: string, transform: unknown) => boolean,
  ): void {
    // The bodies as this browser simulated them: one the view shows where
    // this browser reported it carries on from there, at its speed, rather
    // than from the session's echo of an earlier report.
    const before = this.physics?.states() ?? new Map<string, BodyState>();
    this.physics?.dispose();
    this.physics = null;
    this.solidity = new Map();
    this.bodyLocal = new Map();
    const runtime = this.runtime;
    if (!runtime || !this.physicsModule) return;
    runtime.root.updateMatrixWorld(true);
    const world = new this.physicsModule.PhysicsWorld();
    const dynamic = new Set(simulated.filter((id) => runtime.nodes.has(id)));
    this.dynamicIds = dynamic;
    this.physics = world;
    for (const id of runtime.nodes.keys()) {
      if (dynamic.has(id)) continue;
      const solidity = solidityOf(view, id, dynamic);
      this.solidity.set(id, solidity);
      if (solidity.solid) this.placeFixed(id);
    }
    for (const id of dynamic) {
      const own = before.get(id);
      this.addBody(id, own && reportedPose(id, effectiveObject(view, id)?.transform) ? own : null);
    }
    this.element.dataset.bodies = String(dynamic.size);
    this.element.dataset.colliders = String(world.fixedCount);
  }

  // A body of the object's drawn box where its node stands (its world
  // matrix up to date), or carried on from `kept`, this browser's own
  // simulation of it.
  private addBody(id: string, kept: BodyState | null): void {
    const node = this.runtime!.nodes.get(id)!;
    const box = this.runtime!.ownBox(id);
    const origin = node.getWorldPosition(new THREE.Vector3());
    const rotation = node.getWorldQuaternion(new THREE.Quaternion());
    const shape = isEmptyBox(box) ? { center: origin.toArray() as Vec3, halfExtents: [0.25, 0.25, 0.25] as Vec3 } : boxShape(box);
    const offset = new THREE.Vector3(...shape.center).sub(origin).applyQuaternion(rotation.clone().invert());
    this.physics!.addDynamic(id, {
      origin: kept ? kept.position : (origin.toArray() as Vec3),
      rotation: kept ? kept.rotation : [rotation.x, rotation.y, rotation.z, rotation.w],
      colliderOffset: offset.toArray() as Vec3,
      halfExtents: shape.halfExtents,
      ...(kept ? { velocity: kept.velocity, angularVelocity: kept.angularVelocity } : {}),
    });
  }

  // The bodies this browser simulates changed while the scene stands (a
  // crate grabbed is held still by its lease, one put down falls again):
  // one simulated no more is the view's object again, with a fixed box when
  // it blocks; a new one is a body from where the view put its node. Every
  // other body and box stays as it is, asleep or not: building the scene
  // afresh for it took the lit town a second and woke every body.
  resimulate(simulated: readonly string[], view: AuthorView): void {
    const runtime = this.runtime;
    const world = this.physics;
    if (!runtime || !world) return;
    const next = new Set(simulated.filter((id) => runtime.nodes.has(id)));
    const gone = [...this.dynamicIds].filter((id) => !next.has(id));
    const came = [...next].filter((id) => !this.dynamicIds.has(id));
    if (gone.length === 0 && came.length === 0) return;
    this.dynamicIds = next;
    for (const id of gone) {
      world.removeDynamic(id);
      this.bodyLocal.delete(id);
      this.applyObject(view, id);
    }
    for (const id of came) {
      world.removeFixed(id);
      this.solidity.delete(id);
      runtime.nodes.get(id)!.updateWorldMatrix(true, false);
      this.addBody(id, null);
    }
    this.resolidify(view, [...gone, ...came]);
    this.element.dataset.bodies = String(next.size);
  }

  // The object's fixed box where its node now is; an object without a
  // shape has none.
  private placeFixed(id: string): void {
    const box = this.runtime!.ownBox(id);
    if (isEmptyBox(box)) this.physics!.removeFixed(id);
    else this.physics!.addFixed(boxShape(box), id);
  }

  // Brings the walker's colliders up to `view` for the objects it changed
  // (their nodes already updated by applyObject): an object shown blocks,
  // one hidden stops blocking, one moved blocks where it now stands. The
  // rest of the world is left as it is.
  syncColliders(view: AuthorView, changed: readonly string[]): void {
    if (!this.physics || !this.runtime || changed.length === 0) return;
    this.children.update(view, changed);
    this.resolidify(view, changed);
  }

  // The fixed boxes of `changed` and the objects below them as `view` has
  // them.
  private resolidify(view: AuthorView, changed: readonly string[]): void {
    const runtime = this.runtime;
    if (!this.physics || !runtime || changed.length === 0) return;
    const after = new Map<string, Solidity>();
    for (const id of this.children.affected(changed)) {
      if (!runtime.nodes.has(id)) continue;
      after.set(id, solidityOf(view, id, this.dynamicIds));
      // A body below a moved object stands elsewhere in its parent's space.
      this.physics.touch(id);
    }
    const changes = colliderChanges(this.solidity, after);
    for (const id of changes.remove) this.physics.removeFixed(id);
    for (const id of [...changes.add, ...changes.move]) this.placeFixed(id);
    for (const [id, solidity] of after) this.solidity.set(id, solidity);
    this.element.dataset.colliders = String(this.physics.fixedCount);
  }

  // The fixed boxes of objects whose nodes moved outside the view (an
  // animation), and of the objects below them, where the nodes now are.
  private replaceColliders(ids: readonly string[]): void {
    if (!this.physics || !this.runtime || !this.lastView) return;
    for (const id of this.children.affected(ids)) {
      if (this.solidity.get(id)?.solid) this.placeFixed(id);
      this.physics.touch(id);
    }
  }

  // The simulated bodies in the terms of their objects: transforms local
  // to each object's parent, as the session stores them, as the last
  // frame left them.
  bodyStates(): ReadonlyMap<string, BodyState> {
    return this.physics && this.runtime ? new Map(this.bodyLocal) : new Map();
  }

  private localState(node: THREE.Object3D, state: BodyState): BodyState {
    const parent = node.parent ?? this.scene;
    const local = parent.worldToLocal(new THREE.Vector3(...state.position));
    const q = parent.getWorldQuaternion(new THREE.Quaternion()).invert().multiply(new THREE.Quaternion(...state.rotation));
    return { ...state, position: local.toArray() as Vec3, rotation: [q.x, q.y, q.z, q.w] };
  }

  scaleOf(id: string): Vec3 {
    const node = this.runtime?.nodes.get(id);
    return node ? (node.scale.toArray() as Vec3) : [1, 1, 1];
  }

  // Without the physics engine nothing can be asked, and y = 0 holds the
  // author up instead.
  groundAt = (x: number, z: number, fromY: number): number | null =>
    this.physics ? this.physics.groundAt(x, z, fromY) : this.physicsModule === null ? 0 : null;

  // Where the shown scene's players arrive: its spawn object's place in the
  // world, or the default point of a scene without one.
  spawnPosition(): Vec3 {
    const node = this.spawnId !== null ? this.runtime?.nodes.get(this.spawnId) : undefined;
    return node ? (node.getWorldPosition(new THREE.Vector3()).toArray() as Vec3) : [...DEFAULT_SPAWN];
  }

  blocked = (from: Vec3, to: Vec3): boolean => this.physics?.blockedBetween(from, to) ?? false;

  // Whether the walker may move: the view's scene is built and so are its
  // colliders (none to wait for when the physics engine is missing). Until
  // then the ground under the author is not known, and a step would let
  // the body fall through the floor.
  get walkable(): boolean {
    const built = this.runtime !== null && this.runtime.sceneId === this.wantedScene;
    return built && (this.physics !== null || this.physicsModule === null);
  }

  // One fixed step of the simulated bodies.
  stepPhysics(): void {
    if (this.physics && this.runtime) this.physics.step(FIXED_STEP_SECONDS);
  }

  // One frame: the bodies' nodes, the avatar, the camera, drawing. With
  // `holdDrawing` what changed is drawn by the next frame instead.
  frame(walker: Walker, holdDrawing = false): void {
    const now = performance.now();
    if (this.physics && this.runtime) {
      // Only the bodies that may have moved: a settled body keeps its node
      // and its last state as they are.
      for (const [id, world] of this.physics.moved()) {
        const node = this.runtime.nodes.get(id);
        if (!node) continue;
        const state = this.localState(node, world);
        this.bodyLocal.set(id, state);
        node.position.fromArray(state.position);
        node.quaternion.set(...state.rotation);
        this.stirred.add(node);
      }
    }
    this.runtime?.advance();
    const moved = this.playbacks.frame(Date.now());
    this.stirPosed();
    if (moved.length > 0) this.replaceColliders(moved);
    this.avatar.position.fromArray(walker.position);
    this.avatar.rotation.set(0, walker.yaw, 0);
    this.avatar.scale.y = STANCE_SHAPES[walker.stance].eyeHeight / STANCE_SHAPES.standing.eyeHeight;
    const c = walker.camera();
    this.camera.position.fromArray(c.position);
    this.camera.lookAt(new THREE.Vector3(...c.target));
    const root = this.runtime?.root;
    for (const child of this.scene.children) if (child !== root) child.updateMatrixWorld();
    if (holdDrawing) {
      // The nodes stirred stay stirred for the frame that draws them.
      this.levels.skipped();
      return;
    }
    let stirred = this.dirty || this.playbacks.runningCount > 0 || (this.runtime?.animated ?? false);
    this.dirty = false;
    for (const node of this.stirred) {
      const before = node.matrixWorld.elements.slice();
      node.updateMatrixWorld(true);
      if (!stirred && !node.matrixWorld.elements.every((v, i) => v === before[i])) stirred = true;
    }
    this.stirred.clear();
    const drawn = this.levels.frame(now, this.camera.matrixWorld.elements, stirred);
    const resting = String(drawn.resting);
    if (this.element.dataset.resting !== resting) this.element.dataset.resting = resting;
    // A frame that would show nothing new is not drawn: the canvas keeps
    // the last, unless materials drawn for the first time are still waiting.
    if (!drawn.draw && !this.firstDraws.pending) return;
    if (drawn.changed) {
      this.quality.apply(drawn.level);
      this.element.dataset.quality = String(this.quality.governor.index);
    }
    this.runtime?.beforeFrame(this.camera, this.quality.leastShapeHeight, this.quality.shadowDepth);
    this.firstDraws.beginFrame(performance.now());
    if (this.runtime) this.runtime.render(this.renderer, this.scene, this.camera);
    else this.renderer.render(this.scene, this.camera);
    for (const old of this.retired.splice(0)) old.dispose();
    // The world counts as drawn once a frame of it has drawn everything
    // (materials drawn for the first time may wait for frames of their own).
    if (this.runtime && !this.firstDraws.pending && this.drawnScene !== this.runtime.sceneId) {
      this.drawnScene = this.runtime.sceneId;
      this.showLoading();
    }
    // A picture of the sky alone, while the world is still built, is not whole.
    markDrawing(this.element, this.firstDraws.pending || this.stillLoading() ? "pending" : "done");
  }

  private stillLoading(): boolean {
    return !this.buildFailed && this.drawnScene !== this.wantedScene;
  }

  // Whether the world the view wants is still to be drawn: from the start
  // until its first whole frame, and while another scene is built. The
  // element changes in the task that draws the frame, so the text leaves
  // with the frame that shows the world.
  private showLoading(): void {
    const loading = this.stillLoading();
    if (this.loading.hidden === !loading) return;
    this.loading.hidden = !loading;
    this.element.dataset.loading = String(loading);
  }

  private stirPosed(): void {
    for (const id of this.playbacks.posedObjects()) {
      const node = this.runtime?.nodes.get(id);
      if (node) this.stirred.add(node);
    }
  }

  private resize(): void {
    fitViewToElement(this.renderer, this.camera, this.element);
    this.dirty = true;
  }

  dispose(): void {
    this.generation++;
    this.resizer.disconnect();
    this.playbacks.dispose();
    this.physics?.dispose();
    this.physics = null;
    this.runtime?.dispose();
    this.runtime = null;
    for (const old of this.retired.splice(0)) old.dispose();
    this.models.dispose();
    for (const part of this.avatar.children) {
      const mesh = part as THREE.Mesh;
      mesh.geometry?.dispose();
      (mesh.material as THREE.Material | undefined)?.dispose();
    }
    releaseRenderer(this.renderer);
  }
}

function boxShape(box: { min: number[]; max: number[] }): { center: Vec3; halfExtents: Vec3 } {
  return {
    center: [0, 1, 2].map((i) => (box.min[i] + box.max[i]) / 2) as Vec3,
    halfExtents: [0, 1, 2].map((i) => (box.max[i] - box.min[i]) / 2) as Vec3,
  };
}
