import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { ShapeBatches, type DrawnForm } from "../src/scene/shape-batches";

const UNIT_BOX = new THREE.BoxGeometry(1, 1, 1);
const UNIT_BALL = new THREE.SphereGeometry(0.5, 32, 16);
const COARSE_BALL = new THREE.SphereGeometry(0.5, 12, 8);
const SURFACE = new THREE.MeshStandardMaterial();

type Member = { at: [number, number, number]; size: [number, number, number]; turn?: number };

// A tree of one node for each member, its own mesh of its own size under it,
// all offered as one kind of shape; the group's instanced meshes after.
function batched(members: Member[], round: boolean) {
  const top = new THREE.Group();
  const batches = new ShapeBatches();
  const nodes = members.map((m) => {
    const node = new THREE.Group();
    node.position.set(...m.at);
    node.rotation.y = m.turn ?? 0;
    const own = round ? new THREE.SphereGeometry(0.5, 32, 16).scale(...m.size) : new THREE.BoxGeometry(...m.size);
    const mesh = new THREE.Mesh(own, SURFACE);
    node.add(mesh);
    top.add(node);
    return { node, mesh, size: m.size };
  });
  top.updateMatrixWorld(true);
  for (const n of nodes) {
    const form: DrawnForm = round ? { full: UNIT_BALL, coarse: COARSE_BALL, size: n.size } : { full: UNIT_BOX, coarse: null, size: n.size };
    batches.offer(n.mesh, round ? "ball" : "box", "surface", form);
  }
  batches.form(top, []);
  top.add(batches.group);
  const drawn = batches.group.children as THREE.InstancedMesh[];
  return { top, batches, nodes, drawn };
}

// The instance matrices a mesh draws, as (rounded) number lists.
function instances(mesh: THREE.InstancedMesh): number[][] {
  const m = new THREE.Matrix4();
  return Array.from({ length: mesh.count }, (_, i) => {
    mesh.getMatrixAt(i, m);
    return m.elements.map((v) => Math.round(v * 1e4) / 1e4);
  });
}

const stretched = (node: THREE.Object3D, size: [number, number, number]) =>
  new THREE.Matrix4().multiplyMatrices(node.matrixWorld, new THREE.Matrix4().makeScale(...size)).elements.map((v) => Math.round(v * 1e4) / 1e4);

test("shapes of one kind and of different sizes are drawn by one group, each instance its node stretched to its size", () => {
  const { nodes, drawn, batches } = batched(
    [
      { at: [0, 0, 0], size: [1, 1, 1] },
      { at: [3, 0.5, 0], size: [2, 1, 0.5], turn: Math.PI / 4 },
      { at: [-3, 0, 2], size: [0.3, 4, 0.3] },
      { at: [0, 0, -6], size: [5, 0.2, 5], turn: 1 },
    ],
    false,
  );
  assert.equal(batches.count, 1);
  assert.equal(drawn.length, 1, "a box has no coarser form");
  assert.deepEqual(instances(drawn[0]), nodes.map((n) => stretched(n.node, n.size)));
  // Drawn from the unit box, the instance is the member's own box where it stands.
  const own = new THREE.Box3().setFromObject(nodes[1].mesh);
  const matrix = new THREE.Matrix4();
  drawn[0].getMatrixAt(1, matrix);
  const instance = new THREE.Box3().setFromBufferAttribute(UNIT_BOX.attributes.position as THREE.BufferAttribute).applyMatrix4(matrix);
  for (const [a, b] of [[own.min, instance.min], [own.max, instance.max]]) {
    assert.ok(a.distanceTo(b) < 1e-5, `${a.toArray()} against ${b.toArray()}`);
  }
});

test("a member moved is drawn where it stands now, stretched still", () => {
  const { top, nodes, drawn, batches } = batched(
    [0, 1, 2, 3].map((i) => ({ at: [i * 2, 0, 0] as [number, number, number], size: [1 + i, 1, 1] as [number, number, number] })),
    false,
  );
  nodes[2].node.position.set(10, 2, -3);
  nodes[2].node.rotation.x = 0.5;
  top.updateMatrixWorld(true);
  const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 1000);
  camera.position.set(0, 0, 50);
  batches.cull(camera);
  assert.deepEqual(instances(drawn[0]), nodes.map((n) => stretched(n.node, n.size)));
});

test("a round shape the view shows small is drawn in its coarse form, one it shows large in its full form", () => {
  const members: Array<Member & { label: string; coarse: boolean }> = [
    { label: "near", at: [0, 0, -5], size: [1, 1, 1], coarse: false },
    { label: "far", at: [0, 0, -100], size: [1, 1, 1], coarse: true },
    { label: "far but large", at: [2, 0, -100], size: [10, 10, 10], coarse: false },
    { label: "far off to the side, small", at: [50, 0, -100], size: [2, 2, 2], coarse: true },
    { label: "behind the camera", at: [0, 0, 40], size: [1, 1, 1], coarse: false },
  ];
  const { drawn, batches, nodes } = batched(members, true);
  const [full, coarse] = drawn;
  assert.equal(full.geometry, UNIT_BALL);
  assert.equal(coarse.geometry, COARSE_BALL);
  const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 1000);
  batches.cull(camera);
  const index = (mesh: THREE.InstancedMesh) => instances(mesh).map((m) => nodes.findIndex((n) => stretched(n.node, n.size).every((v, i) => v === m[i])));
  const label = (indices: number[]) => indices.map((i) => members[i].label);
  // What the view cannot see is in neither.
  assert.deepEqual(label(index(full)), ["near", "far but large"]);
  assert.deepEqual(label(index(coarse)), ["far", "far off to the side, small"]);
  // Closer, the far one is drawn whole again; the one to the side is out of view.
  camera.position.set(0, 0, -90);
  batches.cull(camera);
  assert.deepEqual(label(index(full)), ["far", "far but large"]);
  assert.equal(coarse.count, 0);
  assert.equal(coarse.visible, false);
});
