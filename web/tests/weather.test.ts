import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { fogVolume, MAX_RAIN_DROPS, Rain } from "../src/scene/weather";
import { SceneRuntime } from "../src/scene/runtime";

const fog = { enabled: true, size: [4, 2, 6], color: "#aabbcc", density: 0.5, anisotropy: 0 };

test("a fog volume is a box of its size, off when disabled or malformed", () => {
  const mesh = fogVolume(fog, "high")!;
  const params = (mesh.geometry as THREE.BoxGeometry).parameters;
  assert.deepEqual([params.width, params.height, params.depth], [4, 2, 6]);
  const uniforms = (mesh.material as THREE.ShaderMaterial).uniforms;
  assert.equal(uniforms.uDensity.value, 0.5);
  assert.equal(uniforms.uDither.value, 1);
  assert.equal((fogVolume(fog, "low")!.material as THREE.ShaderMaterial).uniforms.uDither.value, 0);
  assert.equal(fogVolume({ ...fog, enabled: false }, "high"), null);
  assert.equal(fogVolume({ ...fog, size: [4, 0, 6] }, "high"), null);
  assert.equal(fogVolume("fog", "high"), null);
});

test("rain: drops by area and quality, capped, the same for the same object", () => {
  const rain = { intensity: 0.5, size: [10, 5, 10] };
  assert.equal(Rain.from(rain, "a", "high")!.drops, 3000);
  assert.equal(Rain.from(rain, "a", "low")!.drops, 750);
  assert.equal(Rain.from({ intensity: 1, size: [100, 5, 100] }, "a", "high")!.drops, MAX_RAIN_DROPS);
  assert.equal(Rain.from({ intensity: 0, size: [1, 1, 1] }, "a", "high"), null);
  const positions = (r: Rain) => Array.from(r.object.geometry.getAttribute("position").array as Float32Array);
  assert.deepEqual(positions(Rain.from(rain, "a", "high")!), positions(Rain.from(rain, "a", "high")!));
  assert.notDeepEqual(positions(Rain.from(rain, "a", "high")!), positions(Rain.from(rain, "b", "high")!));
});

test("the runtime builds weather of volume objects and ticks the rain on its clock", () => {
  let now = 1000;
  const runtime = new SceneRuntime({ models: { load: async () => new THREE.Group() }, now: () => now });
  runtime.load(
    {
      objects: {
        mist: { kind: "volume", components: { volumetric_fog: fog } },
        storm: { kind: "volume", components: { rain: { intensity: 0.2, size: [4, 4, 4] } } },
      },
    },
    null,
  );
  assert.ok(runtime.nodes.get("mist")!.getObjectByName("volumetric_fog"));
  const rain = runtime.nodes.get("storm")!.getObjectByName("rain") as THREE.LineSegments;
  now = 2500;
  runtime.tick();
  assert.equal((rain.material as THREE.ShaderMaterial).uniforms.uTime.value, 2.5);
  // Weather takes no clicks.
  const hits = new THREE.Raycaster(new THREE.Vector3(0, 0, 10), new THREE.Vector3(0, 0, -1)).intersectObject(runtime.root, true);
  assert.ok(hits.every((h) => h.object.name !== "volumetric_fog" && h.object.name !== "rain"));
});
