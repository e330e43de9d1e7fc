// Image textures through the asset scheme, one load per address and colour
// space; materials that need their own UV transform get a copy that shares
// the image.

import { SRGBColorSpace, NoColorSpace, type Texture, TextureLoader, RepeatWrapping } from "three";
import { isLoadableAddress, isProjectAssetAddress } from "./asset-address";
import { fetchAssetBytes } from "./asset-ranges";
import { NOT_LOCAL_MESSAGE } from "./model-loader";

export type TextureColor = "srgb" | "data";

export class TextureLoadError extends Error {}

export class TextureCache {
  private readonly textures = new Map<string, Promise<Texture>>();

  constructor(private readonly loadImage: (address: string) => Promise<Texture> = defaultLoad) {}

  load(address: string, color: TextureColor): Promise<Texture> {
    const key = color + " " + address;
    let pending = this.textures.get(key);
    if (!pending) {
      pending = this.fetch(address, color);
      this.textures.set(key, pending);
    }
    return pending;
  }

  private async fetch(address: string, color: TextureColor): Promise<Texture> {
    if (!isLoadableAddress(address)) throw new TextureLoadError(NOT_LOCAL_MESSAGE);
    const texture = await this.loadImage(address);
    texture.colorSpace = color === "srgb" ? SRGBColorSpace : NoColorSpace;
    texture.wrapS = texture.wrapT = RepeatWrapping;
    texture.needsUpdate = true;
    return texture;
  }

  dispose(): void {
    for (const pending of this.textures.values()) pending.then((t) => t.dispose()).catch(() => undefined);
    this.textures.clear();
  }
}

const IMAGE_FAILED_MESSAGE = "画像を読み込めませんでした。";

function loadImage(address: string): Promise<Texture> {
  return new Promise((resolve, reject) => {
    new TextureLoader().load(address, resolve, undefined, () => reject(new TextureLoadError(IMAGE_FAILED_MESSAGE)));
  });
}

// A project asset's bytes come through the asset fetch (in parts when
// large) and are decoded from a blob address.
async function defaultLoad(address: string): Promise<Texture> {
  if (!isProjectAssetAddress(address)) return loadImage(address);
  let bytes: ArrayBuffer;
  try {
    bytes = await fetchAssetBytes(address);
  } catch {
    throw new TextureLoadError(IMAGE_FAILED_MESSAGE);
  }
  const blobAddress = URL.createObjectURL(new Blob([bytes]));
  try {
    return await loadImage(blobAddress);
  } finally {
    URL.revokeObjectURL(blobAddress);
  }
}
