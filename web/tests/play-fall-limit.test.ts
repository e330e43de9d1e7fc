import { test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_SPAWN, fallLimit, returnFromFall } from "../src/play/fall-limit";
import { allSpawnPoints, arrivalSpawnObject, spawnPoints } from "../src/editor/spawn-points";
import { Walker, NO_INPUT } from "../src/play/walker";
import { actionChoices, draftChoices } from "../src/editor/gimmick-skeletons";
import type { Vec3 } from "../src/scene/document";

const document = {
  scene_presets: { "scene.hall": { id: "scene.hall", title: "玄関", spawn_object_id: "spawn.b" }, "scene.yard": { id: "scene.yard", title: "庭" } },
  objects: {
    "spawn.a": { id: "spawn.a", kind: "spawn", name: "裏口", scene_id: "scene.hall" },
    "spawn.b": { id: "spawn.b", kind: "spawn", name: "入口", scene_id: "scene.hall" },
    "spawn.c": { id: "spawn.c", kind: "spawn", name: " ", scene_id: "scene.yard" },
    "spawn.d": { id: "spawn.d", kind: "spawn", name: "共通" },
    "box.a": { id: "box.a", kind: "mesh", name: "箱", scene_id: "scene.hall" },
  },
};

test("a scene's spawn points are its own spawn objects, by name", () => {
  assert.deepEqual(spawnPoints(document, "scene.hall"), [{ id: "spawn.a", label: "裏口" }, { id: "spawn.b", label: "入口" }]);
  // A blank name is no name: the id stands for it.
  assert.deepEqual(spawnPoints(document, "scene.yard"), [{ id: "spawn.c", label: "spawn.c" }]);
  assert.deepEqual(spawnPoints(document, null), [{ id: "spawn.d", label: "共通" }]);
  const titles: Record<string, string> = { "scene.hall": "玄関", "scene.yard": "庭" };
  assert.deepEqual(allSpawnPoints(document, (id) => titles[id]).map((p) => p.label), ["共通", "庭: spawn.c", "玄関: 入口", "玄関: 裏口"]);
});

test("players arrive at the scene's chosen spawn point, else at its first", () => {
  const cases: [string | null, unknown, string | null][] = [
    ["scene.hall", document, "spawn.b"],
    ["scene.yard", document, "spawn.c"],
    // A chosen object of another scene is not where this scene's players arrive.
    ["scene.hall", { ...document, scene_presets: { "scene.hall": { spawn_object_id: "spawn.c" } } }, "spawn.a"],
    ["scene.none", document, null],
  ];
  for (const [scene, doc, expected] of cases) assert.equal(arrivalSpawnObject(doc, scene), expected, String(scene));
});

test("a walker below the fall limit goes back to the spawn point, one at or above it stays", () => {
  const spawn: Vec3 = [3, 5, -2];
  assert.equal(fallLimit(spawn), -15);
  assert.equal(fallLimit(DEFAULT_SPAWN), -20);
  const cases: [Vec3, Vec3 | null][] = [
    [[10, -15.01, 4], [3, 5, -2]],
    [[10, -15, 4], null],
    [[10, 0, 4], null],
  ];
  for (const [position, back] of cases) assert.deepEqual(returnFromFall(position, spawn), back, String(position));
});

// Walked off the floor into nothing, the walker fell for ever (or, held up
// at y = 0, walked on the void): over nothing it now falls, and the fall
// limit brings it back.
test("regression: a walker off the floor falls and is brought back to the spawn point", () => {
  const walker = new Walker([0, 0, 0]);
  const spawn: Vec3 = [1, 0, 2];
  let back: Vec3 | null = null;
  for (let i = 0; i < 600 && back === null; i++) {
    walker.step(1 / 60, NO_INPUT, () => null);
    back = returnFromFall(walker.position, spawn);
  }
  assert.deepEqual(back, spawn);
  walker.placeAt(back!);
  assert.deepEqual(walker.position, spawn);
  assert.deepEqual(walker.velocity, [0, 0, 0]);
});

test("a scene switch offers the spawn points of the scene it switches to; other actions every scene's", () => {
  const choices = draftChoices(document, []);
  assert.deepEqual(choices.spawn.map((c) => c.label), ["共通", "庭: spawn.c", "玄関: 入口", "玄関: 裏口"]);
  const cases: [Record<string, unknown>, string[]][] = [
    [{ type: "scene.activate", scene_id: "scene.hall" }, ["spawn.a", "spawn.b"]],
    [{ type: "scene.activate", scene_id: "scene.yard" }, ["spawn.c"]],
    [{ type: "scene.activate" }, ["spawn.d"]],
    [{ type: "object.set_visible" }, ["spawn.d", "spawn.c", "spawn.b", "spawn.a"]],
  ];
  for (const [action, ids] of cases) assert.deepEqual(actionChoices(action, choices, document).spawn.map((c) => c.id), ids, JSON.stringify(action));
});
