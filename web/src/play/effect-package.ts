// Reads an effect package (a ".cveffect" ZIP) into what the play view
// draws: the image of an "image" effect, or the shader body, textures and
// parameters of a "glsl" one. The host checked the package when it was
// uploaded, but the page does not take that on trust: the archive's
// central directory is walked and bounded (entry count, each entry's size,
// the whole expansion, the names) before anything is inflated, and the
// manifest is read by the same rules, with the host's texts. No three.js
// and no DOM here.

import { unzipSync } from "fflate";

export const EFFECT_ERROR_PREFIX = "エフェクト素材: ";

export class EffectPackageError extends Error {
  constructor(text: string) {
    super(EFFECT_ERROR_PREFIX + text);
  }
}

export const EFFECT_LIMITS = {
  minArchiveBytes: 22,
  maxArchiveBytes: 64 * 1024 * 1024,
  maxEntries: 128,
  maxCentralDirectoryBytes: 131_072,
  maxEntryBytes: 16 * 1024 * 1024,
  maxExpandedBytes: 64 * 1024 * 1024,
  maxManifestBytes: 65_536,
  maxShaderBytes: 65_536,
  maxTextures: 8,
  maxParameters: 16,
  maxParameterMagnitude: 1_000_000,
} as const;

export const EFFECT_TEXTS = {
  archiveSize: "ZIPの容量が不正です。",
  noEnd: "ZIPの終端がありません。",
  structure: "ZIPのファイル数または構造が不正です。",
  indexBroken: "ZIPの索引が破損しています。",
  nameEncoding: "ファイル名はUTF-8で指定してください。",
  entryRule: "安全な相対パスの通常ファイルだけを同梱してください（128件・各16MiB・展開合計64MiBまで）。",
  indexMismatch: "ZIPの索引が一致しません。",
  corrupt: "同梱ファイルが破損しています。",
  sizeOrName: "同梱ファイルのサイズまたは名前が不正です。",
  manifestMissing: "64KiB以内のmanifest.jsonが必要です。",
  manifestInvalid: "manifest.jsonが不正です。",
  unknownKey: "定義に対応していない項目があります。",
  format: "対応形式はcorvalen-effectのバージョン1です。",
  pair: "画面効果はimage/glsl、空間効果はeffekseerにしてください。",
  imageKeys: "画像効果にはimageだけを指定してください。",
  glslKeys: "シェーダー効果の参照項目が不正です。",
  worldKeys: "空間効果にはeffectだけを指定してください。",
  reference: "素材の参照先には相対パスを指定してください。",
  missingFile: "参照されるファイルが同梱されていません。",
  textureCount: "テクスチャは8件以内にしてください。",
  textureName: "テクスチャ名はu_で始めてください。",
  textureType: "テクスチャは拡張子と内容が一致するPNG/JPEG/WebPにしてください。",
  textureTotal: "テクスチャの展開合計は256MiBまでです。",
  shaderEncoding: "シェーダーはUTF-8にしてください。",
  shaderSize: "シェーダーは64KiB以内にしてください。",
  shaderComment: "シェーダーのコメントが閉じられていません。",
  shaderBody: "vec4 corvalenEffect(vec2 uv)を定義してください。main・uniform・precision・プリプロセッサはコルバレンが設定します。",
  parameterCount: "調整項目は16件以内にしてください。",
  parameterName: "調整項目・テクスチャの名前は重複しないu_始まりにしてください。",
  parameterType: "調整項目はfloatまたはcolorにしてください。",
  floatDefault: "数値の初期値が不正です。",
  floatRange: "数値の範囲が不正です。",
  outOfRange: "初期値は設定範囲内にしてください。",
  colorDefault: "色の初期値は#RRGGBBで指定してください。",
  unreferenced: "manifest.jsonに指定していないファイルが含まれています。",
} as const;

export type ImageType = "image/png" | "image/jpeg" | "image/webp";

export interface EffectTexture {
  // The sampler's uniform name in the shader.
  uniform: string;
  // The archive entry it comes from.
  file: string;
  type: ImageType;
  bytes: Uint8Array;
}

export type EffectParameter =
  | { name: string; type: "float"; default: number; min: number; max: number }
  | { name: string; type: "color"; default: string };

interface Described {
  name: string | null;
  defaultDurationMs: number | null;
}

export type EffectPackage =
  | (Described & { renderer: "image"; image: EffectTexture })
  | (Described & { renderer: "glsl"; shader: string; textures: EffectTexture[]; parameters: EffectParameter[] })
  // A world effect: its runtime is not part of the page, so only that it
  // is one is read.
  | (Described & { renderer: "effekseer" });

// ---- The archive -------------------------------------------------------

function fail(text: string): never {
  throw new EffectPackageError(text);
}

const utf8 = new TextDecoder("utf-8", { fatal: true });

function decodeUtf8(bytes: Uint8Array): string | null {
  try {
    return utf8.decode(bytes);
  } catch {
    return null;
  }
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

// A relative '/'-separated path of 1 to 240 bytes without empty, "." or
// ".." parts, control characters or any of # % : ? \.
export function isSafePackagePath(path: string): boolean {
  const bytes = utf8Length(path);
  if (bytes < 1 || bytes > 240 || path.startsWith("/")) return false;
  for (const ch of path) {
    const cp = ch.codePointAt(0)!;
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || "#%:?\\".includes(ch)) return false;
    if (cp >= 0xd800 && cp <= 0xdfff) return false;
  }
  return path.split("/").every((part) => part !== "" && part !== "." && part !== "..");
}

interface Walked {
  // Declared uncompressed size and CRC-32 of each file entry, by name.
  files: Map<string, { size: number; crc: number }>;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The central directory, walked and bounded before anything is inflated.
function walkArchive(bytes: Uint8Array): Walked {
  const L = EFFECT_LIMITS;
  if (bytes.length < L.minArchiveBytes || bytes.length > L.maxArchiveBytes) fail(EFFECT_TEXTS.archiveSize);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u16 = (at: number) => view.getUint16(at, true);
  const u32 = (at: number) => view.getUint32(at, true);
  let end = -1;
  for (let p = bytes.length - 22; p >= Math.max(0, bytes.length - 65_557); p--) {
    if (u32(p) === 0x06054b50 && u16(p + 20) === bytes.length - p - 22) {
      end = p;
      break;
    }
  }
  if (end < 0) fail(EFFECT_TEXTS.noEnd);
  const total = u16(end + 10);
  const directorySize = u32(end + 12);
  const directoryAt = u32(end + 16);
  if (
    u16(end + 4) !== 0 ||
    u16(end + 6) !== 0 ||
    total < 1 ||
    total > L.maxEntries ||
    u16(end + 8) !== total ||
    directorySize > L.maxCentralDirectoryBytes ||
    directoryAt + directorySize !== end
  ) {
    fail(EFFECT_TEXTS.structure);
  }
  let budget: number = L.maxExpandedBytes;
  const seen = new Set<string>();
  const files = new Map<string, { size: number; crc: number }>();
  let at = directoryAt;
  for (let i = 0; i < total; i++) {
    if (at + 46 > bytes.length) fail(EFFECT_TEXTS.indexBroken);
    const nameLength = u16(at + 28);
    const next = at + 46 + nameLength + u16(at + 30) + u16(at + 32);
    if (next > end) fail(EFFECT_TEXTS.indexBroken);
    const name = decodeUtf8(bytes.subarray(at + 46, at + 46 + nameLength));
    if (name === null) fail(EFFECT_TEXTS.nameEncoding);
    const directory = name.endsWith("/");
    const tested = directory ? name.slice(0, -1) : name;
    const size = u32(at + 24);
    const type = u16(at + 40) & 0xf000;
    const method = u16(at + 10);
    const refused =
      u32(at) !== 0x02014b50 ||
      (u16(at + 8) & 1) !== 0 ||
      (method !== 0 && method !== 8) ||
      u16(at + 34) !== 0 ||
      !isSafePackagePath(tested) ||
      seen.has(name) ||
      size > L.maxEntryBytes ||
      size > budget ||
      (directory ? size !== 0 || (type !== 0 && type !== 0x4000) : type !== 0 && type !== 0x8000);
    if (refused) fail(EFFECT_TEXTS.entryRule);
    seen.add(name);
    budget -= size;
    if (!directory) files.set(name, { size, crc: u32(at + 16) });
    at = next;
  }
  if (at !== end) fail(EFFECT_TEXTS.indexMismatch);
  return { files };
}

// Entry name to bytes, file entries only, each exactly its declared size
// and checksum (the inflater checks neither).
export function readEffectArchive(bytes: Uint8Array): Map<string, Uint8Array> {
  const { files } = walkArchive(bytes);
  let inflated: Record<string, Uint8Array>;
  try {
    inflated = unzipSync(bytes, { filter: (f) => !f.name.endsWith("/") });
  } catch {
    fail(EFFECT_TEXTS.corrupt);
  }
  const out = new Map<string, Uint8Array>();
  for (const [name, data] of Object.entries(inflated)) {
    const walked = files.get(name);
    if (!walked || walked.size !== data.length) fail(EFFECT_TEXTS.sizeOrName);
    if (crc32(data) !== walked.crc) fail(EFFECT_TEXTS.corrupt);
    out.set(name, data);
  }
  if (out.size !== files.size) fail(EFFECT_TEXTS.sizeOrName);
  return out;
}

// ---- The manifest ------------------------------------------------------

type Json = Record<string, unknown>;

const MANIFEST_KEYS = [
  "format",
  "version",
  "target",
  "renderer",
  "name",
  "default_duration_ms",
  "image",
  "fragment_shader",
  "textures",
  "effect",
  "parameters",
];

// What each renderer may not carry, and the text that says so.
const FORBIDDEN: Record<string, { target: string; keys: string[]; text: string }> = {
  image: { target: "screen", keys: ["fragment_shader", "effect", "textures"], text: EFFECT_TEXTS.imageKeys },
  glsl: { target: "screen", keys: ["image", "effect"], text: EFFECT_TEXTS.glslKeys },
  effekseer: { target: "world", keys: ["image", "fragment_shader", "textures"], text: EFFECT_TEXTS.worldKeys },
};

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function checkKeys(value: unknown, allowed: readonly string[]): asserts value is Json {
  if (!isObject(value) || Object.keys(value).some((k) => !allowed.includes(k))) fail(EFFECT_TEXTS.unknownKey);
}

// Byte order of UTF-8 names is code point order; these names are ASCII.
function sortedEntries(value: Json): [string, unknown][] {
  return Object.entries(value).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

export function isUniformName(name: string): boolean {
  return /^u_[A-Za-z0-9_]{1,62}$/.test(name);
}

class Archive {
  readonly referenced = new Set<string>(["manifest.json"]);
  constructor(readonly entries: Map<string, Uint8Array>) {}

  resolve(reference: unknown): { file: string; bytes: Uint8Array } {
    if (typeof reference !== "string" || !isSafePackagePath(reference)) fail(EFFECT_TEXTS.reference);
    const bytes = this.entries.get(reference);
    if (!bytes) fail(EFFECT_TEXTS.missingFile);
    this.referenced.add(reference);
    return { file: reference, bytes };
  }
}

const IMAGE_EXTENSIONS: Record<string, ImageType> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp" };

function sniffImage(bytes: Uint8Array): ImageType | null {
  const starts = (...b: number[]) => b.every((v, i) => bytes[i] === v);
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return "image/png";
  if (starts(0xff, 0xd8, 0xff)) return "image/jpeg";
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50)
    return "image/webp";
  return null;
}

function texture(uniform: string, archive: Archive, reference: unknown): EffectTexture {
  const { file, bytes } = archive.resolve(reference);
  const dot = file.lastIndexOf(".");
  const extension = (dot < 0 ? file : file.slice(dot + 1)).toLowerCase();
  const type = sniffImage(bytes);
  if (type === null || IMAGE_EXTENSIONS[extension] !== type) fail(EFFECT_TEXTS.textureType);
  return { uniform, file, type, bytes };
}

// The shader file is the body of `vec4 corvalenEffect(vec2 uv)`; the page
// writes the version, precision, uniforms and main around it, so the body
// may bring none of them.
export function checkShaderBody(bytes: Uint8Array): string {
  const text = decodeUtf8(bytes);
  if (text === null) fail(EFFECT_TEXTS.shaderEncoding);
  if (bytes.length < 1 || bytes.length > EFFECT_LIMITS.maxShaderBytes) fail(EFFECT_TEXTS.shaderSize);
  let bare = "";
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "/" && text[i + 1] === "/") {
      const eol = text.indexOf("\n", i + 2);
      i = eol < 0 ? text.length : eol;
      bare += "\n";
    } else if (text[i] === "/" && text[i + 1] === "*") {
      const close = text.indexOf("*/", i + 2);
      if (close < 0) fail(EFFECT_TEXTS.shaderComment);
      i = close + 1;
      bare += " ";
    } else {
      bare += text[i];
    }
  }
  const identifiers = bare.split(/[^A-Za-z0-9_]+/).filter((s) => s !== "");
  if (bare.includes("#") || identifiers.some((w) => w === "precision" || w === "uniform" || w === "main") || !identifiers.includes("corvalenEffect"))
    fail(EFFECT_TEXTS.shaderBody);
  return text;
}

function boundedNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= EFFECT_LIMITS.maxParameterMagnitude;
}

function readParameters(manifest: Json, textureNames: ReadonlySet<string>): EffectParameter[] {
  if (!("parameters" in manifest)) return [];
  const parameters = manifest.parameters;
  if (!isObject(parameters) || Object.keys(parameters).length > EFFECT_LIMITS.maxParameters) fail(EFFECT_TEXTS.parameterCount);
  return sortedEntries(parameters).map(([name, definition]): EffectParameter => {
    if (!isUniformName(name) || textureNames.has(name)) fail(EFFECT_TEXTS.parameterName);
    const type = isObject(definition) ? definition.type : undefined;
    if (type === "float") {
      checkKeys(definition, ["type", "default", "min", "max", "label", "input"]);
      if (!boundedNumber(definition.default)) fail(EFFECT_TEXTS.floatDefault);
      const bound = (key: "min" | "max", absent: number) => {
        if (!(key in definition)) return absent;
        const v = definition[key];
        if (!boundedNumber(v)) fail(EFFECT_TEXTS.floatRange);
        return v;
      };
      const min = bound("min", -EFFECT_LIMITS.maxParameterMagnitude);
      const max = bound("max", EFFECT_LIMITS.maxParameterMagnitude);
      if (definition.default > max || definition.default < min || min > max) fail(EFFECT_TEXTS.outOfRange);
      return { name, type, default: definition.default, min, max };
    }
    if (type === "color") {
      checkKeys(definition, ["type", "default", "label"]);
      if (!isHexColor(definition.default)) fail(EFFECT_TEXTS.colorDefault);
      return { name, type, default: definition.default };
    }
    fail(EFFECT_TEXTS.parameterType);
  });
}

export function isHexColor(value: unknown): value is string {
  return typeof value === "string" && /^#[0-9A-Fa-f]{6}$/.test(value);
}

// The package as the play view draws it; throws EffectPackageError with
// the host's text for what it refuses.
export function readEffectPackage(bytes: Uint8Array): EffectPackage {
  const archive = new Archive(readEffectArchive(bytes));
  const manifestBytes = archive.entries.get("manifest.json");
  if (!manifestBytes || manifestBytes.length > EFFECT_LIMITS.maxManifestBytes) fail(EFFECT_TEXTS.manifestMissing);
  let manifest: unknown;
  try {
    const text = decodeUtf8(manifestBytes);
    if (text === null) throw new Error();
    manifest = JSON.parse(text);
  } catch {
    fail(EFFECT_TEXTS.manifestInvalid);
  }
  checkKeys(manifest, MANIFEST_KEYS);
  if (manifest.format !== "corvalen-effect" || manifest.version !== 1) fail(EFFECT_TEXTS.format);
  // A licence travels with the package; nothing of it is drawn.
  if (archive.entries.has("LICENSE.txt")) archive.referenced.add("LICENSE.txt");
  const described: Described = {
    name: typeof manifest.name === "string" ? manifest.name : null,
    defaultDurationMs:
      typeof manifest.default_duration_ms === "number" && Number.isInteger(manifest.default_duration_ms) && manifest.default_duration_ms >= 1
        ? manifest.default_duration_ms
        : null,
  };
  const renderer = typeof manifest.renderer === "string" ? manifest.renderer : "";
  const rule = Object.hasOwn(FORBIDDEN, renderer) ? FORBIDDEN[renderer] : undefined;
  if (!rule || manifest.target !== rule.target) fail(EFFECT_TEXTS.pair);
  const emptyParameters = !("parameters" in manifest) || (isObject(manifest.parameters) && Object.keys(manifest.parameters).length === 0);
  if (rule.keys.some((k) => k in manifest) || (renderer === "image" && !emptyParameters)) fail(rule.text);

  let result: EffectPackage;
  if (renderer === "effekseer") {
    archive.resolve(manifest.effect);
    readParameters(manifest, new Set());
    result = { ...described, renderer };
  } else if (renderer === "image") {
    result = { ...described, renderer, image: texture("u_image", archive, manifest.image) };
  } else {
    const shader = checkShaderBody(archive.resolve(manifest.fragment_shader).bytes);
    const textures: EffectTexture[] = [];
    if ("textures" in manifest) {
      const named = manifest.textures;
      if (!isObject(named) || Object.keys(named).length > EFFECT_LIMITS.maxTextures) fail(EFFECT_TEXTS.textureCount);
      for (const [uniform, reference] of sortedEntries(named)) {
        if (!isUniformName(uniform)) fail(EFFECT_TEXTS.textureName);
        textures.push(texture(uniform, archive, reference));
      }
    }
    const parameters = readParameters(manifest, new Set(textures.map((t) => t.uniform)));
    result = { ...described, renderer: "glsl", shader, textures, parameters };
  }
  for (const name of archive.entries.keys()) if (!archive.referenced.has(name)) fail(EFFECT_TEXTS.unreferenced);
  return result;
}
