import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { DrawWalk } from "../src/scene/draw-walk";

// Trees written as [name, kind, children]: "group" a plain node, "mesh" a
// mesh that draws, "silent" a mesh drawn by another, "light" a light.
type Spec = [string, "group" | "mesh" | "silent" | "light", Spec[]?];
const SILENT = "silent";

function build([name, kind, children = []]: Spec): THREE.Object3D {
  const o = kind === "group" ? new THREE.Group() : kind === "light" ? new THREE.PointLight() : new THREE.Mesh();
  o.name = name;
  if (kind === "silent") o.userData[SILENT] = true;
  for (const c of children) o.add(build(c));
  return o;
}

// The tree as a walk over `children` sees it.
const seen = (o: THREE.Object3D): unknown => (o.children.length ? [o.name, o.children.map(seen)] : o.name);
const walkOf = (top: THREE.Object3D) => new DrawWalk(top, (o) => o.userData[SILENT] === true);
function seenWhileDrawing(walk: DrawWalk, top: THREE.Object3D): unknown {
  let tree: unknown;
  walk.draw(() => (tree = seen(top)));
  return tree;
}

test("the renderer's walk sees only the subtrees that draw something, the tree stays whole around it", () => {
  const cases: Array<{ label: string; tree: Spec; drawn: unknown }> = [
    {
      label: "objects drawn by a group are left out with their nodes",
      tree: ["top", "group", [["light", "light"], ["a", "group", [["a-shape", "silent"]]], ["b", "group", [["b-shape", "mesh"]]]]],
      drawn: ["top", ["light", ["b", ["b-shape"]]]],
    },
    {
      label: "a node keeps its drawn children and loses the silent ones, at any depth",
      tree: ["top", "group", [["c", "group", [["c-shape", "silent"], ["d", "group", [["d-shape", "mesh"], ["e", "group", [["e-shape", "silent"]]]]]]]]],
      drawn: ["top", [["c", [["d", ["d-shape"]]]]]],
    },
    {
      label: "an empty node and a node of empty nodes draw nothing",
      tree: ["top", "group", [["f", "group"], ["g", "group", [["h", "group"]]], ["light", "light"]]],
      drawn: ["top", ["light"]],
    },
    {
      label: "a drawing object holding only silent ones still draws itself",
      tree: ["top", "group", [["m", "mesh", [["m-part", "silent"]]]]],
      drawn: ["top", ["m"]],
    },
    {
      label: "a tree that draws everywhere is seen whole",
      tree: ["top", "group", [["n", "group", [["n-shape", "mesh"]]], ["light", "light"]]],
      drawn: ["top", [["n", ["n-shape"]], "light"]],
    },
  ];
  for (const c of cases) {
    const top = build(c.tree);
    const whole = seen(top);
    const walk = walkOf(top);
    assert.deepEqual(seenWhileDrawing(walk, top), c.drawn, c.label);
    assert.deepEqual(seen(top), whole, `${c.label}: whole after drawing`);
    // Found once, the same the next time.
    assert.deepEqual(seenWhileDrawing(walk, top), c.drawn, `${c.label}: again`);
  }
});

test("a child added or removed below a left-out or shortened node is seen at the next draw", () => {
  const top = build(["top", "group", [["light", "light"], ["a", "group", [["a-shape", "silent"]]], ["b", "group"]]]);
  const walk = walkOf(top);
  const [, a, b] = top.children;
  assert.deepEqual(seenWhileDrawing(walk, top), ["top", ["light"]]);
  const model = build(["model", "group", [["part", "mesh"]]]);
  a.add(model);
  assert.deepEqual(seenWhileDrawing(walk, top), ["top", ["light", ["a", [["model", ["part"]]]]]]);
  b.add(build(["b-shape", "mesh"]));
  assert.deepEqual(seenWhileDrawing(walk, top), ["top", ["light", ["a", [["model", ["part"]]]], ["b", ["b-shape"]]]]);
  a.remove(model);
  assert.deepEqual(seenWhileDrawing(walk, top), ["top", ["light", ["b", ["b-shape"]]]]);
  // Moved under a node that was left out (placed into a socket).
  const light = top.children[0];
  top.children[1].add(light);
  assert.deepEqual(seenWhileDrawing(walk, top), ["top", [["a", ["light"]], ["b", ["b-shape"]]]]);
  walk.dispose();
  assert.deepEqual(seen(top), ["top", [["a", ["a-shape", "light"]], ["b", ["b-shape"]]]]);
});

test("a draw that throws leaves the tree whole", () => {
  const top = build(["top", "group", [["light", "light"], ["a", "group", [["a-shape", "silent"]]]]]);
  const walk = walkOf(top);
  assert.throws(() => walk.draw(() => { throw new Error("lost context"); }), /lost context/);
  assert.deepEqual(seen(top), ["top", ["light", ["a", ["a-shape"]]]]);
});
