// A scene's environment as every view draws it (the editor's viewport, the
// trial play, the capture page): the background colour, or an
// equirectangular 360° panorama turned about the Y axis and scaled in
// brightness; the soft fill light; distance fog. The reader is pure; the
// drawing sets a three.js scene's background and fog.
//
// Colours are read in the one form a player's view receives ("#" and six
// hexadecimal digits): any other text is left out, so the editor never
// shows a colour the play would not.

import * as THREE from "three";
import { isRecord } from "./document";

export interface Panorama {
  assetId: string;
  rotationDeg: number;
  intensity: number;
}

export interface Fill {
  skyColor: string;
  groundColor: string;
  intensity: number;
}

export interface EnvironmentLook {
  // The colour behind the world when there is no panorama.
  background: string | null;
  panorama: Panorama | null;
  fill: Fill;
  fog: { color: string; density: number } | null;
  // The scene gives its own background (a colour or a panorama): the
  // editor's working backdrop and grid give way to it.
  ownBackdrop: boolean;
}

// The light every scene gets so that a world without lights is not black;
// `ambient_color`, `ground_color` and `ambient_intensity` replace its parts.
export const DEFAULT_FILL: Fill = { skyColor: "#dfe8ff", groundColor: "#3a3f4a", intensity: 0.6 };

// The bounds the document rules hold a panorama to; the fill and the fog
// are capped so that a stray value cannot white the view out.
const ROTATION_LIMIT_DEG = 360;
const PANORAMA_INTENSITY_LIMIT = 10;
const FILL_INTENSITY_LIMIT = 10;
const FOG_DENSITY_LIMIT = 2;
const MAX_ASSET_ID_BYTES = 200;

const COLOUR = /^#[0-9a-fA-F]{6}$/;

function colourOf(value: unknown): string | null {
  return typeof value === "string" && COLOUR.test(value) ? value : null;
}

function numberIn(value: unknown, low: number, high: number, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(high, Math.max(low, value)) : fallback;
}

function isAssetId(value: unknown): value is string {
  return typeof value === "string" && value.length > 0 && new TextEncoder().encode(value).length <= MAX_ASSET_ID_BYTES;
}

// The `environment` of the scene's preset, or null.
export function sceneEnvironment(document: unknown, sceneId: string | null): Record<string, unknown> | null {
  if (sceneId === null || !isRecord(document) || !isRecord(document.scene_presets)) return null;
  const presets = document.scene_presets;
  const preset = Object.hasOwn(presets, sceneId) ? presets[sceneId] : undefined;
  return isRecord(preset) && isRecord(preset.environment) ? preset.environment : null;
}

export function environmentLook(environment: unknown): EnvironmentLook {
  const env = isRecord(environment) ? environment : {};
  const background = colourOf(env.background);
  const panorama = isAssetId(env.panorama_asset_id)
    ? {
        assetId: env.panorama_asset_id,
        rotationDeg: numberIn(env.panorama_rotation_deg, -ROTATION_LIMIT_DEG, ROTATION_LIMIT_DEG, 0),
        intensity: numberIn(env.panorama_intensity, 0, PANORAMA_INTENSITY_LIMIT, 1),
      }
    : null;
  const fill: Fill = {
    skyColor: colourOf(env.ambient_color) ?? DEFAULT_FILL.skyColor,
    groundColor: colourOf(env.ground_color) ?? DEFAULT_FILL.groundColor,
    intensity: numberIn(env.ambient_intensity, 0, FILL_INTENSITY_LIMIT, DEFAULT_FILL.intensity),
  };
  const density = numberIn(env.fog_density, 0, FOG_DENSITY_LIMIT, 0);
  // Fog without a colour of its own fades into the background.
  const fogColour = colourOf(env.fog_color) ?? background;
  const fog = density > 0 && fogColour !== null ? { color: fogColour, density } : null;
  return { background, panorama, fill, fog, ownBackdrop: background !== null || panorama !== null };
}

// A panorama is drawn from at most 4096 × 2048 pixels: a larger image costs
// the GPU its memory without showing more at any view's size.
export const MAX_PANORAMA_WIDTH = 4096;
export const MAX_PANORAMA_HEIGHT = 2048;

// The size a panorama of `width` × `height` is drawn at, its proportions
// kept; null when it fits as it is.
export function fittedPanoramaSize(width: number, height: number): [number, number] | null {
  if (!(width > 0 && height > 0)) return null;
  const scale = Math.min(MAX_PANORAMA_WIDTH / width, MAX_PANORAMA_HEIGHT / height);
  if (scale >= 1) return null;
  return [Math.max(1, Math.floor(width * scale)), Math.max(1, Math.floor(height * scale))];
}

// A panorama's image as a background: a copy sharing the image (so the same
// picture can stay a material's map elsewhere), or a smaller one drawn from
// it when it is larger than a panorama is drawn.
export function panoramaTexture(image: THREE.Texture): THREE.Texture {
  const picture = image.image as { width?: unknown; height?: unknown } | null | undefined;
  const size =
    picture && typeof picture.width === "number" && typeof picture.height === "number"
      ? fittedPanoramaSize(picture.width, picture.height)
      : null;
  const canvas = size && typeof document !== "undefined" ? document.createElement("canvas") : null;
  const context = canvas?.getContext("2d");
  let texture: THREE.Texture;
  if (canvas && context && size) {
    canvas.width = size[0];
    canvas.height = size[1];
    context.drawImage(picture as CanvasImageSource, 0, 0, size[0], size[1]);
    texture = new THREE.CanvasTexture(canvas);
  } else {
    texture = image.clone();
  }
  texture.mapping = THREE.EquirectangularReflectionMapping;
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.needsUpdate = true;
  return texture;
}

// Sets `scene`'s background and fog from `look`; `panorama` is the loaded
// image of `look.panorama` (null while it is not loaded or failed, when
// the colour stands in). `fallback` is the view's own background colour.
export function drawEnvironment(scene: THREE.Scene, look: EnvironmentLook, panorama: THREE.Texture | null, fallback: string): void {
  if (panorama && look.panorama) {
    scene.background = panorama;
    scene.backgroundRotation.set(0, THREE.MathUtils.degToRad(look.panorama.rotationDeg), 0);
    scene.backgroundIntensity = look.panorama.intensity;
  } else {
    scene.background = new THREE.Color(look.background ?? fallback);
    scene.backgroundRotation.set(0, 0, 0);
    scene.backgroundIntensity = 1;
  }
  scene.fog = look.fog ? new THREE.FogExp2(look.fog.color, look.fog.density) : null;
}
