import { test } from "node:test";
import assert from "node:assert/strict";
import {
  AssetFetchError,
  fetchAssetBytes,
  joinParts,
  MAX_PARTS,
  MIN_PART_BYTES,
  planRanges,
  RANGED_ABOVE_BYTES,
  type Fetcher,
} from "../src/scene/asset-ranges";
import { projectAssetAddress } from "../src/scene/asset-address";

const MiB = 1024 * 1024;

test("an asset is planned in at most eight nearly equal parts that cover it once, in order", () => {
  for (const total of [1, MIN_PART_BYTES - 1, RANGED_ABOVE_BYTES + 1, 10 * MiB + 3, 64 * MiB, 64 * MiB + 7, 300 * MiB]) {
    const ranges = planRanges(total);
    assert.ok(ranges.length >= 1 && ranges.length <= MAX_PARTS, `${total}: ${ranges.length} parts`);
    let next = 0;
    for (const r of ranges) {
      assert.equal(r.first, next);
      assert.ok(r.last >= r.first);
      next = r.last + 1;
    }
    assert.equal(next, total);
    const sizes = ranges.map((r) => r.last - r.first + 1);
    assert.ok(Math.max(...sizes) - Math.min(...sizes) < ranges.length, `${total}: ${sizes}`);
    assert.ok(ranges.length === 1 || sizes.slice(0, -1).every((s) => s >= MIN_PART_BYTES), `${total}: ${sizes}`);
  }
  assert.equal(planRanges(64 * MiB).length, 8);
  assert.equal(planRanges(RANGED_ABOVE_BYTES + 1).length, 2);
  assert.deepEqual(planRanges(0), []);
});

test("parts are joined in order; a gap, an overlap or a short part is refused", () => {
  const bytes = (...values: number[]) => new Uint8Array(values).buffer;
  const joined = joinParts(5, [
    { range: { first: 0, last: 1 }, bytes: bytes(1, 2) },
    { range: { first: 2, last: 4 }, bytes: bytes(3, 4, 5) },
  ]);
  assert.deepEqual([...new Uint8Array(joined!)], [1, 2, 3, 4, 5]);
  const refused = [
    [{ range: { first: 0, last: 1 }, bytes: bytes(1, 2) }, { range: { first: 3, last: 4 }, bytes: bytes(4, 5) }],
    [{ range: { first: 0, last: 2 }, bytes: bytes(1, 2, 3) }, { range: { first: 2, last: 4 }, bytes: bytes(3, 4, 5) }],
    [{ range: { first: 0, last: 1 }, bytes: bytes(1) }, { range: { first: 2, last: 4 }, bytes: bytes(3, 4, 5) }],
    [{ range: { first: 0, last: 1 }, bytes: bytes(1, 2) }],
  ];
  for (const parts of refused) assert.equal(joinParts(5, parts), null);
});

type Request = { method: string; range: string | null };

// A server of one asset that answers HEAD and single ranges as the asset
// scheme does; `spoil` may change an answer.
function server(asset: Uint8Array, spoil: (request: Request, answer: Response) => Response = (_, a) => a) {
  const requests: Request[] = [];
  let open = 0;
  let mostOpen = 0;
  const fetcher: Fetcher = async (_address, init) => {
    const request = { method: init?.method ?? "GET", range: new Headers(init?.headers).get("range") };
    requests.push(request);
    open++;
    mostOpen = Math.max(mostOpen, open);
    await new Promise((resolve) => setTimeout(resolve, 1));
    open--;
    const length = { "content-length": String(asset.length) };
    if (request.method === "HEAD") return spoil(request, new Response(null, { status: 200, headers: length }));
    if (request.range === null) return spoil(request, new Response(asset.slice(), { status: 200, headers: length }));
    const [, first, last] = /^bytes=(\d+)-(\d+)$/.exec(request.range)!.map(Number);
    const end = Math.min(last, asset.length - 1);
    return spoil(request, new Response(asset.slice(first, end + 1), { status: 206 }));
  };
  return { fetcher, requests, mostOpen: () => mostOpen };
}

function assetOf(size: number): Uint8Array {
  const asset = new Uint8Array(size);
  for (let i = 0; i < size; i++) asset[i] = (i * 2654435761) >>> 24;
  return asset;
}

const address = projectAssetAddress("big");
const plain: Request = { method: "GET", range: null };

test("a large asset comes in parallel ranges after a HEAD, put back in order", async () => {
  const asset = assetOf(20 * MiB + 5);
  const s = server(asset);
  const bytes = await fetchAssetBytes(address, s.fetcher);
  assert.deepEqual(new Uint8Array(bytes), asset);
  assert.deepEqual(s.requests[0], { method: "HEAD", range: null });
  const ranges = planRanges(asset.length);
  assert.deepEqual(s.requests.slice(1), ranges.map((r) => ({ method: "GET", range: `bytes=${r.first}-${r.last}` })));
  assert.equal(s.mostOpen(), ranges.length, "the parts go out together");
});

test("an asset up to the threshold comes with one plain request", async () => {
  const asset = assetOf(RANGED_ABOVE_BYTES);
  const s = server(asset);
  assert.deepEqual(new Uint8Array(await fetchAssetBytes(address, s.fetcher)), asset);
  assert.deepEqual(s.requests, [{ method: "HEAD", range: null }, plain]);
});

test("any unexpected answer ends in one plain request of the whole asset", async () => {
  const asset = assetOf(9 * MiB);
  const second = `bytes=${planRanges(asset.length)[1].first}-`;
  const spoilers: [string, (request: Request, answer: Response) => Response][] = [
    ["a part fails", (r, a) => (r.range?.startsWith(second) ? new Response(null, { status: 404 }) : a)],
    ["a part is short", (r, a) => (r.range?.startsWith(second) ? new Response(new Uint8Array(10), { status: 206 }) : a)],
    ["a part comes whole", (r, a) => (r.range?.startsWith(second) ? new Response(asset.slice(), { status: 200 }) : a)],
    ["the HEAD gives no length", (r, a) => (r.method === "HEAD" ? new Response(null, { status: 200 }) : a)],
    ["the HEAD gives no number", (r, a) =>
      (r.method === "HEAD" ? new Response(null, { status: 200, headers: { "content-length": "9e9" } }) : a)],
    ["the HEAD fails", (r, a) => (r.method === "HEAD" ? new Response(null, { status: 404 }) : a)],
    ["the HEAD throws", (r, a) => {
      if (r.method === "HEAD") throw new TypeError("network");
      return a;
    }],
  ];
  for (const [label, spoil] of spoilers) {
    const s = server(asset, spoil);
    assert.deepEqual(new Uint8Array(await fetchAssetBytes(address, s.fetcher)), asset, label);
    assert.deepEqual(s.requests.at(-1), plain, `${label}: the last request is the plain one`);
  }
});

test("a failing plain request fails with its status; data addresses are read whole", async () => {
  const failing: Fetcher = async () => new Response(null, { status: 404 });
  await assert.rejects(fetchAssetBytes(address, failing), (e: unknown) =>
    e instanceof AssetFetchError && e.message === "素材を取得できませんでした（404）。");
  const asset = assetOf(100);
  const s = server(asset);
  assert.deepEqual(new Uint8Array(await fetchAssetBytes("data:application/octet-stream;base64,AA==", s.fetcher)), asset);
  assert.deepEqual(s.requests, [plain]);
});
