import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ASSET_STATE_TEXT,
  assetState,
  checkRefusal,
  hiddenAssetIds,
  type KeyValueStore,
  recheckUploads,
  refusalNeedsModelHint,
  setHiddenAssetIds,
  shownAssets,
  withModelHint,
} from "../src/editor/asset-states";

test("an asset's state as the author reads it", () => {
  const sending = new Set(["sent"]);
  const refusals = new Map([["refused", "invalid_request: data URIが不正です。"]]);
  const table: Array<[Record<string, unknown> & { id: string }, { label: string; note: string | null; hideable: boolean; checkable: boolean }]> = [
    [{ id: "ok", status: "ready" }, { label: "", note: null, hideable: false, checkable: false }],
    [{ id: "sent", status: "uploading" }, { label: "アップロード中", note: null, hideable: false, checkable: false }],
    [{ id: "refused", status: "uploading" }, { label: "失敗", note: "invalid_request: data URIが不正です。", hideable: true, checkable: false }],
    [
      { id: "left", status: "uploading" },
      { label: "未完了", note: "アップロードが終わっていません。もう一度ファイルから追加してください。", hideable: true, checkable: true },
    ],
    [{ id: "f", status: "failed", rejection_reason: "壊れています" }, { label: "失敗", note: "壊れています", hideable: true, checkable: false }],
    [{ id: "r", status: "rejected" }, { label: "使用不可", note: null, hideable: true, checkable: false }],
    [{ id: "v", status: "validating" }, { label: "検査中", note: null, hideable: false, checkable: false }],
    [{ id: "n", status: "novel" }, { label: "novel", note: null, hideable: true, checkable: false }],
  ];
  for (const [asset, expected] of table) assert.deepEqual(assetState(asset, sending, refusals), expected, asset.id);
});

test("a model's refusal says which forms a model may take", () => {
  assert.equal(
    withModelHint("data URIが不正です。"),
    "data URIが不正です。 モデルはGLB（.glb）か、バッファを埋め込んだglTF（.gltf）で追加してください。外部の.binファイルを使うglTFは追加できません。",
  );
  const table: Array<[string, string | null, boolean]> = [
    ["木.gltf", "model", true],
    ["木.glb", "model", true],
    ["木.bin", null, true],
    ["石.png", "image", false],
    ["メモ.txt", null, false],
  ];
  for (const [name, kind, expected] of table) assert.equal(refusalNeedsModelHint(name, kind), expected, name);
  assert.ok(ASSET_STATE_TEXT.modelFormats.includes("GLB"));
});

test("hidden entries are kept per project and stay out only while unusable", () => {
  const data = new Map<string, string>();
  const store: KeyValueStore = {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
  setHiddenAssetIds(store, "world_1", new Set(["b", "a"]));
  assert.deepEqual([...hiddenAssetIds(store, "world_1")], ["a", "b"]);
  assert.deepEqual([...hiddenAssetIds(store, "world_2")], []);
  const assets = [
    { id: "a", status: "uploading" },
    { id: "b", status: "ready" },
    { id: "c", status: "failed" },
  ];
  assert.deepEqual(shownAssets(assets, hiddenAssetIds(store, "world_1")), { shown: [assets[1], assets[2]], hidden: 1 });
  setHiddenAssetIds(store, "world_1", new Set());
  assert.equal(data.size, 0);
  // A broken or missing store hides nothing and does not throw.
  data.set("corvalen.hidden-assets.world_1", "{not json");
  assert.deepEqual([...hiddenAssetIds(store, "world_1")], []);
  assert.deepEqual([...hiddenAssetIds(null, "world_1")], []);
  const throwing: KeyValueStore = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); }, removeItem: () => undefined };
  assert.deepEqual([...hiddenAssetIds(throwing, "w")], []);
  setHiddenAssetIds(throwing, "w", new Set(["x"]));
});

// Reopened, a refused upload read "未完了 … アップロードが終わっていません。"
// although its bytes had arrived and the check had refused them.
test("regression: entries left uploading are checked again on opening and say what the check said", async () => {
  const assets = [
    { id: "glb", status: "uploading", kind: "model" },
    { id: "half", status: "uploading", kind: "image" },
    { id: "good", status: "uploading", kind: "image" },
    { id: "sent", status: "uploading", kind: "image" },
    { id: "told", status: "uploading", kind: "image" },
    { id: "ok", status: "ready", kind: "image" },
  ];
  const answers: Record<string, unknown> = {
    glb: "invalid_request: GLBの構造が不正です。",
    half: "invalid_request: 素材のアップロードが終わっていません。",
  };
  const checked: string[] = [];
  const complete = async (id: string) => {
    checked.push(id);
    if (id in answers) throw answers[id];
    return { id, status: "ready" };
  };
  const refusals = new Map([["told", "壊れています"]]);
  assert.equal(await recheckUploads(assets, new Set(["sent"]), refusals, complete), true);
  // Only what an earlier window left, one after another.
  assert.deepEqual(checked, ["glb", "half", "good"]);
  assert.deepEqual([...refusals].sort(), [["glb", "GLBの構造が不正です。"], ["told", "壊れています"]]);
  assert.deepEqual(assetState(assets[0], new Set(), refusals), { label: "失敗", note: "GLBの構造が不正です。", hideable: true, checkable: false });
  // Bytes that never arrived: still unfinished, and checkable by hand.
  assert.deepEqual(assetState(assets[1], new Set(), refusals), {
    label: "未完了", note: "アップロードが終わっていません。もう一度ファイルから追加してください。", hideable: true, checkable: true,
  });
  // Nothing left to check: nothing changed, nothing asked.
  checked.length = 0;
  assert.equal(await recheckUploads([assets[1]], new Set(), new Map(), complete), false);
  assert.equal(await recheckUploads([assets[5]], new Set(), new Map(), complete), false);
  assert.deepEqual(checked, ["half"]);
});

test("a check refused only because the bytes never arrived leaves the entry unfinished", () => {
  const cases: Array<[unknown, string | null]> = [
    ["invalid_request: 素材のアップロードが終わっていません。", null],
    ["invalid_request: GLBの構造が不正です。", "GLBの構造が不正です。"],
    [{ code: "not_found", message: "指定したローカルデータがありません。" }, "指定したローカルデータがありません。"],
  ];
  for (const [failure, text] of cases) assert.equal(checkRefusal(failure), text, JSON.stringify(failure));
});
