import { test } from "node:test";
import assert from "node:assert/strict";
import {
  AssetFetchError,
  fetchAssetBytes,
  FIRST_PART_BYTES,
  joinParts,
  MAX_PARTS,
  parseContentRange,
  planRestRanges,
  type Fetcher,
} from "../src/scene/asset-ranges";
import { projectAssetAddress } from "../src/scene/asset-address";

const MiB = 1024 * 1024;

test("Content-Range values", () => {
  const cases: [string | null, ReturnType<typeof parseContentRange>][] = [
    ["bytes 0-99/1000", { first: 0, last: 99, total: 1000 }],
    [" bytes 5-5/6 ", { first: 5, last: 5, total: 6 }],
    ["bytes 0-99/*", null],
    ["bytes */1000", null],
    ["items 0-99/1000", null],
    ["bytes 10-9/1000", null],
    ["bytes 0-1000/1000", null],
    ["bytes 0-99999999999999999999/100000000000000000000", null],
    [null, null],
  ];
  for (const [value, expected] of cases) assert.deepEqual(parseContentRange(value), expected, String(value));
});

test("the rest of an asset is planned in at most seven nearly equal parts that cover it once", () => {
  for (const total of [FIRST_PART_BYTES + 1, 10 * MiB + 3, 64 * MiB, 64 * MiB + 7, 300 * MiB]) {
    const ranges = planRestRanges(total, FIRST_PART_BYTES - 1);
    assert.ok(ranges.length >= 1 && ranges.length <= MAX_PARTS - 1, `${total}: ${ranges.length} parts`);
    let next = FIRST_PART_BYTES;
    for (const r of ranges) {
      assert.equal(r.first, next);
      assert.ok(r.last >= r.first);
      next = r.last + 1;
    }
    assert.equal(next, total);
    const sizes = ranges.map((r) => r.last - r.first + 1);
    assert.ok(Math.max(...sizes) - Math.min(...sizes) < ranges.length, `${total}: ${sizes}`);
  }
  assert.deepEqual(planRestRanges(1000, 999), []);
  assert.deepEqual(planRestRanges(FIRST_PART_BYTES + 10, FIRST_PART_BYTES - 1), [
    { first: FIRST_PART_BYTES, last: FIRST_PART_BYTES + 9 },
  ]);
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

// A server of one asset that answers single ranges as the asset scheme
// does; `spoil` may change an answer.
function server(asset: Uint8Array, spoil: (range: string | null, answer: Response) => Response = (_, a) => a) {
  const requests: (string | null)[] = [];
  let open = 0;
  let mostOpen = 0;
  const fetcher: Fetcher = async (_address, init) => {
    const range = new Headers(init?.headers).get("range");
    requests.push(range);
    open++;
    mostOpen = Math.max(mostOpen, open);
    await new Promise((resolve) => setTimeout(resolve, 1));
    open--;
    if (range === null) return spoil(range, new Response(asset.slice(), { status: 200 }));
    const [, first, last] = /^bytes=(\d+)-(\d+)$/.exec(range)!.map(Number);
    const end = Math.min(last, asset.length - 1);
    const answer = new Response(asset.slice(first, end + 1), {
      status: 206,
      headers: { "content-range": `bytes ${first}-${end}/${asset.length}` },
    });
    return spoil(range, answer);
  };
  return { fetcher, requests, mostOpen: () => mostOpen };
}

function assetOf(size: number): Uint8Array {
  const asset = new Uint8Array(size);
  for (let i = 0; i < size; i++) asset[i] = (i * 2654435761) >>> 24;
  return asset;
}

const address = projectAssetAddress("big");

test("a large asset comes in parallel ranges, put back in order", async () => {
  const asset = assetOf(20 * MiB + 5);
  const s = server(asset);
  const bytes = await fetchAssetBytes(address, s.fetcher);
  assert.deepEqual(new Uint8Array(bytes), asset);
  assert.equal(s.requests[0], `bytes=0-${FIRST_PART_BYTES - 1}`);
  assert.ok(s.requests.length > 2 && s.requests.length <= MAX_PARTS, String(s.requests.length));
  assert.ok(s.requests.every((r) => r !== null), "no plain request");
  assert.equal(s.mostOpen(), s.requests.length - 1, "the parts after the first go out together");
});

test("a small asset comes whole with the first request", async () => {
  const asset = assetOf(1000);
  const s = server(asset);
  assert.deepEqual(new Uint8Array(await fetchAssetBytes(address, s.fetcher)), asset);
  assert.deepEqual(s.requests, [`bytes=0-${FIRST_PART_BYTES - 1}`]);
});

test("any unexpected answer ends in one plain request of the whole asset", async () => {
  const asset = assetOf(9 * MiB);
  const spoilers: [string, (range: string | null, answer: Response) => Response][] = [
    ["a part fails", (range, a) => (range?.startsWith(`bytes=${FIRST_PART_BYTES}-`) ? new Response(null, { status: 404 }) : a)],
    ["a part is short", (range, a) =>
      range?.startsWith(`bytes=${FIRST_PART_BYTES}-`)
        ? new Response(new Uint8Array(10), { status: 206, headers: a.headers })
        : a],
    ["a part names another range", (range, a) =>
      range?.startsWith(`bytes=${FIRST_PART_BYTES}-`)
        ? new Response(new Uint8Array(10), { status: 206, headers: { "content-range": `bytes 0-9/${asset.length}` } })
        : a],
    ["the first answer has no Content-Range", (range, a) => (range?.startsWith("bytes=0-") ? new Response(null, { status: 206 }) : a)],
    ["the first answer is a refusal", (range, a) => (range?.startsWith("bytes=0-") ? new Response(null, { status: 416 }) : a)],
  ];
  for (const [label, spoil] of spoilers) {
    const s = server(asset, spoil);
    assert.deepEqual(new Uint8Array(await fetchAssetBytes(address, s.fetcher)), asset, label);
    assert.equal(s.requests.at(-1), null, `${label}: the last request is the plain one`);
  }
});

test("a whole answer to the first range request is taken as the asset", async () => {
  const asset = assetOf(9 * MiB);
  const s = server(asset, (range, a) => (range !== null ? new Response(asset.slice(), { status: 200 }) : a));
  assert.deepEqual(new Uint8Array(await fetchAssetBytes(address, s.fetcher)), asset);
  assert.equal(s.requests.length, 1);
});

test("a failing plain request fails with its status; data addresses are read whole", async () => {
  const failing: Fetcher = async () => new Response(null, { status: 404 });
  await assert.rejects(fetchAssetBytes(address, failing), (e: unknown) =>
    e instanceof AssetFetchError && e.message === "素材を取得できませんでした（404）。");
  const asset = assetOf(100);
  const s = server(asset);
  assert.deepEqual(new Uint8Array(await fetchAssetBytes("data:application/octet-stream;base64,AA==", s.fetcher)), asset);
  assert.deepEqual(s.requests, [null]);
});
