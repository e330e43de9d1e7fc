import { test } from "node:test";
import assert from "node:assert/strict";
import type { Mesh } from "three";
import { ModelLoader, NOT_LOCAL_MESSAGE } from "../src/scene/model-loader";
import { projectAssetAddress } from "../src/scene/asset-address";

// A one-triangle glTF whose buffer is at `uri`.
function gltf(uri: string): ArrayBuffer {
  const json = {
    asset: { version: "2.0" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
    buffers: [{ byteLength: 36, uri }],
    bufferViews: [{ buffer: 0, byteLength: 36 }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] }],
  };
  return new TextEncoder().encode(JSON.stringify(json)).buffer as ArrayBuffer;
}

const triangle = btoa(String.fromCharCode(...new Uint8Array(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]).buffer)));

// three.js's file loader reports progress with the browser's ProgressEvent.
const g = globalThis as { ProgressEvent?: unknown };
g.ProgressEvent ??= class extends Event {};
const embedded = gltf("data:application/octet-stream;base64," + triangle);

test("a model is fetched and parsed once, each use gets its own copy", async () => {
  const fetched: string[] = [];
  const loader = new ModelLoader(async (address) => {
    fetched.push(address);
    return embedded;
  });
  const address = projectAssetAddress("tree");
  const [a, b] = await Promise.all([loader.load(address), loader.load(address)]);
  assert.deepEqual(fetched, [address]);
  assert.notEqual(a, b);
  const meshes: Mesh[] = [];
  for (const copy of [a, b]) copy.traverse((o) => (o as Mesh).isMesh && meshes.push(o as Mesh));
  assert.equal(meshes.length, 2);
  assert.equal(meshes[0].geometry, meshes[1].geometry);
});

test("nothing outside data, blob and project assets is fetched", async () => {
  const fetched: string[] = [];
  const loader = new ModelLoader(async (address) => {
    fetched.push(address);
    return gltf("https://example.com/triangle.bin");
  });
  await assert.rejects(loader.load("https://example.com/tree.glb"), { message: NOT_LOCAL_MESSAGE });
  assert.deepEqual(fetched, []);
  // A model that names an outside buffer fails instead of reaching out.
  await assert.rejects(loader.load(projectAssetAddress("outside")), { message: NOT_LOCAL_MESSAGE });
  assert.deepEqual(loader.refusedAddresses(), ["https://example.com/triangle.bin"]);
});
