import { test } from "node:test";
import assert from "node:assert/strict";
import { applyToNodes, ArrangementError, planArrangement } from "../src/scene/arrange-scene";
import { SceneRuntime } from "../src/scene/runtime";

const at = (x: number, y: number, z: number, scale = [1, 1, 1]) => ({ position: [x, y, z], rotation: [0, 0, 0, 1], scale });
const box = { geometry: { primitive: "box", size: [1, 1, 1] } };

const document = {
  root_object_id: "root",
  scene_presets: { s: {} },
  objects: {
    root: { kind: "group", transform: at(0, 0, 0) },
    table: { kind: "mesh", parent_id: "root", transform: at(0, 0.5, 0, [4, 1, 4]), components: box },
    // A group moved up and scaled by 2: its child's local moves are halved.
    shelf: { kind: "group", parent_id: "root", transform: at(10, 1, 0, [2, 2, 2]) },
    cup: { kind: "mesh", parent_id: "shelf", transform: at(0, 2, 0), components: box },
    a: { kind: "mesh", parent_id: "root", transform: at(0, 3, 0), components: box },
    b: { kind: "mesh", parent_id: "root", transform: at(4, 5, 0), components: box },
    child: { kind: "mesh", parent_id: "a", transform: at(1, 0, 0), components: box },
    locked: { kind: "mesh", parent_id: "root", locked: true, transform: at(0, 9, 0), components: box },
    underLock: { kind: "mesh", parent_id: "handle", transform: at(0, 0, 0), components: box },
    handle: { kind: "group", parent_id: "root", components: { interaction: { locked: true } }, transform: at(0, 0, 0) },
    hidden: { kind: "mesh", parent_id: "root", visible: false, transform: at(0, 0, 0), components: box },
    light: { kind: "light", parent_id: "root", transform: at(0, 4, 0), components: { light: { type: "point" } } },
    empty: { kind: "group", parent_id: "root", transform: at(0, 0, 0) },
  },
};

async function loaded() {
  const runtime = new SceneRuntime({ models: { load: async () => { throw new Error("no models"); } } });
  runtime.load(document, "s");
  await runtime.whenLoaded();
  runtime.tick();
  return runtime;
}

test("targets are checked in order, each with its message", async () => {
  const runtime = await loaded();
  const cases: Array<[Parameters<typeof planArrangement>[2], string]> = [
    [{ mode: "ground", object_ids: ["nope"] }, "物体「nope」が見つかりません。"],
    [{ mode: "ground", object_ids: ["hidden"] }, "物体「hidden」は現在のシーンで表示されていません。"],
    [{ mode: "ground", object_ids: ["root"] }, "物体「root」は整列・配置の対象にできません。"],
    [{ mode: "ground", object_ids: ["light"] }, "物体「light」は整列・配置の対象にできません。"],
    [{ mode: "ground", object_ids: ["empty"] }, "物体「empty」は整列・配置の対象にできません。"],
    [{ mode: "ground", object_ids: ["locked"] }, "物体「locked」はロックされています。"],
    [{ mode: "ground", object_ids: ["underLock"] }, "物体「underLock」はロックされています。"],
    [{ mode: "ground", object_ids: ["a"], surface_object_ids: ["gone"] }, "物体「gone」が見つかりません。"],
    [{ mode: "align", axis: "x", anchor: "min", object_ids: ["a", "child"] }, "整列には独立した物体を2個以上選んでください。"],
    [{ mode: "distribute", axis: "x", object_ids: ["a", "b", "child"] }, "均等配置には独立した物体を3個以上選んでください。"],
  ];
  for (const [request, message] of cases) {
    assert.throws(() => planArrangement(runtime, document, request), (e: unknown) => e instanceof ArrangementError && e.message === message, message);
  }
  // A locked object may still be the surface another one rests on.
  assert.equal(planArrangement(runtime, document, { mode: "ground", object_ids: ["a"], surface_object_ids: ["locked"] }).length, 1);
});

test("ground onto a surface gives local transforms under scaled parents", async () => {
  const runtime = await loaded();
  // The cup's world box: y from 1 + 2*2 - 1 = 4 to 6; the table's top is at 1.
  const ops = planArrangement(runtime, document, { mode: "ground", object_ids: ["cup", "a"], surface_object_ids: ["table"] });
  assert.deepEqual(ops.map((o) => o.target_object_id), ["cup", "a"]);
  // The cup stands beside the table (x 9..11): onto y = 0, its bottom from 4
  // to 0 is -4 in the world, -2 in the shelf's scale.
  assert.deepEqual(ops[0].transform, { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });
  // "a" (and its child, which spans the same height) lies over the table: bottom 2.5 to 1.
  assert.deepEqual(ops[1].transform.position, [0, 1.5, 0]);
  applyToNodes(runtime, ops);
  assert.deepEqual(runtime.worldBox("cup"), { min: [9, 0, -1], max: [11, 2, 1] });
  assert.deepEqual(runtime.worldBox("child").min[1], 1);
});

test("align and distribute move only along their axis", async () => {
  const runtime = await loaded();
  const ops = planArrangement(runtime, document, { mode: "align", axis: "y", anchor: "max", object_ids: ["a", "b"] });
  assert.deepEqual(ops.map((o) => o.transform.position), [[0, 5, 0], [4, 5, 0]]);
  const spread = planArrangement(runtime, document, { mode: "distribute", axis: "x", object_ids: ["a", "b", "table"] });
  assert.equal(spread.length, 3);
});
