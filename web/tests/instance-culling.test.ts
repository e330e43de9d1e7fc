import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { drawnMembers, enclosing, meets, partBySpan, type Volume } from "../src/scene/instance-culling";

// A box of the world as frustum planes: x, y and z within [-10, 10].
const BOX: Volume = {
  planes: [
    [1, 0, 0, 10], [-1, 0, 0, 10],
    [0, 1, 0, 10], [0, -1, 0, 10],
    [0, 0, 1, 10], [0, 0, -1, 10],
  ],
};
const BALL: Volume = { center: [100, 0, 0], radius: 5 };
const EVERYWHERE: Volume = { planes: [] };

const spheres = (...members: Array<[number, number, number, number]>) => new Float32Array(members.flat());

test("a member is drawn when its sphere meets a volume, touching counts, a hidden one never", () => {
  const cases: Array<{ label: string; members: Array<[number, number, number, number]>; volumes: Volume[]; drawn: number[] }> = [
    { label: "inside and outside a frustum", members: [[0, 0, 0, 1], [30, 0, 0, 1], [-5, 5, -5, 0.5]], volumes: [BOX], drawn: [0, 2] },
    { label: "straddling a plane, and just touching it", members: [[10.5, 0, 0, 1], [11, 0, 0, 1], [11.01, 0, 0, 1]], volumes: [BOX], drawn: [0, 1] },
    { label: "in either of two volumes", members: [[0, 0, 0, 1], [104, 0, 0, 1], [50, 0, 0, 1]], volumes: [BOX, BALL], drawn: [0, 1] },
    { label: "a ball's reach is its radius and the member's", members: [[106, 0, 0, 1], [100, 6.5, 0, 1]], volumes: [BALL], drawn: [0] },
    { label: "hidden members are left out wherever they stand", members: [[0, 0, 0, -1], [1, 0, 0, 1]], volumes: [EVERYWHERE], drawn: [1] },
    { label: "no volume draws nothing", members: [[0, 0, 0, 1]], volumes: [], drawn: [] },
  ];
  for (const c of cases) {
    const members = spheres(...c.members);
    // Member by member, and with the sphere around them all: the same.
    assert.deepEqual(drawnMembers(members, c.volumes, null), c.drawn, c.label);
    assert.deepEqual(drawnMembers(members, c.volumes, enclosing(members)), c.drawn, `${c.label}, whole sphere`);
  }
});

test("a view that leaves out small shapes drops those too small from where it stands, never a group that holds a big enough one", () => {
  // Seen from the origin; a sphere spans r * 100 / d of the least size.
  const view: Volume = { ...EVERYWHERE, least: { eye: [0, 0, 0], scale: 100 } };
  const cases: Array<{ label: string; members: Array<[number, number, number, number]>; drawn: number[] }> = [
    { label: "near enough, and just enough from its nearest point", members: [[0, 0, -50, 1], [0, 0, -101, 1]], drawn: [0, 1] },
    { label: "too far for its size", members: [[0, 0, -102, 1], [300, 0, 0, 2]], drawn: [] },
    { label: "a big one far off, a small one near", members: [[0, 0, -150, 2], [0, 3, 0, 0.05]], drawn: [0, 1] },
    { label: "a sphere it stands in", members: [[0, 0, 1, 5]], drawn: [0] },
  ];
  for (const c of cases) {
    const members = spheres(...c.members);
    assert.deepEqual(drawnMembers(members, [view], null), c.drawn, c.label);
    assert.deepEqual(drawnMembers(members, [view], enclosing(members)), c.drawn, `${c.label}, whole sphere`);
    // A shadow map's volume keeps what it reaches, small or not.
    assert.deepEqual(drawnMembers(members, [view, EVERYWHERE], enclosing(members)), c.members.map((_, i) => i), `${c.label}, with a shadow map`);
  }
});

test("the sphere around the members holds each shown one and none hidden", () => {
  assert.equal(enclosing(spheres([0, 0, 0, -1])), null);
  const members = spheres([0, 0, 0, 1], [10, 0, 0, 1], [5, 4, 0, 0.5], [500, 500, 500, -1]);
  const [x, y, z, r] = enclosing(members)!;
  for (let i = 0; i < 3; i++) {
    const reach = Math.hypot(members[i * 4] - x, members[i * 4 + 1] - y, members[i * 4 + 2] - z) + members[i * 4 + 3];
    assert.ok(reach <= r + 1e-9, `member ${i}`);
  }
  assert.ok(r < 7, `the hidden member far away is not held: ${r}`);
});

test("a three.js frustum's planes cull as the renderer does", () => {
  const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 100);
  camera.position.set(0, 0, 0);
  camera.lookAt(0, 0, -1);
  camera.updateMatrixWorld();
  const frustum = new THREE.Frustum().setFromProjectionMatrix(
    new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse),
  );
  const view: Volume = { planes: frustum.planes.map((p) => [p.normal.x, p.normal.y, p.normal.z, p.constant] as const) };
  const points: Array<[number, number, number, number]> = [[0, 0, -10, 0.5], [0, 0, 10, 0.5], [20, 0, -10, 0.5], [0, 0, -150, 1], [6.2, 0, -10, 0.5]];
  for (const [x, y, z, r] of points) {
    const sphere = new THREE.Sphere(new THREE.Vector3(x, y, z), r);
    assert.equal(meets(view, x, y, z, r), frustum.intersectsSphere(sphere), `${[x, y, z, r]}`);
  }
});

test("the members drawn are parted by the share of the view's height they span from where it stands, in order", () => {
  // Seen from (0, 0, 10); a sphere spans r * 100 / d of the view's height.
  const sight = { eye: [0, 0, 10] as const, scale: 100 };
  const members = spheres(
    [0, 0, -1989, 1], // 1999 away: spans just over the least share
    [0, 0, -1991, 1], // 2001 away: just under it
    [300, 0, 10, 0.5], // 300 away to the side: 1/6
    [0, 0, 10, 0.01], // at the eye itself
    [0, 4000, 10, 3], // 4000 above: 0.075
    [0, -5000, 10, 1], // 5000 below: 0.02
  );
  const cases: Array<{ label: string; slots: number[]; least: number; near: number[]; far: number[] }> = [
    { label: "every member drawn", slots: [0, 1, 2, 3, 4, 5], least: 0.05, near: [0, 2, 3, 4], far: [1, 5] },
    { label: "only the slots given, in their order", slots: [5, 4, 1], least: 0.05, near: [4], far: [5, 1] },
    { label: "a larger least share", slots: [0, 2, 4], least: 0.1, near: [2], far: [0, 4] },
    { label: "none at all", slots: [], least: 0.05, near: [], far: [] },
  ];
  for (const c of cases) {
    assert.deepEqual(partBySpan(members, c.slots, sight, c.least), { near: c.near, far: c.far }, c.label);
  }
});
