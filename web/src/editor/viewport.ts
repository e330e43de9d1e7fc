// The editor's view of the open draft: the shared scene runtime drawn by
// the shared renderer, an orbit camera, and a click to select an object.
// It draws on demand (after a change, a load or a camera move), not every
// frame: at the level its frame times give while it moves, and once more at
// the finest level when it comes to rest.

import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { TransformControls } from "three/examples/jsm/controls/TransformControls.js";
import { type ArrangementRequest, planArrangement, type SetTransformOperation } from "../scene/arrange-scene";
import { fitToBox, fromAbove, isEmptyBox, liftAboveGround, ORBIT_MAX_POLAR } from "../scene/camera-fit";
import { type DocumentObject, isRecord, objectsOf, textOr, type Transform, transformOf } from "../scene/document";
import { ModelLoader } from "../scene/model-loader";
import { type FirstDrawGate, drawingOf, markDrawing, spreadFirstDraws } from "../scene/first-draws";
import { AdaptiveQuality, createSceneRenderer, fitViewToElement } from "../scene/renderer";
import { QUALITY_LEVELS, QUALITY_POLICY, RestWatch, policyForWorld } from "../scene/render-quality";
import { inPlaceChanges } from "../scene/in-place-changes";
import { SceneRuntime } from "../scene/runtime";
import { ViewBackdrop } from "../scene/view-backdrop";
import { editorLookOf } from "./object-kinds";
import { SelectionGhost } from "./selection-ghost";
import { sameJson } from "./edit-commands";
import { ViewPresses, type PressSignal } from "./view-presses";

// A press that moves further than this (pixels) is a camera drag, not a click.
const CLICK_SLOP = 4;

// The handles' axis colours (x, y, z, the one pressed): their own, and
// dimmed for a hidden object.
const HANDLE_COLOURS = {
  shown: [0xff0000, 0x00ff00, 0x0000ff, 0xffff00],
  hidden: [0x9a3030, 0x309a30, 0x30309a, 0xb0b040],
} as const;

export type ViewState = "empty" | "loading" | "ready" | "error";

export type GizmoMode = "translate" | "rotate" | "scale";

export interface ViewportEvents {
  pick(id: string | null): void;
  errors(errors: readonly string[]): void;
  // A drag of the gizmo ended: the object's new local transform.
  moved(id: string, transform: Transform): void;
}

export class Viewport {
  readonly element: HTMLElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly renderer: THREE.WebGLRenderer;
  private readonly firstDraws: FirstDrawGate<THREE.Material>;
  private readonly camera = new THREE.PerspectiveCamera(50, 1, 0.05, 2000);
  private readonly controls: OrbitControls;
  // Moves the selected node while dragging; the change reaches the draft
  // as one command when the drag ends, and the answer redraws the scene.
  private readonly gizmo: TransformControls;
  private gizmoMoved = false;
  private readonly scene = new THREE.Scene();
  private readonly models = new ModelLoader();
  private readonly selection = new THREE.BoxHelper(new THREE.Object3D(), 0x4cc3ff);
  // A selected hidden object, drawn faint, with its outline dimmed.
  private readonly ghost = new SelectionGhost(this.models);
  // The document shown (or followed) last.
  private document: unknown = null;
  private runtime: SceneRuntime | null = null;
  private generation = 0;
  // The generation of the runtime shown, and the scene it shows.
  private shownGeneration = 0;
  private sceneId: string | null = null;
  private selectedId: string | null = null;
  private drawQueued = false;
  // Runtimes replaced since the last frame, freed after it.
  private retired: SceneRuntime[] = [];
  private readonly quality: AdaptiveQuality;
  private readonly rest = new RestWatch();
  private restTimer: ReturnType<typeof setTimeout> | null = null;
  // The next frame is the one at rest; the last one drawn was.
  private restDue = false;
  private drawnAtRest = false;
  private readonly backdrop: ViewBackdrop;
  // The presses on the view, so that one whose release never came is ended.
  private readonly presses = new ViewPresses();

  constructor(private readonly events: ViewportEvents) {
    this.element = document.createElement("div");
    this.element.className = "viewport";
    this.canvas = document.createElement("canvas");
    this.element.append(this.canvas);
    this.renderer = createSceneRenderer(this.canvas, { width: 2, height: 2, antialias: false });
    this.firstDraws = spreadFirstDraws(this.renderer);
    this.quality = new AdaptiveQuality(this.renderer, this.scene, (index) => {
      this.element.dataset.quality = String(index);
      this.draw();
    });
    this.element.dataset.quality = String(this.quality.governor.index);
    this.backdrop = new ViewBackdrop(this.scene, { grid: true });
    // One pass over the matrices that may move a frame, before the
    // runtime's (draw).
    this.scene.matrixWorldAutoUpdate = false;
    this.selection.visible = false;
    this.scene.add(this.selection, this.ghost.frame);
    // The capture page's default view, so both show a new world alike.
    this.camera.position.set(5, 4.5, 7);
    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.target.set(0, 0.8, 0);
    this.controls.maxPolarAngle = ORBIT_MAX_POLAR;
    // The controls aimed the camera at the origin when they were made; aimed
    // at the new target now, the first view is the one the first drag
    // starts from and clicks pick in (else it jumps at the first press).
    this.controls.update();
    this.controls.addEventListener("change", () => {
      const lift = liftAboveGround(this.controls.target.y);
      if (lift > 0) {
        this.controls.target.y += lift;
        this.camera.position.y += lift;
      }
      this.draw();
    });
    this.controls.addEventListener("start", () => this.rest.hold(true, performance.now()));
    this.controls.addEventListener("end", () => this.released());
    this.gizmo = new TransformControls(this.camera, this.canvas);
    this.gizmo.addEventListener("change", () => this.draw());
    this.gizmo.addEventListener("objectChange", () => (this.gizmoMoved = true));
    this.gizmo.addEventListener("dragging-changed", (event) => {
      const dragging = (event as unknown as { value: boolean }).value;
      this.controls.enabled = !dragging;
      if (dragging) {
        this.rest.hold(true, performance.now());
        this.gizmoMoved = false;
        return;
      }
      this.released();
      const node = this.gizmo.object;
      if (this.gizmoMoved && node && this.selectedId !== null) this.events.moved(this.selectedId, transformOfNode(node));
    });
    this.scene.add(this.gizmo.getHelper());
    this.setState("empty", 0);
    new ResizeObserver(() => this.resize()).observe(this.element);
    this.listenForClicks();
    this.listenForReleases();
  }

  // Every release of the mouse (and a context menu) ends the view's hold on
  // the pointer, wherever it happens; the web view may send no pointerup
  // after a right-button drag (view-presses.ts).
  private listenForReleases(): void {
    const take = (signal: PressSignal) => {
      for (const pointerId of this.presses.take(signal)) this.endPress(pointerId);
    };
    this.canvas.addEventListener("pointerdown", (e) => take({ kind: "down", pointerId: e.pointerId, button: e.button }), true);
    this.canvas.addEventListener("lostpointercapture", (e) => take({ kind: "lost", pointerId: e.pointerId }));
    window.addEventListener("pointerup", (e) => take({ kind: "up", pointerId: e.pointerId }), true);
    window.addEventListener("pointercancel", (e) => take({ kind: "up", pointerId: e.pointerId }), true);
    window.addEventListener("mouseup", (e) => take({ kind: "mouseup" }), true);
    window.addEventListener("contextmenu", (e) => take({ kind: "contextmenu" }), true);
  }

  // Ends a press whose release never came: the pointer goes back to the
  // page, the camera controls end their drag (they listen for the
  // document's pointerup) and the view draws its frame at rest.
  private endPress(pointerId: number): void {
    try {
      if (this.canvas.hasPointerCapture(pointerId)) this.canvas.releasePointerCapture(pointerId);
    } catch {
      // the pointer is no longer active: nothing holds it
    }
    this.canvas.ownerDocument.dispatchEvent(new PointerEvent("pointerup", { pointerId, pointerType: "mouse", isPrimary: true }));
    this.released();
  }

  private setState(state: ViewState, nodes: number): void {
    this.element.dataset.state = state;
    this.element.dataset.nodes = String(nodes);
  }

  private listenForClicks(): void {
    let down: { x: number; y: number } | null = null;
    this.canvas.addEventListener("pointerdown", (e) => (down = { x: e.clientX, y: e.clientY }));
    this.canvas.addEventListener("pointerup", (e) => {
      const start = down;
      down = null;
      // A press on a gizmo handle, or a drag, is no click.
      if (!start || this.gizmo.dragging || this.gizmo.axis !== null) return;
      if (Math.hypot(e.clientX - start.x, e.clientY - start.y) > CLICK_SLOP) return;
      this.events.pick(this.pick(e.clientX, e.clientY));
    });
  }

  pick(clientX: number, clientY: number): string | null {
    if (!this.runtime) return null;
    const rect = this.canvas.getBoundingClientRect();
    const pointer = new THREE.Vector2(
      ((clientX - rect.left) / rect.width) * 2 - 1,
      -((clientY - rect.top) / rect.height) * 2 + 1,
    );
    // A scene loaded since the last frame has not had its world matrices
    // computed yet (rendering does that); the ray must meet the nodes where
    // they are drawn.
    this.runtime.root.updateMatrixWorld(true);
    this.camera.updateMatrixWorld();
    const ray = new THREE.Raycaster();
    ray.setFromCamera(pointer, this.camera);
    for (const hit of this.runtime.intersect(ray)) {
      const id = this.runtime.objectIdOf(hit.object);
      if (id !== null) return id;
    }
    return null;
  }

  // Shows `document` (the draft's) in `sceneId` with `selectedId` marked; a
  // later call wins over a load still running.
  // A draft read again: when its world is the one drawn (読み直す with
  // nothing changed), the view stays as it is; built afresh, its first frame
  // cost the web view the longest frame of the reload on software GL. A
  // view with errors is built again (what failed may load now).
  // One that differs only in names and transforms of objects drawn (an
  // undo or a redo of a rename or a move) is followed in place.
  showRead(document: unknown, sceneId: string | null, selectedId: string | null): Promise<void> {
    const shown = this.runtime;
    const kept = shown && shown.errors.length === 0 && this.shownGeneration === this.generation && sceneId === this.sceneId;
    const changed = kept ? inPlaceChanges(this.document, document, sameJson) : null;
    if (changed) {
      if (changed.length > 0) this.follow(document, changed);
      this.document = document;
      if (selectedId !== this.selectedId) this.select(selectedId);
      return Promise.resolve();
    }
    return this.show(document, sceneId, selectedId);
  }

  async show(document: unknown, sceneId: string | null, selectedId: string | null): Promise<void> {
    const generation = ++this.generation;
    this.selectedId = selectedId;
    this.document = document;
    this.sceneId = sceneId;
    const runtime = new SceneRuntime({ models: this.models, editorLook: editorLookOf, drawTogether: true });
    try {
      runtime.load(document, sceneId);
    } catch (error) {
      runtime.dispose();
      this.replaceRuntime(null);
      this.setState("error", 0);
      this.events.errors([error instanceof Error ? error.message : String(error)]);
      return;
    }
    this.setState("loading", runtime.nodes.size);
    await runtime.whenLoaded();
    if (generation !== this.generation) {
      runtime.dispose();
      return;
    }
    runtime.tick();
    this.shownGeneration = generation;
    // How many times the view built its scene afresh (an edit it follows
    // in place builds none).
    this.element.dataset.builds = String(Number(this.element.dataset.builds ?? 0) + 1);
    this.quality.governor.usePolicy(policyForWorld(QUALITY_POLICY, runtime.nodes.size));
    this.replaceRuntime(runtime);
    this.select(this.selectedId);
    this.setState(runtime.errors.length > 0 ? "error" : "ready", runtime.nodes.size);
    this.element.dataset.batches = String(runtime.batchCount);
    this.events.errors(runtime.errors);
  }

  // `document` differs from the one shown only in the names and transforms
  // of `ids`: their nodes follow in place. While a load is still running
  // (or nothing is shown) the document is shown afresh instead. A name is
  // not drawn, so a rename alone (or the answer of a drag the view already
  // shows) draws no frame: on a large scene a frame of the view costs more
  // than anything else the page does for the edit.
  follow(document: unknown, ids: readonly string[]): void {
    const runtime = this.runtime;
    if (!runtime || this.shownGeneration !== this.generation) {
      void this.show(document, this.sceneId, this.selectedId);
      return;
    }
    this.document = document;
    const objects = objectsOf(document);
    // An object without a node (hidden, its ghost drawn from the document)
    // counts as moved: the ghost is drawn again as before.
    let moved = false;
    for (const id of ids) {
      const node = runtime.nodes.get(id);
      const object = objects[id];
      if (!node || !object) {
        moved = true;
        continue;
      }
      node.name = textOr(object.name, id);
      const t = transformOf(object);
      const position = new THREE.Vector3().fromArray(t.position);
      const quaternion = new THREE.Quaternion().fromArray(t.rotation).normalize();
      const scale = new THREE.Vector3().fromArray(t.scale);
      if (node.position.equals(position) && node.quaternion.equals(quaternion) && node.scale.equals(scale)) continue;
      node.position.copy(position);
      node.quaternion.copy(quaternion);
      node.scale.copy(scale);
      node.updateMatrixWorld(true);
      moved = true;
    }
    if (!moved) return;
    runtime.boundsMoved(ids);
    this.select(this.selectedId);
  }

  // `document` differs from the one shown only in the objects `ids`
  // (added, removed or changed, nothing else of the document): the view
  // builds and takes away only their nodes, and builds the scene afresh
  // only when one of them moved to another parent or scene or was shown or
  // hidden, which may change every object below it.
  update(document: unknown, ids: readonly string[], selectedId: string | null): void {
    const runtime = this.runtime;
    if (!runtime || this.shownGeneration !== this.generation || !runtime.apply(this.document, document, ids)) {
      void this.show(document, this.sceneId, selectedId);
      return;
    }
    this.document = document;
    this.element.dataset.nodes = String(runtime.nodes.size);
    this.element.dataset.batches = String(runtime.batchCount);
    this.select(selectedId);
    this.draw();
    // New models draw once loaded.
    const generation = this.generation;
    void runtime.whenLoaded().then(() => {
      if (generation !== this.generation || this.runtime !== runtime) return;
      // Models added stand as large as they came in.
      runtime.boundsMoved(ids.filter((id) => runtime.nodes.has(id)));
      this.events.errors(runtime.errors);
      if (runtime.errors.length > 0) this.setState("error", runtime.nodes.size);
      this.draw();
    });
  }

  // The moves that arrange objects of the shown scene (throws
  // ArrangementError); `document` is the one last shown.
  arrangement(document: unknown, request: ArrangementRequest): SetTransformOperation[] {
    if (!this.runtime) return [];
    return planArrangement(this.runtime, document, request);
  }

  // The point of the ground (y = 0) at the centre of the view; the orbit's
  // centre above or below it when the view does not look down on the ground.
  groundPointAtCentre(): [number, number, number] {
    const origin = this.camera.position;
    const direction = this.controls.target.clone().sub(origin).normalize();
    if (direction.y < -1e-6) {
      const t = -origin.y / direction.y;
      if (t < this.camera.far) return origin.clone().addScaledVector(direction, t).toArray();
    }
    return [this.controls.target.x, 0, this.controls.target.z];
  }

  // Where `object`, about to be created in `document`, comes to rest: at the
  // ground point of the view's centre, lowered or raised onto the highest of
  // `surfaces` under it (or the ground), as the ground arrangement puts an
  // object that exists. Its shape is loaded for that in a scene of its own;
  // when it cannot be, the object stands at the point itself.
  async restingTransform(
    document: unknown,
    sceneId: string | null,
    object: DocumentObject & { id: string },
    surfaces: string[],
  ): Promise<Transform> {
    const point = new THREE.Vector3(...this.groundPointAtCentre());
    const parent = typeof object.parent_id === "string" ? this.runtime?.nodes.get(object.parent_id) : undefined;
    if (parent) {
      parent.updateWorldMatrix(true, false);
      parent.worldToLocal(point);
    }
    const standing: Transform = { ...transformOf(object), position: point.toArray() };
    const placed = { ...(isRecord(document) ? document : {}), objects: { ...objectsOf(document), [object.id]: { ...object, transform: standing } } };
    const runtime = new SceneRuntime({ models: this.models });
    try {
      runtime.load(placed, sceneId);
      await runtime.whenLoaded();
      runtime.root.updateMatrixWorld(true);
      const request: ArrangementRequest = { mode: "ground", object_ids: [object.id] };
      if (surfaces.length > 0) request.surface_object_ids = surfaces;
      return planArrangement(runtime, placed, request)[0]?.transform ?? standing;
    } catch {
      return standing;
    } finally {
      runtime.dispose();
    }
  }

  // The objects of the shown scene that have a shape of their own.
  shapedObjectIds(): string[] {
    if (!this.runtime) return [];
    const runtime = this.runtime;
    return [...runtime.nodes.keys()].filter((id) => !isEmptyBox(runtime.ownBox(id)));
  }

  private replaceRuntime(runtime: SceneRuntime | null): void {
    this.gizmo.detach();
    if (this.runtime) {
      this.scene.remove(this.runtime.root);
      // Freed once the new one has drawn a frame: its materials then hold
      // the shader programs the old ones made, and an edit builds none anew.
      this.retired.push(this.runtime);
    }
    this.runtime = runtime;
    if (runtime) this.scene.add(runtime.root);
    this.backdrop.show(runtime);
    this.quality.apply();
    this.drawnAtRest = false;
    this.draw();
  }

  select(id: string | null): void {
    this.selectedId = id;
    const node = id !== null ? this.runtime?.nodes.get(id) : undefined;
    if (node || id === null) {
      this.ghost.clear();
      return this.mark(node ?? null, "shown");
    }
    // Not drawn: a hidden object gets its ghost (or nothing is marked).
    void this.ghost.show(this.document, this.sceneId, id, this.runtime).then((ghost) => {
      if (ghost !== undefined && this.selectedId === id) this.mark(ghost, "hidden");
    });
  }

  // Outlines `node` and gives it the handles; a hidden object's outline is dimmed.
  private mark(node: THREE.Object3D | null, drawn: "shown" | "hidden"): void {
    const outline = this.selection.material as THREE.LineBasicMaterial;
    outline.transparent = drawn === "hidden";
    outline.opacity = drawn === "hidden" ? 0.45 : 1;
    const [x, y, z, active] = HANDLE_COLOURS[drawn];
    this.gizmo.setColors(x, y, z, active);
    if (node) {
      this.selection.setFromObject(node);
      this.selection.visible = true;
      if (this.gizmo.object !== node) this.gizmo.attach(node);
    } else {
      this.selection.visible = false;
      this.gizmo.detach();
    }
    this.element.dataset.selection = node ? drawn : "none";
    this.draw();
  }

  setGizmoMode(mode: GizmoMode): void {
    this.gizmo.setMode(mode);
    this.draw();
  }

  // Points the camera at everything the scene draws, from above.
  frameAll(): void {
    if (!this.runtime) return;
    const box = this.runtime.sceneBox();
    if (isEmptyBox(box)) return;
    const direction = fromAbove(this.camera.position.clone().sub(this.controls.target).toArray());
    const f = fitToBox(box, { fov: this.camera.fov, aspect: this.camera.aspect, direction });
    this.camera.position.fromArray(f.position);
    this.controls.target.fromArray(f.target);
    this.camera.near = f.near;
    this.camera.far = Math.max(2000, f.far);
    this.camera.updateProjectionMatrix();
    this.controls.update();
    this.draw();
  }

  private resize(): void {
    fitViewToElement(this.renderer, this.camera, this.element);
    this.draw();
  }

  draw(): void {
    if (this.drawQueued) return;
    this.drawQueued = true;
    if (drawingOf(this.element) !== "pending") markDrawing(this.element, "queued");
    requestAnimationFrame((start) => {
      this.drawQueued = false;
      const resting = this.restDue;
      this.restDue = false;
      if (resting !== this.drawnAtRest) this.quality.apply(resting ? QUALITY_LEVELS[0] : undefined);
      this.drawnAtRest = resting;
      if (this.selection.visible) this.selection.update();
      this.updateMatrices();
      this.runtime?.beforeFrame(this.camera, this.quality.leastShapeHeight, this.quality.shadowDepth);
      this.firstDraws.beginFrame(performance.now());
      if (this.runtime) this.runtime.render(this.renderer, this.scene, this.camera);
      else this.renderer.render(this.scene, this.camera);
      for (const old of this.retired.splice(0)) old.dispose();
      // Materials drawn for the first time that did not fit this frame are
      // drawn in the next.
      markDrawing(this.element, this.firstDraws.pending ? "pending" : "done");
      if (this.firstDraws.pending) {
        this.draw();
        return;
      }
      // The frame at rest is no measure of how motion draws.
      if (resting) return this.rest.rested();
      this.rest.drew(start, this.quality.governor.index);
      this.awaitRest();
      // The next frame comes once this one is drawn and shown: the time
      // between them is what drawing it cost.
      requestAnimationFrame((next) => this.quality.frameTook(next - start));
    });
  }

  // The frame's matrix pass. The shown world stands still but for the
  // object the handles hold, which a drag moves: an edit moves its nodes
  // itself, a new document comes with its matrices worked out. On a world
  // of thousands of objects a pass over every node cost more than drawing.
  private updateMatrices(): void {
    const root = this.runtime?.root;
    for (const child of this.scene.children) if (child !== root) child.updateMatrixWorld();
    this.gizmo.object?.updateMatrixWorld(true);
  }

  private released(): void {
    this.rest.hold(false, performance.now());
    this.awaitRest();
  }

  // Draws the frame at rest once the view has held still long enough.
  private awaitRest(): void {
    if (this.restTimer !== null) clearTimeout(this.restTimer);
    this.restTimer = null;
    const due = this.rest.restIn(performance.now());
    if (due === null) return;
    this.restTimer = setTimeout(() => {
      this.restTimer = null;
      const left = this.rest.restIn(performance.now());
      if (left === null) return;
      if (left > 0) return this.awaitRest();
      this.restDue = true;
      this.draw();
    }, due);
  }
}

function transformOfNode(node: THREE.Object3D): Transform {
  return {
    position: node.position.toArray(),
    rotation: [node.quaternion.x, node.quaternion.y, node.quaternion.z, node.quaternion.w],
    scale: node.scale.toArray(),
  };
}
