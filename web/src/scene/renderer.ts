// The WebGL renderer every view of a world uses: sRGB output, ACES filmic
// tone mapping, soft (percentage-closer) shadow maps; and, for the views
// the author works in, the quality they draw at, adapted to their frame
// time.

import {
  ACESFilmicToneMapping,
  type Light,
  type LightShadow,
  type Object3D,
  PCFShadowMap,
  type PerspectiveCamera,
  SRGBColorSpace,
  WebGLRenderer,
} from "three";
import { QualityGovernor, type QualityLevel } from "./render-quality";

export const TONE_MAPPING_EXPOSURE = 1.15;

export interface RendererOptions {
  width: number;
  height: number;
  pixelRatio?: number;
  // Kept after presenting, so that toBlob or toDataURL reads the frame at
  // any time. Only for a page that reads its own pixels back: WebKitGTK's
  // preserved buffers can put an older frame on screen again when the
  // machine is short of memory, so the views the author watches go without.
  preserveDrawingBuffer?: boolean;
  // Multisampled edges; true unless told. Only a new drawing context can
  // change it, so the views that adapt their quality go without.
  antialias?: boolean;
}

export function createSceneRenderer(canvas: HTMLCanvasElement, options: RendererOptions): WebGLRenderer {
  const renderer = new WebGLRenderer({
    canvas,
    antialias: options.antialias ?? true,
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

// Draws `scene` from now on at `level`: the drawing buffer's pixel ratio
// and each shadow-casting light's map at most the level's size (never above
// the size the light was made with). The shadow filter stays the one the
// renderer was made with, so no step builds a material's programs again.
export function applyRenderQuality(renderer: WebGLRenderer, scene: Object3D, level: QualityLevel): void {
  if (renderer.getPixelRatio() !== level.pixelRatio) renderer.setPixelRatio(level.pixelRatio);
  scene.traverse((o) => {
    const shadow = (o as Light).isLight ? (o as Light & { shadow?: LightShadow }).shadow : undefined;
    if (!shadow) return;
    const full = (o.userData.fullShadowMapSize ??= shadow.mapSize.x) as number;
    const size = Math.min(full, level.shadowMapSize);
    if (shadow.mapSize.x === size && shadow.mapSize.y === size) return;
    shadow.mapSize.set(size, size);
    shadow.map?.dispose();
    shadow.map = null;
  });
}

// A view's adapted quality: it reports how long each of its frames took
// and applies the level the governor settles on (also after its scene's
// lights were made anew).
export class AdaptiveQuality {
  // The level the view draws at now.
  private applied: QualityLevel;

  constructor(
    private readonly renderer: WebGLRenderer,
    private readonly scene: Object3D,
    private readonly changed: (index: number) => void = () => {},
    readonly governor = new QualityGovernor(),
  ) {
    this.applied = governor.level;
    this.apply();
  }

  // At the governor's level unless told another (a frame at rest).
  apply(level: QualityLevel = this.governor.level): void {
    this.applied = level;
    applyRenderQuality(this.renderer, this.scene, level);
  }

  get drawnLevel(): QualityLevel {
    return this.applied;
  }

  // The least share of the view's height a shape drawn together must span
  // to be drawn at the level drawn now.
  get leastShapeHeight(): number {
    return this.applied.leastShapeHeight;
  }

  // How deep the sun's shadows reach at the level drawn now.
  get shadowDepth(): number {
    return this.applied.shadowDepth;
  }

  frameTook(ms: number): void {
    if (!this.governor.record(ms)) return;
    this.apply();
    this.changed(this.governor.index);
  }
}
