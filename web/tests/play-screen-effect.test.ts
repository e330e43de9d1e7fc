import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { strToU8, zipSync } from "fflate";
import { EffectPackages } from "../src/play/screen-effect-layer";
import { PlaybackLayer } from "../src/play/playback-layer";
import { fragmentShader, IMAGE_BODY, linearColor, parameterValues, screenFrame } from "../src/play/screen-effect";
import type { EffectParameter } from "../src/play/effect-package";

const T0 = 1_700_000_000_000;
const round = (v: number) => Math.round(v * 1e4) / 1e4;

test("the body is wrapped with precision, every uniform and a main that applies the opacity", () => {
  const parameters: EffectParameter[] = [
    { name: "u_strength", type: "float", default: 0.5, min: 0, max: 1 },
    { name: "u_tint", type: "color", default: "#557cff" },
  ];
  const text = fragmentShader("vec4 corvalenEffect(vec2 uv) { return vec4(u_tint, u_strength); }", { textures: ["u_mask"], parameters });
  const lines = text.split("\n");
  assert.deepEqual(lines.slice(0, 17), [
    "precision highp float;",
    "precision highp int;",
    "precision highp sampler2D;",
    "uniform float uTime;",
    "uniform vec2 uResolution;",
    "uniform float uProgress;",
    "uniform float uSeed;",
    "uniform float uOpacity;",
    "uniform float u_strength;",
    "uniform vec3 u_tint;",
    "uniform sampler2D u_mask;",
    "in vec2 vUv;",
    "out vec4 corvalenFragColor;",
    "#line 1",
    "vec4 corvalenEffect(vec2 uv) { return vec4(u_tint, u_strength); }",
    "",
    "vec3 corvalenScreenColor(vec3 c) {",
  ]);
  assert.ok(!text.includes("#version"), "the renderer writes the version line");
  assert.ok(text.includes("corvalenFragColor = vec4(corvalenScreenColor(c.rgb), clamp(c.a, 0.0, 1.0) * uOpacity);"));
});

test("parameters take the gimmick's value when it fits, else the package's default", () => {
  const parameters: EffectParameter[] = [
    { name: "u_strength", type: "float", default: 0.5, min: 0, max: 1 },
    { name: "u_speed", type: "float", default: 2, min: -1_000_000, max: 1_000_000 },
    { name: "u_tint", type: "color", default: "#ff0000" },
    { name: "u_edge", type: "color", default: "#000000" },
  ];
  const cases: [unknown, Record<string, number | number[]>][] = [
    [undefined, { u_strength: 0.5, u_speed: 2, u_tint: [1, 0, 0], u_edge: [0, 0, 0] }],
    [{ u_strength: 3, u_speed: -4, u_tint: "#00FF00", u_edge: "#808080" }, { u_strength: 1, u_speed: -4, u_tint: [0, 1, 0], u_edge: [0.2159, 0.2159, 0.2159] }],
    [{ u_strength: -1, u_speed: "fast", u_tint: [0, 0, 1], u_edge: "808080" }, { u_strength: 0, u_speed: 2, u_tint: [1, 0, 0], u_edge: [0, 0, 0] }],
    [[1, 2], { u_strength: 0.5, u_speed: 2, u_tint: [1, 0, 0], u_edge: [0, 0, 0] }],
  ];
  for (const [given, want] of cases) {
    const got = Object.fromEntries([...parameterValues(parameters, given)].map(([k, v]) => [k, typeof v === "number" ? v : v.map(round)]));
    assert.deepEqual(got, want, JSON.stringify(given));
  }
  assert.deepEqual(linearColor("#ffffff"), [1, 1, 1]);
});

test("a screen effect's clock: time, progress over its own or the package's length, and the playback's fades", () => {
  const cases: [string, Record<string, unknown>, number | null, number, [number, number, number, boolean]][] = [
    ["half way into its fade-in", { started_at: T0, duration_ms: 2000, fade_in_ms: 500 }, null, T0 + 250, [0.25, 0.125, 0.5, false]],
    ["in the middle", { started_at: T0, duration_ms: 2000, fade_in_ms: 500, fade_out_ms: 500 }, 9000, T0 + 1000, [1, 0.5, 1, false]],
    ["half way into its fade-out", { started_at: T0, duration_ms: 2000, fade_out_ms: 500, opacity: 0.8 }, null, T0 + 1750, [1.75, 0.875, 0.4, false]],
    ["over", { started_at: T0, duration_ms: 2000 }, null, T0 + 2000, [2, 1, 0, true]],
    ["the package's length when the playback has none", { started_at: T0 }, 4000, T0 + 1000, [1, 0.25, 1, false]],
    ["looping round its length", { started_at: T0, loop: true }, 4000, T0 + 5000, [5, 0.25, 1, false]],
    ["no length anywhere", { started_at: T0 }, null, T0 + 5000, [5, 0, 1, false]],
    ["stopped, half way out", { started_at: T0, elapsed_ms: 0, stopping: true, stop_elapsed_ms: 1000, fade_out_ms: 400 }, 8000, T0 + 1200, [1.2, 0.15, 0.5, false]],
    ["paused", { started_at: T0, elapsed_ms: 600, playing: false, duration_ms: 1200 }, null, T0 + 5000, [0.6, 0.5, 1, false]],
  ];
  for (const [what, entry, packageLength, now, want] of cases) {
    const opacity = typeof entry.opacity === "number" ? entry.opacity : 1;
    const f = screenFrame(entry, opacity, packageLength, now);
    assert.deepEqual([round(f.time), round(f.progress), round(f.opacity), f.over], want, what);
  }
});

// ---- The play view's layer, without a GPU ----------------------------------

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);

const PACKAGES: Record<string, Uint8Array> = {
  veil: zipSync({
    "manifest.json": strToU8(JSON.stringify({ format: "corvalen-effect", version: 1, target: "screen", renderer: "image", image: "veil.png", default_duration_ms: 4000 })),
    "veil.png": PNG,
  }),
  wash: zipSync({
    "manifest.json": strToU8(
      JSON.stringify({
        format: "corvalen-effect",
        version: 1,
        target: "screen",
        renderer: "glsl",
        fragment_shader: "wash.glsl",
        textures: { u_mask: "mask.png" },
        parameters: { u_strength: { type: "float", default: 0.5, min: 0, max: 1 }, u_tint: { type: "color", default: "#000000" } },
      }),
    ),
    "wash.glsl": strToU8("vec4 corvalenEffect(vec2 uv) { return vec4(u_tint, u_strength * texture(u_mask, uv).a); }"),
    "mask.png": PNG,
  }),
  fire: zipSync({
    "manifest.json": strToU8(JSON.stringify({ format: "corvalen-effect", version: 1, target: "world", renderer: "effekseer", effect: "fire.efkpkg" })),
    "fire.efkpkg": strToU8("PK"),
  }),
  broken: zipSync({ "manifest.json": strToU8("{") }),
};

function stage() {
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera();
  scene.add(camera);
  const fetched: string[] = [];
  const packages = new EffectPackages(
    async (id) => {
      fetched.push(id);
      const bytes = PACKAGES[id];
      if (!bytes) throw new Error("エフェクト素材を読み込めません。");
      return bytes;
    },
    async (t) => {
      const texture = new THREE.Texture();
      texture.name = t.file;
      return texture;
    },
  );
  let changes = 0;
  const layer = new PlaybackLayer(scene, camera, { node: () => undefined, restore: () => undefined, packagesChanged: () => changes++ }, packages);
  const screens = () => scene.children.filter((o): o is THREE.Mesh => o.name === "play-screen-effect");
  const standIns = () => camera.children.filter((o) => o.name === "play-effect");
  return { scene, camera, layer, fetched, screens, standIns, changes: () => changes };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("a screen package is drawn over the view as its manifest says, its stand-in hidden", async () => {
  const { layer, fetched, screens, standIns, changes } = stage();
  const wash = { asset_id: "wash", started_at: T0, duration_ms: 2000, fade_in_ms: 1000, seed: 7, parameters: { u_strength: 0.8, u_tint: "#ffffff" } };
  layer.sync({ effects: { e1: wash, e2: { ...wash, parameters: {} }, e3: { asset_id: "veil", started_at: T0 } } });
  layer.frame(T0);
  assert.equal(standIns()[0].visible, false, "nothing stands in while the package loads");
  await settle();
  assert.deepEqual(fetched.sort(), ["veil", "wash"], "one read per package");
  assert.deepEqual(layer.packageNotes(), [
    { id: "e1", assetId: "wash", state: "drawn", diagnostic: null },
    { id: "e2", assetId: "wash", state: "drawn", diagnostic: null },
    { id: "e3", assetId: "veil", state: "drawn", diagnostic: null },
  ]);
  layer.frame(T0 + 500);
  const [e1, e2, e3] = screens();
  const material = e1.material as THREE.RawShaderMaterial;
  assert.equal(material.glslVersion, THREE.GLSL3);
  assert.ok(material.fragmentShader.includes("vec4 corvalenEffect(vec2 uv) { return vec4(u_tint, u_strength * texture(u_mask, uv).a); }"));
  const u = material.uniforms;
  assert.deepEqual(
    [u.uTime.value, u.uProgress.value, u.uOpacity.value, u.uSeed.value, u.u_strength.value, u.u_tint.value.toArray(), u.u_mask.value.name],
    [0.5, 0.25, 0.5, 7, 0.8, [1, 1, 1], "mask.png"],
  );
  const defaults = (e2.material as THREE.RawShaderMaterial).uniforms;
  assert.deepEqual([defaults.u_strength.value, defaults.u_tint.value.toArray()], [0.5, [0, 0, 0]]);
  const veil = e3.material as THREE.RawShaderMaterial;
  assert.ok(veil.fragmentShader.includes(IMAGE_BODY));
  assert.deepEqual([veil.uniforms.u_image.value.name, veil.uniforms.uProgress.value], ["veil.png", 0.125], "the package's own length");
  assert.deepEqual([e1.visible, veil.transparent, veil.depthTest], [true, true, false]);
  assert.ok(standIns().every((o) => !o.visible));
  layer.frame(T0 + 2000);
  assert.equal(e1.visible, false, "over with its length");
  const before = changes();
  layer.sync({ effects: { e3: { asset_id: "veil", started_at: T0 } } });
  assert.equal(changes(), before + 2, "the view's record hears of each stop");
  assert.deepEqual(screens(), [e3], "a stopped effect leaves the view");
  assert.deepEqual(layer.packageNotes().map((n) => n.id), ["e3"]);
});

test("a world effect and a package that cannot be read keep the stand-in, with the reason", async () => {
  const { layer, standIns, changes } = stage();
  layer.sync({ effects: { w: { asset_id: "fire", started_at: T0 }, b: { asset_id: "broken", started_at: T0 }, m: { asset_id: "missing", started_at: T0 } } });
  await settle();
  assert.deepEqual(layer.packageNotes(), [
    { id: "w", assetId: "fire", state: "stand-in", diagnostic: "空間エフェクトは代わりの表示で再生しています。" },
    { id: "b", assetId: "broken", state: "stand-in", diagnostic: "エフェクト素材: manifest.jsonが不正です。" },
    { id: "m", assetId: "missing", state: "stand-in", diagnostic: "エフェクト素材を読み込めません。" },
  ]);
  assert.ok(changes() >= 3);
  layer.frame(T0 + 100);
  assert.deepEqual(standIns().map((o) => o.visible), [true, true, true]);
});
