// The scene library panel's state: entries read from the library routes,
// grouped by folder, the request bodies of save, rename and move, delete and
// insert, and the edit batches an insert's operations become.

import { nameFault } from "./world-name";
import { isRecord, textOr } from "../scene/document";
import { type DraftCommand, type EditOperation, MAX_BATCH_OPERATIONS, type OperationIds, sameJson } from "./edit-commands";
import { ASSET_KIND_LABELS, labelOf } from "./texts";

export interface DependencyWarning {
  automation_id: string;
  code: string;
  message: string;
}

export interface ExternalScene {
  id: string;
  name: string;
}

export interface LibraryEntry {
  id: string;
  name: string;
  folder: string;
  description: string;
  revision: number;
  object_count: number;
  automation_count: number;
  warnings: DependencyWarning[];
  external_scenes: ExternalScene[];
}

const count = (v: unknown): number => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : 0);

function warningsOf(value: unknown): DependencyWarning[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).map((w) => ({
    automation_id: textOr(w.automation_id, ""),
    code: textOr(w.code, ""),
    message: textOr(w.message, ""),
  }));
}

// A warning as the panel lists it: its message, which names the gimmick
// ("「祭りの準備」には…"); the gimmick's id only when there is no message.
export function warningText(warning: DependencyWarning): string {
  return warning.message !== "" ? warning.message : warning.automation_id;
}

function externalScenesOf(value: unknown): ExternalScene[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).filter((s) => typeof s.id === "string").map((s) => ({ id: s.id as string, name: textOr(s.name, s.id as string) }));
}

export function readEntry(value: unknown): LibraryEntry | null {
  if (!isRecord(value) || typeof value.id !== "string") return null;
  return {
    id: value.id,
    name: textOr(value.name, value.id),
    folder: textOr(value.folder, ""),
    description: textOr(value.description, ""),
    revision: count(value.revision),
    object_count: count(value.object_count),
    automation_count: count(value.automation_count),
    warnings: warningsOf(value.warnings),
    external_scenes: externalScenesOf(value.external_scenes),
  };
}

export function readEntries(value: unknown): LibraryEntry[] {
  return Array.isArray(value) ? value.map(readEntry).filter((e): e is LibraryEntry => e !== null) : [];
}

// An opened entry's assets as its view lists them: the name, and the kind
// in the page's words (the stored kind kept for the row's tooltip).
export interface PreviewAsset {
  id: string;
  name: string;
  kind: string;
  storedKind: string;
}

export function previewAssets(view: unknown): PreviewAsset[] {
  const preview = isRecord(view) && isRecord(view.preview_assets) ? view.preview_assets : {};
  return Object.entries(preview).map(([id, a]) => {
    const storedKind = isRecord(a) ? textOr(a.kind, "") : "";
    return { id, name: isRecord(a) ? textOr(a.name, id) : id, kind: labelOf(ASSET_KIND_LABELS, storedKind), storedKind };
  });
}

export function readFolders(value: unknown): string[] {
  const list = isRecord(value) ? value.folders : undefined;
  return Array.isArray(list) ? list.filter((f): f is string => typeof f === "string") : [];
}

export interface FolderGroup {
  folder: string; // "" is the top level
  entries: LibraryEntry[];
}

const byCodePoint = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// Every known folder (empty ones too) with its entries by name; the top
// level first.
export function groupByFolder(entries: readonly LibraryEntry[], folders: readonly string[]): FolderGroup[] {
  const groups = new Map<string, LibraryEntry[]>([["", []]]);
  for (const f of [...folders].sort(byCodePoint)) groups.set(f, []);
  for (const e of entries) {
    if (!groups.has(e.folder)) groups.set(e.folder, []);
    groups.get(e.folder)!.push(e);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a === "" ? -1 : b === "" ? 1 : byCodePoint(a, b)))
    .map(([folder, list]) => ({ folder, entries: list.sort((a, b) => byCodePoint(a.name, b.name) || byCodePoint(a.id, b.id)) }))
    .filter((g) => g.folder === "" || g.entries.length > 0 || folders.includes(g.folder));
}

// A library entry's name follows the store's rule (1 to 120 characters
// after trimming, no control character), checked before anything is sent
// and said in the panel's own words, naming the field.
export const MAX_ENTRY_NAME_CHARACTERS = 120;

export const ENTRY_NAME_TEXT = {
  missing: "保存名を入力してください。",
  long: `保存名は${MAX_ENTRY_NAME_CHARACTERS}文字以内にしてください。`,
  control: "保存名には改行やタブなどの制御文字を使えません。",
} as const;

export function entryNameRefusal(name: string): string | null {
  const fault = nameFault(name, MAX_ENTRY_NAME_CHARACTERS);
  return fault === null ? null : ENTRY_NAME_TEXT[fault];
}

export interface DraftRef {
  worldId: string;
  draftId: string;
  draftRevision: unknown;
}

export function saveBody(draft: DraftRef, sceneId: string, name: string, folder: string, ids: OperationIds): Record<string, unknown> {
  return {
    operation_id: ids(),
    world_id: draft.worldId,
    draft_id: draft.draftId,
    expected_draft_revision: draft.draftRevision,
    scene_id: sceneId,
    name,
    folder,
  };
}

// Only what changed is sent; nothing changed sends nothing.
export function patchBody(entry: LibraryEntry, change: { name?: string; folder?: string }, ids: OperationIds): Record<string, unknown> | null {
  const body: Record<string, unknown> = {};
  if (change.name !== undefined && change.name !== entry.name) body.name = change.name;
  if (change.folder !== undefined && change.folder !== entry.folder) body.folder = change.folder;
  if (Object.keys(body).length === 0) return null;
  return { operation_id: ids(), expected_revision: entry.revision, ...body };
}

// A folder moved or renamed, with everything in it (the project's assets
// too); nothing when the path stays.
export function folderRenameBody(path: string, newPath: string): Record<string, unknown> | null {
  const target = newPath.trim();
  if (target === "" || target === path) return null;
  return { path, new_path: target };
}

export function deleteBody(entry: LibraryEntry, ids: OperationIds): Record<string, unknown> {
  return { operation_id: ids(), expected_revision: entry.revision };
}

// External scenes bound to a scene of the target; an unbound one is left
// out (its automations come in switched off). By default a scene of the
// same id is chosen.
export function defaultBindings(entry: LibraryEntry, targetScenes: readonly string[]): Record<string, string> {
  const bindings: Record<string, string> = {};
  for (const s of entry.external_scenes) if (targetScenes.includes(s.id)) bindings[s.id] = s.id;
  return bindings;
}

export function insertBody(draft: DraftRef, bindings: Record<string, string>, ids: OperationIds): Record<string, unknown> {
  const body: Record<string, unknown> = {
    operation_id: ids(),
    world_id: draft.worldId,
    draft_id: draft.draftId,
    expected_draft_revision: draft.draftRevision,
  };
  const bound = Object.entries(bindings).filter(([, target]) => target !== "");
  if (bound.length > 0) body.scene_bindings = Object.fromEntries(bound);
  return body;
}

export const NOTHING_TO_INSERT = "挿入する内容がありませんでした。";

// The insert's operations in the order the draft can take them in several
// batches, when they are more than one batch holds (else as they came):
// every batch must leave a draft the rules accept, and the scene and its
// objects name each other. So the scene comes first without what names
// its objects and entries (its start point, its per-object settings, its
// opening presentations), then the objects, parents first as the insert
// lists them, then the scripts, templates, handouts and cut-ins, then the
// gimmicks (which name all of those), then the scene whole, then the rest
// (the models' levels of detail).
export function insertionOrder(operations: readonly EditOperation[], limit = MAX_BATCH_OPERATIONS): EditOperation[] {
  if (operations.length <= limit) return [...operations];
  const upsertOf = (o: EditOperation, collection: string) => o.type === "collection.upsert" && o.collection === collection;
  const scenes = operations.filter((o) => upsertOf(o, "scene_presets") && isRecord(o.entity));
  const creates = operations.filter((o) => o.type === "object.create");
  const gimmicks = operations.filter((o) => upsertOf(o, "automations"));
  const entries = operations.filter((o) => o.type === "collection.upsert" && !scenes.includes(o) && !gimmicks.includes(o));
  const placed = new Set([...scenes, ...creates, ...gimmicks, ...entries]);
  const skeletons = scenes.map((o) => ({ ...o, entity: sceneSkeleton(o.entity as Record<string, unknown>) }));
  const whole = scenes.filter((o, i) => !sameJson(o.entity, skeletons[i].entity));
  return [...skeletons, ...creates, ...entries, ...gimmicks, ...whole, ...operations.filter((o) => !placed.has(o))];
}

function sceneSkeleton(scene: Record<string, unknown>): Record<string, unknown> {
  const { spawn_object_id: _spawn, enter_actions: _enter, object_overrides: _overrides, ...rest } = scene;
  return { ...rest, object_overrides: {} };
}

// The insert's answer as the draft's edit batches: everything it makes is
// new, so it reads no existing object's revision. More operations than one
// batch holds are ordered for several (see insertionOrder).
export function insertionBatch(answer: unknown, ids: OperationIds): { command: DraftCommand; warnings: DependencyWarning[]; sceneId: string | null } | string {
  if (!isRecord(answer) || !Array.isArray(answer.operations)) return NOTHING_TO_INSERT;
  const operations = answer.operations.filter((o): o is EditOperation => isRecord(o) && typeof o.type === "string");
  if (operations.length === 0 || operations.length !== answer.operations.length) return NOTHING_TO_INSERT;
  return {
    command: { operation_id: ids(), type: "edit.batch", payload: { operations: insertionOrder(operations) } },
    warnings: warningsOf(answer.warnings),
    sceneId: typeof answer.scene_id === "string" ? answer.scene_id : null,
  };
}
