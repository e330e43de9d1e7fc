import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import fixture from "./fixtures/new-objects.json";
import { buildEditorLook, disposeLook } from "../src/scene/editor-looks";
import { editorLookOf, kindRow, newObjectOfKind, newObjectTable, OBJECT_KINDS } from "../src/editor/object-kinds";
import { assetChoices } from "../src/editor/add-menu";
import { OBJECT_KIND_LABELS } from "../src/editor/texts";
import { SceneRuntime } from "../src/scene/runtime";

test("the table has each of the thirteen object kinds once", () => {
  assert.deepEqual(OBJECT_KINDS.map((r) => r.kind).sort(), Object.keys(OBJECT_KIND_LABELS).sort());
  assert.equal(new Set(OBJECT_KINDS.map((r) => r.label)).size, 13);
  assert.deepEqual(OBJECT_KINDS.filter((r) => r.asset).map((r) => [r.kind, r.asset]), [["audio", "audio"], ["effect", "effect"]]);
});

// The native test runs every one of these through the real draft and the
// document rules; this keeps the file it reads equal to the table.
test("new objects equal the fixture the native document rules check", () => {
  assert.deepEqual(newObjectTable("asset.sample"), fixture);
});

test("a new object stands at the view's ground point, in the scene shown, under the root", () => {
  const document = { root_object_id: "object.root", objects: {} };
  const light = newObjectOfKind(document, "scene.a", kindRow("light")!, "object.l", [3, 0, -4], null);
  assert.deepEqual(light, {
    id: "object.l",
    kind: "light",
    name: "ライト",
    parent_id: "object.root",
    scene_id: "scene.a",
    transform: { position: [3, 2, -4], rotation: [0, 0, 0, 1], scale: [1, 1, 1] },
    components: { light: { type: "point", color: "#ffffff", intensity: 2, distance: 10 } },
  });
  const audio = newObjectOfKind({}, null, kindRow("audio")!, "object.a", [0, 0, 0], "asset.beep");
  assert.equal(audio.scene_id, undefined);
  assert.equal(audio.parent_id, undefined);
  assert.deepEqual(audio.components, { audio: { asset_id: "asset.beep", volume: 1, loop: true } });
});

test("editor looks: shapeless kinds get one, shaped objects and unknown kinds none", () => {
  const cases: Array<[string, unknown, unknown]> = [
    ["light", { light: { type: "point" } }, { form: "marker", icon: "octahedron", color: "#ffd866" }],
    ["spawn", undefined, { form: "arrow", color: "#66d9a8" }],
    ["trigger", { collision: { shape: "sphere", size: [3, 3, 3] } }, { form: "area", shape: "sphere", size: [3, 3, 3], color: "#8fb3ff" }],
    // An odd shape or size is drawn as the trial play reads it: a unit box.
    ["collider", { collision: { shape: "cube", size: [0, 1, 1] } }, { form: "area", shape: "box", size: [1, 1, 1], color: "#ff9a5c" }],
    ["volume", { volumetric_fog: { size: [8, 3, 8] } }, { form: "area", shape: "box", size: [8, 3, 8], color: "#9fb8ff" }],
    ["light", { light: {}, model: { asset_id: "lamp" } }, null],
    ["trigger", { geometry: { primitive: "box" } }, null],
    ["mesh", {}, null],
    ["panel", { panel: { text: "x" } }, null],
    ["unknown", {}, null],
  ];
  for (const [kind, components, look] of cases) assert.deepEqual(editorLookOf({ kind, components }), look, kind);
});

function meshCount(runtime: SceneRuntime): number {
  let n = 0;
  runtime.root.traverse((o) => void ((o as THREE.Mesh).isMesh && n++));
  return n;
}

test("looks are drawn only when the view asks for them, and stay out of boxes", () => {
  const document = {
    objects: {
      trigger: { kind: "trigger", components: { collision: { enabled: true, is_trigger: true, shape: "box", size: [2, 2, 2] } } },
      spawn: { kind: "spawn", transform: { position: [5, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] } },
    },
  };
  const plain = new SceneRuntime({ models: { load: async () => new THREE.Group() } });
  plain.load(document, null);
  assert.equal(meshCount(plain), 0);
  const editor = new SceneRuntime({ models: { load: async () => new THREE.Group() }, editorLook: editorLookOf });
  editor.load(document, null);
  assert.equal(meshCount(editor), 4);
  assert.equal(editor.worldBox("trigger").min[0], Infinity);
  editor.tick();
  // The area can be clicked: a ray through it meets the trigger.
  const hit = new THREE.Raycaster(new THREE.Vector3(0, 0, 10), new THREE.Vector3(0, 0, -1)).intersectObject(editor.root, true);
  assert.equal(editor.objectIdOf(hit[0].object), "trigger");
  editor.dispose();
});

test("looks of one kind share their geometry and material, and a disposed look leaves them usable", () => {
  const meshes = (look: THREE.Object3D) => {
    const found: THREE.Mesh[] = [];
    look.traverse((o) => void ((o as THREE.Mesh).isMesh && found.push(o as THREE.Mesh)));
    return found;
  };
  const light = { form: "marker", icon: "octahedron", color: "#ffd54a" } as const;
  const [a] = meshes(buildEditorLook(light));
  const [b] = meshes(buildEditorLook(light));
  assert.equal(a.geometry, b.geometry);
  assert.equal(a.material, b.material);

  // A box area is the shared unit box at the area's size; the ray still meets its faces.
  const [box] = meshes(buildEditorLook({ form: "area", shape: "box", size: [4, 2, 6], color: "#3fa7ff" }));
  const [other] = meshes(buildEditorLook({ form: "area", shape: "box", size: [1, 1, 1], color: "#3fa7ff" }));
  assert.equal(box.geometry, other.geometry);
  assert.deepEqual(box.scale.toArray(), [4, 2, 6]);
  const [sphere] = meshes(buildEditorLook({ form: "area", shape: "sphere", size: [3, 3, 3], color: "#3fa7ff" }));
  sphere.updateMatrixWorld();
  sphere.geometry.computeBoundingSphere();
  assert.ok(Math.abs(sphere.geometry.boundingSphere!.radius * sphere.scale.x - 1.5) < 1e-6);

  let disposed = 0;
  a.geometry.addEventListener("dispose", () => disposed++);
  (a.material as THREE.Material).addEventListener("dispose", () => disposed++);
  const capsuleLook = buildEditorLook({ form: "area", shape: "capsule", size: [1, 3, 1], color: "#3fa7ff" });
  const [capsule] = meshes(capsuleLook);
  let capsuleDisposed = 0;
  capsule.geometry.addEventListener("dispose", () => capsuleDisposed++);
  disposeLook(b.parent!);
  disposeLook(capsuleLook);
  assert.equal(disposed, 0);
  assert.equal(capsuleDisposed, 1);
});

test("an asset kind chooses among the project's ready assets of its kind, by name", () => {
  const assets = [
    { id: "a3", name: "波", kind: "audio", status: "ready" },
    { id: "a1", name: "鐘", kind: "audio", status: "ready" },
    { id: "a2", name: "未完", kind: "audio", status: "uploading" },
    { id: "e1", kind: "effect", status: "ready" },
    { id: "m1", name: "木", kind: "model", status: "ready" },
  ];
  assert.deepEqual(assetChoices(assets, "audio"), [
    { id: "a3", name: "波" },
    { id: "a1", name: "鐘" },
  ].sort((a, b) => a.name.localeCompare(b.name)));
  assert.deepEqual(assetChoices(assets, "effect"), [{ id: "e1", name: "e1" }]);
  assert.deepEqual(assetChoices([], "effect"), []);
});
