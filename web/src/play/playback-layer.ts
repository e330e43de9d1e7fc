// Draws the session's effects and animations in the play view: a clip
// animation runs the object's glTF clip through an AnimationMixer, a
// transform animation moves its object, an effect is a small shape at its
// object or point, or a flash over the screen. What plays and how far it
// is comes from ./playbacks; this layer only holds the three.js objects.
// A frame costs the playbacks that run, never the size of the scene.

import * as THREE from "three";
import type { AuthorView } from "./client";
import { isRecord } from "../scene/document";
import { isValidAssetId } from "../scene/asset-address";
import { EffectPackages, SCREEN_EFFECT_TEXTS, ScreenEffectLook } from "./screen-effect-layer";
import { screenFrame } from "./screen-effect";
import {
  clipFrame,
  type ClipPlay,
  clipPlays,
  effectFrame,
  type EffectLook,
  type EffectPlay,
  effectPlays,
  lookPose,
  playbackChanges,
  sampleTransform,
  sparkDirections,
  type TransformPlay,
  transformPlays,
} from "./playbacks";

type Entry = Record<string, unknown>;

interface RunningClip {
  play: ClipPlay;
  // Found once the object's model has loaded and has the clip.
  action: THREE.AnimationAction | null;
  mixer: THREE.AnimationMixer | null;
  // Whether the action is on its model (the mixer is told, not asked: an
  // action with a time scale of 0 never counts as running there).
  active: boolean;
  // When to look for the model's clip again (performance.now()).
  nextLook: number;
}

interface RunningMove {
  play: TransformPlay;
}

// How often a clip whose model has not loaded yet is looked for again.
const LOOK_AGAIN_MS = 250;

interface RunningEffect {
  play: EffectPlay;
  group: THREE.Object3D;
  material: THREE.Material & { opacity: number };
  geometry: THREE.BufferGeometry | null;
  sparks: THREE.Vector3[];
  // The effect's package, when it names one: drawn over the view once read,
  // the stand-in shape until then hidden, and shown instead when the
  // package is a world effect or cannot be drawn.
  drawing: PackageDrawing | null;
}

export type PackageState = "loading" | "drawn" | "stand-in";

interface PackageDrawing {
  state: PackageState;
  look: ScreenEffectLook | null;
  defaultDurationMs: number | null;
  diagnostic: string | null;
}

// How an effect that names a package is drawn, for the view's record.
export interface PackageNote {
  id: string;
  assetId: string;
  state: PackageState;
  diagnostic: string | null;
}

export interface PlaybackHost {
  node(id: string): THREE.Object3D | undefined;
  // Puts an object back where the view has it, after an animation of it.
  restore(id: string): void;
  // An effect's package was read, drawn or given up for the stand-in.
  packagesChanged?(): void;
}

// The shapes every effect of a look shares.
const SHARED = {
  ring: new THREE.RingGeometry(0.85, 1, 48).rotateX(-Math.PI / 2),
  sphere: new THREE.SphereGeometry(1, 16, 12),
  screen: new THREE.PlaneGeometry(4, 4),
};

export class PlaybackLayer {
  private readonly clips = new Map<string, RunningClip>();
  private readonly moves = new Map<string, RunningMove>();
  private readonly effects = new Map<string, RunningEffect>();
  private readonly mixers = new Map<THREE.Object3D, THREE.AnimationMixer>();
  private entries = { animations: {} as Record<string, unknown>, effects: {} as Record<string, unknown> };

  constructor(
    private readonly scene: THREE.Scene,
    private readonly camera: THREE.Camera,
    private readonly host: PlaybackHost,
    private readonly packages: EffectPackages = new EffectPackages(),
  ) {}

  // The playbacks of `view` run from now on; what it no longer lists stops.
  sync(view: AuthorView): void {
    this.entries = {
      animations: isRecord(view.animations) ? view.animations : {},
      effects: isRecord(view.effects) ? view.effects : {},
    };
    const clips = new Map(clipPlays(view).map((p) => [p.id, p]));
    this.apply(this.clips, clips, (id) => this.stopClip(id), (p) =>
      this.clips.set(p.id, { play: p, action: null, mixer: null, active: false, nextLook: 0 }),
    );
    const moves = new Map(transformPlays(view).map((p) => [p.id, p]));
    this.apply(this.moves, moves, (id) => this.stopMove(id), (p) => this.moves.set(p.id, { play: p }));
    const effects = new Map(effectPlays(view).map((p) => [p.id, p]));
    this.apply(this.effects, effects, (id) => this.stopEffect(id), (p) => this.startEffect(p));
  }

  private apply<P extends { id: string }, R extends { play: P }>(
    running: Map<string, R>,
    wanted: Map<string, P>,
    stop: (id: string) => void,
    start: (play: P) => void,
  ): void {
    const text = (p: unknown) => JSON.stringify(p);
    const current = new Map<string, string>();
    for (const [id, r] of running) current.set(id, text(r.play));
    const changes = playbackChanges(current, new Map([...wanted].map(([id, p]) => [id, text(p)])));
    for (const id of changes.stop) stop(id);
    for (const id of changes.start) start(wanted.get(id)!);
  }

  // The objects whose nodes the running clips and transform animations
  // pose (a clip its model's parts, a transform animation the node).
  posedObjects(): string[] {
    return [...this.clips.values(), ...this.moves.values()].map((r) => r.play.objectId);
  }

  get runningCount(): number {
    return this.clips.size + this.moves.size + this.effects.size;
  }

  // The scene was built anew: everything starts again on the new nodes.
  reset(): void {
    for (const id of [...this.clips.keys()]) this.stopClip(id);
    for (const id of [...this.effects.keys()]) this.stopEffect(id);
    this.moves.clear();
    this.mixers.clear();
  }

  // One frame at `nowMs`; answers the objects that transform animations
  // moved, for their colliders.
  frame(nowMs: number): string[] {
    const moved: string[] = [];
    const touched = new Set<THREE.AnimationMixer>();
    for (const [id, running] of this.clips) {
      const entry = this.entry("animations", id);
      if (!entry) continue;
      if (!running.action && performance.now() >= running.nextLook) {
        running.nextLook = performance.now() + LOOK_AGAIN_MS;
        this.bindClip(running);
      }
      if (!running.action || !running.mixer) continue;
      const f = clipFrame(running.play, entry, running.action.getClip().duration, nowMs);
      if (f.over) {
        if (running.active) running.action.stop();
        running.active = false;
        continue;
      }
      if (!running.active) running.action.play();
      running.active = true;
      running.action.time = f.seconds;
      touched.add(running.mixer);
    }
    for (const mixer of touched) mixer.update(0);
    for (const [id, { play: move }] of this.moves) {
      const entry = this.entry("animations", id);
      const node = this.host.node(move.objectId);
      const t = entry ? sampleTransform(entry, nowMs) : null;
      if (!node || !t) continue;
      node.position.fromArray(t.position);
      node.quaternion.set(...t.rotation);
      node.scale.fromArray(t.scale);
      moved.push(move.objectId);
    }
    for (const [id, effect] of this.effects) {
      const entry = this.entry("effects", id);
      if (entry) this.poseEffect(effect, entry, nowMs);
    }
    return moved;
  }

  dispose(): void {
    this.reset();
    this.packages.dispose();
  }

  // The running effects that name a package, by id.
  packageNotes(): PackageNote[] {
    const notes: PackageNote[] = [];
    for (const [id, { play, drawing }] of this.effects) {
      if (drawing && play.assetId !== null) notes.push({ id, assetId: play.assetId, state: drawing.state, diagnostic: drawing.diagnostic });
    }
    return notes;
  }

  private entry(collection: "animations" | "effects", id: string): Entry | null {
    const e = this.entries[collection][id];
    return isRecord(e) ? e : null;
  }

  // --- clips ----------------------------------------------------------------
  private bindClip(running: RunningClip): void {
    const node = this.host.node(running.play.objectId);
    const model = node ? modelWithClips(node) : null;
    const clip = model ? THREE.AnimationClip.findByName(model.animations, running.play.clip) : null;
    if (!model || !clip) return;
    let mixer = this.mixers.get(model);
    if (!mixer) {
      mixer = new THREE.AnimationMixer(model);
      this.mixers.set(model, mixer);
    }
    const action = mixer.clipAction(clip);
    action.setLoop(running.play.loop ? THREE.LoopRepeat : THREE.LoopOnce, Infinity);
    action.clampWhenFinished = true;
    // The time is set from the session's clock each frame.
    action.timeScale = 0;
    running.mixer = mixer;
    running.action = action;
  }

  private stopClip(id: string): void {
    const running = this.clips.get(id);
    this.clips.delete(id);
    // Stopping the last action on a model hands its bones back their rest
    // pose.
    if (running?.active) running.action?.stop();
  }

  // --- transform animations -------------------------------------------------
  private stopMove(id: string): void {
    const move = this.moves.get(id);
    this.moves.delete(id);
    if (move) this.host.restore(move.play.objectId);
  }

  // --- effects --------------------------------------------------------------
  private startEffect(play: EffectPlay): void {
    const color = new THREE.Color(play.color);
    let group: THREE.Object3D;
    let material: THREE.Material & { opacity: number };
    let geometry: THREE.BufferGeometry | null = null;
    let sparks: THREE.Vector3[] = [];
    const common = { color, transparent: true, depthWrite: false, opacity: 0 };
    if (play.look === "sparkles") {
      sparks = sparkDirections(play.sparks, play.seed).map((d) => new THREE.Vector3(...d));
      geometry = new THREE.BufferGeometry().setAttribute("position", new THREE.BufferAttribute(new Float32Array(sparks.length * 3), 3));
      material = new THREE.PointsMaterial({ ...common, size: 0.12 });
      group = new THREE.Points(geometry, material);
    } else {
      material = new THREE.MeshBasicMaterial({ ...common, side: THREE.DoubleSide, depthTest: play.look !== "screen" });
      group = new THREE.Mesh(shapeOf(play.look), material);
    }
    group.name = "play-effect";
    group.userData.effectId = play.id;
    group.frustumCulled = false;
    group.renderOrder = play.look === "screen" ? 10 : 1;
    if (play.look === "screen") {
      group.position.set(0, 0, -0.5);
      this.camera.add(group);
    } else {
      group.visible = false;
      this.scene.add(group);
    }
    const running: RunningEffect = { play, group, material, geometry, sparks, drawing: null };
    this.effects.set(play.id, running);
    if (isValidAssetId(play.assetId)) this.drawPackage(running, play.assetId);
  }

  private drawPackage(running: RunningEffect, assetId: string): void {
    const drawing: PackageDrawing = { state: "loading", look: null, defaultDurationMs: null, diagnostic: null };
    running.drawing = drawing;
    const standIn = (diagnostic: string) => {
      drawing.state = "stand-in";
      drawing.diagnostic = diagnostic;
      if (diagnostic !== SCREEN_EFFECT_TEXTS.world) console.warn(`effect ${running.play.id} (${assetId}): ${diagnostic}`);
      this.host.packagesChanged?.();
    };
    this.packages.load(assetId).then(
      (loaded) => {
        if (this.effects.get(running.play.id) !== running) return;
        drawing.defaultDurationMs = loaded.pkg.defaultDurationMs;
        if (loaded.pkg.renderer === "effekseer") return standIn(SCREEN_EFFECT_TEXTS.world);
        const look = new ScreenEffectLook(loaded, running.play.parameters, running.play.seed, () => standIn(SCREEN_EFFECT_TEXTS.shader));
        look.mesh.visible = false;
        drawing.look = look;
        drawing.state = "drawn";
        this.scene.add(look.mesh);
        this.host.packagesChanged?.();
      },
      (error: unknown) => {
        if (this.effects.get(running.play.id) !== running) return;
        standIn(error instanceof Error && error.message !== "" ? error.message : SCREEN_EFFECT_TEXTS.unreadable);
      },
    );
    this.host.packagesChanged?.();
  }

  private poseEffect(effect: RunningEffect, entry: Entry, nowMs: number): void {
    const { play, group, material, drawing } = effect;
    if (drawing && drawing.state !== "stand-in") {
      group.visible = false;
      drawing.look?.pose(screenFrame(entry, play.opacity, drawing.defaultDurationMs, nowMs));
      return;
    }
    const f = effectFrame(entry, play.opacity, nowMs);
    const pose = lookPose(play.look, f.phase, f.alpha, play.scale);
    material.opacity = pose.opacity;
    if (play.look === "screen") {
      group.visible = !f.over;
      return;
    }
    const at = this.placeOf(play);
    group.visible = !f.over && at !== null;
    if (!at) return;
    group.position.set(at.x, at.y + pose.rise, at.z);
    if (play.look === "sparkles" && effect.geometry) {
      const positions = effect.geometry.getAttribute("position") as THREE.BufferAttribute;
      effect.sparks.forEach((d, i) => positions.setXYZ(i, d.x * pose.size, d.y * pose.size, d.z * pose.size));
      positions.needsUpdate = true;
    } else {
      group.scale.setScalar(pose.size);
    }
  }

  // An effect at an object follows the object; one at a point stays there.
  private placeOf(play: EffectPlay): THREE.Vector3 | null {
    if (play.objectId !== null) {
      const node = this.host.node(play.objectId);
      if (!node) return null;
      const p = node.getWorldPosition(new THREE.Vector3());
      if (play.position) p.add(new THREE.Vector3(...play.position));
      return p;
    }
    return play.position ? new THREE.Vector3(...play.position) : null;
  }

  private stopEffect(id: string): void {
    const effect = this.effects.get(id);
    this.effects.delete(id);
    if (!effect) return;
    effect.group.removeFromParent();
    effect.material.dispose();
    effect.geometry?.dispose();
    if (effect.drawing) {
      effect.drawing.look?.dispose();
      this.host.packagesChanged?.();
    }
  }
}

function shapeOf(look: EffectLook): THREE.BufferGeometry {
  if (look === "ring") return SHARED.ring;
  if (look === "screen") return SHARED.screen;
  return SHARED.sphere;
}

// The model below an object's node that carries clips, other objects'
// nodes left out.
function modelWithClips(node: THREE.Object3D): THREE.Object3D | null {
  const stack = [...node.children];
  while (stack.length > 0) {
    const o = stack.pop()!;
    if (typeof o.userData.objectId === "string") continue;
    if (o.animations.length > 0) return o;
    stack.push(...o.children);
  }
  return null;
}
