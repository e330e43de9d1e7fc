import { test } from "node:test";
import assert from "node:assert/strict";
import * as THREE from "three";
import { fragmentWithoutPointLights, withoutPointLights } from "../src/scene/point-reach";
import { someMeet, type Volume } from "../src/scene/instance-culling";
import { SceneRuntime } from "../src/scene/runtime";

const identity = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
const at = (x: number, y: number, z: number) => ({ ...identity, position: [x, y, z] });
const models = { load: async () => new THREE.Group() };

test("the lighting without point lights keeps the sun's, the spots' and the rest of the lighting", () => {
  const chunk = THREE.ShaderChunk.lights_fragment_begin;
  const without = withoutPointLights(chunk);
  // A three.js whose chunk no longer has the part would leave every copy
  // shading its point lights: the part must be found and left out.
  assert.notEqual(without, chunk);
  assert.ok(!without.includes("#if ( NUM_POINT_LIGHTS > 0 )"));
  for (const kept of ["NUM_DIR_LIGHTS > 0", "NUM_SPOT_LIGHTS > 0", "NUM_HEMI_LIGHTS > 0", "RE_IndirectSpecular"]) {
    assert.ok(without.includes(kept), kept);
  }
  // Everything but that one line is as it was.
  assert.deepEqual(
    without.split("\n").filter((line, i) => line !== chunk.split("\n")[i]).length,
    1,
  );
  // The standard material's fragment shader, its chunks named: the
  // lighting is spelled out without the point lights, the rest named still.
  const fragment = THREE.ShaderLib.standard.fragmentShader;
  const spelled = fragmentWithoutPointLights(fragment);
  assert.ok(!spelled.includes("#include <lights_fragment_begin>"));
  assert.ok(spelled.includes(without));
  assert.ok(spelled.includes("#include <lights_fragment_end>"));
});

test("a group is reached when a member it draws meets a point light's reach, the sphere around them all first", () => {
  const spheres = new Float32Array([0, 0, 0, 1, 20, 0, 0, 1, 40, 0, 0, 1]);
  const lamp = (x: number, radius: number): Volume => ({ center: [x, 3, 0], radius });
  const everywhere: Volume = { planes: [] };
  const cases: Array<{ label: string; slots: number[]; reaches: Volume[]; met: boolean }> = [
    { label: "a lamp over a member drawn", slots: [0, 1, 2], reaches: [lamp(20, 4)], met: true },
    { label: "the lamp over a member left out this frame", slots: [0, 2], reaches: [lamp(20, 4)], met: false },
    { label: "a lamp whose range ends short of every member", slots: [0, 1, 2], reaches: [lamp(10, 5)], met: false },
    { label: "a range just touching a member's sphere", slots: [0], reaches: [lamp(0, 3 + 1)], met: true },
    { label: "one of two lamps reaching", slots: [2], reaches: [lamp(0, 4), lamp(41, 4)], met: true },
    { label: "a lamp without a range", slots: [1], reaches: [everywhere], met: true },
    { label: "no lamp", slots: [0, 1, 2], reaches: [], met: false },
    { label: "no member drawn", slots: [], reaches: [everywhere], met: false },
  ];
  const whole = [20, 0, 0, 21];
  for (const c of cases) {
    assert.equal(someMeet(spheres, c.slots, null, c.reaches), c.met, c.label);
    assert.equal(someMeet(spheres, c.slots, whole, c.reaches), c.met, `${c.label}, whole sphere`);
  }
  // A reach that misses the sphere around them all meets none.
  assert.equal(someMeet(spheres, [0, 1, 2], [20, 0, 0, 21], [lamp(100, 5)]), false);
});

// Four boxes of one colour under a lamp of 4 m, four of another 100 m away,
// a transparent box (drawn alone) beside each row, and the sun.
function town(): Record<string, unknown> {
  const objects: Record<string, unknown> = {
    sun: { kind: "light", transform: at(3, 30, 2), components: { light: { type: "directional" } } },
    lamp: { kind: "light", transform: at(1.5, 2, 0), components: { light: { type: "point", range: 4 } } },
  };
  const box = (x: number, color: string, opacity = 1) => ({
    kind: "mesh",
    transform: at(x, 0, 0),
    components: {
      geometry: { primitive: "box", size: [1, 1, 1] },
      material: { parameters: { base_color: color, opacity } },
    },
  });
  for (let i = 0; i < 4; i++) {
    objects[`near${i}`] = box(i, "#ff0000");
    objects[`far${i}`] = box(100 + i, "#0000ff");
  }
  objects.nearGlass = box(1.5, "#00ff00", 0.5);
  objects.farGlass = box(101.5, "#00ff00", 0.5);
  return { objects };
}

function cameraAt(from: [number, number, number], to: [number, number, number]): THREE.PerspectiveCamera {
  const camera = new THREE.PerspectiveCamera(60, 1, 0.05, 2000);
  camera.position.set(...from);
  camera.lookAt(...to);
  camera.updateMatrixWorld();
  return camera;
}

function shaded(material: THREE.Material, point: boolean): void {
  const shader = { fragmentShader: THREE.ShaderLib.standard.fragmentShader } as THREE.WebGLProgramParametersWithUniforms;
  material.onBeforeCompile(shader, {} as THREE.WebGLRenderer);
  assert.equal(shader.fragmentShader.includes("#include <lights_fragment_begin>"), point);
}

test("a frame draws what no point light reaches with a copy of its material that leaves them out, and gives the object its own back", () => {
  const runtime = new SceneRuntime({ models, drawTogether: true });
  runtime.load(town(), null);
  runtime.root.updateMatrixWorld(true);
  const groups: THREE.InstancedMesh[] = [];
  runtime.root.traverse((o) => (o as THREE.InstancedMesh).isInstancedMesh && groups.push(o as THREE.InstancedMesh));
  assert.equal(groups.length, 2);
  const own = (id: string) => (runtime.nodes.get(id)!.children.find((c) => (c as THREE.Mesh).isMesh) as THREE.Mesh).material as THREE.MeshStandardMaterial;
  const group = (id: string) => groups.find((g) => (g.material as THREE.MeshStandardMaterial).color.equals(own(id).color))!;
  // What each shape is drawn with, as the renderer sees it.
  const drawn = (camera: THREE.Camera) => {
    runtime.beforeFrame(camera);
    const seen: Record<string, THREE.Material> = {};
    const renderer = {
      render: () => {
        seen.near = group("near0").material as THREE.Material;
        seen.far = group("far0").material as THREE.Material;
        for (const id of ["nearGlass", "farGlass"]) seen[id] = own(id);
      },
    } as unknown as THREE.WebGLRenderer;
    runtime.render(renderer, new THREE.Scene().add(runtime.root), camera);
    return seen;
  };

  // Both rows in view: the lamp's row and its glass shade the lamp, the
  // far row and its glass are drawn without point lights.
  const both = drawn(cameraAt([50, 60, 80], [50, 0, 0]));
  assert.equal(both.near, own("near0"));
  assert.equal(both.nearGlass, own("nearGlass"));
  for (const id of ["far", "farGlass"] as const) {
    const mine = own(id === "far" ? "far0" : id);
    assert.notEqual(both[id], mine, id);
    assert.ok((both[id] as THREE.MeshStandardMaterial).color.equals(mine.color), id);
    assert.equal(both[id].customProgramCacheKey(), "without point lights");
    shaded(both[id], false);
  }
  shaded(both.near, true);
  // After the frame the glass holds its own material again (picking, the
  // inspector's look and the next build ask for it).
  assert.equal(own("farGlass").transparent, true);
  assert.equal((runtime.nodes.get("farGlass")!.children[0] as THREE.Mesh).material, own("farGlass"));

  // The same copy frame after frame: its program is built once.
  const again = drawn(cameraAt([50, 60, 80], [50, 0, 0]));
  assert.equal(again.far, both.far);
  assert.equal(again.farGlass, both.farGlass);

  // The material changed (a colour set in place): the copy follows it.
  own("far0").color.set("#00ffff");
  own("far0").needsUpdate = true;
  const changed = drawn(cameraAt([50, 60, 80], [50, 0, 0]));
  assert.equal(changed.far, both.far);
  assert.equal((changed.far as THREE.MeshStandardMaterial).color.getHexString(), "00ffff");
  shaded(changed.far, false);

  // The lamp moved over the far row: each row takes the other's way.
  runtime.nodes.get("lamp")!.position.set(101.5, 2, 0);
  runtime.root.updateMatrixWorld(true);
  const moved = drawn(cameraAt([50, 60, 80], [50, 0, 0]));
  assert.equal(moved.far, own("far0"));
  assert.equal(moved.farGlass, own("farGlass"));
  assert.notEqual(moved.near, own("near0"));
  assert.notEqual(moved.nearGlass, own("nearGlass"));
  runtime.dispose();
});
