import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { ModelLoader } from "../src/scene/model-loader";
import { projectAssetAddress } from "../src/scene/asset-address";
import { PlaybackLayer } from "../src/play/playback-layer";

// three.js's file loader reports progress with the browser's ProgressEvent.
const g = globalThis as { ProgressEvent?: unknown };
g.ProgressEvent ??= class extends Event {};

// A one-triangle glTF whose node rises from y = 0 to y = 2 over the one
// second of its clip "rise".
function risingModel(): ArrayBuffer {
  const floats = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, /* times */ 0, 1, /* positions */ 0, 0, 0, 0, 2, 0]);
  const data = btoa(String.fromCharCode(...new Uint8Array(floats.buffer)));
  const json = {
    asset: { version: "2.0" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name: "body" }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
    buffers: [{ byteLength: 68, uri: "data:application/octet-stream;base64," + data }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: 36 },
      { buffer: 0, byteOffset: 36, byteLength: 8 },
      { buffer: 0, byteOffset: 44, byteLength: 24 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] },
      { bufferView: 1, componentType: 5126, count: 2, type: "SCALAR", min: [0], max: [1] },
      { bufferView: 2, componentType: 5126, count: 2, type: "VEC3" },
    ],
    animations: [{ name: "rise", channels: [{ sampler: 0, target: { node: 0, path: "translation" } }], samplers: [{ input: 1, output: 2 }] }],
  };
  return new TextEncoder().encode(JSON.stringify(json)).buffer as ArrayBuffer;
}

const T0 = 1_700_000_000_000;

async function stage() {
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera();
  scene.add(camera);
  const npc = new THREE.Group();
  npc.userData.objectId = "npc";
  npc.position.set(5, 0, 0);
  const model = await new ModelLoader(async () => risingModel()).load(projectAssetAddress("npc"));
  npc.add(model);
  scene.add(npc);
  const nodes = new Map<string, THREE.Object3D>([["npc", npc]]);
  const restored: string[] = [];
  const layer = new PlaybackLayer(scene, camera, { node: (id) => nodes.get(id), restore: (id) => restored.push(id) });
  const body = model.getObjectByName("body")!;
  return { scene, camera, npc, model, body, layer, restored };
}

test("a model's clips ride on every copy of it", async () => {
  const { model } = await stage();
  assert.deepEqual(model.animations.map((c) => c.name), ["rise"]);
});

test("a clip animation poses the model by the session's clock and hands back the rest pose when it goes", async () => {
  const { body, layer } = await stage();
  const rise = { clip: "rise", target_object_id: "npc", started_at: T0, elapsed_ms: 0 };
  layer.sync({ animations: { a1: rise } });
  layer.frame(T0 + 500);
  assert.equal(Math.round(body.position.y * 100) / 100, 1);
  layer.frame(T0 + 5000);
  assert.equal(body.position.y, 2, "played once, it holds its last pose");
  layer.sync({ animations: { a1: { ...rise, loop: true } } });
  layer.frame(T0 + 5250);
  assert.equal(Math.round(body.position.y * 100) / 100, 0.5, "looping, it wraps around");
  layer.sync({ animations: {} });
  assert.equal(body.position.y, 0, "the entry gone, the model rests");
  assert.equal(layer.runningCount, 0);
  // Its length run out, the clip stops even while the entry stays.
  layer.sync({ animations: { a2: { ...rise, duration_ms: 300 } } });
  layer.frame(T0 + 200);
  assert.ok(body.position.y > 0);
  layer.frame(T0 + 300);
  assert.equal(body.position.y, 0);
});

test("a transform animation moves its object, and the object is put back when it ends", async () => {
  const { npc, layer, restored } = await stage();
  const from = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
  const to = { position: [0, 0, -10], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
  layer.sync({ animations: { m: { kind: "transform", target_object_id: "npc", from, to, started_at: T0, duration_ms: 1000 } } });
  assert.deepEqual(layer.frame(T0 + 250), ["npc"], "the moved object is named for its collider");
  assert.deepEqual(npc.position.toArray(), [0, 0, -2.5]);
  layer.sync({ animations: {} });
  assert.deepEqual(restored, ["npc"]);
});

test("the objects posed are those of the running clips and transform animations, not of effects", async () => {
  const { layer } = await stage();
  assert.deepEqual(layer.posedObjects(), []);
  const move = { kind: "transform", target_object_id: "door", from: {}, to: {}, started_at: T0, duration_ms: 1000 };
  layer.sync({
    animations: { a: { clip: "rise", target_object_id: "npc", started_at: T0, elapsed_ms: 0 }, m: move },
    effects: { e: { kind: "ring", target_object_id: "lamp", started_at: T0, duration_ms: 2000 } },
  });
  assert.deepEqual(layer.posedObjects().sort(), ["door", "npc"]);
  layer.sync({ animations: {}, effects: {} });
  assert.deepEqual(layer.posedObjects(), []);
});

test("an effect is a shape at its object, over while its time is up, and gone with its entry", async () => {
  const { scene, camera, layer } = await stage();
  const effects = () => scene.children.filter((o) => o.name === "play-effect");
  const ring = { kind: "ring", target_object_id: "npc", started_at: T0, duration_ms: 2000, color: "#00ff00" };
  layer.sync({ effects: { e1: ring, e2: { started_at: T0, duration_ms: 2000 } } });
  assert.equal(effects().length, 1);
  assert.equal(camera.children.filter((o) => o.name === "play-effect").length, 1, "an effect at no place flashes the screen");
  assert.deepEqual(layer.frame(T0 + 600), [], "effects move no object");
  const [shape] = effects() as THREE.Mesh[];
  assert.equal(shape.visible, true);
  assert.deepEqual(shape.position.toArray().map((v) => Math.round(v * 100) / 100), [5, 0.05, 0]);
  assert.equal((shape.material as THREE.MeshBasicMaterial).color.getHexString(), "00ff00");
  assert.ok(shape.scale.x > 0.2);
  layer.frame(T0 + 2000);
  assert.equal(shape.visible, false);
  // The same entry again keeps its shape; a changed one is drawn anew.
  layer.sync({ effects: { e1: ring } });
  assert.equal(effects()[0], shape);
  layer.sync({ effects: { e1: { ...ring, kind: "smoke" } } });
  assert.notEqual(effects()[0], shape);
  layer.sync({ effects: {} });
  assert.equal(effects().length, 0);
  assert.equal(camera.children.length, 0);
});
