import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ASSET_STATE_TEXT,
  assetEntry,
  assetState,
  checkRefusal,
  checkUpload,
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

test("an entry reads its kind and state and offers placing and levels only for a ready model with a draft open", () => {
  const none = new Set<string>();
  const refusals = new Map([["bad", "GLBの構造が不正です。"]]);
  const table: Array<[Record<string, unknown> & { id: string }, boolean, { name: string; kindText: string; placeable: boolean; levels: boolean }]> = [
    [{ id: "m", name: "木", kind: "model", status: "ready" }, true, { name: "木", kindText: "モデル", placeable: true, levels: true }],
    [{ id: "m", name: "木", kind: "model", status: "ready" }, false, { name: "木", kindText: "モデル", placeable: false, levels: false }],
    [{ id: "a", name: "人", kind: "avatar_model", status: "ready" }, true, { name: "人", kindText: "アバター", placeable: true, levels: false }],
    [{ id: "i", kind: "image", status: "ready" }, true, { name: "i", kindText: "画像", placeable: false, levels: false }],
    [{ id: "bad", name: "壊れた木", kind: "model", status: "uploading" }, true, { name: "壊れた木", kindText: "モデル · 失敗", placeable: false, levels: false }],
    [{ id: "v", name: "音", kind: "audio", status: "validating" }, true, { name: "音", kindText: "音声 · 検査中", placeable: false, levels: false }],
  ];
  for (const [asset, draftOpen, expected] of table) {
    const entry = assetEntry(asset, none, refusals, draftOpen);
    const { name, kindText, placeable, levels } = entry;
    assert.deepEqual({ name, kindText, placeable, levels }, expected, `${asset.id} ${draftOpen}`);
    assert.deepEqual(
      { label: entry.label, note: entry.note, hideable: entry.hideable, checkable: entry.checkable },
      assetState(asset, none, refusals),
    );
  }
});

test("a check keeps the refusal for its entry, a model's with the forms a model may take", async () => {
  const answers: Record<string, unknown> = {
    model: "invalid_request: GLBの構造が不正です。",
    image: "invalid_request: 画像を読み込めません。",
    half: "invalid_request: 素材のアップロードが終わっていません。",
  };
  const complete = async (id: string) => {
    if (id in answers) throw answers[id];
    return { id, status: "ready" };
  };
  const refusals = new Map([["good", "前の拒否"]]);
  await checkUpload("good", false, refusals, complete);
  assert.equal(refusals.has("good"), false);
  await assert.rejects(checkUpload("model", true, refusals, complete), (thrown: unknown) => thrown === withModelHint("GLBの構造が不正です。"));
  await assert.rejects(checkUpload("image", false, refusals, complete), (thrown: unknown) => thrown === answers.image);
  // Bytes that never arrived: the failure as it came, and no text kept.
  await assert.rejects(checkUpload("half", true, refusals, complete), (thrown: unknown) => thrown === answers.half);
  assert.deepEqual([...refusals].sort(), [["image", "画像を読み込めません。"], ["model", "GLBの構造が不正です。"]]);
});
