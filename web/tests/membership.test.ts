import { test } from "node:test";
import assert from "node:assert/strict";
import { activeSceneId, membershipOf, orderedSceneIds, sceneObjectIds } from "../src/scene/membership";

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
