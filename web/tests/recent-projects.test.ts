import { test } from "node:test";
import assert from "node:assert/strict";
import { recentLabels } from "../src/editor/recent-projects";

test("projects of one name are told apart by where they live", () => {
  const labels = recentLabels([
    { name: "テスト村", path: "/home/a/worlds/テスト村" },
    { name: "森", path: "/home/a/worlds/森" },
    { name: "テスト村", path: "/home/a/imports/テスト村-2/" },
    { name: "港", path: "/home/a/one/港" },
    { name: "港", path: "/home/a/two/港" },
  ]);
  assert.deepEqual(labels, [
    { name: "テスト村", place: "テスト村" },
    { name: "森", place: null },
    { name: "テスト村", place: "テスト村-2" },
    { name: "港", place: "one/港" },
    { name: "港", place: "two/港" },
  ]);
});
