// What a screen effect package draws at a moment: the complete fragment
// shader around the package's body, the values of its parameters (the
// gimmick's, else the package's defaults) and the clock uniforms with the
// fades the playback gives. No three.js here: ./screen-effect-layer
// draws the answers.

import type { EffectPackage, EffectParameter } from "./effect-package";
import { isHexColor } from "./effect-package";
import { effectFrame, playedMs } from "./playbacks";

type Entry = Record<string, unknown>;

// An "image" effect is drawn as this body over its image.
export const IMAGE_BODY = "vec4 corvalenEffect(vec2 uv) {\n  return texture(u_image, uv);\n}\n";

export const SCREEN_VERTEX_SHADER = [
  "in vec3 position;",
  "in vec2 uv;",
  "out vec2 vUv;",
  "void main() {",
  "  vUv = uv;",
  "  gl_Position = vec4(position.xy, 0.0, 1.0);",
  "}",
  "",
].join("\n");

// The shader's samplers and parameter uniforms, in declaration order.
export interface ShaderInputs {
  textures: string[];
  parameters: EffectParameter[];
}

export function shaderInputs(pkg: EffectPackage): ShaderInputs {
  if (pkg.renderer === "image") return { textures: [pkg.image.uniform], parameters: [] };
  if (pkg.renderer === "glsl") return { textures: pkg.textures.map((t) => t.uniform), parameters: pkg.parameters };
  return { textures: [], parameters: [] };
}

// The whole fragment shader (the renderer puts the version line first):
// precision, the clock and view uniforms, one uniform per parameter (a
// float, or a vec3 for a colour), one sampler per texture, the body, and a
// main that encodes the body's linear colour for the screen and applies
// the effect's opacity.
export function fragmentShader(body: string, inputs: ShaderInputs): string {
  const lines = [
    "precision highp float;",
    "precision highp int;",
    "precision highp sampler2D;",
    "uniform float uTime;",
    "uniform vec2 uResolution;",
    "uniform float uProgress;",
    "uniform float uSeed;",
    "uniform float uOpacity;",
    ...inputs.parameters.map((p) => `uniform ${p.type === "float" ? "float" : "vec3"} ${p.name};`),
    ...inputs.textures.map((t) => `uniform sampler2D ${t};`),
    "in vec2 vUv;",
    "out vec4 corvalenFragColor;",
    "#line 1",
    body,
    "",
    "vec3 corvalenScreenColor(vec3 c) {",
    "  c = clamp(c, 0.0, 1.0);",
    "  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));",
    "}",
    "void main() {",
    "  vec4 c = corvalenEffect(vUv);",
    "  corvalenFragColor = vec4(corvalenScreenColor(c.rgb), clamp(c.a, 0.0, 1.0) * uOpacity);",
    "}",
    "",
  ];
  return lines.join("\n");
}

export function bodyOf(pkg: EffectPackage): string | null {
  if (pkg.renderer === "image") return IMAGE_BODY;
  if (pkg.renderer === "glsl") return pkg.shader;
  return null;
}

export type UniformValue = number | [number, number, number];

function srgbToLinear(c: number): number {
  return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
}

// A "#rrggbb" colour as the shader's linear vec3.
export function linearColor(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((v) => srgbToLinear(v / 255)) as [number, number, number];
}

// Each parameter's value: what the playback gives when it fits the
// parameter (a number, held to the parameter's range; a "#rrggbb"
// colour), else the package's default.
export function parameterValues(parameters: readonly EffectParameter[], given: unknown): Map<string, UniformValue> {
  const values = new Map<string, UniformValue>();
  const set = typeof given === "object" && given !== null && !Array.isArray(given) ? (given as Entry) : {};
  for (const p of parameters) {
    const v = Object.hasOwn(set, p.name) ? set[p.name] : undefined;
    if (p.type === "float") {
      values.set(p.name, typeof v === "number" && Number.isFinite(v) ? Math.min(p.max, Math.max(p.min, v)) : p.default);
    } else {
      values.set(p.name, linearColor(isHexColor(v) ? v : p.default));
    }
  }
  return values;
}

export interface ScreenFrame {
  // Seconds since the effect started (its play time).
  time: number;
  // 0 to 1 through its length (wrapping round when it loops); 0 when it
  // has no length at all.
  progress: number;
  // How strongly it shows: its opacity with the fades applied.
  opacity: number;
  over: boolean;
}

// The clock of a screen effect: the playback's own length, else the
// package's default one, gives the progress; the fades are the
// playback's, as for every effect.
export function screenFrame(entry: Entry, opacity: number, defaultDurationMs: number | null, nowMs: number): ScreenFrame {
  const played = playedMs(entry, nowMs);
  const own = entry.duration_ms;
  const length = typeof own === "number" && Number.isInteger(own) && own >= 1 ? own : defaultDurationMs;
  let progress = 0;
  if (length !== null) progress = entry.loop === true ? (played % length) / length : Math.min(1, played / length);
  const f = effectFrame(entry, opacity, nowMs);
  return { time: played / 1000, progress, opacity: f.alpha, over: f.over };
}
