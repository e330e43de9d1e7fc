import { test } from "node:test";
import assert from "node:assert/strict";
import { applyToNodes, ArrangementError, checkArrangementRequest, planArrangement } from "../src/scene/arrange-scene";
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

test("requests are checked in order, each with its message", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `o${i}`);
  const cases: Array<[unknown, string]> = [
    [null, "整列・配置のリクエストを確認してください。"],
    [["align"], "整列・配置のリクエストを確認してください。"],
    [{ mode: "spin", object_ids: ["a"] }, "整列・配置のモードと項目を確認してください。"],
    [{ mode: "align", object_ids: ["a"], axis: "x", anchor: "min", extra: 1 }, "整列・配置のモードと項目を確認してください。"],
    [{ mode: "align", object_ids: [], axis: "x", anchor: "min" }, "対象は重複のない1〜128個の物体IDで指定してください。"],
    [{ mode: "align", object_ids: ids(129), axis: "x", anchor: "min" }, "対象は重複のない1〜128個の物体IDで指定してください。"],
    [{ mode: "align", object_ids: ["a", "a"], axis: "x", anchor: "min" }, "対象は重複のない1〜128個の物体IDで指定してください。"],
    [{ mode: "align", object_ids: [" "], axis: "x", anchor: "min" }, "対象は重複のない1〜128個の物体IDで指定してください。"],
    [{ mode: "align", object_ids: ["石".repeat(201)], axis: "x", anchor: "min" }, "対象は重複のない1〜128個の物体IDで指定してください。"],
    [{ mode: "align", object_ids: ["a"], anchor: "min" }, "整列・配置する軸を指定してください。"],
    [{ mode: "distribute", object_ids: ["a"], axis: "w" }, "整列・配置する軸を指定してください。"],
    [{ mode: "align", object_ids: ["a"], axis: "x", anchor: "min", surface_object_ids: ["s"] }, "接地面は床に合わせる操作だけで指定できます。"],
    [{ mode: "ground", object_ids: ["a"], axis: "y" }, "床に合わせる操作に軸や揃え方は指定できません。"],
    [{ mode: "ground", object_ids: ["a"], anchor: "min" }, "床に合わせる操作に軸や揃え方は指定できません。"],
    [{ mode: "ground", object_ids: ["a"], surface_object_ids: [] }, "接地面は重複のない1〜128個の物体IDで指定してください。"],
    [{ mode: "align", object_ids: ["a"], axis: "x" }, "揃え方をmin・center・maxから指定してください。"],
    [{ mode: "distribute", object_ids: ["a"], axis: "x", anchor: "min" }, "揃え方は整列操作だけで指定できます。"],
  ];
  for (const [request, message] of cases) {
    assert.throws(() => checkArrangementRequest(request), (e: unknown) => e instanceof ArrangementError && e.message === message, JSON.stringify(request)?.slice(0, 80));
  }
  assert.deepEqual(checkArrangementRequest({ mode: "align", object_ids: ids(128), axis: "z", anchor: "center" }).object_ids.length, 128);
  assert.deepEqual(checkArrangementRequest({ mode: "align", object_ids: ["石".repeat(200)], axis: "z", anchor: "max" }).anchor, "max");
  assert.deepEqual(checkArrangementRequest({ mode: "ground", object_ids: ["a"], axis: null, surface_object_ids: ["b"] }), {
    mode: "ground",
    object_ids: ["a"],
    surface_object_ids: ["b"],
  });
  assert.deepEqual(checkArrangementRequest({ mode: "distribute", object_ids: ["a"], axis: "y" }), { mode: "distribute", object_ids: ["a"], axis: "y" });
});
