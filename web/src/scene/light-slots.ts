// The lights a scene runtime shades with: each of the world's directional,
// point and spot lights is a source (a node-less anchor under its object,
// which follows the object wherever it moves), and the renderer sees only a
// fixed set of slot lights, at most LIGHT_SLOTS of each kind, made once when
// the scene is built. Before each frame the slots take the sources that
// weigh most for the view (light-choice.ts); a slot left without one stays
// lit at nothing, so the count of lights the shaders are built for never
// changes while the scene is shown, and the same world built again after an
// edit uses the programs already made. The sun that casts shadows has its
// map laid over what the view shows (shadow-fit.ts).

import * as THREE from "three";
import type { Box } from "./camera-fit";
import type { Vec3 } from "./document";
import { chooseLights, LIGHT_SLOTS, type LightCandidate, type SlottedKind, type ViewReach } from "./light-choice";
import type { Volume } from "./instance-culling";
import { fitSunShadow } from "./shadow-fit";

// How deep into the view a sun's shadows reach from the nearest content
// (metres) unless told.
export const SHADOW_DEPTH = 100;

// The sun's shadow map as made; the quality level may draw it smaller.
const SUN_MAP_SIZE = 2048;

export interface LightSource {
  kind: SlottedKind;
  anchor: THREE.Object3D;
  color: THREE.Color;
  intensity: number;
  range: number;
}

const KINDS: readonly SlottedKind[] = ["directional", "point", "spot"];

// A light without a range reaches every shape.
const EVERYWHERE: Volume = { planes: [] };

export type SlotLight = THREE.DirectionalLight | THREE.PointLight | THREE.SpotLight;

function slotLight(kind: SlottedKind, shadows: boolean): SlotLight {
  const light =
    kind === "point" ? new THREE.PointLight() : kind === "spot" ? new THREE.SpotLight() : new THREE.DirectionalLight();
  light.intensity = 0;
  light.castShadow = shadows;
  if (kind === "directional" && shadows) light.shadow.mapSize.set(SUN_MAP_SIZE, SUN_MAP_SIZE);
  return light;
}

export class LightSlots {
  // The slot lights, at the top of the runtime's tree (at the world's origin).
  readonly group = new THREE.Group();
  private sources: Record<SlottedKind, LightSource[]> = { directional: [], point: [], spot: [] };
  private readonly slots: Record<SlottedKind, SlotLight[]> = { directional: [], point: [], spot: [] };
  private readonly frustum = new THREE.Frustum();
  private readonly matrix = new THREE.Matrix4();

  // A light of the world, its anchor already under its object's node.
  add(source: LightSource): void {
    this.sources[source.kind].push(source);
  }

  // A light of the world taken away (its object deleted or built again).
  // Its slot stays, lit at nothing until a frame fills it.
  remove(anchor: THREE.Object3D): void {
    for (const kind of KINDS) this.sources[kind] = this.sources[kind].filter((s) => s.anchor !== anchor);
    for (const kind of KINDS) {
      for (const light of this.slots[kind]) {
        if ((light.userData.source as LightSource | undefined)?.anchor !== anchor) continue;
        light.userData.source = undefined;
        light.intensity = 0;
      }
    }
  }

  // Makes the slots, as many of each kind as the world has lights of it
  // and LIGHT_SLOTS allow; again after lights were added, the slots
  // missing.
  finish(): void {
    for (const kind of KINDS) {
      const { slots, shadows } = LIGHT_SLOTS[kind];
      const count = Math.min(slots, this.sources[kind].length);
      for (let i = this.slots[kind].length; i < count; i++) {
        const light = slotLight(kind, i < shadows);
        this.slots[kind].push(light);
        this.group.add(light);
      }
    }
  }

  // The slot lights that cast shadows.
  get shadowCasters(): SlotLight[] {
    return KINDS.flatMap((kind) => this.slots[kind].filter((l) => l.castShadow));
  }

  // Where the point slots filled for this frame reach (everywhere for one
  // without a range), or null when the scene has no point slot.
  pointReaches(): Volume[] | null {
    const slots = this.slots.point;
    if (slots.length === 0) return null;
    const reaches: Volume[] = [];
    for (const light of slots as THREE.PointLight[]) {
      if (!(light.intensity > 0)) continue;
      const at = light.position;
      reaches.push(light.distance > 0 ? { center: [at.x, at.y, at.z], radius: light.distance } : EVERYWHERE);
    }
    return reaches;
  }

  // The sources each slot of `kind` holds now, in slot order (null: none).
  held(kind: SlottedKind): Array<LightSource | null> {
    return this.slots[kind].map((l) => (l.userData.source as LightSource | undefined) ?? null);
  }

  // Fills the slots for a frame of `camera` (its matrices up to date), the
  // world's contents within `bounds`, the sun's shadows `depth` deep.
  place(camera: THREE.Camera, bounds: Box, depth = SHADOW_DEPTH): void {
    this.matrix.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
    this.frustum.setFromProjectionMatrix(this.matrix);
    const sphere = new THREE.Sphere();
    const eye = new THREE.Vector3().setFromMatrixPosition(camera.matrixWorld);
    const view: ViewReach = {
      eye: eye.toArray() as Vec3,
      meets: (center, radius) => this.frustum.intersectsSphere(sphere.set(new THREE.Vector3(...center), radius)),
    };
    for (const kind of KINDS) {
      const slots = this.slots[kind];
      if (slots.length === 0) continue;
      const sources = this.sources[kind];
      const at = sources.map((s) => new THREE.Vector3().setFromMatrixPosition(s.anchor.matrixWorld));
      const candidates: LightCandidate[] = sources.map((s, i) => ({
        position: at[i].toArray() as Vec3,
        intensity: shown(s.anchor) ? s.intensity : 0,
        range: s.range,
      }));
      const chosen = chooseLights(candidates, kind === "directional" ? null : view, slots.length);
      slots.forEach((light, i) => {
        const index = chosen[i];
        if (index === undefined) return this.empty(light);
        this.fill(light, sources[index], at[index], camera, bounds, depth);
      });
    }
  }

  private empty(light: SlotLight): void {
    light.intensity = 0;
    light.userData.source = undefined;
    // Its map is not drawn while it lights nothing.
    if (light.castShadow) light.shadow.autoUpdate = false;
  }

  private fill(light: SlotLight, source: LightSource, at: THREE.Vector3, camera: THREE.Camera, bounds: Box, depth: number): void {
    light.userData.source = source;
    light.color.copy(source.color);
    light.intensity = source.intensity;
    if (light.castShadow) light.shadow.autoUpdate = true;
    const target = (light as THREE.DirectionalLight | THREE.SpotLight).target;
    if (source.kind === "point" || source.kind === "spot") {
      (light as THREE.PointLight | THREE.SpotLight).distance = source.range;
      light.position.copy(at);
    }
    if (source.kind !== "point") {
      // Directional and spot lights shine towards the world's origin.
      target.position.set(0, 0, 0);
      if (source.kind === "directional") light.position.copy(at);
    }
    if (source.kind === "directional" && light.castShadow) {
      const direction = at.clone().negate();
      if (direction.lengthSq() === 0) direction.set(0, -1, 0);
      const fit = fitSunShadow(camera, direction, bounds, depth, light.shadow.mapSize.x);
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
    target?.updateMatrixWorld();
  }

  dispose(): void {
    for (const kind of KINDS) {
      for (const light of this.slots[kind]) light.dispose();
      this.slots[kind] = [];
      this.sources[kind] = [];
    }
    this.group.clear();
  }
}

// Whether the anchor's object and those above it are shown.
function shown(o: THREE.Object3D): boolean {
  for (let p: THREE.Object3D | null = o; p; p = p.parent) if (!p.visible) return false;
  return true;
}
