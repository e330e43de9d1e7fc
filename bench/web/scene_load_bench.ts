// Loading a draft of 2,000 objects (boxes in groups, and one glTF model
// used 200 times) into the shared scene runtime, against building the same
// three.js scene directly from the same data, in the same run. Both parse
// the model once per load, as a freshly opened page does.

import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { projectAssetAddress } from "../../web/src/scene/asset-address";
import { ModelLoader } from "../../web/src/scene/model-loader";
import { SceneRuntime } from "../../web/src/scene/runtime";

const OBJECTS = 2000;
const MODEL_USES = 200;
const GROUPS = 40;
const WARMUP = 5;
const RUNS = 25;

// A cube with positions and normals, 24 vertices.
function cubeGlb(): ArrayBuffer {
  const geometry = new THREE.BoxGeometry(1, 1, 1);
  const position = geometry.getAttribute("position").array as Float32Array;
  const normal = geometry.getAttribute("normal").array as Float32Array;
  const index = new Uint16Array(geometry.getIndex()!.array);
  const bin = new Uint8Array(position.byteLength + normal.byteLength + index.byteLength);
  bin.set(new Uint8Array(position.buffer, position.byteOffset, position.byteLength), 0);
  bin.set(new Uint8Array(normal.buffer, normal.byteOffset, normal.byteLength), position.byteLength);
  bin.set(new Uint8Array(index.buffer), position.byteLength + normal.byteLength);
  const json = {
    asset: { version: "2.0" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0 }] }],
    materials: [{ name: "bark", pbrMetallicRoughness: { baseColorFactor: [0.4, 0.3, 0.2, 1] } }],
    buffers: [{ byteLength: bin.byteLength }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: position.byteLength },
      { buffer: 0, byteOffset: position.byteLength, byteLength: normal.byteLength },
      { buffer: 0, byteOffset: position.byteLength + normal.byteLength, byteLength: index.byteLength },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 24, type: "VEC3", min: [-0.5, -0.5, -0.5], max: [0.5, 0.5, 0.5] },
      { bufferView: 1, componentType: 5126, count: 24, type: "VEC3" },
      { bufferView: 2, componentType: 5123, count: index.length, type: "SCALAR" },
    ],
  };
  let text = new TextEncoder().encode(JSON.stringify(json));
  const pad = (n: number) => (4 - (n % 4)) % 4;
  text = Uint8Array.from([...text, ...new Array(pad(text.length)).fill(0x20)]);
  const binPadded = Uint8Array.from([...bin, ...new Array(pad(bin.length)).fill(0)]);
  const total = 12 + 8 + text.length + 8 + binPadded.length;
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  view.setUint32(12, text.length, true);
  view.setUint32(16, 0x4e4f534a, true);
  out.set(text, 20);
  view.setUint32(20 + text.length, binPadded.length, true);
  view.setUint32(24 + text.length, 0x004e4942, true);
  out.set(binPadded, 28 + text.length);
  return out.buffer;
}

const COLORS = ["#d9823b", "#3b82d9", "#82d93b", "#d93b82", "#cccccc", "#444444", "#e0c060", "#60e0c0"];

function draftDocument(): Record<string, unknown> {
  const identity = () => ({ position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });
  const objects: Record<string, unknown> = {
    "object.root": { id: "object.root", kind: "group", name: "ワールド", parent_id: null, order: 0, transform: identity() },
  };
  for (let g = 0; g < GROUPS; g++) {
    objects[`group.${g}`] = { id: `group.${g}`, kind: "group", name: `区画${g}`, parent_id: "object.root", order: g, transform: { ...identity(), position: [(g % 8) * 12, 0, Math.floor(g / 8) * 12] }, scene_id: "scene.start" };
  }
  const rest = OBJECTS - 1 - GROUPS;
  for (let i = 0; i < rest; i++) {
    const parent = `group.${i % GROUPS}`;
    const position = [(i % 10) - 5, 0.5, Math.floor(i / 10) % 10 - 5];
    const components: Record<string, unknown> =
      i < MODEL_USES
        ? { model: { asset_id: "asset.tree" } }
        : {
            geometry: { primitive: "box", size: [1, 1 + (i % 3), 1] },
            material: { preset: "pbr", parameters: { base_color: COLORS[i % COLORS.length] } },
          };
    objects[`object.${i}`] = { id: `object.${i}`, kind: "mesh", name: `物体${i}`, parent_id: parent, order: i, transform: { ...identity(), position }, components };
  }
  return { schema_version: "1.0.0", root_object_id: "object.root", scene_presets: { "scene.start": { id: "scene.start" } }, objects };
}

// The same scene written by hand: nodes, shared geometry per size, shared
// material per colour, clones of the one parsed model.
async function buildDirectly(document: Record<string, unknown>, glb: ArrayBuffer): Promise<THREE.Group> {
  const gltf = await new GLTFLoader().parseAsync(glb.slice(0), "");
  const root = new THREE.Group();
  const nodes = new Map<string, THREE.Object3D>();
  const geometries = new Map<string, THREE.BufferGeometry>();
  const materials = new Map<string, THREE.Material>();
  const objects = document.objects as Record<string, any>;
  for (const [id, object] of Object.entries(objects)) {
    const node = new THREE.Group();
    const t = object.transform;
    node.position.fromArray(t.position);
    node.quaternion.fromArray(t.rotation);
    node.scale.fromArray(t.scale);
    const c = object.components;
    if (c?.model) {
      node.add(gltf.scene.clone(true));
    } else if (c?.geometry) {
      const key = c.geometry.size.join(",");
      let g = geometries.get(key);
      if (!g) geometries.set(key, (g = new THREE.BoxGeometry(...(c.geometry.size as [number, number, number]))));
      const color = c.material.parameters.base_color;
      let m = materials.get(color);
      if (!m) materials.set(color, (m = new THREE.MeshStandardMaterial({ color })));
      node.add(new THREE.Mesh(g, m));
    }
    nodes.set(id, node);
  }
  for (const [id, object] of Object.entries(objects)) {
    const parent = object.parent_id ? nodes.get(object.parent_id) : undefined;
    (parent ?? root).add(nodes.get(id)!);
  }
  root.updateMatrixWorld(true);
  return root;
}

async function loadWithRuntime(document: Record<string, unknown>, glb: ArrayBuffer): Promise<SceneRuntime> {
  const runtime = new SceneRuntime({ models: new ModelLoader(async () => glb.slice(0)), now: () => 1000 });
  runtime.load(document, "scene.start");
  await runtime.whenLoaded();
  if (!runtime.isReady()) throw new Error("runtime not ready: " + runtime.errors.join("; "));
  runtime.tick();
  return runtime;
}

function meshCount(root: THREE.Object3D): number {
  let n = 0;
  root.traverse((o) => void ((o as THREE.Mesh).isMesh && n++));
  return n;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function main(): Promise<void> {
  const glb = cubeGlb();
  const document = draftDocument();
  // The two must build the same scene.
  const runtime = await loadWithRuntime(document, glb);
  const direct = await buildDirectly(document, glb);
  if (runtime.nodes.size !== OBJECTS) throw new Error(`runtime built ${runtime.nodes.size} nodes`);
  const expected = OBJECTS - 1 - GROUPS;
  if (meshCount(runtime.root) !== expected || meshCount(direct) !== expected) {
    throw new Error(`mesh counts differ: runtime ${meshCount(runtime.root)}, direct ${meshCount(direct)}`);
  }
  if (projectAssetAddress("asset.tree") === "") throw new Error("no asset address");
  const times = { runtime: [] as number[], direct: [] as number[] };
  for (let i = 0; i < WARMUP + RUNS; i++) {
    // Alternate the order so neither side always runs on a warmer heap.
    const order: Array<keyof typeof times> = i % 2 === 0 ? ["runtime", "direct"] : ["direct", "runtime"];
    for (const side of order) {
      const start = performance.now();
      if (side === "runtime") (await loadWithRuntime(document, glb)).dispose();
      else await buildDirectly(document, glb);
      const took = performance.now() - start;
      if (i >= WARMUP) times[side].push(took);
    }
  }
  const r = median(times.runtime);
  const d = median(times.direct);
  const ratio = r / d;
  console.log(`scene load, ${OBJECTS} objects (${MODEL_USES} uses of one glTF), median of ${RUNS} runs:`);
  console.log(`  shared scene runtime: ${r.toFixed(2)} ms`);
  console.log(`  three.js built directly: ${d.toFixed(2)} ms`);
  console.log(`  ratio: ${ratio.toFixed(2)}x (target at most 2x: ${ratio <= 2 ? "met" : "missed"})`);
  // For the ratio table of make bench: Google Benchmark's JSON form.
  const jsonOut = process.argv[2];
  if (jsonOut) {
    const { writeFileSync } = await import("node:fs");
    const figure = (name: string, ms: number) => ({ name, run_name: name, real_time: ms, cpu_time: ms, time_unit: "ms", iterations: RUNS });
    writeFileSync(jsonOut, JSON.stringify({ benchmarks: [figure("BM_SceneRuntimeLoad2000", r), figure("BM_ThreeSceneDirect2000", d)] }));
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
