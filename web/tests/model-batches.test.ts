import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { modelMembers } from "../src/scene/model-batches";
import { SceneRuntime } from "../src/scene/runtime";
import { SHAPE_LAYER } from "../src/scene/shape-batches";
import { assetIdOfAddress } from "../src/scene/asset-address";

const surface = () => new THREE.MeshStandardMaterial();

test("a copy's meshes are drawn together unless they change by themselves or are see-through", () => {
  const cases: Array<{ label: string; make: () => THREE.Object3D; members: number }> = [
    { label: "two plain meshes", make: () => tree(new THREE.Mesh(new THREE.BoxGeometry(), surface()), new THREE.Mesh(new THREE.BoxGeometry(), surface())), members: 2 },
    { label: "see-through", make: () => tree(new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial({ transparent: true, opacity: 0.5 }))), members: 0 },
    { label: "several materials", make: () => tree(new THREE.Mesh(new THREE.BoxGeometry(), [surface(), surface()])), members: 0 },
    { label: "skinned", make: () => tree(new THREE.SkinnedMesh(new THREE.BoxGeometry(), surface())), members: 0 },
    {
      label: "morphing",
      make: () => {
        const geometry = new THREE.BoxGeometry();
        geometry.morphAttributes.position = [geometry.attributes.position.clone()];
        return tree(new THREE.Mesh(geometry, surface()));
      },
      members: 0,
    },
    {
      label: "one mesh plain, one see-through",
      make: () => tree(new THREE.Mesh(new THREE.BoxGeometry(), surface()), new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial({ transparent: true }))),
      members: 1,
    },
    {
      label: "with clips",
      make: () => {
        const copy = tree(new THREE.Mesh(new THREE.BoxGeometry(), surface()));
        copy.animations = [new THREE.AnimationClip("sway", 1, [])];
        return copy;
      },
      members: 0,
    },
  ];
  for (const c of cases) assert.equal(modelMembers(c.make()).length, c.members, c.label);

  // Copies of one parse share their keys; another model's differ.
  const template = tree(new THREE.Mesh(new THREE.BoxGeometry(), surface()));
  const [a, b, other] = [template.clone(true), template.clone(true), tree(new THREE.Mesh(new THREE.BoxGeometry(), surface()))].map(
    (copy) => modelMembers(copy)[0],
  );
  assert.deepEqual([a.shape, a.surface], [b.shape, b.surface]);
  assert.notEqual(a.shape, other.shape);
  assert.notEqual(a.surface, other.surface);
});

function tree(...meshes: THREE.Object3D[]): THREE.Object3D {
  const group = new THREE.Group();
  // A mesh placed within its model, as a parsed file places it.
  meshes.forEach((m, i) => {
    m.position.set(0, 1 + i, 0);
    group.add(m);
  });
  return group;
}

// A loader that parses each address once and hands out copies sharing
// geometry and materials, as the page's does. "tree" is a box 2 m high
// standing on its node, "tree_far" its farther level, "glass" see-through,
// "dancer" a model with a clip.
function sharedModels() {
  const templates = new Map<string, THREE.Object3D>();
  return {
    load: async (address: string) => {
      const id = assetIdOfAddress(address)!;
      let template = templates.get(id);
      if (!template) {
        const geometry = new THREE.BoxGeometry(2, 2, 2);
        geometry.name = id;
        const material = new THREE.MeshStandardMaterial(id === "glass" ? { transparent: true, opacity: 0.5 } : {});
        template = tree(new THREE.Mesh(geometry, material));
        if (id === "dancer") template.animations = [new THREE.AnimationClip("dance", 1, [])];
        templates.set(id, template);
      }
      return template.clone(true);
    },
  };
}

const placed = (x: number, asset: string, z = 0) => ({
  kind: "mesh",
  transform: { position: [x, 0, z], rotation: [0, 0, 0, 1], scale: [1, 1, 1] },
  components: { model: { asset_id: asset } },
});

function world() {
  const objects: Record<string, unknown> = {};
  for (let i = 0; i < 6; i++) objects[`tree${i}`] = placed(i * 10, "tree");
  for (let i = 0; i < 4; i++) objects[`glass${i}`] = placed(i * 10, "glass", -20);
  for (let i = 0; i < 4; i++) objects[`dancer${i}`] = placed(i * 10, "dancer", -40);
  // A lamp whose reach meets no tree.
  objects.lamp = { kind: "light", transform: { position: [0, 2, 200], rotation: [0, 0, 0, 1], scale: [1, 1, 1] }, components: { light: { type: "point", range: 5 } } };
  return { objects, model_lod_sets: { tree: [{ asset_id: "tree_far", switch_below_screen_height: 0.05 }] } };
}

function cameraAt(from: [number, number, number], to: [number, number, number]): THREE.PerspectiveCamera {
  const camera = new THREE.PerspectiveCamera();
  camera.position.set(...from);
  camera.lookAt(...to);
  return camera;
}

// The instanced mesh drawing the meshes of `asset`'s geometry.
function batchOf(runtime: SceneRuntime, asset: string): THREE.InstancedMesh {
  const found: THREE.InstancedMesh[] = [];
  runtime.root.traverse((o) => {
    const drawn = o as THREE.InstancedMesh;
    if (drawn.isInstancedMesh && drawn.geometry.name === asset) found.push(drawn);
  });
  assert.equal(found.length, 1, asset);
  return found[0];
}

// Where each instance drawn stands, x and y, sorted by x.
function spots(mesh: THREE.InstancedMesh): Array<[number, number]> {
  const m = new THREE.Matrix4();
  const at = new THREE.Vector3();
  return Array.from({ length: mesh.count }, (_, i): [number, number] => {
    mesh.getMatrixAt(i, m);
    at.setFromMatrixPosition(m);
    return [at.x, at.y];
  }).sort((p, q) => p[0] - q[0]);
}

const trees = (...xs: number[]) => xs.map((x): [number, number] => [x, 1]);

test("copies of a model are drawn by one instanced mesh a level, each moving to its level's as the view changes", async () => {
  const runtime = new SceneRuntime({ models: sharedModels(), drawTogether: true });
  runtime.load(world(), null);
  await runtime.whenLoaded();
  assert.deepEqual(runtime.errors, []);
  // The trees' near and far levels; the see-through and the dancing copies
  // are drawn as they are.
  assert.equal(runtime.batchCount, 2);
  const [near, far] = [batchOf(runtime, "tree"), batchOf(runtime, "tree_far")];
  assert.equal(near.castShadow && near.receiveShadow, true);
  // Along the row from its near end: a tree 2 m high spans more than a
  // twentieth of a view 50° high up to 43 m away.
  const along = cameraAt([-6, 1, 0], [50, 1, 0]);
  const own = (id: string) => {
    let mesh: THREE.Mesh | null = null;
    runtime.nodes.get(id)!.traverse((o) => (o as THREE.Mesh).isMesh && o.visible && o.parent!.visible && (mesh = o as THREE.Mesh));
    return mesh!;
  };
  assert.equal(own("tree0").layers.test(along.layers), false);
  assert.equal(own("glass0").layers.test(along.layers), true);
  assert.equal(own("dancer0").layers.test(along.layers), true);

  // Each instance stands where its mesh does within its node (1 m up), in
  // its level's mesh, if the view sees it.
  const views: Array<{ label: string; camera: THREE.PerspectiveCamera; near: number[]; far: number[] }> = [
    { label: "along the row", camera: along, near: [0, 10, 20, 30], far: [40, 50] },
    { label: "far away", camera: cameraAt([25, 2, 2000], [25, 0, 0]), near: [], far: [0, 10, 20, 30, 40, 50] },
    { label: "close to one", camera: cameraAt([10, 1, 6], [10, 1, 0]), near: [10], far: [] },
    { label: "along the row again", camera: along, near: [0, 10, 20, 30], far: [40, 50] },
  ];
  for (const view of views) {
    runtime.beforeFrame(view.camera);
    assert.deepEqual(spots(near), trees(...view.near), view.label);
    assert.deepEqual(spots(far), trees(...view.far), view.label);
    assert.equal(near.visible, view.near.length > 0, view.label);
  }
  assert.deepEqual([0, 5].map((i) => runtime.shownLevel(`tree${i}`)), [0, 1]);
  // The copies keep every light, as a model drawn alone does.
  assert.equal(near.material, own("tree1").material);

  // Picked as their own objects.
  const ray = new THREE.Raycaster(new THREE.Vector3(10, 1, 20), new THREE.Vector3(0, 0, -1));
  assert.equal(runtime.objectIdOf(runtime.intersect(ray)[0].object), "tree1");

  // Moved and hidden, then the matrix pass: the instances follow.
  runtime.nodes.get("tree0")!.position.set(5, 0, 1);
  runtime.nodes.get("tree2")!.visible = false;
  runtime.root.updateMatrixWorld();
  runtime.beforeFrame(along);
  assert.deepEqual(spots(near), [[5, 1], ...trees(10, 30)]);
  assert.deepEqual(spots(far), trees(40, 50));
  runtime.dispose();
  assert.equal(runtime.batchCount, 0);
});

test("without drawTogether every copy draws its own meshes", async () => {
  const runtime = new SceneRuntime({ models: sharedModels() });
  runtime.load(world(), null);
  await runtime.whenLoaded();
  runtime.beforeFrame(cameraAt([25, 2, 8], [25, 0, 0]));
  assert.equal(runtime.batchCount, 0);
  let onShapeLayer = 0;
  runtime.root.traverse((o) => o.layers.isEnabled(SHAPE_LAYER) && onShapeLayer++);
  assert.equal(onShapeLayer, 0);
  runtime.dispose();
});
