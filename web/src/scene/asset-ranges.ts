// The bytes of a project asset, for the model and texture loaders. The web
// view reads a custom-scheme answer in small pieces, one request at a time,
// so a large asset comes faster as several single-range requests at once
// than as one request. A HEAD gives the size (Content-Length; the page may
// not read a cross-origin Content-Range); an asset above the threshold then
// comes in parallel ranges put back in order. Anything unexpected (no size,
// a part that is no range answer or has the wrong length, a failed part)
// ends in one plain request of the whole asset.

import { isProjectAssetAddress } from "./asset-address";

// Assets up to this size come with one request.
export const RANGED_ABOVE_BYTES = 8 * 1024 * 1024;
// Requests of one asset at the same time, and the smallest part.
export const MAX_PARTS = 8;
export const MIN_PART_BYTES = 4 * 1024 * 1024;

export class AssetFetchError extends Error {}

export interface ByteRange {
  first: number;
  last: number; // inclusive, as in a Range header
}

// The ranges that fetch an asset of `total` bytes: at most MAX_PARTS parts
// of nearly equal size (none under MIN_PART_BYTES but the last), in order,
// covering every byte once.
export function planRanges(total: number): ByteRange[] {
  if (total <= 0) return [];
  const count = Math.max(1, Math.min(MAX_PARTS, Math.floor(total / MIN_PART_BYTES)));
  const size = Math.ceil(total / count);
  const ranges: ByteRange[] = [];
  for (let first = 0; first < total; first += size) ranges.push({ first, last: Math.min(total, first + size) - 1 });
  return ranges;
}

export function rangeHeader(range: ByteRange): string {
  return `bytes=${range.first}-${range.last}`;
}

// The parts, each the bytes of its range, joined into the asset's bytes;
// null when a part's length is not its range's or the ranges do not cover
// 0 to total − 1 in order.
export function joinParts(total: number, parts: ReadonlyArray<{ range: ByteRange; bytes: ArrayBuffer }>): ArrayBuffer | null {
  const joined = new Uint8Array(total);
  let next = 0;
  for (const { range, bytes } of parts) {
    if (range.first !== next || bytes.byteLength !== range.last - range.first + 1) return null;
    joined.set(new Uint8Array(bytes), range.first);
    next = range.last + 1;
  }
  return next === total ? joined.buffer : null;
}

export type Fetcher = (address: string, init?: RequestInit) => Promise<Response>;

async function whole(address: string, fetcher: Fetcher): Promise<ArrayBuffer> {
  const response = await fetcher(address);
  if (!response.ok) throw new AssetFetchError(`素材を取得できませんでした（${response.status}）。`);
  return response.arrayBuffer();
}

async function part(address: string, range: ByteRange, fetcher: Fetcher): Promise<ArrayBuffer> {
  const response = await fetcher(address, { headers: { Range: rangeHeader(range) } });
  if (response.status !== 206) throw new AssetFetchError("no range answer");
  return response.arrayBuffer();
}

// The asset in parts, or null when it is small or its size unknown.
async function inParts(address: string, fetcher: Fetcher): Promise<ArrayBuffer | null> {
  const head = await fetcher(address, { method: "HEAD" });
  const length = head.headers.get("content-length");
  const total = length !== null && /^\d+$/.test(length.trim()) ? Number(length) : NaN;
  if (!head.ok || !Number.isSafeInteger(total) || total <= RANGED_ABOVE_BYTES) return null;
  const ranges = planRanges(total);
  const parts = await Promise.all(ranges.map((range) => part(address, range, fetcher)));
  const joined = joinParts(total, ranges.map((range, i) => ({ range, bytes: parts[i] })));
  if (!joined) throw new AssetFetchError("parts do not make the asset");
  return joined;
}

// The bytes at `address`, a large project asset's in parts; throws
// AssetFetchError when the plain request fails. Data and blob addresses,
// and small assets, are read whole.
export async function fetchAssetBytes(address: string, fetcher: Fetcher = (a, init) => fetch(a, init)): Promise<ArrayBuffer> {
  if (!isProjectAssetAddress(address)) return whole(address, fetcher);
  try {
    const joined = await inParts(address, fetcher);
    if (joined) return joined;
  } catch {
    // the plain request below decides
  }
  return whole(address, fetcher);
}
