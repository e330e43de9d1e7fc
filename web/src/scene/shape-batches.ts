// Shapes drawn together. Each object keeps its own mesh under its node,
// for everything that asks about one object (picking, boxes, outlines,
// materials, colliders), but a mesh of a group is moved to SHAPE_LAYER,
// which no camera draws; one instanced mesh per group draws them all, one
// instance for each member. Such a mesh never moves within its node, so it
// shares its node's world matrix instead of working out its own, and when
// the view's matrix pass reaches it (right after its node's matrix, while
// that is at hand) it notes where its node stands and whether the node and
// those above it are shown. On a world of thousands of shapes that makes
// the frame's matrix pass no dearer. Before each frame a group packs its
// instances to the members shown that the camera or a shadow map can
// reach, and sends them only when that changed. A round shape has a coarser
// form as well, which draws the members the view shows small: a far
// sphere drawn with all its facets cost as much as a near one, for a
// difference no one can see. The copies of a placed model are drawn the
// same way, each mesh of the model by its own groups: such a mesh stands
// within its model's tree, so it works out its own world matrix in the
// matrix pass and then notes it.

import * as THREE from "three";
import type { Vec3 } from "./document";
import { instanceGroups } from "./instance-groups";
import { drawnMembers, enclosing, meets, partBySpan, type Sight, type Volume } from "./instance-culling";

// The layer of the meshes an instanced mesh draws: raycasters that pick
// objects enable it.
export const SHAPE_LAYER = 1;

// The userData flag of the group holding the instanced meshes: they are no
// object's own shape.
export const DRAWN_TOGETHER = "drawnTogether";

// How a group draws its shape: one geometry of unit size, stretched to each
// member's size by its instance, so that shapes of one kind and material
// and of any size draw together; and a coarser form of a round one, for
// where the view shows a member small.
export interface DrawnForm {
  full: THREE.BufferGeometry;
  coarse: THREE.BufferGeometry | null;
  // The member's size: the unit geometry stretched by it is the member's own.
  size: Vec3;
  // A mesh placed within its node (a model's, by the model's own tree):
  // it works out its own world matrix, and its geometry is drawn as it is
  // (size 1).
  own?: boolean;
}

interface Candidate {
  mesh: THREE.Mesh;
  shape: string;
  surface: string;
  position: Vec3;
  form: DrawnForm;
}

// Below this share of the view's height a member with a coarser form is
// drawn with it.
export const COARSE_BELOW = 0.05;

function shown(mesh: THREE.Object3D, top: THREE.Object3D): boolean {
  for (let o: THREE.Object3D | null = mesh; o && o !== top; o = o.parent) if (!o.visible) return false;
  return true;
}

class Batch {
  readonly drawn: THREE.InstancedMesh;
  // The coarser form's instances, when the shape has one.
  readonly coarse: THREE.InstancedMesh | null;
  // Where each member's instance stands, 16 numbers a slot (its node's
  // matrix stretched to its size), and the bounding sphere of its shape
  // there, 4 a slot (radius -1 while it is hidden).
  private readonly placed: Float32Array;
  private readonly spheres: Float32Array;
  // Each member's size, 3 a slot, and its own shape's bounding sphere, 4.
  private readonly sizes: Float32Array;
  private readonly locals: Float32Array;
  // A sphere around the members shown, made again when one moved.
  private whole: number[] | null = null;
  // Whether a member moved, or was shown or hidden, since the last pack.
  private moved = true;
  // The slots the instance buffers hold, in order.
  private packed: number[] = [];
  private packedCoarse: number[] = [];

  constructor(
    candidates: readonly Candidate[],
    private readonly top: THREE.Object3D,
  ) {
    const members = candidates.map((c) => c.mesh);
    const form = candidates[0].form;
    const first = members[0];
    const instanced = (geometry: THREE.BufferGeometry) => {
      const drawn = new THREE.InstancedMesh(geometry, first.material, members.length);
      drawn.castShadow = first.castShadow;
      drawn.receiveShadow = first.receiveShadow;
      // The members are picked, not the batch.
      drawn.raycast = () => {};
      return drawn;
    };
    this.drawn = instanced(form.full);
    this.coarse = form.coarse ? instanced(form.coarse) : null;
    this.placed = new Float32Array(members.length * 16);
    this.spheres = new Float32Array(members.length * 4);
    this.sizes = new Float32Array(members.length * 3);
    this.locals = new Float32Array(members.length * 4);
    candidates.forEach((c, slot) => {
      this.sizes.set(c.form.size, slot * 3);
      const geometry = c.mesh.geometry;
      if (!geometry.boundingSphere) geometry.computeBoundingSphere();
      const { center, radius } = geometry.boundingSphere!;
      this.locals.set([center.x, center.y, center.z, radius], slot * 4);
    });
    members.forEach((m, slot) => {
      m.layers.set(SHAPE_LAYER);
      if (candidates[slot].form.own) {
        const own = m.updateMatrixWorld.bind(m);
        m.updateMatrixWorld = (force?: boolean) => {
          own(force);
          this.place(slot, m);
        };
      } else {
        m.matrixAutoUpdate = false;
        m.matrixWorldAutoUpdate = false;
        m.matrixWorld = m.parent!.matrixWorld;
        m.updateMatrixWorld = () => this.place(slot, m);
      }
      this.place(slot, m);
    });
    // Until a view culls it, the group draws every member shown.
    this.whole = enclosing(this.spheres);
    this.pack(drawnMembers(this.spheres, [EVERYWHERE], null), []);
  }

  // The slots whose members were taken away (their objects deleted or built
  // again): never drawn again.
  private readonly dropped = new Set<number>();

  // Takes `slot`'s member out of the group for good; true once the group
  // draws none.
  drop(slot: number): boolean {
    this.dropped.add(slot);
    this.spheres[slot * 4 + 3] = -1;
    this.moved = true;
    return this.dropped.size === this.sizes.length / 3;
  }

  // Notes where `member` of `slot` stands, and whether it is shown.
  place(slot: number, member: THREE.Mesh): void {
    if (this.dropped.has(slot)) return;
    const elements = member.matrixWorld.elements;
    const at = slot * 16;
    const size = slot * 3;
    let moved = false;
    for (let j = 0; j < 16; j++) {
      // Columns 0 to 2 are the node's axes, each stretched by the size along it.
      const value = Math.fround(j < 12 && (j & 3) !== 3 ? elements[j] * this.sizes[size + (j >> 2)] : elements[j]);
      if (this.placed[at + j] !== value) {
        this.placed[at + j] = value;
        moved = true;
      }
    }
    const hidden = !shown(member, this.top);
    const sphere = slot * 4;
    // Most of a large world stands still from one frame to the next.
    if (!moved && hidden === this.spheres[sphere + 3] < 0) return;
    this.moved = true;
    const local = this.locals;
    _sphere.center.set(local[sphere], local[sphere + 1], local[sphere + 2]);
    _sphere.radius = local[sphere + 3];
    _sphere.applyMatrix4(member.matrixWorld);
    this.spheres[sphere] = _sphere.center.x;
    this.spheres[sphere + 1] = _sphere.center.y;
    this.spheres[sphere + 2] = _sphere.center.z;
    this.spheres[sphere + 3] = hidden ? -1 : _sphere.radius;
  }

  // Whether a member moved, or was shown or hidden, since the last cull.
  get stirred(): boolean {
    return this.moved;
  }

  // Packs the instances to the members that meet `view` (or, for a group
  // casting shadows, one of `shadows`), those `sight` shows small to the
  // coarser form's, and sends them again when that changed what a buffer
  // holds.
  cull(view: readonly Volume[], shadows: readonly Volume[], sight: Sight | null): void {
    if (this.moved) this.whole = enclosing(this.spheres);
    const slots = drawnMembers(this.spheres, this.drawn.castShadow ? [...view, ...shadows] : view, this.whole);
    const { near, far } =
      this.coarse && sight ? partBySpan(this.spheres, slots, sight, COARSE_BELOW) : { near: slots, far: NONE };
    if (!this.moved && sameSlots(near, this.packed) && sameSlots(far, this.packedCoarse)) return;
    this.pack(near, far);
  }

  private pack(slots: number[], coarse: number[]): void {
    this.moved = false;
    this.packed = slots;
    this.fill(this.drawn, slots);
    if (!this.coarse) return;
    this.packedCoarse = coarse;
    this.fill(this.coarse, coarse);
  }

  private fill(drawn: THREE.InstancedMesh, slots: readonly number[]): void {
    const array = drawn.instanceMatrix.array as Float32Array;
    // Copied number by number: a view made for each member would be
    // thousands of objects for the collector each frame the view turns.
    const placed = this.placed;
    for (let i = 0; i < slots.length; i++) {
      const from = slots[i] * 16;
      const to = i * 16;
      for (let k = 0; k < 16; k++) array[to + k] = placed[from + k];
    }
    drawn.count = slots.length;
    drawn.visible = slots.length > 0;
    drawn.instanceMatrix.needsUpdate = true;
    drawn.boundingSphere = null;
  }
}

const NONE: number[] = [];

const _sphere = new THREE.Sphere();
const EVERYWHERE: Volume = { planes: [] };
const _frustum = new THREE.Frustum();
const _matrix = new THREE.Matrix4();

function sameSlots(a: readonly number[], b: readonly number[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function planesOf(frustum: THREE.Frustum): Volume {
  return { planes: frustum.planes.map((p) => [p.normal.x, p.normal.y, p.normal.z, p.constant] as const) };
}

// What `camera` sees, as it stands now, leaving out what spans less than
// `least` of its view's height (a perspective camera's). A camera outside
// the scene has its world matrix worked out by the renderer as it draws:
// here first.
function viewVolume(camera: THREE.Camera, least: number): Volume {
  if (camera.parent === null && camera.matrixWorldAutoUpdate) camera.updateMatrixWorld();
  _matrix.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
  const volume = planesOf(_frustum.setFromProjectionMatrix(_matrix));
  const perspective = camera as THREE.PerspectiveCamera;
  if (!(least > 0) || !perspective.isPerspectiveCamera) return volume;
  // A sphere of radius r at distance d spans r / (d * tan(fov / 2)) of the
  // view's height.
  const tan = Math.tan((perspective.fov * Math.PI) / 360) / perspective.zoom;
  const eye = new THREE.Vector3().setFromMatrixPosition(camera.matrixWorld);
  return { ...volume, least: { eye: [eye.x, eye.y, eye.z], scale: 1 / (least * tan) } };
}

// Where a perspective camera stands and how it scales what it sees (null
// for another camera, whose view draws every shape in its full form).
function sightOf(camera: THREE.Camera): Sight | null {
  const perspective = camera as THREE.PerspectiveCamera;
  if (!perspective.isPerspectiveCamera) return null;
  const tan = Math.tan((perspective.fov * Math.PI) / 360) / perspective.zoom;
  const eye = _eye.setFromMatrixPosition(camera.matrixWorld);
  return { eye: [eye.x, eye.y, eye.z], scale: 1 / tan };
}

const _eye = new THREE.Vector3();

// Where a shadow-casting light's map reaches, as the renderer will draw
// it: a sun's or a spot light's shadow camera (no point light casts).
function shadowVolume(light: THREE.Light & { shadow: THREE.LightShadow }): Volume {
  (light.shadow.camera as THREE.OrthographicCamera | THREE.PerspectiveCamera).updateProjectionMatrix();
  light.shadow.updateMatrices(light);
  return planesOf(light.shadow.getFrustum());
}

export class ShapeBatches {
  // Placed at the top of the runtime's tree (which stands at the world's
  // origin), so an instance's matrix is its mesh's world matrix.
  readonly group = new THREE.Group();
  private candidates: Candidate[] = [];
  private batches: Batch[] = [];
  // The meshes the instanced ones draw, with their group and slot.
  private readonly members = new Map<THREE.Object3D, { batch: Batch; slot: number }>();
  // The lights of the scene that cast shadows.
  private lights: Array<THREE.Light & { shadow: THREE.LightShadow }> = [];
  // The volumes the last cull drew into, written out.
  private lastVolumes = "";

  constructor() {
    this.group.userData[DRAWN_TOGETHER] = true;
  }

  // A mesh that may be drawn with others of the same keys.
  // A mesh that may be drawn with others of the same keys (`shape` names
  // the form's geometries), as `form` draws it.
  offer(mesh: THREE.Mesh, shape: string, surface: string, form: DrawnForm): void {
    this.candidates.push({ mesh, shape, surface, position: [0, 0, 0], form });
  }

  // Groups the meshes offered, where they stand now (the world matrices
  // of `top`'s tree up to date); `lights` are those that may cast shadows
  // (their maps follow the view, so the groups do not split where a map
  // ends: each frame packs a group to its members in the maps instead).
  form(top: THREE.Object3D, lights: ReadonlyArray<THREE.Light & { shadow: THREE.LightShadow }>): void {
    for (const c of this.candidates) {
      c.position = new THREE.Vector3().setFromMatrixPosition(c.mesh.matrixWorld).toArray();
    }
    // Formed again for what came later (models, once loaded): the lights
    // are those of the first time.
    for (const light of lights) if (!this.lights.includes(light)) this.lights.push(light);
    const { together } = instanceGroups(this.candidates);
    for (const members of together) {
      const batch = new Batch(members, top);
      members.forEach((m, slot) => this.members.set(m.mesh, { batch, slot }));
      this.batches.push(batch);
      this.group.add(batch.drawn);
      if (batch.coarse) this.group.add(batch.coarse);
    }
    this.candidates = [];
    // The new groups draw every member until the next cull packs them.
    this.lastVolumes = "";
  }

  // Takes `mesh` out of what the groups draw (its object was deleted or is
  // built again); a group left drawing nothing goes.
  drop(mesh: THREE.Object3D): void {
    this.candidates = this.candidates.filter((c) => c.mesh !== mesh);
    const member = this.members.get(mesh);
    if (!member) return;
    this.members.delete(mesh);
    if (!member.batch.drop(member.slot)) return;
    const batch = member.batch;
    this.batches = this.batches.filter((b) => b !== batch);
    for (const drawn of batch.coarse ? [batch.drawn, batch.coarse] : [batch.drawn]) {
      drawn.removeFromParent();
      drawn.dispose();
    }
  }

  // Whether `o` is a mesh an instanced one draws in its stead.
  drawnByGroup(o: THREE.Object3D): boolean {
    return this.members.has(o);
  }

  // Notes again where the members within `top` stand and whether they are
  // shown, outside the matrix pass (a model's level shown or hidden).
  restate(top: THREE.Object3D): void {
    top.traverse((o) => {
      const member = this.members.get(o);
      if (member) member.batch.place(member.slot, o as THREE.Mesh);
    });
  }

  get count(): number {
    return this.batches.length;
  }

  // The instanced meshes drawing the members, a shape's coarser form's too.
  get drawnMeshes(): THREE.InstancedMesh[] {
    return this.batches.flatMap((b) => (b.coarse ? [b.drawn, b.coarse] : [b.drawn]));
  }

  // Each group draws the members `camera` sees (none spanning less than
  // `least` of its view's height), and those in the shadow maps of the
  // lights casting shadows now. A frame from where the last one stood
  // culls again only the groups a member of which moved, showed or hid.
  cull(camera: THREE.Camera, least = 0): void {
    if (this.batches.length === 0) return;
    const view = [viewVolume(camera, least)];
    const shadows = this.lights.filter((l) => l.castShadow && l.intensity > 0 && l.shadow.autoUpdate).map(shadowVolume);
    const sight = sightOf(camera);
    const volumes = JSON.stringify([view, shadows, sight]);
    const same = volumes === this.lastVolumes;
    this.lastVolumes = volumes;
    for (const batch of this.batches) if (!same || batch.stirred) batch.cull(view, shadows, sight);
  }

  // The instance buffers; geometries and materials belong to the runtime.
  dispose(): void {
    for (const drawn of this.drawnMeshes) drawn.dispose();
    this.batches = [];
    this.lights = [];
    this.members.clear();
    this.group.clear();
  }
}
