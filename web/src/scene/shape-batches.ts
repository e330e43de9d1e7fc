// Shapes drawn together. Each object keeps its own mesh under its node,
// for everything that asks about one object (picking, boxes, outlines,
// materials, colliders), but a mesh of a group is moved to SHAPE_LAYER,
// which no camera draws; one instanced mesh per group draws them all, one
// instance for each member. Such a mesh never moves within its node, so it
// shares its node's world matrix instead of working out its own, and when
// the view's matrix pass reaches it (right after its node's matrix, while
// that is at hand) it puts its instance where its node stands, or shrinks
// it to nothing while the node or a node above it is hidden. On a world of
// thousands of shapes that makes the frame's matrix pass no dearer and
// leaves nothing to walk afterwards but the groups that changed.

import * as THREE from "three";
import type { Vec3 } from "./document";
import { instanceGroups } from "./instance-groups";

// The layer of the meshes an instanced mesh draws: raycasters that pick
// objects enable it.
export const SHAPE_LAYER = 1;

// The userData flag of the group holding the instanced meshes: they are no
// object's own shape.
export const DRAWN_TOGETHER = "drawnTogether";

interface Candidate {
  mesh: THREE.Mesh;
  shape: string;
  surface: string;
  position: Vec3;
}

// Whether a shape reaches into the shadow map of one of the shadow-casting
// lights below `top`, as they stand now (their world matrices up to date):
// within a directional or spot light's shadow camera, or a point light's
// range.
function shadowReach(top: THREE.Object3D): (mesh: THREE.Mesh) => boolean {
  const reaches: Array<(sphere: THREE.Sphere) => boolean> = [];
  top.traverse((o) => {
    const light = o as THREE.Light & { shadow?: THREE.LightShadow };
    if (!light.isLight || !light.castShadow || !light.shadow) return;
    const point = light as unknown as THREE.PointLight;
    if (point.isPointLight) {
      const at = new THREE.Vector3().setFromMatrixPosition(light.matrixWorld);
      reaches.push((sphere) => point.distance <= 0 || sphere.center.distanceTo(at) - sphere.radius <= point.distance);
      return;
    }
    // As the renderer will when it first draws the map.
    (light.shadow.camera as THREE.OrthographicCamera | THREE.PerspectiveCamera).updateProjectionMatrix();
    light.shadow.updateMatrices(light);
    const frustum = light.shadow.getFrustum().clone();
    reaches.push((sphere) => frustum.intersectsSphere(sphere));
  });
  const sphere = new THREE.Sphere();
  return (mesh) => {
    if (reaches.length === 0) return false;
    if (!mesh.geometry.boundingSphere) mesh.geometry.computeBoundingSphere();
    sphere.copy(mesh.geometry.boundingSphere!).applyMatrix4(mesh.matrixWorld);
    return reaches.some((reach) => reach(sphere));
  };
}

function shown(mesh: THREE.Object3D, top: THREE.Object3D): boolean {
  for (let o: THREE.Object3D | null = mesh; o && o !== top; o = o.parent) if (!o.visible) return false;
  return true;
}

class Batch {
  readonly drawn: THREE.InstancedMesh;
  // Whether an instance changed since the buffer was last sent.
  private changed = true;

  constructor(members: readonly THREE.Mesh[], private readonly top: THREE.Object3D) {
    const first = members[0];
    this.drawn = new THREE.InstancedMesh(first.geometry, first.material, members.length);
    this.drawn.castShadow = first.castShadow;
    this.drawn.receiveShadow = first.receiveShadow;
    // The members are picked, not the batch.
    this.drawn.raycast = () => {};
    members.forEach((m, slot) => {
      m.layers.set(SHAPE_LAYER);
      m.matrixAutoUpdate = false;
      m.matrixWorldAutoUpdate = false;
      m.matrixWorld = m.parent!.matrixWorld;
      m.updateMatrixWorld = () => this.place(slot, m);
      this.place(slot, m);
    });
  }

  // The instance of `slot` where `member` stands, or with no size while it
  // is hidden (kept in place, so the group's bounds do not reach the origin).
  private place(slot: number, member: THREE.Mesh): void {
    const array = this.drawn.instanceMatrix.array as Float32Array;
    const elements = member.matrixWorld.elements;
    const visible = shown(member, this.top);
    const at = slot * 16;
    for (let j = 0; j < 16; j++) {
      const value = visible || j >= 12 ? Math.fround(elements[j]) : 0;
      if (array[at + j] !== value) {
        array[at + j] = value;
        this.changed = true;
      }
    }
  }

  // Sends the instances again, and makes the bounds again, when one changed.
  flush(): void {
    if (!this.changed) return;
    this.changed = false;
    this.drawn.instanceMatrix.needsUpdate = true;
    this.drawn.boundingSphere = null;
  }
}

export class ShapeBatches {
  // Placed at the top of the runtime's tree (which stands at the world's
  // origin), so an instance's matrix is its mesh's world matrix.
  readonly group = new THREE.Group();
  private candidates: Candidate[] = [];
  private batches: Batch[] = [];

  constructor() {
    this.group.userData[DRAWN_TOGETHER] = true;
  }

  // A mesh that may be drawn with others of the same keys.
  offer(mesh: THREE.Mesh, shape: string, surface: string): void {
    this.candidates.push({ mesh, shape, surface, position: [0, 0, 0] });
  }

  // Groups the meshes offered, where they stand now (the world matrices
  // of `top`'s tree up to date). Shapes that reach into a light's shadow
  // map are grouped apart from those that do not: a shadow map is drawn
  // group by group, and a group reaching in would draw all its members
  // there, the far ones too. (A light or shape moved later is drawn right
  // all the same, only its groups no longer split where the map ends.)
  form(top: THREE.Object3D): void {
    const reach = shadowReach(top);
    for (const c of this.candidates) {
      c.position = new THREE.Vector3().setFromMatrixPosition(c.mesh.matrixWorld).toArray();
      c.surface = JSON.stringify([c.surface, reach(c.mesh)]);
    }
    const { together } = instanceGroups(this.candidates);
    for (const members of together) {
      const batch = new Batch(members.map((m) => m.mesh), top);
      this.batches.push(batch);
      this.group.add(batch.drawn);
    }
    this.candidates = [];
  }

  get count(): number {
    return this.batches.length;
  }

  // The groups whose instances the matrix pass changed are sent again.
  flush(): void {
    for (const batch of this.batches) batch.flush();
  }

  // The instance buffers; geometries and materials belong to the runtime.
  dispose(): void {
    for (const batch of this.batches) batch.drawn.dispose();
    this.batches = [];
    this.group.clear();
  }
}
