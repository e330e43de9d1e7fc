// The scenes of the open draft as the scenes section shows them, and the one
// edit batch each change of the author makes: add (after the last scene),
// rename, delete, make first, move up or down, and the scene's environment,
// field by field or as a whole JSON object. A scene is written whole
// ("scene.upsert" replaces the stored preset), so every upsert sends the
// preset as read with only its changed member different.

import { isRecord } from "../scene/document";
import { orderedSceneIds } from "../scene/membership";
import { readJsonObject } from "./json-text";
import { COLOUR_TEXT, readColour } from "./colours";
import { type DraftCommand, type DraftRevisions, type EditOperation, type OperationIds, type Precondition, sameJson } from "./edit-commands";

export const SCENE_TEXT = {
  heading: "シーン",
  needsDraft: "下書きを開くとシーンを編集できます。",
  none: "シーンはありません。",
  add: "シーンを追加",
  added: "シーンを追加しました。",
  title: "名前",
  renamed: "シーンの名前を変更しました。",
  first: "最初にする",
  madeFirst: "最初のシーンにしました。",
  firstMark: "最初",
  up: "上へ",
  down: "下へ",
  moved: "シーンの順番を変えました。",
  remove: "削除",
  removed: "シーンを削除しました。",
  environment: "環境",
  environmentJson: "環境設定（JSON）",
  applyJson: "環境設定を適用",
  environmentChanged: "シーンの環境を変更しました。",
  environmentUnchanged: "環境設定（JSON）に変更はありません。",
  noPanorama: "なし",
  newTitle: (n: number) => `シーン${n}`,
  badColour: COLOUR_TEXT.refused,
  badNumber: "数値を入力してください。",
  badJson: "環境設定はJSONのオブジェクトで入力してください。",
  blankTitle: "シーンの名前を入力してください。",
  untitled: "名前のないシーン",
  spawn: "開始地点",
  firstSpawn: "指定なし（シーンの最初の出現地点）",
  noSpawnObjects: "このシーンには出現地点がありません（「出現地点」の物体を置くと選べます）。",
  spawnChanged: "シーンの開始地点を変更しました。",
} as const;

export interface SceneRow {
  id: string;
  title: string;
  // The scene new sessions and trial plays start in.
  first: boolean;
  // The scene the viewport shows.
  shown: boolean;
  canMoveUp: boolean;
  canMoveDown: boolean;
}

type Presets = Record<string, unknown>;

function presetsOf(document: unknown): Presets {
  return isRecord(document) && isRecord(document.scene_presets) ? document.scene_presets : {};
}

function presetOf(document: unknown, sceneId: string): Record<string, unknown> | null {
  const presets = presetsOf(document);
  const preset = Object.hasOwn(presets, sceneId) ? presets[sceneId] : undefined;
  return isRecord(preset) ? preset : null;
}

// As scene order reads it: a number, else 0.
function orderOf(document: unknown, sceneId: string): number {
  const order = presetOf(document, sceneId)?.order;
  return typeof order === "number" && Number.isFinite(order) ? order : 0;
}

// The title, else the name, else a text that says it has none: a blank
// title would leave the scene's row nothing to click, and its id is no
// name the author gave.
export function sceneTitle(document: unknown, sceneId: string): string {
  const preset = presetOf(document, sceneId);
  return [preset?.title, preset?.name].find((t): t is string => typeof t === "string" && t.trim() !== "") ?? SCENE_TEXT.untitled;
}

// The page's own check of a typed scene name, before anything is sent:
// one that is blank after trimming is refused (the draft would store it).
export function sceneTitleRefusal(typed: string): string | null {
  return typed.trim() === "" ? SCENE_TEXT.blankTitle : null;
}

// The draft's scenes in their order, each with its title.
export function sceneTitles(document: unknown): Array<[string, string]> {
  return orderedSceneIds(document).map((id) => [id, sceneTitle(document, id)]);
}

export function sceneRows(document: unknown, shownId: string | null): SceneRow[] {
  const ids = orderedSceneIds(document);
  return ids.map((id, i) => ({
    id,
    title: sceneTitle(document, id),
    first: i === 0,
    shown: id === shownId,
    canMoveUp: i > 0,
    canMoveDown: i < ids.length - 1,
  }));
}

function sceneRevision(draft: DraftRevisions, sceneId: string): number {
  const revisions = isRecord(draft.entity_revisions) ? draft.entity_revisions : {};
  const value = revisions["scene:" + sceneId];
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : 0;
}

// One batch over scenes; `touched` are the existing scenes it reads, each
// sent with the revision the page read (a change made meanwhile fails
// with `conflict`).
function sceneBatch(draft: DraftRevisions, operations: EditOperation[], touched: readonly string[], ids: OperationIds): DraftCommand {
  const preconditions: Precondition[] = [...new Set(touched)].map((id) => ({
    entity_type: "scene",
    entity_id: id,
    revision: sceneRevision(draft, id),
  }));
  return { operation_id: ids(), type: "edit.batch", payload: { operations }, preconditions };
}

function upsert(sceneId: string, value: Record<string, unknown>): EditOperation {
  return { type: "scene.upsert", scene_id: sceneId, value: { ...value, id: sceneId } };
}

// The smallest number above `value` (for orders so large that adding one
// changes nothing).
function nextUp(value: number): number {
  if (value === 0) return Number.MIN_VALUE;
  const bits = new DataView(new ArrayBuffer(8));
  bits.setFloat64(0, value);
  bits.setBigUint64(0, bits.getBigUint64(0) + (value > 0 ? 1n : -1n));
  return bits.getFloat64(0);
}

// Orders for `sequence` numbered 0, 1, 2, …: the scenes whose order differs.
function renumbered(document: unknown, sequence: readonly string[]): Map<string, number> {
  const changes = new Map<string, number>();
  sequence.forEach((id, i) => {
    if (orderOf(document, id) !== i) changes.set(id, i);
  });
  return changes;
}

function orderOperations(document: unknown, changes: Map<string, number>): EditOperation[] {
  return [...changes].map(([id, order]) => upsert(id, { ...(presetOf(document, id) ?? {}), order }));
}

// A new scene's order: after the last scene's, so adding one never changes
// which scene comes first, whatever the new id sorts like. Null when no
// number lies after it (the scenes are then numbered afresh).
export function nextSceneOrder(document: unknown): number | null {
  const ids = orderedSceneIds(document);
  if (ids.length === 0) return 0;
  const last = Math.max(...ids.map((id) => orderOf(document, id)));
  const next = last + 1 > last ? last + 1 : nextUp(last);
  return Number.isFinite(next) ? next : null;
}

// A title no scene of the draft has yet.
function newTitle(document: unknown): string {
  const taken = new Set(orderedSceneIds(document).map((id) => sceneTitle(document, id)));
  let n = taken.size + 1;
  while (taken.has(SCENE_TEXT.newTitle(n))) n++;
  return SCENE_TEXT.newTitle(n);
}

// The skeleton of a new scene: seen by everyone, managing no object yet.
function newScene(document: unknown, sceneId: string, order: number): Record<string, unknown> {
  return { id: sceneId, title: newTitle(document), audience: { scope: "all" }, object_overrides: {}, order };
}

export function addScene(draft: DraftRevisions & { document?: unknown }, sceneId: string, ids: OperationIds): DraftCommand {
  const document = draft.document;
  const order = nextSceneOrder(document);
  const scene = newScene(document, sceneId, order ?? 0);
  if (order !== null) return sceneBatch(draft, [upsert(sceneId, scene)], [], ids);
  const sequence = orderedSceneIds(document);
  const changes = renumbered(document, sequence);
  scene.order = sequence.length;
  return sceneBatch(draft, [...orderOperations(document, changes), upsert(sceneId, scene)], [...changes.keys()], ids);
}

// The name is stored trimmed; a blank one sends nothing (see
// sceneTitleRefusal).
export function renameScene(draft: DraftRevisions & { document?: unknown }, sceneId: string, typed: string, ids: OperationIds): DraftCommand | null {
  const preset = presetOf(draft.document, sceneId);
  const title = typed.trim();
  if (!preset || title === "" || preset.title === title) return null;
  return sceneBatch(draft, [upsert(sceneId, { ...preset, title })], [sceneId], ids);
}

export function deleteScene(draft: DraftRevisions, sceneId: string, ids: OperationIds): DraftCommand {
  return sceneBatch(draft, [{ type: "scene.delete", scene_id: sceneId }], [sceneId], ids);
}

// The draft works out the order that puts the scene first.
export function makeSceneFirst(draft: DraftRevisions, sceneId: string, ids: OperationIds): DraftCommand {
  return sceneBatch(draft, [{ type: "document.set_initial_scene", scene_id: sceneId }], [sceneId], ids);
}

// Swaps the scene with its neighbour above (-1) or below (+1): their two
// orders trade places when that gives the new order, else every scene is
// numbered afresh (ties of equal orders are broken by id, which a swap
// cannot change).
export function moveScene(
  draft: DraftRevisions & { document?: unknown },
  sceneId: string,
  direction: -1 | 1,
  ids: OperationIds,
): DraftCommand | null {
  const document = draft.document;
  const sequence = orderedSceneIds(document);
  const i = sequence.indexOf(sceneId);
  const j = i + direction;
  if (i < 0 || j < 0 || j >= sequence.length) return null;
  const wanted = [...sequence];
  [wanted[i], wanted[j]] = [wanted[j], wanted[i]];
  const neighbour = sequence[j];
  let changes = new Map([
    [sceneId, orderOf(document, neighbour)],
    [neighbour, orderOf(document, sceneId)],
  ]);
  const presets = { ...presetsOf(document) };
  for (const [id, order] of changes) presets[id] = { ...(presetOf(document, id) ?? {}), order };
  const swapped = orderedSceneIds({ scene_presets: presets });
  if (swapped.some((id, k) => id !== wanted[k])) changes = renumbered(document, wanted);
  return sceneBatch(draft, orderOperations(document, changes), [...changes.keys()], ids);
}

// The environment fields the section offers; the rest of the environment
// is edited as JSON.
export type FieldForm = "colour" | "number" | "image";

export interface EnvironmentField {
  key: string;
  label: string;
  form: FieldForm;
  // Only with a panorama image (the draft refuses these without one).
  needsPanorama?: true;
}

export const ENVIRONMENT_FIELDS: readonly EnvironmentField[] = [
  { key: "background", label: "背景色", form: "colour" },
  { key: "panorama_asset_id", label: "パノラマ背景（360°画像）", form: "image" },
  { key: "panorama_rotation_deg", label: "パノラマの向き（度）", form: "number", needsPanorama: true },
  { key: "panorama_intensity", label: "パノラマの明るさ", form: "number", needsPanorama: true },
  { key: "ambient_color", label: "環境光の色", form: "colour" },
  { key: "ground_color", label: "地面側の環境光の色", form: "colour" },
  { key: "ambient_intensity", label: "環境光の強さ", form: "number" },
  { key: "fog_color", label: "霧の色", form: "colour" },
  { key: "fog_density", label: "霧の濃さ", form: "number" },
];

const PANORAMA_KEYS = ["panorama_asset_id", "panorama_rotation_deg", "panorama_intensity"];
export function environmentOf(document: unknown, sceneId: string): Record<string, unknown> {
  const environment = presetOf(document, sceneId)?.environment;
  return isRecord(environment) ? environment : {};
}

// What a field shows for the stored value.
export function fieldText(environment: Record<string, unknown>, field: EnvironmentField): string {
  const value = environment[field.key];
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : JSON.stringify(value);
}

// The environment with one field as typed (an empty field removes its
// member; removing the panorama image removes its direction and
// brightness too), or the reason it cannot be.
export function withEnvironmentField(
  environment: Record<string, unknown>,
  field: EnvironmentField,
  typed: string,
): { environment: Record<string, unknown> } | { refusal: string } {
  const text = typed.trim();
  const next = { ...environment };
  if (text === "") {
    const removed = field.key === "panorama_asset_id" ? PANORAMA_KEYS : [field.key];
    for (const key of removed) delete next[key];
    return { environment: next };
  }
  if (field.form === "colour") {
    const colour = readColour(text);
    if (colour === null) return { refusal: SCENE_TEXT.badColour };
    next[field.key] = colour;
  } else if (field.form === "number") {
    const value = Number(text);
    if (!Number.isFinite(value)) return { refusal: SCENE_TEXT.badNumber };
    next[field.key] = value;
  } else {
    next[field.key] = text;
  }
  return { environment: next };
}

// The environment JSON as typed, or null when it is no JSON object.
export function parseEnvironment(typed: string): Record<string, unknown> | null {
  return readJsonObject(typed);
}

// The scene with `environment` (an empty one leaves the member out).
export function setEnvironment(
  draft: DraftRevisions & { document?: unknown },
  sceneId: string,
  environment: Record<string, unknown>,
  ids: OperationIds,
): DraftCommand | null {
  const preset = presetOf(draft.document, sceneId);
  if (!preset || sameJson(isRecord(preset.environment) ? preset.environment : {}, environment)) return null;
  const value: Record<string, unknown> = { ...preset };
  if (Object.keys(environment).length === 0) delete value.environment;
  else value.environment = environment;
  return sceneBatch(draft, [upsert(sceneId, value)], [sceneId], ids);
}

// The scene with `audio` as its channels' templates (none leaves the
// member out).
export function setSceneAudio(
  draft: DraftRevisions & { document?: unknown },
  sceneId: string,
  audio: Record<string, unknown>,
  ids: OperationIds,
): DraftCommand | null {
  const preset = presetOf(draft.document, sceneId);
  if (!preset || sameJson(isRecord(preset.audio) ? preset.audio : {}, audio)) return null;
  const value: Record<string, unknown> = { ...preset };
  if (Object.keys(audio).length === 0) delete value.audio;
  else value.audio = audio;
  return sceneBatch(draft, [upsert(sceneId, value)], [sceneId], ids);
}

// The scene's spawn point: one of its spawn objects, or none (players then
// arrive at its first spawn object, or at the default point).
export function setSceneSpawn(
  draft: DraftRevisions & { document?: unknown },
  sceneId: string,
  spawnObjectId: string | null,
  ids: OperationIds,
): DraftCommand | null {
  const preset = presetOf(draft.document, sceneId);
  const stored = preset && typeof preset.spawn_object_id === "string" && preset.spawn_object_id !== "" ? preset.spawn_object_id : null;
  if (!preset || stored === spawnObjectId) return null;
  const value: Record<string, unknown> = { ...preset };
  if (spawnObjectId === null) delete value.spawn_object_id;
  else value.spawn_object_id = spawnObjectId;
  return sceneBatch(draft, [upsert(sceneId, value)], [sceneId], ids);
}
