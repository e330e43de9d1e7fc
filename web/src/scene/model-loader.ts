// glTF and GLB models through the asset scheme. Each address is fetched and
// parsed once; every object that shows the model gets its own copy of the
// parsed scene (geometry and materials shared), so 200 uses of one model
// cost one download and one parse.

import type { Mesh, Object3D, Texture } from "three";
import { LoadingManager } from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { clone as cloneSkinned } from "three/examples/jsm/utils/SkeletonUtils.js";
import { isLoadableAddress } from "./asset-address";
import { fetchAssetBytes } from "./asset-ranges";

export const NOT_LOCAL_MESSAGE = "ローカル素材以外の読み込みはできません。";

export class ModelLoadError extends Error {}

export type FetchBytes = (address: string) => Promise<ArrayBuffer>;

const fetchWithWindow: FetchBytes = (address) =>
  fetchAssetBytes(address).catch((error: unknown) => {
    throw new ModelLoadError(error instanceof Error ? error.message : String(error));
  });

function hasSkin(root: Object3D): boolean {
  let skinned = false;
  root.traverse((o) => {
    if ((o as { isSkinnedMesh?: boolean }).isSkinnedMesh) skinned = true;
  });
  return skinned;
}

export class ModelLoader {
  private readonly templates = new Map<string, Promise<Object3D>>();
  private readonly fetchBytes: FetchBytes;
  private readonly refused: string[] = [];

  constructor(fetchBytes: FetchBytes = fetchWithWindow) {
    this.fetchBytes = fetchBytes;
  }

  // A fresh copy of the model at `address`.
  async load(address: string): Promise<Object3D> {
    const template = await this.template(address);
    return hasSkin(template) ? cloneSkinned(template) : template.clone(true);
  }

  // Addresses of resources inside models that were refused, oldest first.
  refusedAddresses(): readonly string[] {
    return this.refused;
  }

  private template(address: string): Promise<Object3D> {
    let pending = this.templates.get(address);
    if (!pending) {
      pending = this.parse(address);
      this.templates.set(address, pending);
    }
    return pending;
  }

  private async parse(address: string): Promise<Object3D> {
    if (!isLoadableAddress(address)) throw new ModelLoadError(NOT_LOCAL_MESSAGE);
    const bytes = await this.fetchBytes(address);
    const manager = new LoadingManager();
    // Buffers and images a model names are held to the same rule as the
    // model itself; a refused one is replaced by an empty data address, so
    // the load fails instead of reaching out.
    manager.setURLModifier((url) => {
      if (isLoadableAddress(url)) return url;
      this.refused.push(url);
      return "data:application/octet-stream;base64,";
    });
    const loader = new GLTFLoader(manager);
    const refusedBefore = this.refused.length;
    // A refused resource makes the load fail with the rule's message, even
    // when the parser then trips over the empty stand-in.
    const failure = (error: unknown) =>
      new ModelLoadError(
        this.refused.length > refusedBefore ? NOT_LOCAL_MESSAGE : String((error as { message?: unknown })?.message ?? error),
      );
    return new Promise((resolve, reject) => {
      loader.parse(
        bytes,
        "",
        (gltf) => {
          if (this.refused.length > refusedBefore) return reject(failure(null));
          // The clips ride on the model, so that every copy can play them.
          gltf.scene.animations = gltf.animations;
          resolve(gltf.scene);
        },
        (error: unknown) => reject(failure(error)),
      );
    });
  }

  // Frees the parsed models' geometry, materials and textures.
  dispose(): void {
    for (const pending of this.templates.values()) {
      pending
        .then((template) =>
          template.traverse((o) => {
            const mesh = o as Mesh;
            if (!mesh.isMesh) return;
            mesh.geometry.dispose();
            for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
              for (const value of Object.values(m)) if ((value as Texture | null)?.isTexture) (value as Texture).dispose();
              m.dispose();
            }
          }),
        )
        .catch(() => undefined);
    }
    this.templates.clear();
  }
}
