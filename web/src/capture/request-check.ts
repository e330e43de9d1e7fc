// The capture page's checks of the job it is handed: every rule with its
// own message, in the order the page applies them. Pure: the page and the
// unit tests share it.

import type { Anchor, Axis } from "../scene/arrangement";
import type { Vec3 } from "../scene/document";
import { isRecord } from "../scene/document";

export class CaptureFailure extends Error {}

export const JOB_ID_PATTERN = /^[a-zA-Z0-9_-]{1,128}$/;
export const MIN_SIDE = 256;
export const MAX_SIDE = 2048;
const MAX_COORDINATE = 1_000_000;
const MAX_IDS = 128;
const MAX_ID_CHARS = 200;

export const REQUEST_TEXTS = {
  badRequest: "撮影リクエストを確認できません。",
  badSize: "画像の大きさは256〜2048ピクセルで指定してください。",
  badData: "ワールドの撮影データを確認できません。",
  noScene: "撮影するシーンが見つかりません。",
} as const;

export const CAMERA_TEXTS = {
  keys: "カメラの指定項目を確認してください。",
  projection: "カメラの投影方式を確認してください。",
  view: "カメラの向きを確認してください。",
  placement: "カメラの位置・向きを確認してください。",
  fov: "カメラの画角は10〜120度で指定してください。",
  orthographicSize: "正投影カメラの縦表示サイズは0.1〜1000000mで指定してください。",
  fit: "カメラの自動構図を確認してください。",
  objectIds: "撮影する物体は重複しない1〜128個のIDで指定してください。",
  selection: "選択物の自動構図にはfit: selectionとobject_idsを両方指定してください。",
} as const;

export const ARRANGEMENT_TEXTS = {
  notObject: "整列・配置のリクエストを確認してください。",
  keysOrMode: "整列・配置のモードと項目を確認してください。",
  objectIds: "対象は重複のない1〜128個の物体IDで指定してください。",
  axis: "整列・配置する軸を指定してください。",
  surfacesOnlyGround: "接地面は床に合わせる操作だけで指定できます。",
  groundAxisAnchor: "床に合わせる操作に軸や揃え方は指定できません。",
  surfaceIds: "接地面は重複のない1〜128個の物体IDで指定してください。",
  anchor: "揃え方をmin・center・maxから指定してください。",
  anchorOnlyAlign: "揃え方は整列操作だけで指定できます。",
} as const;

export type Projection = "perspective" | "orthographic";
export type View = "free" | "top" | "front" | "right";

export interface CameraSpec {
  projection: Projection;
  view: View;
  position?: Vec3;
  target?: Vec3;
  fov: number;
  orthographicSize?: number;
  fit?: "scene" | "selection";
  objectIds?: string[];
}

export interface ArrangementSpec {
  mode: "align" | "distribute" | "ground";
  object_ids: string[];
  axis?: Axis;
  anchor?: Anchor;
  surface_object_ids?: string[];
}

export interface CaptureRequest {
  jobId: string;
  width: number;
  height: number;
  document: Record<string, unknown>;
  assets: Record<string, unknown>;
  draftRevision: number;
  sceneId: string | null;
  camera: CameraSpec | null;
  arrangement: ArrangementSpec | null;
}

function fail(message: string): never {
  throw new CaptureFailure(message);
}

function onlyKeys(value: Record<string, unknown>, allowed: readonly string[]): boolean {
  return Object.keys(value).every((k) => allowed.includes(k));
}

function isSide(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= MIN_SIDE && (value as number) <= MAX_SIDE;
}

function isPoint(value: unknown): value is Vec3 {
  return (
    Array.isArray(value) &&
    value.length === 3 &&
    value.every((v) => typeof v === "number" && Number.isFinite(v) && Math.abs(v) <= MAX_COORDINATE)
  );
}

// 1 to 128 distinct ids, none blank, each at most 200 characters.
export function isIdList(value: unknown): value is string[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > MAX_IDS) return false;
  if (!value.every((v) => typeof v === "string" && v.trim() !== "" && [...v].length <= MAX_ID_CHARS)) return false;
  return new Set(value).size === value.length;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): value is T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value);
}

const CAMERA_KEYS = ["projection", "view", "position", "target", "fov", "orthographic_size", "fit", "object_ids"];

export function checkCamera(value: unknown): CameraSpec {
  if (!isRecord(value) || !onlyKeys(value, CAMERA_KEYS)) fail(CAMERA_TEXTS.keys);
  const projection = value.projection ?? "perspective";
  if (!oneOf(projection, ["perspective", "orthographic"] as const)) fail(CAMERA_TEXTS.projection);
  const view = value.view ?? "free";
  if (!oneOf(view, ["free", "top", "front", "right"] as const)) fail(CAMERA_TEXTS.view);
  const hasPosition = value.position !== undefined;
  const hasTarget = value.target !== undefined;
  if (hasPosition || hasTarget) {
    if (!isPoint(value.position) || !isPoint(value.target)) fail(CAMERA_TEXTS.placement);
    if (value.position.every((v, i) => v === (value.target as Vec3)[i])) fail(CAMERA_TEXTS.placement);
  }
  const fov = value.fov ?? 50;
  if (typeof fov !== "number" || !Number.isFinite(fov) || fov < 10 || fov > 120) fail(CAMERA_TEXTS.fov);
  const size = value.orthographic_size;
  if (size !== undefined) {
    if (projection !== "orthographic" || typeof size !== "number" || !Number.isFinite(size) || size < 0.1 || size > MAX_COORDINATE) {
      fail(CAMERA_TEXTS.orthographicSize);
    }
  }
  const fit = value.fit;
  if (fit !== undefined && !oneOf(fit, ["scene", "selection"] as const)) fail(CAMERA_TEXTS.fit);
  const ids = value.object_ids;
  if (ids !== undefined && !isIdList(ids)) fail(CAMERA_TEXTS.objectIds);
  if ((fit === "selection") !== (ids !== undefined)) fail(CAMERA_TEXTS.selection);
  const spec: CameraSpec = { projection, view, fov };
  if (hasPosition) {
    spec.position = [...(value.position as Vec3)];
    spec.target = [...(value.target as Vec3)];
  }
  if (size !== undefined) spec.orthographicSize = size as number;
  if (fit !== undefined) spec.fit = fit;
  if (ids !== undefined) spec.objectIds = [...(ids as string[])];
  return spec;
}

const ARRANGEMENT_KEYS = ["mode", "object_ids", "axis", "anchor", "surface_object_ids"];

export function checkArrangement(value: unknown): ArrangementSpec {
  if (!isRecord(value)) fail(ARRANGEMENT_TEXTS.notObject);
  const mode = value.mode;
  if (!onlyKeys(value, ARRANGEMENT_KEYS) || !oneOf(mode, ["align", "distribute", "ground"] as const)) {
    fail(ARRANGEMENT_TEXTS.keysOrMode);
  }
  if (!isIdList(value.object_ids)) fail(ARRANGEMENT_TEXTS.objectIds);
  const spec: ArrangementSpec = { mode, object_ids: [...value.object_ids] };
  if (mode === "ground") {
    if (value.axis !== undefined || value.anchor !== undefined) fail(ARRANGEMENT_TEXTS.groundAxisAnchor);
    if (value.surface_object_ids !== undefined) {
      if (!isIdList(value.surface_object_ids)) fail(ARRANGEMENT_TEXTS.surfaceIds);
      spec.surface_object_ids = [...value.surface_object_ids];
    }
    return spec;
  }
  if (!oneOf(value.axis, ["x", "y", "z"] as const)) fail(ARRANGEMENT_TEXTS.axis);
  spec.axis = value.axis;
  if (value.surface_object_ids !== undefined) fail(ARRANGEMENT_TEXTS.surfacesOnlyGround);
  if (mode === "align") {
    if (!oneOf(value.anchor, ["min", "center", "max"] as const)) fail(ARRANGEMENT_TEXTS.anchor);
    spec.anchor = value.anchor;
  } else if (value.anchor !== undefined) {
    fail(ARRANGEMENT_TEXTS.anchorOnlyAlign);
  }
  return spec;
}

// The job the native side handed over, checked against the page's own id.
export function checkCaptureRequest(value: unknown, pageJobId: string): CaptureRequest {
  if (!isRecord(value) || value.job_id !== pageJobId || !JOB_ID_PATTERN.test(pageJobId)) {
    fail(REQUEST_TEXTS.badRequest);
  }
  if (!isSide(value.width) || !isSide(value.height)) fail(REQUEST_TEXTS.badSize);
  const document = value.document;
  const revision = value.draft_revision;
  if (
    !isRecord(document) ||
    !isRecord(document.objects) ||
    !isRecord(document.scene_presets) ||
    !isRecord(value.assets) ||
    !Number.isSafeInteger(revision) ||
    (revision as number) < 0
  ) {
    fail(REQUEST_TEXTS.badData);
  }
  const sceneId = value.scene_id ?? null;
  if (sceneId !== null && (typeof sceneId !== "string" || !Object.hasOwn(document.scene_presets, sceneId))) {
    fail(REQUEST_TEXTS.noScene);
  }
  const camera = value.camera === null || value.camera === undefined ? null : checkCamera(value.camera);
  const arrangement =
    value.arrangement === null || value.arrangement === undefined ? null : checkArrangement(value.arrangement);
  return {
    jobId: pageJobId,
    width: value.width,
    height: value.height,
    document,
    assets: value.assets,
    draftRevision: revision as number,
    sceneId,
    camera,
    arrangement,
  };
}

// A failure's text as the completion carries it: its first 1,000 UTF-16
// code units, or the fixed text when it has none.
export const NO_IMAGE_MESSAGE = "画像を作成できませんでした。";
export function completionError(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  if (message === "") return NO_IMAGE_MESSAGE;
  // Never half a surrogate pair: the native side reads the text as UTF-8.
  let end = Math.min(message.length, 1000);
  const last = message.charCodeAt(end - 1);
  if (end < message.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return message.slice(0, end);
}
