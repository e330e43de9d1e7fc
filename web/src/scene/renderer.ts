// The WebGL renderer every view of a world uses: sRGB output, ACES filmic
// tone mapping, soft (percentage-closer) shadow maps.

import { ACESFilmicToneMapping, PCFShadowMap, type PerspectiveCamera, SRGBColorSpace, WebGLRenderer } from "three";

export const TONE_MAPPING_EXPOSURE = 1.15;

export interface RendererOptions {
  width: number;
  height: number;
  pixelRatio?: number;
  // Kept after presenting, so that a screenshot or toDataURL reads the frame.
  preserveDrawingBuffer?: boolean;
}

export function createSceneRenderer(canvas: HTMLCanvasElement, options: RendererOptions): WebGLRenderer {
  const renderer = new WebGLRenderer({
    canvas,
    antialias: true,
    alpha: false,
    powerPreference: "high-performance",
    preserveDrawingBuffer: options.preserveDrawingBuffer ?? false,
  });
  renderer.setPixelRatio(options.pixelRatio ?? 1);
  renderer.setSize(options.width, options.height, false);
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = ACESFilmicToneMapping;
  renderer.toneMappingExposure = TONE_MAPPING_EXPOSURE;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = PCFShadowMap;
  return renderer;
}

// Frees the renderer and its drawing context at once instead of waiting
// for the garbage collector.
export function releaseRenderer(renderer: WebGLRenderer): void {
  renderer.dispose();
  renderer.forceContextLoss();
}

// Sizes the drawing buffer and the camera to the element the view fills
// (at least one pixel each way, so a hidden element never divides by zero).
export function fitViewToElement(renderer: WebGLRenderer, camera: PerspectiveCamera, element: HTMLElement): void {
  const width = Math.max(1, element.clientWidth);
  const height = Math.max(1, element.clientHeight);
  renderer.setSize(width, height, false);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
}
