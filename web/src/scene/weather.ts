// Rain and fog volumes of "volume" objects. A fog volume is a box whose
// opacity follows the length of the view ray inside it (Beer–Lambert:
// 1 − e^(−density·length)); rain is a set of falling streaks inside its
// box, placed from the object's id so that every view of a world shows the
// same drops. At "high" quality rain has four times the drops and the fog
// is dithered against banding.

import * as THREE from "three";
import { isRecord } from "./document";

export type WeatherQuality = "low" | "high";

// Upper bounds on what one volume may cost to draw.
export const MAX_RAIN_DROPS = 20000;
const DROPS_PER_SQUARE_METRE = { low: 15, high: 60 } as const;
const DROP_LENGTH = 0.25;
const DROP_SPEED = 7; // metres per second

function sizeOf(value: unknown): [number, number, number] | null {
  if (!Array.isArray(value) || value.length !== 3) return null;
  if (!value.every((v) => typeof v === "number" && Number.isFinite(v) && v > 0)) return null;
  return [value[0], value[1], value[2]];
}

function colorOf(value: unknown, fallback: string): THREE.Color {
  return new THREE.Color(typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value : fallback);
}

function noRaycast(): void {}

const FOG_VERTEX = /* glsl */ `
varying vec3 vLocal;
void main() {
  vLocal = position;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const FOG_FRAGMENT = /* glsl */ `
uniform vec3 uColor;
uniform float uDensity;
uniform vec3 uHalf;
uniform vec3 uCamera;
uniform float uScale;
uniform float uDither;
varying vec3 vLocal;
void main() {
  vec3 dir = normalize(vLocal - uCamera);
  vec3 inv = 1.0 / dir;
  vec3 t0 = (-uHalf - uCamera) * inv;
  vec3 t1 = (uHalf - uCamera) * inv;
  vec3 lo = min(t0, t1);
  vec3 hi = max(t0, t1);
  float near = max(max(max(lo.x, lo.y), lo.z), 0.0);
  float far = min(min(hi.x, hi.y), hi.z);
  float inside = max(far - near, 0.0) * uScale;
  float alpha = 1.0 - exp(-uDensity * inside);
  alpha += uDither * (fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) - 0.5) / 255.0;
  gl_FragColor = vec4(uColor, clamp(alpha, 0.0, 1.0));
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
}`;

// The fog of a `volumetric_fog` component, or null when it is off or malformed.
export function fogVolume(fog: unknown, quality: WeatherQuality): THREE.Mesh | null {
  if (!isRecord(fog) || fog.enabled === false) return null;
  const size = sizeOf(fog.size);
  if (!size) return null;
  const density = typeof fog.density === "number" && Number.isFinite(fog.density) ? Math.max(0, fog.density) : 0.5;
  const material = new THREE.ShaderMaterial({
    uniforms: {
      uColor: { value: colorOf(fog.color, "#c8d0dc") },
      uDensity: { value: density },
      uHalf: { value: new THREE.Vector3(size[0] / 2, size[1] / 2, size[2] / 2) },
      uCamera: { value: new THREE.Vector3() },
      uScale: { value: 1 },
      uDither: { value: quality === "high" ? 1 : 0 },
    },
    vertexShader: FOG_VERTEX,
    fragmentShader: FOG_FRAGMENT,
    transparent: true,
    depthWrite: false,
    side: THREE.BackSide,
    // The far side of a volume often lies on a floor; pulled a little
    // towards the camera, it wins over the floor instead of flickering.
    polygonOffset: true,
    polygonOffsetFactor: -1,
    polygonOffsetUnits: -4,
  });
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(size[0], size[1], size[2]), material);
  mesh.name = "volumetric_fog";
  mesh.raycast = noRaycast;
  const inverse = new THREE.Matrix4();
  mesh.onBeforeRender = (_renderer, _scene, camera) => {
    inverse.copy(mesh.matrixWorld).invert();
    material.uniforms.uCamera.value.setFromMatrixPosition(camera.matrixWorld).applyMatrix4(inverse);
    material.uniforms.uScale.value = Math.cbrt(Math.abs(mesh.matrixWorld.determinant())) || 1;
  };
  return mesh;
}

// A small deterministic generator, seeded from a text.
function seededRandom(seed: string): () => number {
  let h = 2166136261;
  for (let i = 0; i < seed.length; i++) h = Math.imul(h ^ seed.charCodeAt(i), 16777619);
  return () => {
    h = (h + 0x6d2b79f5) | 0;
    let t = Math.imul(h ^ (h >>> 15), 1 | h);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const RAIN_VERTEX = /* glsl */ `
attribute float aBase;
attribute float aTail;
uniform float uTime;
uniform float uHeight;
varying float vFade;
void main() {
  float y = mod(aBase - uTime * ${DROP_SPEED.toFixed(1)}, uHeight) - uHeight * 0.5 + aTail;
  vFade = aTail > 0.0 ? 0.0 : 1.0;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position.x, y, position.z, 1.0);
}`;

const RAIN_FRAGMENT = /* glsl */ `
varying float vFade;
void main() {
  gl_FragColor = vec4(0.78, 0.84, 0.95, 0.55 * vFade + 0.1);
  #include <colorspace_fragment>
}`;

export class Rain {
  readonly object: THREE.LineSegments;
  readonly drops: number;
  private readonly material: THREE.ShaderMaterial;

  // Null when the component is malformed or has no drops.
  static from(rain: unknown, seed: string, quality: WeatherQuality): Rain | null {
    if (!isRecord(rain)) return null;
    const size = sizeOf(rain.size);
    const intensity = typeof rain.intensity === "number" && Number.isFinite(rain.intensity) ? rain.intensity : 0;
    if (!size || intensity <= 0) return null;
    const drops = Math.min(
      MAX_RAIN_DROPS,
      Math.max(1, Math.round(Math.min(1, intensity) * size[0] * size[2] * DROPS_PER_SQUARE_METRE[quality])),
    );
    return new Rain(size, drops, seed);
  }

  private constructor(size: [number, number, number], drops: number, seed: string) {
    this.drops = drops;
    const random = seededRandom(seed);
    const positions = new Float32Array(drops * 6);
    const base = new Float32Array(drops * 2);
    const tail = new Float32Array(drops * 2);
    for (let i = 0; i < drops; i++) {
      const x = (random() - 0.5) * size[0];
      const z = (random() - 0.5) * size[2];
      const y = random() * size[1];
      positions.set([x, 0, z, x, 0, z], i * 6);
      base.set([y, y], i * 2);
      tail.set([0, DROP_LENGTH], i * 2);
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(positions, 3));
    geometry.setAttribute("aBase", new THREE.BufferAttribute(base, 1));
    geometry.setAttribute("aTail", new THREE.BufferAttribute(tail, 1));
    geometry.boundingBox = new THREE.Box3(
      new THREE.Vector3(-size[0] / 2, -size[1] / 2, -size[2] / 2),
      new THREE.Vector3(size[0] / 2, size[1] / 2 + DROP_LENGTH, size[2] / 2),
    );
    geometry.boundingSphere = geometry.boundingBox.getBoundingSphere(new THREE.Sphere());
    this.material = new THREE.ShaderMaterial({
      uniforms: { uTime: { value: 0 }, uHeight: { value: size[1] } },
      vertexShader: RAIN_VERTEX,
      fragmentShader: RAIN_FRAGMENT,
      transparent: true,
      depthWrite: false,
    });
    this.object = new THREE.LineSegments(geometry, this.material);
    this.object.name = "rain";
    this.object.raycast = noRaycast;
  }

  setTime(seconds: number): void {
    this.material.uniforms.uTime.value = seconds;
  }

  dispose(): void {
    this.object.geometry.dispose();
    this.material.dispose();
  }
}
