import { test } from "node:test";
import assert from "node:assert/strict";
import {
  addScene,
  deleteScene,
  ENVIRONMENT_FIELDS,
  makeSceneFirst,
  moveScene,
  nextSceneOrder,
  parseEnvironment,
  renameScene,
  sceneRows,
  sceneTitleRefusal,
  setEnvironment,
  setSceneSpawn,
  withEnvironmentField,
} from "../src/editor/scene-edits";
import { chosenParticipants, withParticipant } from "../src/editor/participant-list";
import { orderedSceneIds } from "../src/scene/membership";

const counter = () => {
  let n = 0;
  return () => `op_${++n}`;
};

// The template's start scene has no order (it counts as 0).
const start = { id: "scene.start", title: "はじまり", audience: { scope: "all" }, object_overrides: {}, spawn_object_id: "object.spawn" };
const draft = {
  document: {
    scene_presets: {
      "scene.start": start,
      "scene.m": { id: "scene.m", title: "森", order: 3, environment: { background: "#102030", ambient_intensity: 0.5 } },
    },
  },
  entity_revisions: { "scene:scene.start": 2, "scene:scene.m": 5 },
};

const operationsOf = (command: { payload: Record<string, unknown> } | null) => (command ? command.payload.operations : null);

test("each change of a scene is one batch of its operation, with the scenes' revisions", () => {
  const ids = counter();
  const cases: Array<[string, ReturnType<typeof deleteScene> | null, unknown[], unknown[]]> = [
    [
      "rename sends the whole preset with the new title",
      renameScene(draft, "scene.start", "<b>広場</b>", ids),
      [{ type: "scene.upsert", scene_id: "scene.start", value: { ...start, title: "<b>広場</b>" } }],
      [{ entity_type: "scene", entity_id: "scene.start", revision: 2 }],
    ],
    [
      "delete",
      deleteScene(draft, "scene.m", ids),
      [{ type: "scene.delete", scene_id: "scene.m" }],
      [{ entity_type: "scene", entity_id: "scene.m", revision: 5 }],
    ],
    [
      "make first leaves the order to the draft",
      makeSceneFirst(draft, "scene.m", ids),
      [{ type: "document.set_initial_scene", scene_id: "scene.m" }],
      [{ entity_type: "scene", entity_id: "scene.m", revision: 5 }],
    ],
    [
      "move up swaps the two orders",
      moveScene(draft, "scene.m", -1, ids),
      [
        { type: "scene.upsert", scene_id: "scene.m", value: { ...draft.document.scene_presets["scene.m"], order: 0 } },
        { type: "scene.upsert", scene_id: "scene.start", value: { ...start, order: 3 } },
      ],
      [
        { entity_type: "scene", entity_id: "scene.m", revision: 5 },
        { entity_type: "scene", entity_id: "scene.start", revision: 2 },
      ],
    ],
    [
      "an environment field keeps the rest of the environment",
      setEnvironment(draft, "scene.m", { background: "#ff0000", ambient_intensity: 0.5 }, ids),
      [{ type: "scene.upsert", scene_id: "scene.m", value: { id: "scene.m", title: "森", order: 3, environment: { background: "#ff0000", ambient_intensity: 0.5 } } }],
      [{ entity_type: "scene", entity_id: "scene.m", revision: 5 }],
    ],
    [
      "an empty environment leaves the member out",
      setEnvironment(draft, "scene.m", {}, ids),
      [{ type: "scene.upsert", scene_id: "scene.m", value: { id: "scene.m", title: "森", order: 3 } }],
      [{ entity_type: "scene", entity_id: "scene.m", revision: 5 }],
    ],
    [
      "add comes after the last scene",
      addScene(draft, "scene.0", ids),
      [{ type: "scene.upsert", scene_id: "scene.0", value: { id: "scene.0", title: "シーン3", audience: { scope: "all" }, object_overrides: {}, order: 4 } }],
      [],
    ],
  ];
  cases.forEach(([name, command, operations, preconditions], i) => {
    if (!command) throw new Error(name);
    assert.equal(command.operation_id, `op_${i + 1}`, name);
    assert.equal(command.type, "edit.batch", name);
    assert.deepEqual(command.payload.operations, operations, name);
    assert.deepEqual(command.preconditions, preconditions, name);
  });
});

test("changes that change nothing send nothing", () => {
  const ids = counter();
  assert.equal(renameScene(draft, "scene.start", "はじまり", ids), null);
  assert.equal(moveScene(draft, "scene.start", -1, ids), null);
  assert.equal(moveScene(draft, "scene.m", 1, ids), null);
  assert.equal(moveScene(draft, "scene.gone", 1, ids), null);
  assert.equal(setEnvironment(draft, "scene.m", { ambient_intensity: 0.5, background: "#102030" }, ids), null);
  assert.equal(renameScene(draft, "scene.gone", "x", ids), null);
});

// Applies a batch's upserts to a copy of the document.
function applied(document: { scene_presets: Record<string, unknown> }, operations: unknown): { scene_presets: Record<string, unknown> } {
  const presets = { ...document.scene_presets };
  for (const op of operations as Array<{ type: string; scene_id: string; value: unknown }>) {
    if (op.type === "scene.upsert") presets[op.scene_id] = op.value;
  }
  return { scene_presets: presets };
}

test("a new scene comes last whatever its id sorts like", () => {
  const cases: Array<[string, Record<string, unknown>, number | null]> = [
    ["no scene", {}, 0],
    ["the template's scene without order", { "scene.start": {} }, 1],
    ["orders that are no numbers count as 0", { b: { order: "9" }, c: { order: -2 } }, 1],
    ["negative orders", { b: { order: -5 }, c: { order: -7 } }, -4],
    ["fractions", { b: { order: 0.5 } }, 1.5],
    ["past 2^53 adding one changes nothing", { b: { order: 2 ** 60 } }, 2 ** 60 + 256],
    ["no number after the largest", { b: { order: Number.MAX_VALUE } }, null],
  ];
  for (const [name, presets, order] of cases) {
    const document = { scene_presets: presets };
    assert.equal(nextSceneOrder(document), order, name);
    const firstBefore = orderedSceneIds(document)[0];
    // "!" sorts before every id above.
    const command = addScene({ document, entity_revisions: {} }, "!new", counter());
    const after = orderedSceneIds(applied(document, operationsOf(command)));
    assert.equal(after[after.length - 1], "!new", name);
    if (firstBefore !== undefined) assert.equal(after[0], firstBefore, name);
  }
});

test("moving past an equal order numbers the scenes afresh", () => {
  // a, b and c share order 1 (id order); d comes first at 0.
  const document = { scene_presets: { a: { order: 1 }, b: { order: 1 }, c: { order: 1 }, d: { order: 0 } } };
  const cases: Array<[string, -1 | 1, string[]]> = [
    ["b", -1, ["d", "b", "a", "c"]],
    ["b", 1, ["d", "a", "c", "b"]],
    ["a", -1, ["a", "d", "b", "c"]],
  ];
  for (const [id, direction, wanted] of cases) {
    const command = moveScene({ document, entity_revisions: {} }, id, direction, counter());
    assert.deepEqual(orderedSceneIds(applied(document, operationsOf(command))), wanted, `${id} ${direction}`);
  }
});

test("the rows say which scene is first and which is shown", () => {
  assert.deepEqual(sceneRows(draft.document, "scene.m"), [
    { id: "scene.start", title: "はじまり", first: true, shown: false, canMoveUp: false, canMoveDown: true },
    { id: "scene.m", title: "森", first: false, shown: true, canMoveUp: true, canMoveDown: false },
  ]);
  assert.deepEqual(
    sceneRows({ scene_presets: { w: { title: "", name: "名前" }, x: { name: "名前だけ" }, y: 3, z: { title: "" } } }, null).map((r) => r.title),
    ["名前", "名前だけ", "名前のないシーン", "名前のないシーン"],
  );
});

test("environment fields as typed", () => {
  const field = (key: string) => ENVIRONMENT_FIELDS.find((f) => f.key === key)!;
  const environment = { background: "#000000", panorama_asset_id: "image.sky", panorama_rotation_deg: 90, panorama_intensity: 0.8, lantern: true };
  const cases: Array<[string, string, unknown]> = [
    ["background", "#87CEEB", { environment: { ...environment, background: "#87CEEB" } }],
    ["background", " ", { environment: { panorama_asset_id: "image.sky", panorama_rotation_deg: 90, panorama_intensity: 0.8, lantern: true } }],
    ["background", "skyblue", { refusal: "色は#と6桁の16進数（例: #87ceeb）で入力してください。" }],
    ["fog_density", "0.05", { environment: { ...environment, fog_density: 0.05 } }],
    ["fog_density", "abc", { refusal: "数値を入力してください。" }],
    ["panorama_rotation_deg", "1e400", { refusal: "数値を入力してください。" }],
    ["panorama_asset_id", "image.night", { environment: { ...environment, panorama_asset_id: "image.night" } }],
    // Taking the image away takes its direction and brightness too.
    ["panorama_asset_id", "", { environment: { background: "#000000", lantern: true } }],
  ];
  for (const [key, typed, expected] of cases) assert.deepEqual(withEnvironmentField(environment, field(key), typed), expected, `${key} ${typed}`);
  assert.deepEqual(parseEnvironment('{"fog_density": 1}'), { fog_density: 1 });
  assert.equal(parseEnvironment("[1]"), null);
  assert.equal(parseEnvironment("{"), null);
});

test("a blank scene name is refused before sending; the list never shows an id for a name", () => {
  const refusals: [string, string | null][] = [
    ["", "シーンの名前を入力してください。"],
    [" ", "シーンの名前を入力してください。"],
    ["\u3000\t", "シーンの名前を入力してください。"],
    ["広場", null],
    [" 広場 ", null],
  ];
  for (const [typed, refusal] of refusals) assert.equal(sceneTitleRefusal(typed), refusal, JSON.stringify(typed));
  const ids = counter();
  assert.equal(renameScene(draft, "scene.start", " ", ids), null);
  assert.deepEqual(operationsOf(renameScene(draft, "scene.start", " 広場 ", ids)),
    [{ type: "scene.upsert", scene_id: "scene.start", value: { ...start, title: "広場" } }]);
  const document = {
    scene_presets: {
      "scene.a": { order: 0, title: "" },
      "scene.b": { order: 1, title: " " },
      "scene.c": { order: 2, title: " ", name: "遺跡" },
      "scene.d": { order: 3 },
      "scene.e": { order: 4, title: "ロビー" },
    },
  };
  assert.deepEqual(sceneRows(document, null).map((row) => row.title), ["名前のないシーン", "名前のないシーン", "遺跡", "名前のないシーン", "ロビー"]);
});

test("a scene's spawn point is set to one of its spawn objects, or left out for none", () => {
  const ids = counter();
  const { spawn_object_id: _, ...unset } = start;
  const cases: [string | null, unknown][] = [
    ["object.gate", [{ type: "scene.upsert", scene_id: "scene.start", value: { ...start, spawn_object_id: "object.gate" } }]],
    [null, [{ type: "scene.upsert", scene_id: "scene.start", value: unset }]],
    // As stored: nothing to send.
    ["object.spawn", null],
  ];
  for (const [spawn, operations] of cases) assert.deepEqual(operationsOf(setSceneSpawn(draft, "scene.start", spawn, ids)), operations, String(spawn));
  assert.equal(setSceneSpawn(draft, "scene.gone", "object.spawn", ids), null);
});

test("a scene switch moves everyone until participants are chosen, then only those", () => {
  const cases: [unknown, string, boolean, string[] | undefined][] = [
    [undefined, "p_1", true, ["p_1"]],
    [["p_1"], "p_2", true, ["p_1", "p_2"]],
    [["p_1", "p_2"], "p_1", false, ["p_2"]],
    // The last one unchosen: the member goes, and everyone moves again.
    [["p_1"], "p_1", false, undefined],
    [["p_1"], "p_1", true, ["p_1"]],
  ];
  for (const [value, id, on, after] of cases) assert.deepEqual(withParticipant(value, id, on), after, JSON.stringify([value, id, on]));
  assert.deepEqual(chosenParticipants(["p_1", 3, "", "p_2"]), ["p_1", "p_2"]);
  assert.deepEqual(chosenParticipants(null), []);
});
