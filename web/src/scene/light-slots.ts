// The lights a scene runtime shades with. Each of the world's directional,
// point and spot lights is a source (a node-less anchor under its object,
// which follows the object wherever it moves). The suns, and the spot
// light that casts shadows, are lit through a fixed set of three.js's own
// lights made once when the scene is built (light-choice.ts: at most two
// suns, the first casting shadows, and one spot slot when a spot light
// casts them), filled before each frame with the lights that weigh most
// for the view; a slot left without one stays lit at nothing, so the
// count of lights the shaders are built for never changes while the scene
// is shown, and the same world built again after an edit uses the
// programs already made. Every point light, and every other spot light,
// is a lamp: each frame hands every lamp whose reach the view can meet to
// the shaders as data (lamp-shading.ts), without shadows (a point light's
// shadow is six maps a frame). Spot lights shine along their object's −Y,
// suns from where they stand towards the world's origin, both turned with
// their object (light-aim.ts); the sun that casts shadows has its map laid
// over what the view shows (shadow-fit.ts).

import * as THREE from "three";
import type { Box } from "./camera-fit";
import type { Vec3 } from "./document";
import { chooseLights, LIGHT_SLOTS, type LightCandidate, type SlottedKind, type ViewReach } from "./light-choice";
import { aimOf, sunAimOf } from "./light-aim";
import { reachOf } from "./light-settings";
import { type Lamp, SPOT_CONE } from "./lamp-data";
import { LampFrame } from "./lamp-shading";
import { fitSunShadow } from "./shadow-fit";

// How deep into the view a sun's shadows reach from the nearest content
// (metres) unless told.
export const SHADOW_DEPTH = 100;

// The sun's shadow map as made; the quality level may draw it smaller.
const SUN_MAP_SIZE = 2048;

export interface LightSource {
  kind: SlottedKind | "point";
  anchor: THREE.Object3D;
  // Linear.
  color: THREE.Color;
  intensity: number;
  // The falloff's end for a point or spot light (0 without end).
  distance: number;
  castShadow: boolean;
}

const KINDS: readonly SlottedKind[] = ["directional", "spot"];

export type SlotLight = THREE.DirectionalLight | THREE.SpotLight;

function slotLight(kind: SlottedKind, shadows: boolean): SlotLight {
  const light = kind === "spot" ? new THREE.SpotLight() : new THREE.DirectionalLight();
  light.intensity = 0;
  if (shadows) castShadows(light);
  return light;
}

function castShadows(light: SlotLight): void {
  light.castShadow = true;
  if ((light as THREE.DirectionalLight).isDirectionalLight) light.shadow.mapSize.set(SUN_MAP_SIZE, SUN_MAP_SIZE);
}

function reachOfSource(source: LightSource): number {
  return reachOf(source.distance, source.intensity, Math.max(source.color.r, source.color.g, source.color.b));
}

const _aim = new THREE.Vector3();

export class LightSlots {
  // The slot lights, at the top of the runtime's tree (at the world's origin).
  readonly group = new THREE.Group();
  private readonly sources: Record<SlottedKind | "point", LightSource[]> = { directional: [], point: [], spot: [] };
  private readonly slots: Record<SlottedKind, SlotLight[]> = { directional: [], spot: [] };
  private readonly frustum = new THREE.Frustum();
  private readonly matrix = new THREE.Matrix4();
  private readonly lampFrame = new LampFrame();
  // The sources of the lamps the last frame shades with, nearest first.
  private lit: LightSource[] = [];

  // A light of the world, its anchor already under its object's node.
  add(source: LightSource): void {
    this.sources[source.kind].push(source);
  }

  // Lights of the world taken away (their objects deleted or built
  // again), each list of sources left in one pass. Their slots stay, lit at
  // nothing until a frame fills them; a lamp taken away is out of the next
  // frame's lamps.
  remove(anchors: ReadonlySet<THREE.Object3D>): void {
    if (anchors.size === 0) return;
    for (const kind of ["directional", "point", "spot"] as const) {
      const kept = this.sources[kind].filter((s) => !anchors.has(s.anchor));
      this.sources[kind].splice(0, this.sources[kind].length, ...kept);
    }
    for (const kind of KINDS) {
      for (const light of this.slots[kind]) {
        const source = light.userData.source as LightSource | undefined;
        if (source && anchors.has(source.anchor)) this.empty(light);
      }
    }
    this.lit = this.lit.filter((s) => !anchors.has(s.anchor));
  }

  // Makes the slots: a sun slot for each sun up to LIGHT_SLOTS, the first
  // casting shadows when a sun does, and the spot slot when a spot light
  // casts shadows; again after lights were added, the slots missing (the
  // first sun slot made to cast shadows once a sun casts them).
  finish(): void {
    const suns = this.sources.directional;
    const count = Math.min(LIGHT_SLOTS.directional.slots, suns.length);
    const casting = suns.some((s) => s.castShadow);
    const made = this.slots.directional;
    for (let i = 0; i < Math.min(made.length, LIGHT_SLOTS.directional.shadows); i++) {
      if (casting && !made[i].castShadow) castShadows(made[i]);
    }
    for (let i = made.length; i < count; i++) this.make("directional", casting && i < LIGHT_SLOTS.directional.shadows);
    if (this.slots.spot.length === 0 && this.sources.spot.some((s) => s.castShadow)) {
      for (let i = 0; i < LIGHT_SLOTS.spot.slots; i++) this.make("spot", true);
    }
  }

  private make(kind: SlottedKind, shadows: boolean): void {
    const light = slotLight(kind, shadows);
    this.slots[kind].push(light);
    this.group.add(light);
  }

  // The slot lights that cast shadows.
  get shadowCasters(): SlotLight[] {
    return KINDS.flatMap((kind) => this.slots[kind].filter((l) => l.castShadow));
  }

  // The sources each slot of `kind` holds now, in slot order (null: none).
  held(kind: SlottedKind): Array<LightSource | null> {
    return this.slots[kind].map((l) => (l.userData.source as LightSource | undefined) ?? null);
  }

  // The sources of the lamps the last frame shades with, nearest first.
  get lamps(): readonly LightSource[] {
    return this.lit;
  }

  // Fills the slots and the lamps for a frame of `camera` (its matrices up
  // to date), the world's contents within `bounds`, the sun's shadows
  // `depth` deep.
  place(camera: THREE.Camera, bounds: Box, depth = SHADOW_DEPTH): void {
    this.matrix.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
    this.frustum.setFromProjectionMatrix(this.matrix);
    const sphere = new THREE.Sphere();
    const eye = new THREE.Vector3().setFromMatrixPosition(camera.matrixWorld);
    const view: ViewReach = {
      eye: eye.toArray() as Vec3,
      meets: (center, radius) => this.frustum.intersectsSphere(sphere.set(new THREE.Vector3(...center), radius)),
    };
    const at = (s: LightSource) => new THREE.Vector3().setFromMatrixPosition(s.anchor.matrixWorld);
    const candidate = (s: LightSource): LightCandidate => ({
      position: at(s).toArray() as Vec3,
      intensity: shown(s.anchor) ? s.intensity : 0,
      reach: reachOfSource(s),
    });

    // Each slot in turn takes the light that weighs most of those left, a
    // slot casting shadows only one that casts them: the suns by strength,
    // the spot slot (the first spot light casting shadows) for the view.
    const none: LightCandidate = { position: [0, 0, 0], intensity: 0, reach: 0 };
    const slotted = new Set<LightSource>();
    for (const kind of KINDS) {
      const sources = this.sources[kind];
      const candidates = this.slots[kind].length > 0 ? sources.map(candidate) : [];
      for (const light of this.slots[kind]) {
        const allowed = candidates.map((c, i) =>
          slotted.has(sources[i]) || (light.castShadow && !sources[i].castShadow) ? none : c);
        const [index] = chooseLights(allowed, kind === "directional" ? null : view, 1);
        if (index === undefined) {
          this.empty(light);
          continue;
        }
        slotted.add(sources[index]);
        this.fill(light, sources[index], camera, bounds, depth);
      }
    }

    // Every other point and spot light shown is a lamp.
    const lamps: Lamp[] = [];
    const sources: LightSource[] = [];
    for (const source of [...this.sources.point, ...this.sources.spot]) {
      if (slotted.has(source) || !(source.intensity > 0) || !shown(source.anchor)) continue;
      const lamp: Lamp = {
        position: at(source).toArray() as Vec3,
        color: [source.color.r, source.color.g, source.color.b],
        intensity: source.intensity,
        distance: source.distance,
        reach: reachOfSource(source),
        cone: source.kind === "spot" ? { aim: aimOf(source.anchor.matrixWorld.elements), ...SPOT_CONE } : null,
      };
      lamps.push(lamp);
      sources.push(source);
    }
    this.lampFrame.update(camera, lamps);
    this.lit = this.lampFrame.kept.map((i) => sources[i]);
  }

  // The shaders read this frame's lamps from now on (just before drawing).
  applyLamps(): void {
    this.lampFrame.apply();
  }

  private empty(light: SlotLight): void {
    light.intensity = 0;
    light.userData.source = undefined;
    // Its map is not drawn while it lights nothing.
    if (light.castShadow) light.shadow.autoUpdate = false;
  }

  private fill(light: SlotLight, source: LightSource, camera: THREE.Camera, bounds: Box, depth: number): void {
    light.userData.source = source;
    light.color.copy(source.color);
    light.intensity = source.intensity;
    if (light.castShadow) light.shadow.autoUpdate = true;
    const at = new THREE.Vector3().setFromMatrixPosition(source.anchor.matrixWorld);
    const m = source.anchor.matrixWorld.elements;
    const aim = _aim.fromArray(source.kind === "directional" ? sunAimOf(m) : aimOf(m));
    const target = light.target;
    light.position.copy(at);
    target.position.copy(at).add(aim);
    if (source.kind === "spot") (light as THREE.SpotLight).distance = source.distance;
    if (source.kind === "directional" && light.castShadow) {
      const fit = fitSunShadow(camera, aim.clone(), bounds, depth, light.shadow.mapSize.x);
      if (fit) {
        light.position.copy(fit.position);
        target.position.copy(fit.target);
        const shadowCamera = light.shadow.camera as THREE.OrthographicCamera;
        shadowCamera.left = shadowCamera.bottom = -fit.half;
        shadowCamera.right = shadowCamera.top = fit.half;
        shadowCamera.near = fit.near;
        shadowCamera.far = fit.far;
        shadowCamera.updateProjectionMatrix();
      } else {
        light.shadow.autoUpdate = false;
      }
    }
    light.updateMatrixWorld();
    target.updateMatrixWorld();
  }

  dispose(): void {
    for (const kind of KINDS) {
      for (const light of this.slots[kind]) light.dispose();
      this.slots[kind] = [];
    }
    this.sources.directional = [];
    this.sources.point = [];
    this.sources.spot = [];
    this.lit = [];
    this.lampFrame.dispose();
    this.group.clear();
  }
}

// Whether the anchor's object and those above it are shown.
function shown(o: THREE.Object3D): boolean {
  for (let p: THREE.Object3D | null = o; p; p = p.parent) if (!p.visible) return false;
  return true;
}
