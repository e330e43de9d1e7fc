import { test } from "node:test";
import assert from "node:assert/strict";
import { imageChoices, PBR_TEXTURE_SLOTS, textureOf, textureSlotsOf, withTexture } from "../src/editor/texture-slots";
import type { DocumentObject } from "../src/scene/document";

const slotKeys = (object: DocumentObject) => textureSlotsOf(object).map((s) => s.key);
const PBR_WITHOUT_ALPHA = PBR_TEXTURE_SLOTS.map((s) => s.key).filter((k) => k !== "alpha_asset_id");

test("which materials take images", () => {
  const mesh = (components: Record<string, unknown>, kind = "mesh"): DocumentObject => ({ kind, components });
  const table: Array<[string, DocumentObject, string[]]> = [
    ["a box with a PBR material", mesh({ geometry: { primitive: "box" }, material: { preset: "pbr", parameters: {} } }), PBR_WITHOUT_ALPHA],
    ["a material without preset", mesh({ geometry: { shape: "cylinder" }, material: { parameters: {} } }), PBR_WITHOUT_ALPHA],
    ["no geometry, no material", mesh({}), PBR_WITHOUT_ALPHA],
    ["cut out", mesh({ material: { parameters: { alpha_mode: "mask" } } }), PBR_TEXTURE_SLOTS.map((s) => s.key)],
    ["a depth background", mesh({ material: { preset: "interior_mapping", parameters: {} } }), ["texture_asset_id"]],
    ["a model", mesh({ model: { asset_id: "m" }, material: { parameters: {} } }), []],
    ["a model geometry", mesh({ geometry: { asset_id: "m" } }), []],
    ["an unknown shape", mesh({ geometry: { primitive: "teapot" } }), []],
    ["another preset", mesh({ material: { preset: "toon" } }), []],
    ["a group", mesh({}, "group"), []],
  ];
  for (const [name, object, expected] of table) assert.deepEqual(slotKeys(object), expected, name);
});

test("choosing an image changes only its key; taking it off removes what only it enables", () => {
  const base = PBR_TEXTURE_SLOTS.find((s) => s.key === "base_color_asset_id")!;
  const height = PBR_TEXTURE_SLOTS.find((s) => s.key === "height_asset_id")!;
  const material = { preset: "pbr", parameters: { base_color: "#ffffff", height_asset_id: "h", height_scale: 2, parallax_scale: 0.01 } };
  assert.deepEqual(withTexture(material, base, "asset_1"), {
    preset: "pbr",
    parameters: { base_color: "#ffffff", height_asset_id: "h", height_scale: 2, parallax_scale: 0.01, base_color_asset_id: "asset_1" },
  });
  assert.deepEqual(withTexture(material, height, null), { preset: "pbr", parameters: { base_color: "#ffffff" } });
  assert.deepEqual(material.parameters.height_scale, 2, "the value read is left as it was");
  assert.deepEqual(withTexture(undefined, base, "asset_1"), { preset: "pbr", parameters: { base_color_asset_id: "asset_1" } });
  assert.equal(textureOf({ components: { material: { parameters: { base_color_asset_id: "asset_1" } } } }, base), "asset_1");
  assert.equal(textureOf({ components: {} }, base), null);
});

test("the images offered are the usable image assets, by name", () => {
  const assets = [
    { id: "a3", name: "石", kind: "image", status: "ready" },
    { id: "a1", name: "木目", kind: "texture", status: "ready" },
    { id: "a2", name: "顔", kind: "character_image", status: "ready" },
    { id: "a4", name: "未完", kind: "image", status: "uploading" },
    { id: "a5", name: "取消", kind: "image", status: "ready", revoked: true },
    { id: "a6", name: "木", kind: "model", status: "ready" },
  ];
  assert.deepEqual(imageChoices(assets), [
    { id: "a1", name: "木目" },
    { id: "a3", name: "石" },
    { id: "a2", name: "顔" },
  ]);
});
