import { test } from "node:test";
import assert from "node:assert/strict";
import { activeSceneId, membershipOf, orderedSceneIds, sceneObjectIds, sceneTreeRows, selectionInScene } from "../src/scene/membership";

const document = {
  scene_presets: { "scene.b": { order: 2 }, "scene.a": { order: 2 }, "scene.first": { order: -1 } },
  objects: {
    root: { parent_id: null },
    common: { parent_id: "root" },
    onlyA: { parent_id: "root", scene_id: "scene.a" },
    underA: { parent_id: "onlyA" },
    otherUnderA: { parent_id: "onlyA", scene_id: "scene.b" },
    hidden: { parent_id: "root", visible: false },
    underHidden: { parent_id: "hidden" },
    notRendered: { parent_id: "root", components: { visibility: { render_enabled: false } } },
    underNotRendered: { parent_id: "notRendered" },
    renderedTrue: { parent_id: "root", visible: true, components: { visibility: { render_enabled: true } } },
    dangling: { parent_id: "gone" },
  },
};

test("scenes in their order and the active scene", () => {
  assert.deepEqual(orderedSceneIds(document), ["scene.first", "scene.a", "scene.b"]);
  assert.equal(activeSceneId(document, "scene.b"), "scene.b");
  assert.equal(activeSceneId(document, "scene.none"), "scene.first");
  assert.equal(activeSceneId(document, null), "scene.first");
  assert.equal(activeSceneId({ objects: {} }, "x"), null);
});

test("a scene keeps what belongs to it and is drawn with its ancestors", () => {
  assert.deepEqual(sceneObjectIds(document, "scene.a"), ["root", "common", "onlyA", "underA", "renderedTrue"]);
  assert.deepEqual(sceneObjectIds(document, "scene.b"), ["root", "common", "renderedTrue"]);
  assert.deepEqual(sceneObjectIds(document, null), ["root", "common", "renderedTrue"]);
  assert.deepEqual(membershipOf(document.objects, "underHidden", null), { inScene: true, rendered: false });
  assert.deepEqual(membershipOf(document.objects, "otherUnderA", "scene.b"), { inScene: false, rendered: true });
});

test("a loop of parent links fails with its message", () => {
  const looped = { objects: { a: { parent_id: "b" }, b: { parent_id: "a" }, c: {} } };
  assert.throws(() => sceneObjectIds(looped, null), /^Error: 物体の親子関係を確認してください。$/);
});

test("membership agrees object by object, and a deep chain is one pass", () => {
  for (const scene of ["scene.a", "scene.b", null]) {
    const kept = sceneObjectIds(document, scene);
    for (const id of Object.keys(document.objects)) {
      const m = membershipOf(document.objects, id, scene);
      assert.equal(kept.includes(id), m.inScene && m.rendered, `${id} in ${scene}`);
    }
  }
  // Count the reads of every record's parent link: one pass reads each a
  // bounded number of times, a walk up the chain per object reads them
  // quadratically often (millions here). A count, not a clock, so a loaded
  // machine cannot fail it.
  let parentReads = 0;
  const counted = (record: Record<string, unknown>) =>
    new Proxy(record, {
      get(target, key, receiver) {
        if (key === "parent_id") parentReads++;
        return Reflect.get(target, key, receiver);
      },
    });
  const length = 4000;
  const objects: Record<string, unknown> = { n0: counted({}) };
  for (let i = 1; i < length; i++) {
    objects["n" + i] = counted({ parent_id: "n" + (i - 1), scene_id: i === length - 10 ? "other" : undefined });
  }
  const kept = sceneObjectIds({ objects }, null);
  assert.equal(kept.length, length - 10);
  assert.ok(parentReads <= 4 * length, `${parentReads} reads of parent links for ${length} objects`);
  assert.throws(() => sceneObjectIds({ objects: { self: { parent_id: "self" } } }, null), /物体の親子関係を確認してください。/);
});

test("the object tree beside a scene lists that scene's objects and every scene's", () => {
  const lobby = {
    scene_presets: { "scene.lobby": { order: 0 }, "scene.ruins": { order: 1 } },
    objects: {
      root: { parent_id: null },
      floor: { parent_id: "root", scene_id: "scene.lobby", name: "床" },
      lamp: { parent_id: "floor", name: "照明" },
      spawn: { parent_id: "root", scene_id: "scene.lobby", visible: false, name: "開始地点" },
      sign: { parent_id: "root", name: "看板" },
      pillar: { parent_id: "root", scene_id: "scene.ruins", name: "柱" },
      loopA: { parent_id: "loopB", scene_id: "scene.lobby" },
      loopB: { parent_id: "loopA" },
    },
  };
  const cases: [string | null, string[]][] = [
    ["scene.lobby", ["root", "floor", "lamp", "sign", "spawn", "loopA", "loopB"]],
    ["scene.ruins", ["root", "pillar", "sign"]],
    [null, ["root", "sign"]],
  ];
  for (const [sceneId, ids] of cases) {
    assert.deepEqual(sceneTreeRows(lobby.objects, sceneId).map((row) => row.id), ids, String(sceneId));
  }
  const lamp = sceneTreeRows(lobby.objects, "scene.lobby").find((row) => row.id === "lamp");
  assert.equal(lamp?.depth, 2);
});

test("showing another scene lets go of a selected object the scene does not list", () => {
  const cases: Array<[string | null, string | null, string | null]> = [
    ["onlyA", "scene.a", "onlyA"],
    ["onlyA", "scene.b", null],
    ["underA", "scene.b", null],
    ["common", "scene.b", "common"],
    ["otherUnderA", "scene.a", null],
    [null, "scene.a", null],
  ];
  for (const [selected, scene, kept] of cases) {
    assert.equal(selectionInScene(document.objects, scene, selected), kept, `${selected} in ${scene}`);
  }
});
