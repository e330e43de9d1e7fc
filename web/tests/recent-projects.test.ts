import { test } from "node:test";
import assert from "node:assert/strict";
import { placeOf, recentLabels } from "../src/editor/recent-projects";

test("projects of one name are told apart by the fewest last parts of their folders that differ", () => {
  const labels = recentLabels([
    { name: "テスト村", path: "/home/a/worlds/テスト村" },
    { name: "森", path: "/home/a/worlds/森" },
    { name: "テスト村", path: "/home/a/imports/テスト村-2/" },
    { name: "港", path: "/home/a/one/港" },
    { name: "港", path: "/home/a/two/港" },
    // The regression: two folders of one long name, shown cut off to the
    // same beginning of their paths.
    { name: "古い館からの脱出", path: "/home/author/とても長いフォルダーの名前/作品/古い館からの脱出" },
    { name: "古い館からの脱出", path: "/home/author/とても長いフォルダーの名前/作品/古い館からの脱出-2" },
    { name: "塔", path: "/a/塔" },
    { name: "塔", path: "/b/a/塔" },
  ]);
  assert.deepEqual(labels, [
    { name: "テスト村", place: "テスト村" },
    { name: "森", place: null },
    { name: "テスト村", place: "テスト村-2" },
    { name: "港", place: "one/港" },
    { name: "港", place: "two/港" },
    { name: "古い館からの脱出", place: "古い館からの脱出" },
    { name: "古い館からの脱出", place: "古い館からの脱出-2" },
    { name: "塔", place: "/a/塔" },
    { name: "塔", place: "b/a/塔" },
  ]);
});

test("a folder's place is its last two path parts, whatever the slashes", () => {
  const cases: Array<[string, string]> = [
    ["/home/a/worlds/村", "worlds/村"],
    ["/home/a/worlds/村/", "worlds/村"],
    ["//home//a//村//", "a/村"],
    ["/村", "村"],
    ["", ""],
  ];
  for (const [path, place] of cases) assert.equal(placeOf(path), place, path);
});
