// The parts of a world document the front end reads. Documents arrive as
// JSON from the local API; every reader here tolerates members of the wrong
// type (they count as absent) because a document on disk may have been
// edited by hand.

export type Vec3 = [number, number, number];
export type Quat = [number, number, number, number];

export interface Transform {
  position: Vec3;
  rotation: Quat;
  scale: Vec3;
}

export interface DocumentObject {
  id?: unknown;
  name?: unknown;
  kind?: unknown;
  parent_id?: unknown;
  order?: unknown;
  scene_id?: unknown;
  visible?: unknown;
  locked?: unknown;
  transform?: unknown;
  components?: unknown;
}

export type ObjectMap = Record<string, DocumentObject>;

export interface WorldDocument {
  root_object_id?: unknown;
  objects?: unknown;
  scene_presets?: unknown;
  initial_scene_id?: unknown;
  [key: string]: unknown;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

export function objectsOf(document: unknown): ObjectMap {
  const objects = isRecord(document) ? document.objects : undefined;
  return isRecord(objects) ? (objects as ObjectMap) : {};
}

export function componentsOf(object: DocumentObject | undefined): Record<string, unknown> {
  return object && isRecord(object.components) ? object.components : {};
}

export function component(object: DocumentObject | undefined, name: string): Record<string, unknown> | undefined {
  const value = componentsOf(object)[name];
  return isRecord(value) ? value : undefined;
}

export function parentOf(object: DocumentObject | undefined): string | null {
  return object && typeof object.parent_id === "string" ? object.parent_id : null;
}

function finiteTriple(value: unknown, fallback: Vec3): Vec3 {
  if (!Array.isArray(value) || value.length !== 3) return [...fallback];
  if (!value.every((v) => typeof v === "number" && Number.isFinite(v))) return [...fallback];
  return [value[0], value[1], value[2]];
}

function finiteQuat(value: unknown): Quat {
  if (Array.isArray(value) && value.length === 4 && value.every((v) => typeof v === "number" && Number.isFinite(v))) {
    return [value[0], value[1], value[2], value[3]];
  }
  return [0, 0, 0, 1];
}

// The object's local transform; missing or malformed parts are the identity's.
export function transformOf(object: DocumentObject | undefined): Transform {
  const t = object && isRecord(object.transform) ? object.transform : {};
  return {
    position: finiteTriple(t.position, [0, 0, 0]),
    rotation: finiteQuat(t.rotation),
    scale: finiteTriple(t.scale, [1, 1, 1]),
  };
}
