// Draws screen effect packages over the play view: one full-screen quad
// per playing effect, its fragment shader the package's body wrapped by
// ./screen-effect (an "image" effect's body samples its image), with the
// package's textures, its parameters and the clock uniforms. Packages are
// fetched through the asset scheme and read once per asset id; their
// textures are shared by every effect that plays them.

import * as THREE from "three";
import { projectAssetAddress } from "../scene/asset-address";
import { EFFECT_TEXTS, type EffectPackage, EffectPackageError, type EffectTexture, readEffectPackage } from "./effect-package";
import { bodyOf, fragmentShader, parameterValues, SCREEN_VERTEX_SHADER, type ScreenFrame, shaderInputs } from "./screen-effect";

export const SCREEN_EFFECT_TEXTS = {
  unreadable: "エフェクト素材を読み込めません。",
  shader: "エフェクト素材: シェーダーをコンパイルできません。",
  world: "空間エフェクトは代わりの表示で再生しています。",
} as const;

// Every texture of one package together, decoded to RGBA.
const MAX_DECODED_TEXTURE_BYTES = 256 * 1024 * 1024;

export interface LoadedEffect {
  pkg: EffectPackage;
  textures: Map<string, THREE.Texture>;
}

export type PackageBytes = (assetId: string) => Promise<Uint8Array>;
export type TextureDecoder = (texture: EffectTexture) => Promise<THREE.Texture>;

async function fetchPackage(assetId: string): Promise<Uint8Array> {
  const response = await fetch(projectAssetAddress(assetId));
  if (!response.ok) throw new Error(SCREEN_EFFECT_TEXTS.unreadable);
  return new Uint8Array(await response.arrayBuffer());
}

async function decodeTexture(texture: EffectTexture): Promise<THREE.Texture> {
  const address = URL.createObjectURL(new Blob([texture.bytes as Uint8Array<ArrayBuffer>], { type: texture.type }));
  try {
    return await new THREE.TextureLoader().loadAsync(address);
  } finally {
    URL.revokeObjectURL(address);
  }
}

// The packages of the open play, read once per asset id.
export class EffectPackages {
  private readonly loaded = new Map<string, Promise<LoadedEffect>>();

  constructor(
    private readonly bytes: PackageBytes = fetchPackage,
    private readonly decode: TextureDecoder = decodeTexture,
  ) {}

  load(assetId: string): Promise<LoadedEffect> {
    let pending = this.loaded.get(assetId);
    if (!pending) {
      pending = this.read(assetId);
      this.loaded.set(assetId, pending);
    }
    return pending;
  }

  private async read(assetId: string): Promise<LoadedEffect> {
    const pkg = readEffectPackage(await this.bytes(assetId));
    const sources = pkg.renderer === "image" ? [pkg.image] : pkg.renderer === "glsl" ? pkg.textures : [];
    const textures = new Map<string, THREE.Texture>();
    let decoded = 0;
    for (const source of sources) {
      const texture = await this.decode(source);
      const image = texture.image as { width?: number; height?: number } | undefined;
      decoded += (image?.width ?? 0) * (image?.height ?? 0) * 4;
      if (decoded > MAX_DECODED_TEXTURE_BYTES) {
        texture.dispose();
        for (const t of textures.values()) t.dispose();
        throw new EffectPackageError(EFFECT_TEXTS.textureTotal);
      }
      // The body works in linear colour; the images are sRGB.
      texture.colorSpace = THREE.SRGBColorSpace;
      texture.needsUpdate = true;
      textures.set(source.uniform, texture);
    }
    return { pkg, textures };
  }

  dispose(): void {
    for (const pending of this.loaded.values()) {
      pending.then((l) => l.textures.forEach((t) => t.dispose())).catch(() => undefined);
    }
    this.loaded.clear();
  }
}

// Two triangles over the whole view; the vertex shader takes them as clip
// coordinates, so neither the camera nor the frustum matters.
const SCREEN_QUAD = new THREE.PlaneGeometry(2, 2);

// One playing screen effect.
export class ScreenEffectLook {
  readonly mesh: THREE.Mesh;
  private readonly material: THREE.RawShaderMaterial;
  private readonly uniforms: Record<string, THREE.IUniform>;
  // Set once the renderer found the shader unusable.
  failed = false;

  constructor(loaded: LoadedEffect, parameters: unknown, seed: number, onFailure: () => void) {
    const body = bodyOf(loaded.pkg);
    if (body === null) throw new Error(SCREEN_EFFECT_TEXTS.world);
    const inputs = shaderInputs(loaded.pkg);
    this.uniforms = {
      uTime: { value: 0 },
      uResolution: { value: new THREE.Vector2(1, 1) },
      uProgress: { value: 0 },
      uSeed: { value: seed },
      uOpacity: { value: 0 },
    };
    for (const [name, value] of parameterValues(inputs.parameters, parameters)) {
      this.uniforms[name] = { value: typeof value === "number" ? value : new THREE.Vector3(...value) };
    }
    for (const name of inputs.textures) this.uniforms[name] = { value: loaded.textures.get(name) ?? null };
    this.material = new THREE.RawShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader: SCREEN_VERTEX_SHADER,
      fragmentShader: fragmentShader(body, inputs),
      uniforms: this.uniforms,
      transparent: true,
      depthTest: false,
      depthWrite: false,
      blending: THREE.NormalBlending,
    });
    this.mesh = new THREE.Mesh(SCREEN_QUAD, this.material);
    this.mesh.name = "play-screen-effect";
    this.mesh.frustumCulled = false;
    this.mesh.renderOrder = 20;
    this.mesh.onBeforeRender = (renderer) => renderer.getDrawingBufferSize(this.uniforms.uResolution.value);
    this.mesh.onAfterRender = (renderer) => {
      // The renderer keeps what it learnt of the program when it first used it.
      const held = renderer.properties.get(this.material) as { currentProgram?: { diagnostics?: { runnable: boolean } } };
      if (this.failed || held.currentProgram?.diagnostics?.runnable !== false) return;
      this.failed = true;
      this.mesh.visible = false;
      onFailure();
    };
  }

  pose(frame: ScreenFrame): void {
    this.uniforms.uTime.value = frame.time;
    this.uniforms.uProgress.value = frame.progress;
    this.uniforms.uOpacity.value = frame.opacity;
    this.mesh.visible = !this.failed && !frame.over && frame.opacity > 0;
  }

  dispose(): void {
    this.mesh.removeFromParent();
    this.material.dispose();
  }
}
