// The bytes of a project asset, for the model and texture loaders. The web
// view reads a custom-scheme answer in small pieces, one request at a time,
// so a large asset comes faster as several single-range requests at once
// than as one request. The first request asks for the first part and learns
// the size from its Content-Range; the other parts then go out together and
// are put back in order. Anything unexpected (no range answer, a wrong
// length, a failed part) ends in one plain request of the whole asset.

import { isProjectAssetAddress } from "./asset-address";

// Assets up to this size come whole from the first request.
export const FIRST_PART_BYTES = 4 * 1024 * 1024;
// Requests of one asset at the same time, the first part's included.
export const MAX_PARTS = 8;

export class AssetFetchError extends Error {}

export interface ByteRange {
  first: number;
  last: number; // inclusive, as in a Range header
}

export interface ContentRange extends ByteRange {
  total: number;
}

// "bytes 0-99/1000" → {first 0, last 99, total 1000}; null for anything else
// (a unit other than bytes, an unknown total, numbers that do not fit).
export function parseContentRange(value: string | null): ContentRange | null {
  const match = /^bytes (\d+)-(\d+)\/(\d+)$/.exec((value ?? "").trim());
  if (!match) return null;
  const [first, last, total] = match.slice(1).map(Number);
  if (![first, last, total].every(Number.isSafeInteger) || first > last || last >= total) return null;
  return { first, last, total };
}

// The ranges after the first part (bytes 0 to firstLast) that fetch the
// rest of an asset of `total` bytes: at most MAX_PARTS − 1 parts of nearly
// equal size, in order, covering every byte once.
export function planRestRanges(total: number, firstLast: number): ByteRange[] {
  const start = firstLast + 1;
  const rest = total - start;
  if (rest <= 0) return [];
  const count = Math.min(MAX_PARTS - 1, Math.ceil(rest / FIRST_PART_BYTES));
  const size = Math.ceil(rest / count);
  const ranges: ByteRange[] = [];
  for (let first = start; first < total; first += size) ranges.push({ first, last: Math.min(total, first + size) - 1 });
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
  const got = parseContentRange(response.headers.get("content-range"));
  if (response.status !== 206 || !got || got.first !== range.first || got.last !== range.last) {
    throw new AssetFetchError("unexpected range answer");
  }
  return response.arrayBuffer();
}

async function inParts(address: string, fetcher: Fetcher): Promise<ArrayBuffer | null> {
  const response = await fetcher(address, { headers: { Range: rangeHeader({ first: 0, last: FIRST_PART_BYTES - 1 }) } });
  // A whole answer to the range request is the asset itself.
  if (response.status === 200) return response.arrayBuffer();
  const got = parseContentRange(response.headers.get("content-range"));
  if (response.status !== 206 || !got || got.first !== 0) return null;
  const ranges = planRestRanges(got.total, got.last);
  const [head, ...rest] = await Promise.all([response.arrayBuffer(), ...ranges.map((r) => part(address, r, fetcher))]);
  return joinParts(got.total, [
    { range: { first: 0, last: got.last }, bytes: head },
    ...ranges.map((range, i) => ({ range, bytes: rest[i] })),
  ]);
}

// The bytes at `address`, a project asset's in parts; throws AssetFetchError
// when even the plain request fails. Data and blob addresses are read whole.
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
