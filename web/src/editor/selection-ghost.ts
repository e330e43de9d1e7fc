// A hidden object the author selects (its own `visible` false, a
// visibility component that does not render it, or a hidden ancestor) has
// no node in the shown scene, yet the author must see where it is and move
// it. The ghost is that object alone, built in a scene runtime of its own
// and drawn faint where its parent stands, for the viewport's outline and
// handles to hold on to; it lights nothing and nothing picks it.

import * as THREE from "three";
import { component, componentsOf, objectsOf, parentOf, transformOf } from "../scene/document";
import { membershipOf } from "../scene/membership";
import type { ModelLoader } from "../scene/model-loader";
import { SceneRuntime } from "../scene/runtime";

// How strongly the ghost's surfaces are drawn.
const GHOST_OPACITY = 0.35;

export class SelectionGhost {
  // Stands where the hidden object's parent stands in the world.
  readonly frame = new THREE.Group();
  private runtime: SceneRuntime | null = null;
  private readonly materials: THREE.Material[] = [];
  private generation = 0;

  constructor(private readonly models: Pick<ModelLoader, "load">) {
    this.frame.matrixAutoUpdate = false;
  }

  // The ghost of `id` in `document`'s `sceneId`, whose visible objects
  // `shown` has built. Null when `id` is no hidden object of that scene;
  // undefined when a later call (or clear) has taken its place.
  async show(document: unknown, sceneId: string | null, id: string, shown: SceneRuntime | null): Promise<THREE.Object3D | null | undefined> {
    this.clear();
    const generation = this.generation;
    const objects = objectsOf(document);
    const object = Object.hasOwn(objects, id) ? objects[id] : undefined;
    if (!object) return null;
    try {
      const membership = membershipOf(objects, id, sceneId);
      if (!membership.inScene || membership.rendered) return null;
    } catch {
      return null; // a loop of parents: the scene is not shown either
    }
    const components = componentsOf(object);
    const visibility = component(object, "visibility");
    const alone = {
      ...object,
      visible: true,
      parent_id: undefined,
      scene_id: undefined,
      components: visibility ? { ...components, visibility: { ...visibility, render_enabled: true } } : components,
    };
    const runtime = new SceneRuntime({ models: this.models });
    try {
      runtime.load({ objects: { [id]: alone } }, null);
      await runtime.whenLoaded();
    } catch {
      runtime.dispose();
      return null;
    }
    if (generation !== this.generation) {
      runtime.dispose();
      return undefined;
    }
    this.frame.matrix.copy(parentWorldMatrix(objects, id, shown));
    this.frame.matrixWorldNeedsUpdate = true;
    this.faint(runtime.root);
    this.runtime = runtime;
    this.frame.add(runtime.root);
    return runtime.nodes.get(id) ?? null;
  }

  clear(): void {
    this.generation++;
    if (this.runtime) {
      this.frame.remove(this.runtime.root);
      this.runtime.dispose();
      this.runtime = null;
    }
    for (const m of this.materials.splice(0)) m.dispose();
  }

  // Its own copies of the materials (a model's may be shared with the
  // shown scene), see-through; its lights (the runtime's fill light among
  // them) off.
  private faint(root: THREE.Object3D): void {
    root.traverse((o) => {
      if ((o as THREE.Light).isLight) o.visible = false;
      const mesh = o as THREE.Mesh;
      if (!mesh.isMesh) return;
      const faint = (m: THREE.Material) => {
        const copy = m.clone();
        copy.transparent = true;
        copy.opacity = m.opacity * GHOST_OPACITY;
        copy.depthWrite = false;
        this.materials.push(copy);
        return copy;
      };
      mesh.material = Array.isArray(mesh.material) ? mesh.material.map(faint) : faint(mesh.material);
    });
  }
}

// The world matrix of `id`'s parent: the nearest ancestor the shown scene
// has a node for, times the local transforms of the hidden ones below it.
function parentWorldMatrix(objects: ReturnType<typeof objectsOf>, id: string, shown: SceneRuntime | null): THREE.Matrix4 {
  const locals: THREE.Matrix4[] = [];
  const world = new THREE.Matrix4();
  for (let p = parentOf(objects[id]); p !== null; ) {
    const node = shown?.nodes.get(p);
    if (node) {
      node.updateWorldMatrix(true, false);
      world.copy(node.matrixWorld);
      break;
    }
    const parent = Object.hasOwn(objects, p) ? objects[p] : undefined;
    if (!parent) break;
    const t = transformOf(parent);
    locals.push(
      new THREE.Matrix4().compose(
        new THREE.Vector3(...t.position),
        new THREE.Quaternion(...t.rotation).normalize(),
        new THREE.Vector3(...t.scale),
      ),
    );
    p = parentOf(parent);
  }
  for (let i = locals.length - 1; i >= 0; i--) world.multiply(locals[i]);
  return world;
}
