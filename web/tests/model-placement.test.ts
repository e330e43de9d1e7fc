import { test } from "node:test";
import assert from "node:assert/strict";
import { placedModelOf, placementSurfaces } from "../src/editor/model-placement";
import type { ObjectMap } from "../src/scene/document";

test("a placed model is a mesh of the asset under the root, in the scene shown, named after the asset", () => {
  const document = { root_object_id: "root", objects: {} };
  assert.deepEqual(placedModelOf(document, "scene.a", "asset.tree", "木", () => "op_123"), {
    id: "object.123",
    kind: "mesh",
    name: "木",
    parent_id: "root",
    scene_id: "scene.a",
    transform: { position: [0, 0.5, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] },
    components: { model: { asset_id: "asset.tree" } },
  });
  const unnamed = placedModelOf({}, null, "asset.tree", "", () => "op_9");
  assert.equal(unnamed.name, "モデル");
  assert.equal("parent_id" in unnamed, false);
  assert.equal("scene_id" in unnamed, false);
});

test("a placed model rests on any shaped object but the one it hangs under and that one's ancestors", () => {
  const objects: ObjectMap = {
    root: { kind: "group" },
    table: { kind: "mesh", parent_id: "root" },
    shelf: { kind: "mesh", parent_id: "table" },
    floor: { kind: "mesh", parent_id: "root" },
  };
  const shaped = ["table", "shelf", "floor"];
  const model = placedModelOf({ root_object_id: "root" }, null, "a", "木", () => "op_1");
  assert.deepEqual(placementSurfaces(objects, model, shaped), ["table", "shelf", "floor"]);
  assert.deepEqual(placementSurfaces(objects, { ...model, parent_id: "shelf" }, shaped), ["floor"]);
  assert.deepEqual(placementSurfaces(objects, { ...model, parent_id: undefined }, shaped), shaped);
});
