// The scene runtime: three.js nodes built from a world document for one
// scene. It keeps the objects the scene shows (scene membership and
// visibility of the object and its ancestors), builds primitive shapes,
// glTF models (with their levels of detail) and lights, tracks their
// loading, and reports readiness and the first errors. Editor-only looks (markers of lights, start points,
// trigger areas and other shapeless objects) are built only when the
// options carry the editor's look rule, and live under their node. Nothing
// here touches the page besides
// what three.js itself needs, so the editor and the capture page share it.

import * as THREE from "three";
import { AssetIdError, projectAssetAddress } from "./asset-address";
import type { Box } from "./camera-fit";
import { EMPTY_BOX, isEmptyBox, unionBoxes } from "./camera-fit";
import {
  type DocumentObject,
  type ObjectMap,
  component,
  isRecord,
  objectsOf,
  parentOf,
  textOr,
  transformOf,
  type Vec3,
} from "./document";
import { lodLevelsOf } from "./lod-choice";
import { membershipOf, sceneObjectIds } from "./membership";
import type { ModelLoader } from "./model-loader";
import { chooseModelLevels, FARTHER_LEVELS, LevelledModel } from "./model-levels";
import { type ModelMember, modelMembers } from "./model-batches";
import { TextureCache, type TextureColor } from "./texture-loader";
import { fogVolume, Rain, type WeatherQuality } from "./weather";
import { buildEditorLook, disposeLook, type EditorLookRule } from "./editor-looks";
import { DRAWN_TOGETHER, SHAPE_LAYER, ShapeBatches } from "./shape-batches";
import { DrawWalk } from "./draw-walk";
import { type EnvironmentLook, environmentLook, panoramaTexture, sceneEnvironment } from "./environment";
import { LightSlots, type LightSource, SHADOW_DEPTH } from "./light-slots";
import { lightSettings } from "./light-settings";
import { shadeTreeWithLamps, shadeWithLamps } from "./lamp-shading";

export const RENDERER_ID = "corvalen-three-scene";

export const MISSING_ASSETS_MESSAGE = "表示に必要な素材を読み込めませんでした。";

export interface RuntimeOptions {
  models: Pick<ModelLoader, "load">;
  // Image maps of materials; made on first use when not given.
  textures?: Pick<TextureCache, "load">;
  // The asset catalogue of the draft (asset id to record); when given, a
  // model whose asset is not in it fails with `missingAssetMessage`.
  assets?: Record<string, unknown>;
  missingAssetMessage?: string;
  // Milliseconds; the capture page passes a fixed clock.
  now?: () => number;
  // Rain and fog detail; "high" unless told.
  weather?: WeatherQuality;
  // The editor's view only: the look each shapeless object is drawn with.
  editorLook?: EditorLookRule;
  // Opaque shapes of one geometry and one material near each other drawn
  // together (shape-batches.ts), and so the copies of one model
  // (model-batches.ts): for the views that draw every frame of a large
  // world. The capture page draws each shape on its own.
  drawTogether?: boolean;
}

// `supported`: a standard PBR material (physical ones included), the only
// kind the rendering components' material settings apply to; an avatar's
// toon shader is listed but not supported.
export interface MaterialChoice {
  index: number;
  name: string;
  supported: boolean;
}

const EDITOR_ONLY = "editorOnly";

// What the runtime made for one object under its node, so that an edit can
// take it away again: its shapes, its lights' anchors, its rain, its
// editor-only looks, the other things hung under the node (a light drawn
// as it is, fog, a model's copies and levels) and what to free with them.
interface Made {
  meshes: THREE.Mesh[];
  anchors: THREE.Object3D[];
  rains: Rain[];
  looks: THREE.Object3D[];
  parts: THREE.Object3D[];
  disposables: Array<{ dispose(): void }>;
}

// What an edit took away of the objects' own, for the runtime's lists to
// let go of at once.
interface Taken {
  anchors: Set<THREE.Object3D>;
  rains: Set<Rain>;
  looks: Set<THREE.Object3D>;
  parts: Set<THREE.Object3D>;
  disposables: Set<{ dispose(): void }>;
}

// The members of an object that place it in a scene: one of them changed
// may show or hide every object below it, which the runtime then builds
// afresh (`apply`).
const PLACING_MEMBERS = ["parent_id", "scene_id", "visible"] as const;
// The members a node follows in place: its name and transform, and its
// order among its siblings, which a view does not draw.
const FOLLOWED_MEMBERS: ReadonlySet<string> = new Set(["name", "transform", "order"]);

// The PBR parameters that name an image asset, the material slot each
// fills and how its pixels are read.
const TEXTURE_SLOTS: ReadonlyArray<[string, "map" | "normalMap" | "roughnessMap" | "metalnessMap" | "aoMap" | "emissiveMap" | "alphaMap", TextureColor]> = [
  ["base_color_asset_id", "map", "srgb"],
  ["normal_asset_id", "normalMap", "data"],
  ["roughness_asset_id", "roughnessMap", "data"],
  ["metalness_asset_id", "metalnessMap", "data"],
  ["ao_asset_id", "aoMap", "data"],
  ["emissive_asset_id", "emissiveMap", "srgb"],
  ["alpha_asset_id", "alphaMap", "data"],
];

function colorOf(value: unknown, fallback: string): THREE.Color {
  const color = new THREE.Color(fallback);
  if (typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value)) color.set(value);
  return color;
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function sizeOf(geometry: Record<string, unknown>): [number, number, number] {
  const size = geometry.size;
  if (Array.isArray(size) && size.length === 3 && size.every((v) => typeof v === "number" && v > 0 && v < 1e6)) {
    return [size[0], size[1], size[2]];
  }
  return [1, 1, 1];
}

// How finely each round primitive is divided (around, and along where it
// bends), in its full form and in the coarse one that draws it where a view
// shows it small (shape-batches.ts).
const ROUND_DIVISIONS: Readonly<Record<string, { full: readonly [number, number]; coarse: readonly [number, number] }>> = {
  sphere: { full: [32, 16], coarse: [12, 8] },
  cylinder: { full: [32, 1], coarse: [10, 1] },
  cone: { full: [32, 1], coarse: [10, 1] },
  capsule: { full: [16, 8], coarse: [8, 3] },
  torus: { full: [48, 16], coarse: [16, 6] },
};

// Shapes are built with their size; identical ones share one geometry.
// `coarse`: a round one's coarse form (null for a shape without one).
function primitiveGeometry(geometry: Record<string, unknown>, coarse = false): THREE.BufferGeometry | null {
  const [x, y, z] = sizeOf(geometry);
  const primitive = textOr(geometry.primitive ?? geometry.shape, "box");
  const divisions = Object.hasOwn(ROUND_DIVISIONS, primitive) ? ROUND_DIVISIONS[primitive] : null;
  if (coarse && divisions === null) return null;
  const [around, along] = divisions ? divisions[coarse ? "coarse" : "full"] : [1, 1];
  switch (primitive) {
    case "sphere":
      return new THREE.SphereGeometry(0.5, around, along).scale(x, y, z);
    case "plane":
      return new THREE.PlaneGeometry(x, z).rotateX(-Math.PI / 2);
    case "cylinder":
      return new THREE.CylinderGeometry(0.5, 0.5, 1, around, along).scale(x, y, z);
    case "cone":
      return new THREE.ConeGeometry(0.5, 1, around, along).scale(x, y, z);
    case "capsule":
      return new THREE.CapsuleGeometry(0.25, 0.5, along, around).scale(x * 2, y, z * 2);
    case "torus":
      return new THREE.TorusGeometry(0.35, 0.15, along, around).scale(x, y, z);
    default:
      return new THREE.BoxGeometry(x, y, z);
  }
}

function standardMaterial(material: Record<string, unknown> | undefined): THREE.MeshStandardMaterial {
  const parameters = material && isRecord(material.parameters) ? material.parameters : {};
  const opacity = Math.min(1, Math.max(0, numberOr(parameters.opacity, 1)));
  const mask = parameters.alpha_mode === "mask";
  const made = new THREE.MeshStandardMaterial({
    color: colorOf(parameters.base_color, "#c8ccd4"),
    roughness: Math.min(1, Math.max(0, numberOr(parameters.roughness, 0.8))),
    metalness: Math.min(1, Math.max(0, numberOr(parameters.metalness, 0))),
    opacity,
    transparent: !mask && (opacity < 1 || parameters.alpha_mode === "blend"),
    alphaTest: mask ? Math.min(1, Math.max(0, numberOr(parameters.alpha_cutoff, 0.5))) : 0,
  });
  shadeWithLamps(made);
  return made;
}

// A texture as the material's `uv_transform` places it; a copy (sharing the
// image) when it differs from the plain one.
function placedTexture(texture: THREE.Texture, uv: unknown): THREE.Texture {
  if (!isRecord(uv)) return texture;
  const pair = (v: unknown, fallback: [number, number]): [number, number] =>
    Array.isArray(v) && v.length === 2 && v.every((n) => typeof n === "number" && Number.isFinite(n)) ? [v[0], v[1]] : fallback;
  const placed = texture.clone();
  placed.repeat.fromArray(pair(uv.repeat, [1, 1]));
  placed.offset.fromArray(pair(uv.offset, [0, 0]));
  placed.rotation = (numberOr(uv.rotation_deg, 0) * Math.PI) / 180;
  placed.needsUpdate = true;
  return placed;
}

// An ambient or hemisphere light, drawn as it is; the directional, point
// and spot lights are sources of the light slots and lamps (light-slots.ts).
function lightOf(light: Record<string, unknown>): THREE.Light | LightSource["kind"] {
  const settings = lightSettings(light);
  const color = new THREE.Color(settings.color);
  switch (settings.kind) {
    case "ambient":
      return new THREE.AmbientLight(color, settings.intensity);
    case "hemisphere":
      return new THREE.HemisphereLight(color, new THREE.Color(settings.groundColor), settings.intensity);
    default:
      return settings.kind;
  }
}

// Room around the scene's box for what the sun's shadows cover: the play's
// avatar standing on a bare floor, a body fallen off an edge, an object
// moved beyond the box since it was worked out (metres).
const BOUNDS_ROOM = 4;

function padded(box: Box, room: number): Box {
  if (isEmptyBox(box)) return box;
  return { min: box.min.map((v) => v - room) as Vec3, max: box.max.map((v) => v + room) as Vec3 };
}

export class SceneRuntime {
  // Everything the document shows hangs below this group.
  readonly root = new THREE.Group();
  readonly nodes = new Map<string, THREE.Object3D>();
  readonly errors: string[] = [];
  sceneId: string | null = null;

  private readonly options: RuntimeOptions;
  private readonly pending: Promise<void>[] = [];
  private readonly geometries = new Map<string, THREE.BufferGeometry>();
  // The round shapes' coarse forms, by the same keys (null: none).
  private readonly coarse = new Map<string, THREE.BufferGeometry | null>();
  private readonly materials = new Map<string, THREE.Material>();
  private readonly editorObjects: THREE.Object3D[] = [];
  // The placed models with farther levels, by object id.
  private readonly levelled = new Map<string, LevelledModel>();
  // What each object's node holds of its own (see Made).
  private readonly made = new Map<string, Made>();
  private readonly batches: ShapeBatches | null;
  // The models' meshes loaded since the last groups were formed, to be
  // drawn together once every load has settled.
  private modelOffers: ModelMember[] = [];
  private readonly lights = new LightSlots();
  // The world box of what the scene draws, worked out at the first frame
  // (once every model has loaded) and again after boundsMoved().
  private bounds: Box | null = null;
  // The renderer's walk, kept off the nodes that draw nothing themselves.
  private readonly walk: DrawWalk | null;
  private settled = 0;
  private lastTick: number;
  private mixers: THREE.AnimationMixer[] = [];
  private textures: Pick<TextureCache, "load"> | undefined;
  private readonly rains: Rain[] = [];
  private readonly disposables: Array<{ dispose(): void }> = [];
  // A soft fill light, so that a world without lights is not black; the
  // scene's environment may set its colours and strength.
  private readonly fill: THREE.HemisphereLight;
  // The scene's environment, and its panorama once loaded (views draw
  // both with drawEnvironment).
  environment: EnvironmentLook = environmentLook(null);
  panorama: THREE.Texture | null = null;

  constructor(options: RuntimeOptions) {
    this.options = options;
    this.root.name = RENDERER_ID;
    this.lastTick = this.now();
    const fill = this.environment.fill;
    this.fill = new THREE.HemisphereLight(fill.skyColor, fill.groundColor, fill.intensity);
    this.fill.userData.fill = true;
    this.root.add(this.fill);
    this.root.add(this.lights.group);
    this.batches = options.drawTogether ? new ShapeBatches() : null;
    if (this.batches) this.root.add(this.batches.group);
    const batches = this.batches;
    this.walk = batches ? new DrawWalk(this.root, (o) => batches.drawnByGroup(o)) : null;
  }

  private now(): number {
    return this.options.now ? this.options.now() : performance.now();
  }

  // Builds the nodes of `sceneId` (null: the objects common to all scenes).
  // Throws SceneDataError when the document's parent links loop; every
  // other problem is collected in `errors`.
  load(document: unknown, sceneId: string | null): void {
    this.sceneId = sceneId;
    const objects = objectsOf(document);
    for (const id of sceneObjectIds(document, sceneId)) this.build(document, objects, id);
    this.lights.finish();
    if (this.batches) {
      this.root.updateMatrixWorld(true);
      this.batches.form(this.root, this.lights.shadowCasters);
    }
    this.loadEnvironment(environmentLook(sceneEnvironment(document, sceneId)));
  }

  private loadEnvironment(look: EnvironmentLook): void {
    this.environment = look;
    this.fill.color.set(look.fill.skyColor);
    this.fill.groundColor.set(look.fill.groundColor);
    this.fill.intensity = look.fill.intensity;
    if (!look.panorama) return;
    const assetId = look.panorama.assetId;
    const address = this.assetAddress(assetId);
    if (address === null) return;
    this.textures ??= this.options.textures ?? new TextureCache();
    this.track(
      this.textures
        .load(address, "srgb")
        .then((image) => {
          this.panorama = panoramaTexture(image);
          this.disposables.push(this.panorama);
        })
        .catch((error: unknown) => {
          const detail = error instanceof Error && error.message ? error.message : MISSING_ASSETS_MESSAGE;
          this.errors.push(`パノラマ背景「${assetId}」の画像を読み込めませんでした: ${detail}`);
        }),
    );
  }

  // Resolves once every model has loaded or failed.
  async whenLoaded(): Promise<void> {
    while (this.settled < this.pending.length) await Promise.allSettled(this.pending.slice());
    this.formModels();
  }

  // The copies of one model drawn together, as the shapes are: each mesh of
  // theirs by one instanced mesh for each group of copies (a farther
  // level's by groups of their own), the copies standing where their
  // nodes put them.
  private formModels(): void {
    if (!this.batches || this.modelOffers.length === 0 || this.settled < this.pending.length) return;
    this.root.updateMatrixWorld(true);
    for (const { mesh, shape, surface } of this.modelOffers) {
      this.batches.offer(mesh, shape, surface, { full: mesh.geometry, coarse: null, size: [1, 1, 1], own: true });
    }
    this.modelOffers = [];
    this.batches.form(this.root, this.lights.shadowCasters);
    this.walk?.invalidate();
  }

  // Ready for a preview: all loads settled without an error.
  isReady(): boolean {
    return this.settled === this.pending.length && this.errors.length === 0;
  }

  // Whether anything of the scene moves by itself (animations, rain): each
  // frame of it shows something new.
  get animated(): boolean {
    return this.mixers.length > 0 || this.rains.length > 0;
  }

  // Animations and rain moved on to now, and every world matrix worked out.
  tick(): void {
    this.advance();
    this.root.updateMatrixWorld(true);
  }

  // Animations and rain moved on to now; a view that draws every frame
  // brings the matrices up to date once, with the rest of its scene.
  advance(): void {
    const now = this.now();
    const seconds = Math.max(0, (now - this.lastTick) / 1000);
    this.lastTick = now;
    for (const mixer of this.mixers) mixer.update(seconds);
    for (const rain of this.rains) rain.setTime(now / 1000);
  }

  private nodeOf(object: THREE.Object3D): THREE.Object3D | null {
    for (let o: THREE.Object3D | null = object; o; o = o.parent) if (typeof o.userData.objectId === "string") return o;
    return null;
  }

  objectIdOf(object: THREE.Object3D | null): string | null {
    for (let o = object; o; o = o.parent) {
      if (typeof o.userData.objectId === "string") return o.userData.objectId;
    }
    return null;
  }

  setEditorDisplay(visible: boolean): void {
    for (const o of this.editorObjects) o.visible = visible;
  }

  // Shows each model with levels of detail at the level `camera` sees it
  // at; views call it before drawing a frame. Until then the near model is
  // shown.
  chooseLevels(camera: THREE.Camera): void {
    if (this.levelled.size === 0) return;
    const batches = this.batches;
    // A copy drawn together moves from its level's groups to the next one's.
    const moved = batches ? (model: LevelledModel) => model.copies.forEach((copy) => batches.restate(copy)) : undefined;
    chooseModelLevels(this.levelled.values(), camera, moved);
  }

  // What a view does before drawing a frame, its world matrices brought up
  // to date: the levels of detail chosen, the light slots filled with the
  // lights that weigh most for the view (the sun's shadows laid over it,
  // `shadowDepth` deep) and every lamp it can see handed to the shaders,
  // and the shapes drawn together put where their
  // objects stand now, those the frame cannot show (or shows spanning less
  // than `least` of its height) left out.
  beforeFrame(camera: THREE.Camera, least = 0, shadowDepth = SHADOW_DEPTH): void {
    this.formModels();
    this.chooseLevels(camera);
    // A camera outside the scene has its world matrix worked out by the
    // renderer as it draws: here first.
    if (camera.parent === null && camera.matrixWorldAutoUpdate) camera.updateMatrixWorld();
    this.bounds ??= padded(this.sceneBox(), BOUNDS_ROOM);
    this.lights.place(camera, this.bounds, shadowDepth);
    this.batches?.cull(camera, least);
  }

  // Objects moved, added or built again since the scene was built (an edit
  // followed in place): the world box the sun's shadows cover grows to hold
  // where they stand now, each object's box padded as the scene's is. One
  // that moved inwards or went leaves the box larger than it need be,
  // which costs the shadows a few texels; worked out again from the whole
  // scene, the box cost every move on a town of 9,500 objects a walk of all
  // of them. Before the first frame there is nothing to grow: the frame
  // works the box out.
  boundsMoved(ids: Iterable<string>): void {
    const bounds = this.bounds;
    if (bounds === null) return;
    const boxes = [bounds];
    for (const id of ids) {
      const box = this.worldBox(id);
      if (!isEmptyBox(box)) boxes.push(padded(box, BOUNDS_ROOM));
    }
    this.bounds = unionBoxes(boxes);
  }

  // The world's light sources each slot of `kind` shades with now (null: a
  // slot lit at nothing), by the anchors' object ids.
  slotted(kind: "directional" | "spot"): Array<string | null> {
    return this.lights.held(kind).map((s) => (s ? this.objectIdOf(s.anchor) : null));
  }

  // The point and spot lights the last frame shades with as lamps, nearest
  // first, by their object ids.
  litLamps(): Array<string | null> {
    return this.lights.lamps.map((s) => this.objectIdOf(s.anchor));
  }

  // Draws `scene` (which holds the root) from `camera` with the lamps
  // beforeFrame found; with shapes drawn together, the renderer's walk
  // leaves out the nodes that draw nothing.
  render(renderer: THREE.WebGLRenderer, scene: THREE.Object3D, camera: THREE.Camera): void {
    this.lights.applyLamps();
    if (this.walk) this.walk.draw(() => renderer.render(scene, camera));
    else renderer.render(scene, camera);
  }

  // How many instanced draws the shapes drawn together take.
  get batchCount(): number {
    return this.batches?.count ?? 0;
  }

  // The objects' meshes `ray` meets, nearest first (the shapes drawn
  // together included).
  intersect(ray: THREE.Raycaster): THREE.Intersection[] {
    ray.layers.enable(SHAPE_LAYER);
    return ray.intersectObject(this.root, true);
  }

  // The level of detail an object shows: 0 its near model, 1 and 2 its
  // farther ones; null for an object without levels.
  shownLevel(id: string): number | null {
    return this.levelled.get(id)?.shown ?? null;
  }

  // The world box of a node and its descendants, editor-only objects left out.
  worldBox(id: string): Box {
    const node = this.nodes.get(id);
    return node ? this.boxOf(node) : { min: [...EMPTY_BOX.min], max: [...EMPTY_BOX.max] };
  }

  // The box of the object's own shape, its child objects left out.
  ownBox(id: string): Box {
    const node = this.nodes.get(id);
    return node ? this.boxOf(node, node) : { min: [...EMPTY_BOX.min], max: [...EMPTY_BOX.max] };
  }

  sceneBox(): Box {
    return this.boxOf(this.root);
  }

  // With `owner`, meshes of other objects below it are left out.
  private boxOf(top: THREE.Object3D, owner?: THREE.Object3D): Box {
    top.updateWorldMatrix(true, true);
    const box = new THREE.Box3();
    const part = new THREE.Box3();
    top.traverse((o) => {
      const mesh = o as THREE.Mesh;
      if (!mesh.isMesh || this.isStandIn(mesh)) return;
      if (owner && this.nodeOf(mesh) !== owner) return;
      if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
      part.copy(mesh.geometry.boundingBox!).applyMatrix4(mesh.matrixWorld);
      box.union(part);
    });
    if (box.isEmpty()) return { min: [...EMPTY_BOX.min], max: [...EMPTY_BOX.max] };
    return { min: box.min.toArray(), max: box.max.toArray() };
  }

  // An editor-only look, a farther level of a model, or shapes drawn
  // together: boxes and material lists take an object by its own near shape.
  private isStandIn(o: THREE.Object3D): boolean {
    for (let p: THREE.Object3D | null = o; p; p = p.parent) {
      if (p.userData[EDITOR_ONLY] || p.userData[FARTHER_LEVELS] || p.userData[DRAWN_TOGETHER]) return true;
    }
    return false;
  }

  // The materials of an object's own meshes, in order of first appearance.
  materialChoices(id: string): MaterialChoice[] {
    const node = this.nodes.get(id);
    if (!node) return [];
    const seen = new Map<THREE.Material, MaterialChoice>();
    const visit = (o: THREE.Object3D) => {
      if (o !== node && typeof o.userData.objectId === "string") return;
      const mesh = o as THREE.Mesh;
      if (mesh.isMesh && !this.isStandIn(mesh)) {
        for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
          if (!seen.has(m)) {
            const supported = (m as THREE.MeshStandardMaterial).isMeshStandardMaterial === true;
            seen.set(m, { index: seen.size, name: m.name, supported });
          }
        }
      }
      for (const child of o.children) visit(child);
    };
    visit(node);
    return [...seen.values()];
  }

  private build(document: unknown, objects: ObjectMap, id: string): void {
    const object = objects[id];
    const node = new THREE.Group();
    node.name = textOr(object.name, id);
    node.userData.objectId = id;
    const t = transformOf(object);
    node.position.fromArray(t.position);
    node.quaternion.fromArray(t.rotation).normalize();
    node.scale.fromArray(t.scale);
    const parent = parentOf(object);
    (parent !== null && this.nodes.get(parent)) ? this.nodes.get(parent)!.add(node) : this.root.add(node);
    this.nodes.set(id, node);
    this.furnish(document, node, object, id);
  }

  // What the object draws, under its node.
  private furnish(document: unknown, node: THREE.Object3D, object: DocumentObject, id: string): void {
    const made: Made = { meshes: [], anchors: [], rains: [], looks: [], parts: [], disposables: [] };
    this.made.set(id, made);
    const geometry = component(object, "geometry");
    const model = component(object, "model");
    const light = component(object, "light");
    if (model) this.addModel(document, node, id, model, made);
    else if (geometry) this.addShape(node, object, geometry, made);
    if (light) this.addLight(node, light, made);
    const quality = this.options.weather ?? "high";
    const fog = fogVolume(component(object, "volumetric_fog"), quality);
    if (fog) {
      node.add(fog);
      made.parts.push(fog);
      this.keep(made, fog.geometry, fog.material as THREE.Material);
    }
    const rain = Rain.from(component(object, "rain"), id, quality);
    if (rain) {
      node.add(rain.object);
      this.rains.push(rain);
      made.rains.push(rain);
      made.parts.push(rain.object);
    }
    const look = this.options.editorLook?.(object);
    if (look) this.addEditorLook(node, buildEditorLook(look), made);
  }

  private keep(made: Made, ...things: Array<{ dispose(): void }>): void {
    this.disposables.push(...things);
    made.disposables.push(...things);
  }

  // Follows `after`, a document that differs from `before` (the one this
  // runtime was built from, or last followed) only in the objects `ids`:
  // the nodes of objects gone are taken away, those of new objects in the
  // scene built, those whose settings changed built again, and those
  // renamed or moved follow in place. False, and nothing changed, when an
  // object of both was put elsewhere (another parent or scene, shown or
  // hidden: every object below it may come or go) or the parent links
  // loop; the view then builds the scene afresh. A copy of 300 objects, its
  // deletion and their undo then cost what they add or take away, whatever
  // the world holds.
  apply(before: unknown, after: unknown, ids: readonly string[]): boolean {
    const was = objectsOf(before);
    const now = objectsOf(after);
    const gone: string[] = [];
    const added: string[] = [];
    const rebuilt: string[] = [];
    const followed: string[] = [];
    for (const id of new Set(ids)) {
      const old = Object.hasOwn(was, id) ? was[id] : undefined;
      const object = Object.hasOwn(now, id) ? now[id] : undefined;
      if (old && object) {
        const a = old as Record<string, unknown>;
        const b = object as Record<string, unknown>;
        if (PLACING_MEMBERS.some((m) => !sameValue(a[m], b[m]))) return false;
        if (!sameValue(component(old, "visibility")?.render_enabled, component(object, "visibility")?.render_enabled)) return false;
        if (!this.nodes.has(id)) continue;
        const members = new Set([...Object.keys(a), ...Object.keys(b)]);
        if ([...members].every((m) => FOLLOWED_MEMBERS.has(m) || sameValue(a[m], b[m]))) followed.push(id);
        else rebuilt.push(id);
      } else if (old) {
        if (this.nodes.has(id)) gone.push(id);
      } else if (object) {
        added.push(id);
      }
    }
    // A node taken away takes its children along: each must go too.
    const going = new Set(gone);
    for (const id of gone) {
      for (const child of this.nodes.get(id)!.children) {
        const childId = child.userData.objectId;
        if (typeof childId === "string" && !going.has(childId)) return false;
      }
    }
    let shown: string[];
    try {
      shown = parentsFirst(now, added).filter((id) => {
        const m = membershipOf(now, id, this.sceneId);
        return m.inScene && m.rendered;
      });
    } catch {
      return false;
    }
    const taken: Taken = { anchors: new Set(), rains: new Set(), looks: new Set(), parts: new Set(), disposables: new Set() };
    for (const id of gone) {
      this.empty(id, taken);
      this.nodes.get(id)!.removeFromParent();
      this.nodes.delete(id);
    }
    for (const id of rebuilt) this.empty(id, taken);
    this.release(taken);
    for (const id of rebuilt) this.furnish(after, this.nodes.get(id)!, now[id], id);
    for (const id of followed) {
      const node = this.nodes.get(id)!;
      const t = transformOf(now[id]);
      node.name = textOr(now[id].name, id);
      node.position.fromArray(t.position);
      node.quaternion.fromArray(t.rotation).normalize();
      node.scale.fromArray(t.scale);
    }
    for (const id of shown) this.build(after, now, id);
    this.lights.finish();
    // The world matrices of what changed, each subtree once (the rest of
    // the world stands as it stood).
    const changed = new Set([...rebuilt, ...followed, ...shown]);
    for (const id of changed) {
      const parent = parentOf(now[id]);
      if (parent === null || !changed.has(parent)) this.nodes.get(id)!.updateMatrixWorld(true);
    }
    const batches = this.batches;
    if (batches) batches.form(this.root, this.lights.shadowCasters);
    this.walk?.invalidate();
    this.boundsMoved([...changed].filter((id) => !changed.has(parentOf(now[id]) ?? "")));
    return true;
  }

  // Takes away what the object's node holds of its own (its child objects'
  // nodes stay); what the runtime's lists must let go of is gathered in
  // `taken`, for `release` to drop from each list in one pass.
  private empty(id: string, taken: Taken): void {
    const made = this.made.get(id);
    if (!made) return;
    this.made.delete(id);
    for (const mesh of made.meshes) {
      this.batches?.drop(mesh);
      mesh.removeFromParent();
    }
    for (const anchor of made.anchors) {
      taken.anchors.add(anchor);
      anchor.removeFromParent();
    }
    for (const part of made.parts) {
      part.traverse((o) => {
        if ((o as THREE.Mesh).isMesh) this.batches?.drop(o as THREE.Mesh);
      });
      part.removeFromParent();
      taken.parts.add(part);
    }
    for (const rain of made.rains) taken.rains.add(rain);
    for (const look of made.looks) taken.looks.add(look);
    for (const d of made.disposables) taken.disposables.add(d);
    this.levelled.delete(id);
  }

  // Drops from the runtime's lists what `empty` took away, and frees it.
  private release(taken: Taken): void {
    const keep = <T>(list: T[], gone: ReadonlySet<T>) => {
      if (gone.size > 0) list.splice(0, list.length, ...list.filter((x) => !gone.has(x)));
    };
    this.lights.remove(taken.anchors);
    keep(this.rains, taken.rains);
    keep(this.editorObjects, taken.looks);
    keep(this.disposables, taken.disposables);
    if (taken.parts.size > 0) {
      const within = (o: THREE.Object3D) => {
        for (let p: THREE.Object3D | null = o; p; p = p.parent) if (taken.parts.has(p)) return true;
        return false;
      };
      this.modelOffers = this.modelOffers.filter((offer) => !within(offer.mesh));
    }
    for (const d of taken.disposables) d.dispose();
    for (const rain of taken.rains) rain.dispose();
  }

  private addLight(node: THREE.Object3D, light: Record<string, unknown>, made: Made): void {
    const kind = lightOf(light);
    if (typeof kind !== "string") {
      node.add(kind);
      made.parts.push(kind);
      return;
    }
    const anchor = new THREE.Object3D();
    node.add(anchor);
    made.anchors.push(anchor);
    const settings = lightSettings(light);
    this.lights.add({
      kind,
      anchor,
      color: new THREE.Color(settings.color),
      intensity: settings.intensity,
      distance: settings.distance,
      castShadow: settings.castShadow,
    });
  }

  private addShape(node: THREE.Object3D, object: DocumentObject, geometry: Record<string, unknown>, made: Made): void {
    const shapeKey = JSON.stringify([geometry.primitive ?? geometry.shape ?? "box", sizeOf(geometry)]);
    let shape = this.geometries.get(shapeKey);
    if (!shape) this.geometries.set(shapeKey, (shape = primitiveGeometry(geometry)!));
    const material = component(object, "material");
    const materialKey = JSON.stringify(material ?? null);
    let surface = this.materials.get(materialKey);
    if (!surface) {
      const made = standardMaterial(material);
      this.materials.set(materialKey, (surface = made));
      this.addTextures(made, material);
    }
    const mesh = new THREE.Mesh(shape, surface);
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    node.add(mesh);
    made.meshes.push(mesh);
    // Drawn in order of distance, a transparent shape is drawn on its own.
    if (!surface.transparent) this.offerShape(mesh, geometry, materialKey);
  }

  // Shapes of one kind and material are drawn together whatever their
  // sizes, by the unit shape of their kind stretched to each.
  private offerShape(mesh: THREE.Mesh, geometry: Record<string, unknown>, materialKey: string): void {
    if (!this.batches) return;
    const unit = { primitive: textOr(geometry.primitive ?? geometry.shape, "box"), size: [1, 1, 1] };
    const unitKey = JSON.stringify([unit.primitive, unit.size]);
    let full = this.geometries.get(unitKey);
    if (!full) this.geometries.set(unitKey, (full = primitiveGeometry(unit)!));
    let coarse = this.coarse.get(unitKey);
    if (coarse === undefined) this.coarse.set(unitKey, (coarse = primitiveGeometry(unit, true)));
    this.batches.offer(mesh, unitKey, materialKey, { full, coarse, size: sizeOf(geometry) });
  }

  // The address of an asset the document names, or null (with the error
  // recorded) when the id is bad or the catalogue lacks it.
  private assetAddress(assetId: unknown): string | null {
    if (this.options.assets && (typeof assetId !== "string" || !Object.hasOwn(this.options.assets, assetId))) {
      this.errors.push(this.options.missingAssetMessage ?? MISSING_ASSETS_MESSAGE);
      return null;
    }
    try {
      return projectAssetAddress(assetId);
    } catch (error) {
      this.errors.push(error instanceof AssetIdError ? error.message : MISSING_ASSETS_MESSAGE);
      return null;
    }
  }

  private track(loading: Promise<void>): void {
    this.pending.push(loading.finally(() => void this.settled++));
  }

  private addTextures(surface: THREE.MeshStandardMaterial, material: Record<string, unknown> | undefined): void {
    const parameters = material && isRecord(material.parameters) ? material.parameters : {};
    for (const [parameter, slot, color] of TEXTURE_SLOTS) {
      const assetId = parameters[parameter];
      if (assetId === undefined || assetId === null) continue;
      const address = this.assetAddress(assetId);
      if (address === null) continue;
      this.textures ??= this.options.textures ?? new TextureCache();
      this.track(
        this.textures
          .load(address, color)
          .then((texture) => {
            surface[slot] = placedTexture(texture, parameters.uv_transform);
            if (slot === "emissiveMap") surface.emissive.set("#ffffff");
            surface.needsUpdate = true;
          })
          .catch((error: unknown) => {
            const detail = error instanceof Error && error.message ? error.message : MISSING_ASSETS_MESSAGE;
            this.errors.push(`素材「${String(assetId)}」の画像を読み込めませんでした: ${detail}`);
          }),
      );
    }
  }

  // The model, and each farther level the document gives its asset, all
  // under the node; the farther ones in a group of their own, made before
  // any copy arrives, so the near copy comes after it among the node's
  // children.
  private addModel(document: unknown, node: THREE.Object3D, id: string, model: Record<string, unknown>, made: Made): void {
    const levels = typeof model.asset_id === "string" ? lodLevelsOf(document, model.asset_id) : [];
    if (levels.length === 0) {
      this.loadModel(id, model.asset_id, made, (copy) => {
        node.add(copy);
        made.parts.push(copy);
      });
      return;
    }
    const farther = new THREE.Group();
    farther.userData[FARTHER_LEVELS] = true;
    node.add(farther);
    made.parts.push(farther);
    const levelled = new LevelledModel(node, farther, levels.map((l) => l.switch_below_screen_height));
    this.levelled.set(id, levelled);
    this.loadModel(id, model.asset_id, made, (copy) => {
      levelled.setNear(copy);
      node.add(copy);
      made.parts.push(copy);
    });
    levels.forEach((level, i) => this.loadModel(id, level.asset_id, made, (copy) => levelled.setLevel(i, copy)));
  }

  // One copy of the model `assetId`, handed to `place` once loaded, unless
  // the object's node was emptied meanwhile.
  private loadModel(id: string, assetId: unknown, made: Made, place: (copy: THREE.Object3D) => void): void {
    const address = this.assetAddress(assetId);
    if (address === null) return;
    const loading = this.options.models
      .load(address)
      .then((copy) => {
        if (this.made.get(id) !== made) return;
        copy.traverse((o) => {
          const mesh = o as THREE.Mesh;
          if (mesh.isMesh) mesh.castShadow = mesh.receiveShadow = true;
        });
        shadeTreeWithLamps(copy);
        place(copy);
        if (this.batches) this.modelOffers.push(...modelMembers(copy));
      })
      .catch((error: unknown) => {
        const detail = error instanceof Error && error.message ? error.message : MISSING_ASSETS_MESSAGE;
        this.errors.push(`物体「${id}」のモデルを読み込めませんでした: ${detail}`);
      });
    this.track(loading);
  }

  private addEditorLook(node: THREE.Object3D, look: THREE.Object3D, made: Made): void {
    look.userData[EDITOR_ONLY] = true;
    this.editorObjects.push(look);
    made.looks.push(look);
    made.parts.push(look);
    this.keep(made, { dispose: () => disposeLook(look) });
    node.add(look);
  }

  // Frees what this runtime made. Models' geometry and materials belong to
  // the model loader, which keeps them for the next load of the same draft.
  dispose(): void {
    for (const rain of this.rains) rain.dispose();
    this.batches?.dispose();
    this.lights.dispose();
    this.walk?.dispose();
    for (const d of this.disposables) d.dispose();
    for (const g of this.geometries.values()) g.dispose();
    for (const g of this.coarse.values()) g?.dispose();
    for (const m of this.materials.values()) m.dispose();
    this.root.clear();
    this.nodes.clear();
    this.levelled.clear();
    this.made.clear();
  }
}

// JSON equality of two members (an absent one counting as undefined).
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => sameValue(v, b[i]));
  }
  if (isRecord(a) && isRecord(b)) {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && sameValue(a[k], b[k]));
  }
  return false;
}

// `ids` with each after its parent when both are among them.
function parentsFirst(objects: ObjectMap, ids: readonly string[]): string[] {
  const pending = new Set(ids);
  const ordered: string[] = [];
  const place = (id: string) => {
    const chain: string[] = [];
    for (let at: string | null = id; at !== null && pending.has(at); at = parentOf(objects[at])) {
      chain.push(at);
      pending.delete(at);
    }
    ordered.push(...chain.reverse());
  };
  for (const id of ids) if (pending.has(id)) place(id);
  return ordered;
}
