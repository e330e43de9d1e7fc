// A scene's spawn points: the objects of kind "spawn" that lie in the scene
// itself, offered by name, and the one its players arrive at (the scene's
// chosen spawn point when it is one of them, else the first by id). No DOM
// here.

import { isRecord, objectsOf, textOr } from "../scene/document";

export interface SpawnPoint {
  id: string;
  label: string;
}

// The scene's own spawn objects, in id order; `sceneId` null lists those of
// no scene.
export function spawnPoints(document: unknown, sceneId: string | null): SpawnPoint[] {
  const objects = objectsOf(document);
  return Object.keys(objects)
    .sort()
    .filter((id) => {
      const object = objects[id];
      return isRecord(object) && object.kind === "spawn" && (typeof object.scene_id === "string" ? object.scene_id : null) === sceneId;
    })
    .map((id) => ({ id, label: textOr(objects[id]?.name, "").trim() || id }));
}

// Every scene's spawn points, each named with its scene ("玄関: 入口"), for a
// choice that may name any scene's.
export function allSpawnPoints(document: unknown, sceneTitle: (sceneId: string) => string): SpawnPoint[] {
  const objects = objectsOf(document);
  const scenes = [...new Set(Object.values(objects).map((o) => (isRecord(o) && typeof o.scene_id === "string" ? o.scene_id : null)))];
  return scenes.flatMap((scene) =>
    spawnPoints(document, scene).map((p) => ({ id: p.id, label: scene === null ? p.label : `${sceneTitle(scene)}: ${p.label}` })),
  ).sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : a.id < b.id ? -1 : 1));
}

// The spawn object a scene's players arrive at, or null when the scene has
// none (they then arrive at the default point).
export function arrivalSpawnObject(document: unknown, sceneId: string | null): string | null {
  const points = spawnPoints(document, sceneId);
  const presets = isRecord(document) && isRecord(document.scene_presets) ? document.scene_presets : {};
  const preset = presets[sceneId ?? ""];
  const chosen = isRecord(preset) && typeof preset.spawn_object_id === "string" ? preset.spawn_object_id : null;
  return points.find((p) => p.id === chosen)?.id ?? points[0]?.id ?? null;
}
