import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { DEFAULT_FILL, drawEnvironment, environmentLook, fittedPanoramaSize, panoramaTexture, sceneEnvironment } from "../src/scene/environment";
import { SceneRuntime } from "../src/scene/runtime";
import { projectAssetAddress } from "../src/scene/asset-address";
import { ViewBackdrop } from "../src/scene/view-backdrop";

const none = { background: null, panorama: null, fill: DEFAULT_FILL, fog: null, ownBackdrop: false };

test("what each environment draws", () => {
  const cases: Array<[string, unknown, unknown]> = [
    ["none", null, none],
    ["not an object", "sky", none],
    ["empty", {}, none],
    ["a colour", { background: "#87ceeb" }, { ...none, background: "#87ceeb", ownBackdrop: true }],
    // Only "#rrggbb" reaches a player's view, so no view draws another form.
    ["a colour word", { background: "skyblue" }, none],
    ["a short colour", { background: "#abc" }, none],
    [
      "the example environment",
      { background: "#15282f", ambient_intensity: 0.75, panorama_asset_id: "image.sky", panorama_rotation_deg: 90, panorama_intensity: 0.8 },
      {
        ...none,
        background: "#15282f",
        panorama: { assetId: "image.sky", rotationDeg: 90, intensity: 0.8 },
        fill: { ...DEFAULT_FILL, intensity: 0.75 },
        ownBackdrop: true,
      },
    ],
    ["a panorama's defaults", { panorama_asset_id: "p" }, { ...none, panorama: { assetId: "p", rotationDeg: 0, intensity: 1 }, ownBackdrop: true }],
    ["an empty panorama id", { panorama_asset_id: "", panorama_intensity: 2 }, none],
    ["a panorama id of 201 bytes", { panorama_asset_id: "あ".repeat(67) }, none],
    [
      "out of range values are held to the bounds",
      { panorama_asset_id: "p", panorama_rotation_deg: 720, panorama_intensity: -1, ambient_intensity: 99 },
      { ...none, panorama: { assetId: "p", rotationDeg: 360, intensity: 0 }, fill: { ...DEFAULT_FILL, intensity: 10 }, ownBackdrop: true },
    ],
    [
      "fill colours",
      { ambient_color: "#ff8800", ground_color: "#112233", ambient_intensity: "1" },
      { ...none, fill: { skyColor: "#ff8800", groundColor: "#112233", intensity: DEFAULT_FILL.intensity } },
    ],
    ["fog with its colour", { fog_density: 0.05, fog_color: "#cccccc" }, { ...none, fog: { color: "#cccccc", density: 0.05 } }],
    ["fog takes the background's colour", { fog_density: 0.05, background: "#223344" }, { ...none, background: "#223344", fog: { color: "#223344", density: 0.05 }, ownBackdrop: true }],
    ["fog without any colour", { fog_density: 0.05 }, none],
    ["no fog at density 0", { fog_density: 0, fog_color: "#cccccc" }, none],
  ];
  for (const [name, environment, look] of cases) assert.deepEqual(environmentLook(environment), look, name);
});

test("the environment of the scene asked for", () => {
  const document = { scene_presets: { a: { environment: { background: "#000001" } }, b: {}, c: { environment: null } } };
  assert.deepEqual(sceneEnvironment(document, "a"), { background: "#000001" });
  for (const id of ["b", "c", "gone", "toString", null]) assert.equal(sceneEnvironment(document, id), null, String(id));
});

test("drawing sets the background, its turn and brightness, and the fog", () => {
  const scene = new THREE.Scene();
  const image = new THREE.Texture();
  const look = environmentLook({ background: "#102030", panorama_asset_id: "p", panorama_rotation_deg: 90, panorama_intensity: 0.5, fog_density: 0.1 });
  const panorama = panoramaTexture(image);
  assert.notEqual(panorama, image);
  assert.equal(panorama.mapping, THREE.EquirectangularReflectionMapping);
  assert.equal(image.mapping, THREE.UVMapping);
  drawEnvironment(scene, look, panorama, "#5a6780");
  assert.equal(scene.background, panorama);
  assert.ok(Math.abs(scene.backgroundRotation.y - Math.PI / 2) < 1e-12);
  assert.equal(scene.backgroundIntensity, 0.5);
  assert.ok(scene.fog instanceof THREE.FogExp2);
  assert.equal((scene.fog as THREE.FogExp2).density, 0.1);
  // While the image is not loaded (or failed), the colour stands in.
  drawEnvironment(scene, look, null, "#5a6780");
  assert.equal((scene.background as THREE.Color).getHexString(), "102030");
  assert.equal(scene.backgroundIntensity, 1);
  drawEnvironment(scene, environmentLook(null), null, "#5a6780");
  assert.equal((scene.background as THREE.Color).getHexString(), "5a6780");
  assert.equal(scene.fog, null);
});

test("the runtime loads the panorama through the texture cache and sets the fill", async () => {
  const loaded: string[] = [];
  const image = new THREE.Texture();
  const textures = {
    load: async (address: string, color: string) => {
      loaded.push(`${color} ${address}`);
      if (address.includes("broken")) throw new Error("壊れています");
      return image;
    },
  };
  const document = (panorama: string) => ({
    objects: {},
    scene_presets: { s: { environment: { panorama_asset_id: panorama, ambient_color: "#ff0000", ambient_intensity: 2 } } },
  });
  const runtime = new SceneRuntime({ models: { load: async () => new THREE.Group() }, textures });
  runtime.load(document("image.sky"), "s");
  await runtime.whenLoaded();
  assert.deepEqual(loaded, [`srgb ${projectAssetAddress("image.sky")}`]);
  assert.equal(runtime.panorama?.mapping, THREE.EquirectangularReflectionMapping);
  assert.equal(runtime.panorama?.source, image.source);
  assert.ok(runtime.isReady());
  const fill = runtime.root.children.find((o) => o.userData.fill) as THREE.HemisphereLight;
  assert.equal(fill.color.getHexString(), "ff0000");
  assert.equal(fill.intensity, 2);

  const broken = new SceneRuntime({ models: { load: async () => new THREE.Group() }, textures });
  broken.load(document("image.broken"), "s");
  await broken.whenLoaded();
  assert.equal(broken.panorama, null);
  assert.deepEqual(broken.errors, ["パノラマ背景「image.broken」の画像を読み込めませんでした: 壊れています"]);

  // The capture page's catalogue lacks the image: the scene cannot be drawn as stored.
  const missing = new SceneRuntime({ models: { load: async () => new THREE.Group() }, textures, assets: {}, missingAssetMessage: "素材がありません" });
  missing.load(document("image.sky"), "s");
  await missing.whenLoaded();
  assert.deepEqual(missing.errors, ["素材がありません"]);
});

test("the working backdrop and grid give way to a scene's own background", () => {
  const scene = new THREE.Scene();
  const backdrop = new ViewBackdrop(scene, { grid: true });
  const grid = scene.children.find((o) => o instanceof THREE.GridHelper)!;
  const cases: Array<[string, unknown, string, boolean]> = [
    ["no scene", null, "5a6780", true],
    ["no environment", {}, "5a6780", true],
    ["only fill and fog", { ambient_intensity: 2, fog_density: 0.1, fog_color: "#ffffff" }, "5a6780", true],
    ["a background", { background: "#87ceeb" }, "87ceeb", false],
  ];
  for (const [name, environment, background, gridShown] of cases) {
    backdrop.show(environment === null ? null : { environment: environmentLook(environment), panorama: null });
    assert.equal((scene.background as THREE.Color).getHexString(), background, name);
    assert.equal(grid.visible, gridShown, name);
  }
  // A panorama hides the grid also while its image is loading.
  backdrop.show({ environment: environmentLook({ panorama_asset_id: "p" }), panorama: null });
  assert.equal(grid.visible, false);
});

test("a panorama larger than 4096 × 2048 is drawn at that size, its proportions kept", () => {
  const cases: Array<[number, number, [number, number] | null]> = [
    [4096, 2048, null],
    [2048, 1024, null],
    [4097, 2048, [4096, 2047]],
    [8192, 4096, [4096, 2048]],
    [16384, 2048, [4096, 512]],
    [1024, 4096, [512, 2048]],
    [0, 0, null],
    [NaN, 10, null],
  ];
  for (const [width, height, fitted] of cases) assert.deepEqual(fittedPanoramaSize(width, height), fitted, `${width}×${height}`);
});
