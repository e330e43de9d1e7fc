// Which objects a scene shows. An object belongs to a scene when neither it
// nor any ancestor names another scene in `scene_id` (no scene id means
// common to all scenes); it is drawn when neither it nor any ancestor has
// `visible` false or a `visibility` component whose `render_enabled` is false.

import { compareCodePoints, treeRows, type TreeRow } from "./hierarchy";
import { type DocumentObject, type ObjectMap, component, isRecord, objectsOf, parentOf } from "./document";

export const PARENT_LOOP_MESSAGE = "物体の親子関係を確認してください。";

export class SceneDataError extends Error {}

// Scene presets in their order: the `order` number (0 when missing), then id.
export function orderedSceneIds(document: unknown): string[] {
  const presets = isRecord(document) && isRecord(document.scene_presets) ? document.scene_presets : {};
  const orderOf = (id: string) => {
    const preset = presets[id];
    const order = isRecord(preset) ? preset.order : undefined;
    return typeof order === "number" && Number.isFinite(order) ? order : 0;
  };
  return Object.keys(presets).sort((a, b) => orderOf(a) - orderOf(b) || compareCodePoints(a, b));
}

// The requested scene when the document has it, else the first scene, else none.
export function activeSceneId(document: unknown, requested?: string | null): string | null {
  const scenes = orderedSceneIds(document);
  if (typeof requested === "string" && scenes.includes(requested)) return requested;
  return scenes[0] ?? null;
}

function hidesItself(object: DocumentObject): boolean {
  if (object.visible === false) return true;
  return component(object, "visibility")?.render_enabled === false;
}

export interface Membership {
  inScene: boolean;
  rendered: boolean;
}

// Throws SceneDataError when the parent links from `id` revisit an object.
export function membershipOf(objects: ObjectMap, id: string, sceneId: string | null): Membership {
  const seen = new Set<string>();
  let inScene = true;
  let rendered = true;
  let current: string | null = id;
  while (current !== null) {
    if (seen.has(current)) throw new SceneDataError(PARENT_LOOP_MESSAGE);
    seen.add(current);
    const object: DocumentObject | undefined = Object.hasOwn(objects, current) ? objects[current] : undefined;
    if (!object || !isRecord(object)) {
      // A dangling parent: the object hangs nowhere in the scene.
      inScene = false;
      break;
    }
    const own = object.scene_id;
    if (typeof own === "string" && own !== sceneId) inScene = false;
    if (hidesItself(object)) rendered = false;
    current = parentOf(object);
  }
  return { inScene, rendered };
}

// The objects a scene draws, parents before children. Throws SceneDataError
// on a loop of parent links anywhere in the document. One pass in tree
// order: each object's membership follows from its parent's, so a deep
// hierarchy costs no more than a flat one.
export function sceneObjectIds(document: unknown, sceneId: string | null): string[] {
  const objects = objectsOf(document);
  const rows = treeRows(objects);
  if (rows.some((row) => row.cyclic)) throw new SceneDataError(PARENT_LOOP_MESSAGE);
  const known = new Map<string, Membership>();
  const kept: string[] = [];
  for (const row of rows) {
    const object = objects[row.id];
    const parent = isRecord(object) ? parentOf(object) : null;
    if (parent === row.id) throw new SceneDataError(PARENT_LOOP_MESSAGE);
    let m: Membership;
    if (!isRecord(object)) {
      m = { inScene: false, rendered: true };
    } else {
      // A parent that is not in the document leaves the object nowhere.
      const above = parent === null ? { inScene: true, rendered: true } : (known.get(parent) ?? { inScene: false, rendered: true });
      const own = object.scene_id;
      m = {
        inScene: above.inScene && !(typeof own === "string" && own !== sceneId),
        rendered: above.rendered && !hidesItself(object),
      };
    }
    known.set(row.id, m);
    if (m.inScene && m.rendered) kept.push(row.id);
  }
  return kept;
}

// The object tree as the editor lists it beside a scene: the rows of the
// objects in that scene (those of every scene too), hidden ones included,
// since the author selects and edits them there. A row that hangs from no
// top object (a loop of parent links, a parent that is gone) is judged by
// its own scene alone, so the author can still find and mend it.
export function sceneTreeRows(objects: ObjectMap, sceneId: string | null): TreeRow[] {
  const inScene = new Map<string, boolean>();
  const kept: TreeRow[] = [];
  for (const row of treeRows(objects)) {
    const object = objects[row.id];
    const parent = isRecord(object) ? parentOf(object) : null;
    const above = parent === null || !inScene.has(parent) ? true : inScene.get(parent)!;
    const own = isRecord(object) ? object.scene_id : undefined;
    const member = above && !(typeof own === "string" && own !== sceneId);
    inScene.set(row.id, member);
    if (member) kept.push(row);
  }
  return kept;
}

// The selection kept when the editor shows `sceneId`: an object listed
// beside that scene stays selected; one of another scene is not shown
// there, so the inspector lets it go (null).
export function selectionInScene(objects: ObjectMap, sceneId: string | null, selectedId: string | null): string | null {
  if (selectedId === null) return null;
  return sceneTreeRows(objects, sceneId).some((row) => row.id === selectedId) ? selectedId : null;
}

// The scene each object stands in, in one pass in tree order: the scene
// its chain names (its own `scene_id`, else its parent's), null when none
// on the chain names one (it is in every scene), or undefined when two on
// the chain differ, a parent is missing or the links loop (it is in none).
export function objectScenes(objects: ObjectMap): Map<string, string | null | undefined> {
  const scenes = new Map<string, string | null | undefined>();
  for (const row of treeRows(objects)) {
    const object = objects[row.id];
    const parent = isRecord(object) ? parentOf(object) : null;
    let above: string | null | undefined = null;
    if (parent !== null) above = scenes.has(parent) && !row.cyclic ? scenes.get(parent) : undefined;
    const own = isRecord(object) ? object.scene_id : undefined;
    if (typeof own === "string" && above !== undefined && above !== null && above !== own) above = undefined;
    else if (typeof own === "string" && above === null) above = own;
    scenes.set(row.id, above);
  }
  return scenes;
}
