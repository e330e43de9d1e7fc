import { test } from "node:test";
import assert from "node:assert/strict";
import { ASSET_KIND_LABELS, ASSET_STATUS_LABELS, labelOf, OBJECT_KIND_LABELS } from "../src/editor/texts";

const OBJECT_KINDS = ["group", "mesh", "light", "audio", "effect", "collider", "volume", "spawn", "socket", "trigger",
  "panel", "character_entity", "note"];
const ASSET_KINDS = ["model", "avatar_model", "avatar_motion", "character_image", "image", "audio", "effect", "texture",
  "gltf_dependency"];
const ASSET_STATES = ["uploading", "validating", "ready", "failed", "rejected", "deleted", "unavailable"];

test("every stored kind and state reads in Japanese", () => {
  for (const [labels, values] of [[OBJECT_KIND_LABELS, OBJECT_KINDS], [ASSET_KIND_LABELS, ASSET_KINDS],
    [ASSET_STATUS_LABELS, ASSET_STATES]] as const) {
    assert.deepEqual(Object.keys(labels).sort(), [...values].sort());
    for (const value of values) assert.ok(/[\u3040-\u30ff\u4e00-\u9fff]/.test(labelOf(labels, value)), value);
  }
});

test("a value this build does not know is shown as stored", () => {
  const cases: [unknown, string][] = [
    ["hologram", "hologram"],
    ["__proto__", "__proto__"],
    ["constructor", "constructor"],
    ["toString", "toString"],
    [7, ""],
    [undefined, ""],
  ];
  for (const [value, shown] of cases) assert.equal(labelOf(OBJECT_KIND_LABELS, value), shown, String(value));
});
