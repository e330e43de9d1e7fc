import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ARRANGEMENT_TEXTS,
  CAMERA_TEXTS,
  REQUEST_TEXTS,
  checkArrangement,
  checkCamera,
  checkCaptureRequest,
  completionError,
} from "../src/capture/request-check";

const base = () => ({
  job_id: "capture-1-2",
  width: 256,
  height: 256,
  document: { objects: {}, scene_presets: { hall: {} } },
  assets: {},
  draft_revision: 3,
  scene_id: null,
  camera: null,
  arrangement: null,
});

function refusal(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return (error as Error).message;
  }
  return "(passed)";
}

test("request checks in their order", () => {
  const cases: [Record<string, unknown>, string, string][] = [
    [{}, "capture-1-3", REQUEST_TEXTS.badRequest],
    [{ job_id: "a".repeat(129) }, "a".repeat(129), REQUEST_TEXTS.badRequest],
    [{ job_id: "a.b" }, "a.b", REQUEST_TEXTS.badRequest],
    [{ width: 255 }, "capture-1-2", REQUEST_TEXTS.badSize],
    [{ height: 2049 }, "capture-1-2", REQUEST_TEXTS.badSize],
    [{ width: 512.5 }, "capture-1-2", REQUEST_TEXTS.badSize],
    [{ document: { objects: [] , scene_presets: {} } }, "capture-1-2", REQUEST_TEXTS.badData],
    [{ assets: null }, "capture-1-2", REQUEST_TEXTS.badData],
    [{ draft_revision: -1 }, "capture-1-2", REQUEST_TEXTS.badData],
    [{ draft_revision: 2 ** 53 }, "capture-1-2", REQUEST_TEXTS.badData],
    [{ scene_id: "cellar" }, "capture-1-2", REQUEST_TEXTS.noScene],
    [{ scene_id: 5 }, "capture-1-2", REQUEST_TEXTS.noScene],
  ];
  for (const [change, page, message] of cases) {
    assert.equal(refusal(() => checkCaptureRequest({ ...base(), ...change }, page)), message, JSON.stringify(change));
  }
  assert.equal(refusal(() => checkCaptureRequest([], "capture-1-2")), REQUEST_TEXTS.badRequest);
  const ok = checkCaptureRequest({ ...base(), width: 2048, height: 256, scene_id: "hall" }, "capture-1-2");
  assert.equal(ok.sceneId, "hall");
  assert.equal(ok.camera, null);
});

test("camera rules and their messages", () => {
  const cases: [unknown, string][] = [
    [5, CAMERA_TEXTS.keys],
    [{ zoom: 2 }, CAMERA_TEXTS.keys],
    [{ projection: "fisheye" }, CAMERA_TEXTS.projection],
    [{ view: "back" }, CAMERA_TEXTS.view],
    [{ position: [1, 2, 3] }, CAMERA_TEXTS.placement],
    [{ position: [1, 2, 3], target: [1, 2, 3] }, CAMERA_TEXTS.placement],
    [{ position: [1, 2, 1e7], target: [0, 0, 0] }, CAMERA_TEXTS.placement],
    [{ fov: 9 }, CAMERA_TEXTS.fov],
    [{ fov: 121 }, CAMERA_TEXTS.fov],
    [{ orthographic_size: 2 }, CAMERA_TEXTS.orthographicSize],
    [{ projection: "orthographic", orthographic_size: 0.05 }, CAMERA_TEXTS.orthographicSize],
    [{ fit: "all" }, CAMERA_TEXTS.fit],
    [{ fit: "selection", object_ids: [] }, CAMERA_TEXTS.objectIds],
    [{ fit: "selection", object_ids: ["a", "a"] }, CAMERA_TEXTS.objectIds],
    [{ fit: "selection", object_ids: [" "] }, CAMERA_TEXTS.objectIds],
    [{ fit: "selection" }, CAMERA_TEXTS.selection],
    [{ object_ids: ["a"] }, CAMERA_TEXTS.selection],
  ];
  for (const [camera, message] of cases) assert.equal(refusal(() => checkCamera(camera)), message, JSON.stringify(camera));
  assert.deepEqual(checkCamera({}), { projection: "perspective", view: "free", fov: 50 });
  assert.deepEqual(checkCamera({ projection: "orthographic", orthographic_size: 0.1, fit: "selection", object_ids: ["a"] }), {
    projection: "orthographic",
    view: "free",
    fov: 50,
    orthographicSize: 0.1,
    fit: "selection",
    objectIds: ["a"],
  });
});

test("arrangement rules and their messages", () => {
  const cases: [unknown, string][] = [
    [[], ARRANGEMENT_TEXTS.notObject],
    [{ mode: "stack", object_ids: ["a"] }, ARRANGEMENT_TEXTS.keysOrMode],
    [{ mode: "align", object_ids: ["a"], extra: 1 }, ARRANGEMENT_TEXTS.keysOrMode],
    [{ mode: "align", object_ids: [] }, ARRANGEMENT_TEXTS.objectIds],
    [{ mode: "align", object_ids: ["a", "b"] }, ARRANGEMENT_TEXTS.axis],
    [{ mode: "distribute", object_ids: ["a"], axis: "x", surface_object_ids: ["f"] }, ARRANGEMENT_TEXTS.surfacesOnlyGround],
    [{ mode: "ground", object_ids: ["a"], axis: "y" }, ARRANGEMENT_TEXTS.groundAxisAnchor],
    [{ mode: "ground", object_ids: ["a"], surface_object_ids: ["f", "f"] }, ARRANGEMENT_TEXTS.surfaceIds],
    [{ mode: "align", object_ids: ["a"], axis: "x" }, ARRANGEMENT_TEXTS.anchor],
    [{ mode: "distribute", object_ids: ["a"], axis: "x", anchor: "min" }, ARRANGEMENT_TEXTS.anchorOnlyAlign],
  ];
  for (const [value, message] of cases) assert.equal(refusal(() => checkArrangement(value)), message, JSON.stringify(value));
  assert.deepEqual(checkArrangement({ mode: "ground", object_ids: ["a"] }), { mode: "ground", object_ids: ["a"] });
  assert.deepEqual(checkArrangement({ mode: "align", object_ids: ["a", "b"], axis: "y", anchor: "max" }), {
    mode: "align",
    object_ids: ["a", "b"],
    axis: "y",
    anchor: "max",
  });
});

test("completion errors are cut to 1,000 code units, never inside a pair", () => {
  assert.equal(completionError(new Error("")), "画像を作成できませんでした。");
  assert.equal(completionError(42), "画像を作成できませんでした。");
  assert.equal(completionError(new Error("x".repeat(1200))).length, 1000);
  const emoji = "a".repeat(999) + "😀" + "b";
  assert.equal(completionError(new Error(emoji)), "a".repeat(999));
});
