import { test } from "node:test";
import assert from "node:assert/strict";
import {
  AssetIdError,
  assetIdOfAddress,
  isLoadableAddress,
  isValidAssetId,
  projectAssetAddress,
} from "../src/scene/asset-address";

test("ids are checked before any address is built", () => {
  const cases: Array<[unknown, boolean]> = [
    ["asset_1", true],
    ["森の石", true],
    ["a".repeat(200), true],
    ["a".repeat(201), false],
    ["石".repeat(66) + "ab", true], // 198 + 2 bytes
    ["石".repeat(67), false], // 201 bytes, 67 characters
    ["", false],
    ["a\u0000b", false],
    ["a\u001fb", false],
    ["a\u007fb", false],
    ["a\u009fb", false],
    ["a\u00a0b", true],
    ["\ud83d\ude00", true],
    ["a\ud83d", false],
    ["\ude00a", false],
    ["\ud83da", false],
    [42, false],
    [null, false],
  ];
  for (const [id, valid] of cases) {
    assert.equal(isValidAssetId(id), valid, JSON.stringify(id));
    if (valid) assert.ok(projectAssetAddress(id).startsWith("corvalen-asset://localhost/"));
    else {
      assert.throws(() => projectAssetAddress(id), (e: unknown) => {
        return e instanceof AssetIdError && e.code === "invalid_asset_id" && e.message === "素材のIDを確認してください。";
      });
    }
  }
});

test("the id is encoded twice under the scheme", () => {
  assert.equal(projectAssetAddress("abc"), "corvalen-asset://localhost/id%3Aabc");
  assert.equal(projectAssetAddress("a b/c?#"), "corvalen-asset://localhost/id%3Aa%2520b%252Fc%253F%2523");
  assert.equal(projectAssetAddress("石"), "corvalen-asset://localhost/id%3A%25E7%259F%25B3");
});

test("only canonical asset addresses are project-asset addresses", () => {
  for (const id of ["abc", "a b/c?#", "石", "%41", "\ud83d\ude00"]) {
    assert.equal(assetIdOfAddress(projectAssetAddress(id)), id);
  }
  const refused = [
    "corvalen-asset://localhost/id:abc", // not encoded the way the shell does
    "corvalen-asset://localhost/id%3Aabc?x=1",
    "corvalen-asset://localhost/id%3Aabc#f",
    "corvalen-asset://user@localhost/id%3Aabc",
    "corvalen-asset://localhost/abc",
    "corvalen-asset://localhost/id%3A",
    "corvalen-asset://localhost/id%3A%25E7%25",
    "corvalen-asset://localhost//id%3Aabc",
    "corvalen-asset://other/id%3Aabc",
    "https://example.com/id%3Aabc",
  ];
  for (const address of refused) assert.equal(assetIdOfAddress(address), null, address);
});

test("only data, blob and project-asset addresses may be loaded", () => {
  assert.ok(isLoadableAddress("data:application/octet-stream;base64,AAAA"));
  assert.ok(isLoadableAddress("blob:corvalen://localhost/123"));
  assert.ok(isLoadableAddress(projectAssetAddress("m")));
  assert.ok(!isLoadableAddress("https://example.com/model.glb"));
  assert.ok(!isLoadableAddress("corvalen://localhost/assets/desktop.js"));
  assert.ok(!isLoadableAddress("model.bin"));
});
