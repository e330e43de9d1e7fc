import { test } from "node:test";
import assert from "node:assert/strict";
import { strToU8, zipSync, type Zippable } from "fflate";
import { EFFECT_TEXTS, readEffectPackage } from "../src/play/effect-package";

// Enough of a PNG for the content check (the image itself is decoded by
// the browser).
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16]);
const BODY = "// A tinted wash.\nvec4 corvalenEffect(vec2 uv) {\n  return vec4(u_tint * u_strength, texture(u_mask, uv).a);\n}\n";

type Files = Record<string, Uint8Array | string | object>;

function zip(files: Files): Uint8Array {
  const z: Zippable = {};
  for (const [name, content] of Object.entries(files)) {
    z[name] = content instanceof Uint8Array ? content : strToU8(typeof content === "string" ? content : JSON.stringify(content));
  }
  return zipSync(z);
}

const imageManifest = {
  format: "corvalen-effect",
  version: 1,
  target: "screen",
  renderer: "image",
  name: "赤い幕",
  default_duration_ms: 1500,
  image: "veil.png",
};

const glslManifest = {
  format: "corvalen-effect",
  version: 1,
  target: "screen",
  renderer: "glsl",
  fragment_shader: "wash.glsl",
  textures: { u_mask: "textures/mask.png", u_grain: "grain.jpg" },
  parameters: {
    u_tint: { type: "color", default: "#557cff", label: "色" },
    u_strength: { type: "float", default: 0.5, min: 0, max: 1 },
    u_wide: { type: "float", default: 3 },
  },
};

const glslFiles = (manifest: object = glslManifest, extra: Files = {}): Files => ({
  "manifest.json": manifest,
  "wash.glsl": BODY,
  "textures/mask.png": PNG,
  "grain.jpg": JPEG,
  ...extra,
});

test("an image effect gives its image, name and length", () => {
  const pkg = readEffectPackage(zip({ "manifest.json": imageManifest, "veil.png": PNG, "LICENSE.txt": "CC0" }));
  assert.equal(pkg.renderer, "image");
  if (pkg.renderer !== "image") return;
  assert.deepEqual([pkg.name, pkg.defaultDurationMs, pkg.image.uniform, pkg.image.file, pkg.image.type], ["赤い幕", 1500, "u_image", "veil.png", "image/png"]);
  assert.deepEqual([...pkg.image.bytes], [...PNG]);
});

test("a shader effect gives its body, its textures by sampler and its parameters in name order", () => {
  const pkg = readEffectPackage(zip(glslFiles()));
  assert.equal(pkg.renderer, "glsl");
  if (pkg.renderer !== "glsl") return;
  assert.equal(pkg.shader, BODY);
  assert.deepEqual([pkg.name, pkg.defaultDurationMs], [null, null]);
  assert.deepEqual(pkg.textures.map((t) => [t.uniform, t.file, t.type]), [
    ["u_grain", "grain.jpg", "image/jpeg"],
    ["u_mask", "textures/mask.png", "image/png"],
  ]);
  assert.deepEqual(pkg.parameters, [
    { name: "u_strength", type: "float", default: 0.5, min: 0, max: 1 },
    { name: "u_tint", type: "color", default: "#557cff" },
    { name: "u_wide", type: "float", default: 3, min: -1_000_000, max: 1_000_000 },
  ]);
});

test("a world effect is known as one, its package not opened", () => {
  const manifest = { format: "corvalen-effect", version: 1, target: "world", renderer: "effekseer", effect: "fire.efkpkg" };
  assert.deepEqual(readEffectPackage(zip({ "manifest.json": manifest, "fire.efkpkg": "PK" })), {
    name: null,
    defaultDurationMs: null,
    renderer: "effekseer",
  });
});

// The central directory header of entry `index` (0-based).
function directoryHeader(bytes: Uint8Array, index: number): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = view.getUint32(bytes.length - 22 + 16, true);
  for (let i = 0; i < index; i++) at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  return at;
}

// The archive with the declared uncompressed sizes of some entries changed
// in its central directory only: the walk must refuse it before inflating.
function declaring(files: Files, sizes: Record<number, number>): Uint8Array {
  const bytes = zip(files);
  const view = new DataView(bytes.buffer);
  for (const [index, size] of Object.entries(sizes)) view.setUint32(directoryHeader(bytes, Number(index)) + 24, size, true);
  return bytes;
}

// The archive with the CRC-32 of an entry changed in its central directory.
function misreckoned(files: Files, index: number): Uint8Array {
  const bytes = zip(files);
  const view = new DataView(bytes.buffer);
  const at = directoryHeader(bytes, index) + 16;
  view.setUint32(at, view.getUint32(at, true) ^ 1, true);
  return bytes;
}

const many = (count: number): Files => Object.fromEntries(Array.from({ length: count }, (_, i) => [`f${i}.txt`, "x"]));
const MiB16 = 16 * 1024 * 1024;

const refused: [string, () => Uint8Array, string][] = [
  ["21 bytes", () => new Uint8Array(21), EFFECT_TEXTS.archiveSize],
  ["no end record", () => new Uint8Array(64), EFFECT_TEXTS.noEnd],
  ["129 entries", () => zip({ "manifest.json": imageManifest, "veil.png": PNG, ...many(127) }), EFFECT_TEXTS.structure],
  ["an entry declared over 16 MiB", () => declaring({ "manifest.json": imageManifest, "veil.png": PNG }, { 1: MiB16 + 1 }), EFFECT_TEXTS.entryRule],
  ["five entries of 16 MiB", () => declaring(many(5), { 0: MiB16, 1: MiB16, 2: MiB16, 3: MiB16, 4: MiB16 }), EFFECT_TEXTS.entryRule],
  ["a name that climbs out", () => zip({ "manifest.json": imageManifest, "../veil.png": PNG }), EFFECT_TEXTS.entryRule],
  ["a name with a colon", () => zip({ "manifest.json": imageManifest, "c:veil.png": PNG }), EFFECT_TEXTS.entryRule],
  ["a checksum that does not match", () => misreckoned({ "manifest.json": imageManifest, "veil.png": PNG }, 1), EFFECT_TEXTS.corrupt],
  ["no manifest", () => zip({ "veil.png": PNG }), EFFECT_TEXTS.manifestMissing],
  ["a manifest in a folder", () => zip({ "fx/manifest.json": imageManifest }), EFFECT_TEXTS.manifestMissing],
  ["a manifest that is no JSON", () => zip({ "manifest.json": "{format" }), EFFECT_TEXTS.manifestInvalid],
  ["a manifest that is an array", () => zip({ "manifest.json": [] }), EFFECT_TEXTS.unknownKey],
  ["an unknown manifest key", () => zip({ "manifest.json": { ...imageManifest, loop: true }, "veil.png": PNG }), EFFECT_TEXTS.unknownKey],
  ["another format", () => zip({ "manifest.json": { ...imageManifest, format: "fx" }, "veil.png": PNG }), EFFECT_TEXTS.format],
  ["version 2", () => zip({ "manifest.json": { ...imageManifest, version: 2 }, "veil.png": PNG }), EFFECT_TEXTS.format],
  ["an image effect in the world", () => zip({ "manifest.json": { ...imageManifest, target: "world" }, "veil.png": PNG }), EFFECT_TEXTS.pair],
  ["an unknown renderer", () => zip({ "manifest.json": { ...imageManifest, renderer: "video" }, "veil.png": PNG }), EFFECT_TEXTS.pair],
  [
    "an image effect with a parameter",
    () => zip({ "manifest.json": { ...imageManifest, parameters: { u_a: { type: "float", default: 0 } } }, "veil.png": PNG }),
    EFFECT_TEXTS.imageKeys,
  ],
  ["a shader effect with an image", () => zip(glslFiles({ ...glslManifest, image: null })), EFFECT_TEXTS.glslKeys],
  ["a missing image", () => zip({ "manifest.json": imageManifest }), EFFECT_TEXTS.missingFile],
  ["an image named in other letter case", () => zip({ "manifest.json": imageManifest, "Veil.png": PNG }), EFFECT_TEXTS.missingFile],
  ["an absolute reference", () => zip({ "manifest.json": { ...imageManifest, image: "/veil.png" }, "veil.png": PNG }), EFFECT_TEXTS.reference],
  ["an image that is a JPEG", () => zip({ "manifest.json": imageManifest, "veil.png": JPEG }), EFFECT_TEXTS.textureType],
  ["an image that is text", () => zip({ "manifest.json": imageManifest, "veil.png": "png" }), EFFECT_TEXTS.textureType],
  ["a body with its own main", () => zip(glslFiles(undefined, { "wash.glsl": BODY + "void main() {}\n" })), EFFECT_TEXTS.shaderBody],
  ["a body with a version line", () => zip(glslFiles(undefined, { "wash.glsl": "#version 300 es\n" + BODY })), EFFECT_TEXTS.shaderBody],
  ["a body with a uniform", () => zip(glslFiles(undefined, { "wash.glsl": "uniform float u_x;\n" + BODY })), EFFECT_TEXTS.shaderBody],
  ["a body naming its entry in a comment only", () => zip(glslFiles(undefined, { "wash.glsl": "/* corvalenEffect */ vec4 f(vec2 uv);" })), EFFECT_TEXTS.shaderBody],
  ["a body with an open comment", () => zip(glslFiles(undefined, { "wash.glsl": BODY + "/* left open" })), EFFECT_TEXTS.shaderComment],
  ["an empty body", () => zip(glslFiles(undefined, { "wash.glsl": "" })), EFFECT_TEXTS.shaderSize],
  ["a body that is no UTF-8", () => zip(glslFiles(undefined, { "wash.glsl": new Uint8Array([0x2f, 0x2f, 0x82, 0xa0]) })), EFFECT_TEXTS.shaderEncoding],
  [
    "nine textures",
    () => {
      const textures = Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`u_t${i}`, "textures/mask.png"]));
      return zip(glslFiles({ ...glslManifest, textures }));
    },
    EFFECT_TEXTS.textureCount,
  ],
  ["a texture name without u_", () => zip(glslFiles({ ...glslManifest, textures: { mask: "textures/mask.png", u_grain: "grain.jpg" } })), EFFECT_TEXTS.textureName],
  [
    "a parameter named as a texture",
    () => zip(glslFiles({ ...glslManifest, parameters: { u_mask: { type: "float", default: 0 } } })),
    EFFECT_TEXTS.parameterName,
  ],
  ["seventeen parameters", () => {
    const parameters = Object.fromEntries(Array.from({ length: 17 }, (_, i) => [`u_p${i}`, { type: "float", default: 0 }]));
    return zip(glslFiles({ ...glslManifest, parameters }));
  }, EFFECT_TEXTS.parameterCount],
  ["a parameter of type vec2", () => zip(glslFiles({ ...glslManifest, parameters: { u_a: { type: "vec2", default: 0 } } })), EFFECT_TEXTS.parameterType],
  ["a default above the range", () => zip(glslFiles({ ...glslManifest, parameters: { u_a: { type: "float", default: 6, min: 0, max: 5 } } })), EFFECT_TEXTS.outOfRange],
  ["a default past a million", () => zip(glslFiles({ ...glslManifest, parameters: { u_a: { type: "float", default: 1000000.5 } } })), EFFECT_TEXTS.floatDefault],
  ["a minimum past a million", () => zip(glslFiles({ ...glslManifest, parameters: { u_a: { type: "float", default: 0, min: -1000001 } } })), EFFECT_TEXTS.floatRange],
  ["a colour without its number sign", () => zip(glslFiles({ ...glslManifest, parameters: { u_a: { type: "color", default: "557cff" } } })), EFFECT_TEXTS.colorDefault],
  ["a colour with a range", () => zip(glslFiles({ ...glslManifest, parameters: { u_a: { type: "color", default: "#557cff", min: 0 } } })), EFFECT_TEXTS.unknownKey],
  ["a file nothing names", () => zip({ "manifest.json": imageManifest, "veil.png": PNG, "notes.txt": "x" }), EFFECT_TEXTS.unreferenced],
];

test("packages the host would refuse are refused with its texts", () => {
  for (const [what, bytes, text] of refused) {
    assert.throws(() => readEffectPackage(bytes()), { message: "エフェクト素材: " + text }, what);
  }
});
