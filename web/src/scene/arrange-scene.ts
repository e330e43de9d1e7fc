// Arranging objects of a loaded scene: checks every target against the
// scene, keeps the independent ones, computes the moves (arrangement.ts)
// and turns each into an "object.set_transform" operation with the
// object's new local transform under its parent. The capture page applies
// the operations to the nodes; the editor sends them as one edit batch.

import * as THREE from "three";
import { align, ARRANGEABLE_KINDS, type Anchor, type Axis, distribute, ground, type Move } from "./arrangement";
import { isEmptyBox } from "./camera-fit";
import { component, isRecord, objectsOf, type ObjectMap, textOr, type Transform, transformOf } from "./document";
import { ancestry, independentIds } from "./hierarchy";
import type { SceneRuntime } from "./runtime";

export interface ArrangementRequest {
  mode: "align" | "distribute" | "ground";
  object_ids: string[];
  axis?: Axis;
  anchor?: Anchor;
  surface_object_ids?: string[];
}

// A type alias (not an interface), so that it passes for a plain JSON edit.
export type SetTransformOperation = {
  type: "object.set_transform";
  target_object_id: string;
  transform: Transform;
};

export class ArrangementError extends Error {}

// How many objects one request may name, and how long an id may be.
export const MAX_ARRANGED_OBJECTS = 128;
export const MAX_ARRANGED_ID_CHARS = 200;

const REQUEST_KEYS = new Set(["mode", "object_ids", "axis", "anchor", "surface_object_ids"]);
const MODES = new Set(["align", "distribute", "ground"]);
const AXES = new Set(["x", "y", "z"]);
const ANCHORS = new Set(["min", "center", "max"]);

export const REQUEST_TEXTS = {
  notObject: "整列・配置のリクエストを確認してください。",
  keysOrMode: "整列・配置のモードと項目を確認してください。",
  objectIds: "対象は重複のない1〜128個の物体IDで指定してください。",
  axis: "整列・配置する軸を指定してください。",
  surfacesOnlyGround: "接地面は床に合わせる操作だけで指定できます。",
  groundNoAxis: "床に合わせる操作に軸や揃え方は指定できません。",
  surfaceIds: "接地面は重複のない1〜128個の物体IDで指定してください。",
  anchor: "揃え方をmin・center・maxから指定してください。",
  anchorOnlyAlign: "揃え方は整列操作だけで指定できます。",
} as const;

function isIdList(value: unknown): value is string[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > MAX_ARRANGED_OBJECTS) return false;
  const seen = new Set<string>();
  for (const id of value) {
    if (typeof id !== "string" || id.trim() === "" || [...id].length > MAX_ARRANGED_ID_CHARS || seen.has(id)) return false;
    seen.add(id);
  }
  return true;
}

// An arrangement request as a caller sent it, checked in a fixed order; a
// member that is null counts as absent.
export function checkArrangementRequest(value: unknown): ArrangementRequest {
  const fail = (message: string): never => {
    throw new ArrangementError(message);
  };
  if (!isRecord(value)) return fail(REQUEST_TEXTS.notObject);
  if (Object.keys(value).some((k) => !REQUEST_KEYS.has(k)) || typeof value.mode !== "string" || !MODES.has(value.mode)) {
    return fail(REQUEST_TEXTS.keysOrMode);
  }
  const mode = value.mode as ArrangementRequest["mode"];
  if (!isIdList(value.object_ids)) return fail(REQUEST_TEXTS.objectIds);
  const given = (key: string) => value[key] !== undefined && value[key] !== null;
  const request: ArrangementRequest = { mode, object_ids: [...value.object_ids] };
  if (mode === "ground") {
    if (given("axis") || given("anchor")) return fail(REQUEST_TEXTS.groundNoAxis);
    if (given("surface_object_ids")) {
      if (!isIdList(value.surface_object_ids)) return fail(REQUEST_TEXTS.surfaceIds);
      request.surface_object_ids = [...value.surface_object_ids];
    }
    return request;
  }
  if (typeof value.axis !== "string" || !AXES.has(value.axis)) return fail(REQUEST_TEXTS.axis);
  request.axis = value.axis as Axis;
  if (given("surface_object_ids")) return fail(REQUEST_TEXTS.surfacesOnlyGround);
  if (mode === "align") {
    if (typeof value.anchor !== "string" || !ANCHORS.has(value.anchor)) return fail(REQUEST_TEXTS.anchor);
    request.anchor = value.anchor as Anchor;
  } else if (given("anchor")) {
    return fail(REQUEST_TEXTS.anchorOnlyAlign);
  }
  return request;
}

export const ARRANGE_TEXTS = {
  notFound: (id: string) => `物体「${id}」が見つかりません。`,
  notShown: (id: string) => `物体「${id}」は現在のシーンで表示されていません。`,
  notArrangeable: (id: string) => `物体「${id}」は整列・配置の対象にできません。`,
  locked: (id: string) => `物体「${id}」はロックされています。`,
  badMatrix: (id: string) => `物体「${id}」の位置や親の拡大率を確認してください。`,
  alignNeedsTwo: "整列には独立した物体を2個以上選んでください。",
  distributeNeedsThree: "均等配置には独立した物体を3個以上選んでください。",
  noNode: "配置する物体が見つかりません。",
} as const;

function lockedInDocument(objects: ObjectMap, id: string): boolean {
  return (ancestry(objects, id) ?? [id]).some((a) => {
    const object = objects[a];
    return object?.locked === true || component(object, "interaction")?.locked === true;
  });
}

function lockedInEditor(node: THREE.Object3D): boolean {
  for (let n: THREE.Object3D | null = node; n; n = n.parent) if (n.userData.locked === true) return true;
  return false;
}

function finiteMatrix(m: THREE.Matrix4): boolean {
  return m.elements.every(Number.isFinite);
}

function checkTarget(runtime: SceneRuntime, objects: ObjectMap, rootId: string | null, id: string, withLock: boolean): void {
  if (!Object.hasOwn(objects, id)) throw new ArrangementError(ARRANGE_TEXTS.notFound(id));
  const node = runtime.nodes.get(id);
  if (!node) throw new ArrangementError(ARRANGE_TEXTS.notShown(id));
  const object = objects[id];
  if (id === rootId || !ARRANGEABLE_KINDS.has(textOr(object.kind, "")) || isEmptyBox(runtime.worldBox(id))) {
    throw new ArrangementError(ARRANGE_TEXTS.notArrangeable(id));
  }
  if (withLock && (lockedInEditor(node) || lockedInDocument(objects, id))) {
    throw new ArrangementError(ARRANGE_TEXTS.locked(id));
  }
  node.updateWorldMatrix(true, false);
  const parent = node.parent;
  const det = parent ? parent.matrixWorld.determinant() : 1;
  if (!finiteMatrix(node.matrixWorld) || (parent && (!finiteMatrix(parent.matrixWorld) || det === 0 || !Number.isFinite(det)))) {
    throw new ArrangementError(ARRANGE_TEXTS.badMatrix(id));
  }
}

// The operations that carry out `request` in the runtime's scene. Throws
// ArrangementError with the first failed check's message.
export function planArrangement(
  runtime: SceneRuntime,
  document: unknown,
  request: ArrangementRequest,
): SetTransformOperation[] {
  const objects = objectsOf(document);
  const rootId = isRecord(document) && typeof document.root_object_id === "string" ? document.root_object_id : null;
  for (const id of request.object_ids) checkTarget(runtime, objects, rootId, id, true);
  for (const id of request.surface_object_ids ?? []) checkTarget(runtime, objects, rootId, id, false);
  const targets = independentIds(objects, request.object_ids);
  if (request.mode === "align" && targets.length < 2) throw new ArrangementError(ARRANGE_TEXTS.alignNeedsTwo);
  if (request.mode === "distribute" && targets.length < 3) throw new ArrangementError(ARRANGE_TEXTS.distributeNeedsThree);
  const items = targets.map((id) => ({ id, box: runtime.worldBox(id) }));
  let moves: Move[];
  if (request.mode === "align") moves = align(items, request.axis ?? "x", request.anchor ?? "center");
  else if (request.mode === "distribute") moves = distribute(items, request.axis ?? "x");
  else moves = ground(items, (request.surface_object_ids ?? []).map((id) => runtime.worldBox(id)));

  const byId = new Map(moves.map((m) => [m.id, m.delta]));
  const operations: SetTransformOperation[] = [];
  for (const id of targets) {
    const node = runtime.nodes.get(id)!;
    const delta = byId.get(id)!;
    const world = new THREE.Vector3().setFromMatrixPosition(node.matrixWorld).add(new THREE.Vector3(...delta));
    const local = node.parent ? node.parent.worldToLocal(world) : world;
    const stored = transformOf(objects[id]);
    operations.push({
      type: "object.set_transform",
      target_object_id: id,
      transform: { position: local.toArray(), rotation: stored.rotation, scale: stored.scale },
    });
  }
  return operations;
}

// Moves the runtime's nodes as the operations say.
export function applyToNodes(runtime: SceneRuntime, operations: readonly SetTransformOperation[]): void {
  for (const op of operations) {
    const node = runtime.nodes.get(op.target_object_id);
    if (!node) throw new ArrangementError(ARRANGE_TEXTS.noNode);
    node.position.fromArray(op.transform.position);
    node.quaternion.fromArray(op.transform.rotation).normalize();
    node.scale.fromArray(op.transform.scale);
  }
  runtime.root.updateMatrixWorld(true);
}

