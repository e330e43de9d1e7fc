import { test } from "node:test";
import assert from "node:assert/strict";
import { objectScenes } from "../src/scene/membership";
import { treeRows } from "../src/scene/hierarchy";
import { parentChoices } from "../src/editor/hierarchy-edits";
import { objectChoicesInTreeOrder } from "../src/editor/object-choices";
import { draftChoices, gimmickPlace, newAction } from "../src/editor/gimmick-skeletons";
import { newGimmick, withAddedAction } from "../src/editor/gimmick-edits";
import type { ObjectMap } from "../src/scene/document";

const at = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };

// A ship of two scenes: the cabin's floor sorts before everything of the
// deck, a lantern shared by both, a rope hanging under a deck object
// without a scene of its own, and a box whose chain names both scenes.
const ship = {
  root_object_id: "object.root",
  scene_presets: { "scene.deck": { id: "scene.deck", title: "甲板", order: 0 }, "scene.cabin": { id: "scene.cabin", title: "船長室", order: 1 } },
  objects: {
    "object.root": { id: "object.root", name: "船", transform: at },
    a_floor: { id: "a_floor", name: "船長室の床", kind: "mesh", parent_id: "object.root", scene_id: "scene.cabin", order: 0, transform: at },
    b_mast: { id: "b_mast", name: "帆柱", kind: "mesh", parent_id: "object.root", scene_id: "scene.deck", order: 1, transform: at },
    c_rope: { id: "c_rope", name: "綱", kind: "mesh", parent_id: "b_mast", transform: at },
    d_lantern: { id: "d_lantern", name: "ランタン", kind: "light", parent_id: "object.root", order: 2, transform: at },
    e_area: { id: "e_area", name: "甲板の範囲", kind: "trigger", parent_id: "object.root", scene_id: "scene.deck", order: 3, transform: at,
      components: { collision: { enabled: true, is_trigger: true, shape: "box", size: [2, 2, 2] } } },
    f_lost: { id: "f_lost", name: "迷子の箱", kind: "mesh", parent_id: "a_floor", scene_id: "scene.deck", transform: at },
  },
};
const objects = ship.objects as ObjectMap;

test("each object stands in the scene its chain names, in every scene, or in none", () => {
  assert.deepEqual(Object.fromEntries(objectScenes(objects)), {
    "object.root": null,
    a_floor: "scene.cabin",
    b_mast: "scene.deck",
    c_rope: "scene.deck",
    d_lantern: null,
    e_area: "scene.deck",
    f_lost: undefined,
  });
  const loop: ObjectMap = { a: { parent_id: "b", scene_id: "s" }, b: { parent_id: "a" }, gone: { parent_id: "nowhere" } };
  assert.deepEqual(Object.fromEntries(objectScenes(loop)), { a: undefined, b: undefined, gone: undefined });
});

test("an object is offered the parents that keep it in its scene", () => {
  const order = treeRows(objects).map((r) => r.id);
  const scenes = objectScenes(objects);
  const offered = (id: string) => parentChoices(objects, id, order, scenes);
  // A deck object: the deck's and the shared ones, never the cabin's.
  assert.deepEqual(offered("e_area"), ["object.root", "b_mast", "c_rope", "d_lantern"]);
  // Inheriting its scene counts as standing in it.
  assert.deepEqual(offered("c_rope"), ["object.root", "b_mast", "d_lantern", "e_area"]);
  // Shared by every scene: only other shared objects.
  assert.deepEqual(offered("d_lantern"), ["object.root"]);
  // In no scene: anywhere, so that it can be mended.
  assert.deepEqual(offered("f_lost"), ["object.root", "a_floor", "b_mast", "c_rope", "d_lantern", "e_area"]);
  // Without the scenes, every object but its own subtree, as before.
  assert.deepEqual(parentChoices(objects, "e_area", order), ["object.root", "a_floor", "f_lost", "b_mast", "c_rope", "d_lantern"]);
  // The parent it has stays offered, whatever scene it is in.
  const hung = { ...objects, e_area: { ...objects.e_area, parent_id: "a_floor" } };
  assert.ok(parentChoices(hung, "e_area", treeRows(hung).map((r) => r.id), objectScenes(hung)).includes("a_floor"));
});

test("a gimmick's lists offer its scene's objects first, then the shared ones, then the other scenes', the root last", () => {
  assert.deepEqual(objectChoicesInTreeOrder(ship, "scene.deck").map((c) => c.id), ["b_mast", "c_rope", "e_area", "d_lantern", "a_floor", "f_lost", "object.root"]);
  assert.deepEqual(objectChoicesInTreeOrder(ship, "scene.cabin").map((c) => c.id), ["a_floor", "d_lantern", "f_lost", "b_mast", "c_rope", "e_area", "object.root"]);
  // Without a scene to put first: the tree's order.
  assert.deepEqual(objectChoicesInTreeOrder(ship).map((c) => c.id), ["a_floor", "f_lost", "b_mast", "c_rope", "d_lantern", "e_area", "object.root"]);
});

test("a gimmick acts where its scene is: the one it names, its event's object's, or the one shown", () => {
  const area = newGimmick("甲板に出た", "area.entered", "e_area", null)!;
  assert.deepEqual(gimmickPlace(area, ship, "scene.cabin"), { sceneId: "scene.deck", objectId: "e_area" });
  const manual = newGimmick("雷鳴", "manual.triggered", null, "scene.cabin")!;
  assert.deepEqual(gimmickPlace(manual, ship, "scene.deck"), { sceneId: "scene.cabin", objectId: null });
  // A shared object's event, or none: the scene the author looks at.
  assert.deepEqual(gimmickPlace(newGimmick("灯り", "interaction.used", "d_lantern", null)!, ship, "scene.deck"), { sceneId: "scene.deck", objectId: "d_lantern" });
  assert.deepEqual(gimmickPlace(undefined, ship, "scene.cabin"), { sceneId: "scene.cabin", objectId: null });
});

test("a new effect plays once, at the gimmick's own object, or at the first of its scene", () => {
  const area = newGimmick("甲板に出た", "area.entered", "e_area", null)!;
  const choices = draftChoices(ship, [], [], gimmickPlace(area, ship, "scene.cabin"));
  const ring = withAddedAction(area, "effect.play", choices, new Set(), ship)!;
  assert.deepEqual((ring.actions as unknown[])[0], { type: "effect.play", id: "effect.1", kind: "ring", target_object_id: "e_area", loop: false, duration_ms: 3000 });
  // A gimmick without an object of its own: the first object of the scene.
  const manual = newGimmick("雷鳴", "manual.triggered", null, "scene.deck")!;
  const deck = draftChoices(ship, [], [], gimmickPlace(manual, ship, null));
  assert.equal(newAction("effect.play", deck, new Set(), ship)?.target_object_id, "b_mast");
  // Any other action's target: the first of the scene's objects too.
  assert.equal(newAction("object.set_visible", deck, new Set(), ship)?.target_object_id, "b_mast");
  // With an effect asset: the asset's, once (three seconds).
  const withAsset = draftChoices(ship, [{ id: "fx", name: "稲光", kind: "effect", status: "ready" }], [], gimmickPlace(manual, ship, null));
  assert.deepEqual(newAction("effect.play", withAsset, new Set(), ship), { type: "effect.play", id: "effect.1", asset_id: "fx", loop: false });
});
