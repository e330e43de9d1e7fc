import { test } from "node:test";
import assert from "node:assert/strict";
import { levelRows, levelsFromRows, lodChoices, setModelLod } from "../src/editor/model-lod";
import { lodLevelsOf } from "../src/scene/lod-choice";

const ids = () => "op_1";

test("setting and clearing a model's levels is one document edit each", () => {
  const levels = [
    { asset_id: "asset.mid", switch_below_screen_height: 0.5 },
    { asset_id: "asset.far", switch_below_screen_height: 0.2 },
  ];
  assert.deepEqual(setModelLod({}, "asset.near", levels, ids), {
    operation_id: "op_1",
    type: "edit.batch",
    payload: { operations: [{ type: "document.set_model_lod", base_asset_id: "asset.near", levels }] },
    preconditions: [],
  });
  assert.deepEqual(setModelLod({}, "asset.near", [], ids).payload, {
    operations: [{ type: "document.set_model_lod", base_asset_id: "asset.near", levels: [] }],
  });
});

test("rows become levels in their order; the draft judges the rest", () => {
  const cases: Array<[Array<{ assetId: string; height: string }>, unknown]> = [
    [[{ assetId: "m", height: "0.5" }, { assetId: "f", height: " 0.25 " }],
      { levels: [{ asset_id: "m", switch_below_screen_height: 0.5 }, { asset_id: "f", switch_below_screen_height: 0.25 }] }],
    // A row without a model is skipped: a far level alone is one level.
    [[{ assetId: "", height: "0.5" }, { assetId: "f", height: "0.1" }], { levels: [{ asset_id: "f", switch_below_screen_height: 0.1 }] }],
    // Out of range or rising: left to the document rules, whose message the window shows.
    [[{ assetId: "m", height: "0.2" }, { assetId: "f", height: "1.5" }],
      { levels: [{ asset_id: "m", switch_below_screen_height: 0.2 }, { asset_id: "f", switch_below_screen_height: 1.5 }] }],
    [[{ assetId: "m", height: "半分" }, { assetId: "", height: "" }], { error: "中景の画面高の割合には0より大きく1以下の数値を入力してください。" }],
    [[{ assetId: "m", height: "0.5" }, { assetId: "f", height: "" }], { error: "遠景の画面高の割合には0より大きく1以下の数値を入力してください。" }],
    [[{ assetId: "", height: "" }, { assetId: "", height: "" }], { error: "中景か遠景のモデルを選んでください。" }],
  ];
  for (const [rows, expected] of cases) assert.deepEqual(levelsFromRows(rows), expected, JSON.stringify(rows));
});

test("the editor shows the stored levels, and offers the other ready models", () => {
  const document = {
    model_lod_sets: {
      near: [{ asset_id: "mid", switch_below_screen_height: 0.4 }, { asset_id: 3 }],
      odd: "levels",
    },
  };
  assert.deepEqual(lodLevelsOf(document, "near"), [{ asset_id: "mid", switch_below_screen_height: 0.4 }]);
  assert.deepEqual(lodLevelsOf(document, "odd"), []);
  assert.deepEqual(lodLevelsOf({}, "near"), []);
  assert.deepEqual(levelRows(lodLevelsOf(document, "near")), [{ assetId: "mid", height: "0.4" }, { assetId: "", height: "" }]);
  const assets = [
    { id: "near", name: "塔", kind: "model", status: "ready" },
    { id: "mid", name: "塔・中", kind: "model", status: "ready" },
    { id: "up", name: "塔・遠", kind: "model", status: "uploading" },
    { id: "pic", name: "絵", kind: "image", status: "ready" },
  ];
  assert.deepEqual(lodChoices(assets, "near"), [{ id: "mid", name: "塔・中" }]);
});
