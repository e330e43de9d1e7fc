import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { FirstDrawGate, drawKind, spreadFirstDraws } from "../src/scene/first-draws";

test("a frame draws new materials until its budget is spent, and the rest in the next frames", () => {
  const gate = new FirstDrawGate<object>(100);
  const [a, b, c] = [{}, {}, {}];
  // [key, kind, time of the draw, admitted, pending after it]
  const frames: Array<{ start: number; draws: Array<[object, number, number, boolean, boolean]> }> = [
    // The first new draw always goes ahead, even past the budget; a second
    // one then waits.
    { start: 0, draws: [[a, 0, 150, true, false], [b, 0, 160, false, true], [c, 0, 170, false, true]] },
    // What was drawn before is drawn whatever the time; b fits, c does not.
    { start: 200, draws: [[a, 0, 400, true, false], [b, 0, 250, true, false], [c, 0, 310, false, true]] },
    // The same material of another kind (instanced) is a new draw.
    { start: 400, draws: [[c, 0, 410, true, false], [a, 1, 420, true, false], [b, 0, 900, true, false]] },
    { start: 1000, draws: [[a, 0, 1500, true, false], [a, 1, 1500, true, false], [b, 0, 1500, true, false], [c, 0, 1500, true, false]] },
  ];
  for (const [f, frame] of frames.entries()) {
    gate.beginFrame(frame.start);
    assert.equal(gate.pending, false);
    for (const [d, [key, kind, now, admitted, pending]] of frame.draws.entries()) {
      assert.equal(gate.admit(key, kind, now), admitted, `frame ${f}, draw ${d}`);
      assert.equal(gate.pending, pending, `frame ${f}, draw ${d}`);
    }
  }
});

test("a material made anew is a new draw: a quality step that builds every program again spreads them over frames", () => {
  const gate = new FirstDrawGate<object>(100);
  const [a, b] = [{}, {}];
  gate.beginFrame(0);
  assert.equal(gate.admit(a, 0, 10, 1), true);
  assert.equal(gate.admit(b, 0, 20, 1), true);
  // Both of a new version (their programs built again): one per frame
  // past the budget, then each drawn at once at that version.
  gate.beginFrame(200);
  assert.equal(gate.admit(a, 0, 350, 2), true);
  assert.equal(gate.admit(b, 0, 360, 2), false);
  assert.equal(gate.pending, true);
  gate.beginFrame(400);
  assert.equal(gate.admit(a, 0, 550, 2), true);
  assert.equal(gate.admit(b, 0, 560, 2), true);
  assert.equal(gate.admit(b, 0, 570, 2), true);
  assert.equal(gate.pending, false);

  // Through a renderer's draws: materials marked for update (as three.js
  // marks them all when the shadow filter changes) wait their turn.
  const drawn: string[] = [];
  let now = 0;
  const renderer = { renderBufferDirect: (_c: unknown, _s: unknown, _g: unknown, m: THREE.Material, _o: THREE.Object3D) => { drawn.push(m.name); } };
  const draws = spreadFirstDraws(renderer as unknown as THREE.WebGLRenderer, 100, () => now);
  const mesh = new THREE.Mesh();
  const materials = ["floor", "house", "lamp"].map((name) => Object.assign(new THREE.MeshStandardMaterial(), { name }));
  const frame = (step: number) => {
    draws.beginFrame(now);
    for (const m of materials) {
      now += step;
      renderer.renderBufferDirect(null, null, null, m, mesh);
    }
  };
  frame(1);
  assert.deepEqual(drawn.splice(0), ["floor", "house", "lamp"]);
  for (const m of materials) m.needsUpdate = true;
  frame(150);
  assert.deepEqual(drawn.splice(0), ["floor"]);
  assert.equal(draws.pending, true);
});

test("a draw's kind tells apart what builds another program from one material", () => {
  const geometry = new THREE.BoxGeometry();
  const material = new THREE.MeshStandardMaterial();
  const kinds = [
    drawKind(new THREE.Mesh(geometry, material)),
    drawKind(new THREE.InstancedMesh(geometry, material, 2)),
    drawKind(new THREE.SkinnedMesh(geometry, material)),
    drawKind(new THREE.Points(geometry, new THREE.PointsMaterial())),
    drawKind(new THREE.LineSegments(geometry, new THREE.LineBasicMaterial())),
  ];
  assert.equal(new Set(kinds).size, kinds.length, JSON.stringify(kinds));
  assert.equal(kinds[0], 0);
});
