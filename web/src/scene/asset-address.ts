// Addresses of the open project's assets under the shell's asset scheme.
// The shell turns a local path P into "corvalen-asset://localhost/" +
// encodeURIComponent(P); for a project asset P is "id:" followed by the
// URL-encoded asset id, so the id is encoded twice. An address is only ever
// built through `projectAssetAddress`, which checks the id first.

export const ASSET_SCHEME_BASE = "corvalen-asset://localhost/";

// Ids longer than this (in UTF-8 bytes) are refused by the shell as well.
export const MAX_ASSET_ID_BYTES = 200;

export const INVALID_ASSET_ID_MESSAGE = "素材のIDを確認してください。";

export class AssetIdError extends Error {
  readonly code = "invalid_asset_id";
  constructor() {
    super(INVALID_ASSET_ID_MESSAGE);
  }
}

function isControl(unit: number): boolean {
  return unit <= 0x1f || (unit >= 0x7f && unit <= 0x9f);
}

function utf8Length(text: string): number {
  let bytes = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return bytes;
}

// Whether `id` may name a project asset: non-empty, at most 200 UTF-8 bytes,
// no control character and no unpaired surrogate.
export function isValidAssetId(id: unknown): id is string {
  if (typeof id !== "string" || id.length === 0) return false;
  for (let i = 0; i < id.length; i++) {
    const unit = id.charCodeAt(i);
    if (isControl(unit)) return false;
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = id.charCodeAt(i + 1);
      if (!(next >= 0xdc00 && next <= 0xdfff)) return false;
      i++;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return false;
    }
  }
  return utf8Length(id) <= MAX_ASSET_ID_BYTES;
}

// The webview address of a project asset; throws AssetIdError for a bad id.
export function projectAssetAddress(id: unknown): string {
  if (!isValidAssetId(id)) throw new AssetIdError();
  return ASSET_SCHEME_BASE + encodeURIComponent("id:" + encodeURIComponent(id));
}

// The asset id an address names, or null when it is no project-asset
// address: no user, password, query or fragment, a path that decodes to
// "id:" and an encoded id, and an address that building it again gives back.
export function assetIdOfAddress(address: string): string | null {
  if (!address.startsWith(ASSET_SCHEME_BASE)) return null;
  const path = address.slice(ASSET_SCHEME_BASE.length);
  if (path.includes("?") || path.includes("#") || path.includes("/")) return null;
  let id: string;
  try {
    const once = decodeURIComponent(path);
    if (!once.startsWith("id:")) return null;
    id = decodeURIComponent(once.slice(3));
  } catch {
    return null;
  }
  if (!isValidAssetId(id)) return null;
  return projectAssetAddress(id) === address ? id : null;
}

export function isProjectAssetAddress(address: string): boolean {
  return assetIdOfAddress(address) !== null;
}

// What the scene may load: data and blob addresses, and project assets.
export function isLoadableAddress(address: string): boolean {
  return address.startsWith("data:") || address.startsWith("blob:") || isProjectAssetAddress(address);
}
