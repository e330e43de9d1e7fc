// Every kind of object the author can add, one row each: its label, the
// components a new one starts with (enough for the document rules to
// accept it), where it stands, its editor-only look and its inspector
// fields. The add menu, the add command, the viewport's looks and the
// inspector all read this one table.

import { type AreaShape, type EditorLook } from "../scene/editor-looks";
import { component, componentsOf, type DocumentObject, isRecord, type Vec3 } from "../scene/document";
import { DEFAULT_LIGHT_DISTANCE } from "../scene/light-settings";
import type { NewObject } from "./edit-commands";
import type { KindField } from "./kind-fields";
import {
  AREA_SHAPES,
  areaOfKind,
  collisionFields,
  descriptionFields,
  materialFields,
  modelFields,
  physicsFields,
  seenFields,
  shapeFields,
  subsurfaceFields,
  useFields,
} from "./component-fields";
import { OBJECT_KIND_LABELS, TEXT } from "./texts";

// The kind of asset a new object of the kind must name.
export type KindAsset = "audio" | "effect";

export interface ObjectKindRow {
  kind: string;
  label: string;
  // The name a new one is given.
  name: string;
  asset?: KindAsset;
  // Metres above the ground point at the view's centre where a new one stands.
  height: number;
  components(assetId: string | null): Record<string, unknown>;
  // The look of an object of the kind that draws nothing itself.
  look?(components: Record<string, unknown>): EditorLook;
  fields: readonly KindField[];
}

const LIGHT_TYPES: ReadonlyArray<readonly [string, string]> = [
  ["point", "点光源"],
  ["spot", "スポットライト"],
  ["directional", "平行光源"],
  ["ambient", "環境光"],
  ["hemisphere", "半球光"],
];

function sizeOr(value: unknown, fallback: Vec3): Vec3 {
  return Array.isArray(value) && value.length === 3 && value.every((v) => typeof v === "number" && v > 0 && v <= 100_000)
    ? [value[0], value[1], value[2]]
    : fallback;
}

function collisionLook(color: string) {
  return (components: Record<string, unknown>): EditorLook => {
    const collision = isRecord(components.collision) ? components.collision : {};
    const shape = AREA_SHAPES.some(([s]) => s === collision.shape) ? (collision.shape as AreaShape) : "box";
    return { form: "area", shape, size: sizeOr(collision.size, [1, 1, 1]), color };
  };
}

const label = (kind: string) => OBJECT_KIND_LABELS[kind];

// A volume is a fog, a rain or a soundproof space: one of the three
// components, each a volume's own, with its own fields.
const FOG = { enabled: true, size: [8, 3, 8], color: "#bdd5ed", density: 0.1, anisotropy: 0.25 };
function volumeFields(): KindField[] {
  const holds = (name: string) => (components: Record<string, unknown>) => isRecord(components[name]);
  const fog = holds("volumetric_fog");
  const rain = holds("rain");
  const quiet = holds("soundproof");
  // The document rules bound a volume's size to 1000 metres.
  const size = { type: "size" as const, min: 0, exclusiveMin: true, max: 1000 };
  return [
    { id: "volume-kind", label: "種類", component: "volumetric_fog", path: [], type: "variant", fallback: "",
      variants: [["volumetric_fog", "霧", FOG], ["rain", "雨", { intensity: 0.4, size: [12, 6, 12] }], ["soundproof", "遮音空間", { enabled: true, size: [4, 3, 4] }]] },
    { id: "volume-fog-enabled", label: "霧を出す", component: "volumetric_fog", path: ["enabled"], type: "boolean", fallback: false, when: fog },
    { id: "volume-size", label: "大きさ", component: "volumetric_fog", path: ["size"], fallback: [8, 3, 8], ...size, when: fog },
    { id: "volume-color", label: "霧の色", component: "volumetric_fog", path: ["color"], type: "colour", fallback: "#bdd5ed", when: fog },
    { id: "volume-density", label: "霧の濃さ", component: "volumetric_fog", path: ["density"], type: "number", fallback: 0.1, min: 0, max: 2, when: fog },
    { id: "volume-anisotropy", label: "光の散り方", component: "volumetric_fog", path: ["anisotropy"], type: "number", fallback: 0, min: -0.9, max: 0.9, when: fog },
    { id: "volume-rain-intensity", label: "雨の強さ", component: "rain", path: ["intensity"], type: "number", fallback: 0, min: 0, max: 1, when: rain },
    { id: "volume-rain-size", label: "降る範囲", component: "rain", path: ["size"], fallback: [12, 6, 12], ...size, when: rain },
    { id: "volume-soundproof-enabled", label: "音を遮る", component: "soundproof", path: ["enabled"], type: "boolean", fallback: false, when: quiet },
    { id: "volume-soundproof-size", label: "遮る範囲", component: "soundproof", path: ["size"], fallback: [4, 3, 4], ...size, when: quiet },
    ...descriptionFields("volume"),
  ];
}

export const OBJECT_KINDS: readonly ObjectKindRow[] = [
  {
    kind: "mesh",
    label: TEXT.newBox,
    name: TEXT.newBox,
    height: 0.5,
    components: () => ({
      geometry: { primitive: "box", size: [1, 1, 1] },
      material: { preset: "pbr", parameters: { base_color: "#d9823b" } },
    }),
    fields: [
      ...shapeFields("mesh"),
      ...modelFields("mesh"),
      ...materialFields("mesh"),
      ...seenFields("mesh"),
      ...useFields("mesh"),
      ...collisionFields("mesh"),
      ...physicsFields("mesh"),
      ...subsurfaceFields("mesh"),
      ...descriptionFields("mesh"),
    ],
  },
  {
    kind: "group",
    label: label("group"),
    name: label("group"),
    height: 0,
    components: () => ({}),
    // Hiding a group hides everything under it.
    fields: [...seenFields("group"), ...descriptionFields("group")],
  },
  {
    kind: "light",
    label: label("light"),
    name: label("light"),
    height: 2,
    components: () => ({ light: { type: "point", color: "#ffffff", intensity: 2, distance: 10 } }),
    look: () => ({ form: "marker", icon: "octahedron", color: "#ffd866" }),
    fields: [
      { id: "light-type", label: "種類", component: "light", path: ["type"], type: "choice", fallback: "directional", choices: LIGHT_TYPES },
      { id: "light-color", label: "色", component: "light", path: ["color"], type: "colour", fallback: "#ffffff" },
      { id: "light-intensity", label: "明るさ", component: "light", path: ["intensity"], type: "number", fallback: 1, min: 0, max: 1000 },
      // Older documents of this program named the reach `range`.
      {
        id: "light-distance", label: "届く距離（0は無限）", component: "light", path: ["distance"], replaces: ["range"],
        type: "number", fallback: DEFAULT_LIGHT_DISTANCE, min: 0, max: 10_000,
      },
      // A hemisphere light's colour from below.
      { id: "light-ground-color", label: "地面側の色", component: "light", path: ["ground_color"], type: "colour", fallback: "#444444",
        when: (components) => isRecord(components.light) && components.light.type === "hemisphere" },
      ...descriptionFields("light"),
    ],
  },
  {
    kind: "audio",
    label: label("audio"),
    name: label("audio"),
    asset: "audio",
    height: 0.5,
    components: (assetId) => ({ audio: { asset_id: assetId, volume: 1, loop: true } }),
    look: () => ({ form: "marker", icon: "sphere", color: "#7ad0ff" }),
    fields: [
      { id: "audio-asset", label: "音声", component: "audio", path: ["asset_id"], type: "asset", fallback: "", assetKinds: ["audio"] },
      { id: "audio-volume", label: "音量", component: "audio", path: ["volume"], type: "number", fallback: 1, min: 0, max: 1 },
      { id: "audio-loop", label: "くり返す", component: "audio", path: ["loop"], type: "boolean", fallback: false },
      ...descriptionFields("audio"),
    ],
  },
  {
    kind: "effect",
    label: label("effect"),
    name: label("effect"),
    asset: "effect",
    height: 0.5,
    components: (assetId) => ({ effect: { asset_id: assetId } }),
    look: () => ({ form: "marker", icon: "tetrahedron", color: "#ff8ad8" }),
    fields: [
      { id: "effect-asset", label: "エフェクト", component: "effect", path: ["asset_id"], type: "asset", fallback: "", assetKinds: ["effect"] },
      ...descriptionFields("effect"),
    ],
  },
  {
    kind: "collider",
    label: label("collider"),
    name: label("collider"),
    height: 0.5,
    components: () => ({ collision: { enabled: true, shape: "box", size: [1, 1, 1] }, physics: { body_type: "static" } }),
    look: collisionLook("#ff9a5c"),
    fields: [...areaOfKind("collider"), ...physicsFields("collider"), ...descriptionFields("collider")],
  },
  {
    kind: "volume",
    label: label("volume"),
    name: label("volume"),
    height: 1.5,
    components: () => ({ volumetric_fog: { ...FOG } }),
    look: (components) => ({
      form: "area",
      shape: "box",
      size: sizeOr(component({ components }, "volumetric_fog")?.size, [1, 1, 1]),
      color: "#9fb8ff",
    }),
    fields: volumeFields(),
  },
  {
    kind: "spawn",
    label: label("spawn"),
    name: label("spawn"),
    height: 0,
    components: () => ({}),
    look: () => ({ form: "arrow", color: "#66d9a8" }),
    fields: descriptionFields("spawn"),
  },
  {
    kind: "socket",
    label: label("socket"),
    name: label("socket"),
    height: 0.5,
    components: () => ({}),
    look: () => ({ form: "marker", icon: "box", color: "#c0a0ff" }),
    // What it accepts is its gimmicks' to say (socket-keys.ts).
    fields: [...seenFields("socket"), ...descriptionFields("socket")],
  },
  {
    kind: "trigger",
    label: label("trigger"),
    name: label("trigger"),
    height: 1,
    components: () => ({ collision: { enabled: true, is_trigger: true, shape: "box", size: [2, 2, 2] } }),
    look: collisionLook("#8fb3ff"),
    fields: [...areaOfKind("trigger"), ...descriptionFields("trigger")],
  },
  {
    kind: "panel",
    label: label("panel"),
    name: label("panel"),
    height: 1,
    components: () => ({ panel: { text: label("panel") }, geometry: { primitive: "box", size: [1.2, 0.8, 0.05] } }),
    fields: [
      { id: "panel-text", label: "文字", component: "panel", path: ["text"], type: "text", fallback: "", maxLength: 4000 },
      ...seenFields("panel"),
      ...useFields("panel"),
      ...descriptionFields("panel"),
    ],
  },
  {
    kind: "character_entity",
    label: label("character_entity"),
    name: label("character_entity"),
    height: 0.9,
    components: () => ({ character_entity: {}, geometry: { primitive: "capsule", size: [0.5, 1.8, 0.5] } }),
    fields: [
      // The character whose body it is: one a session makes from a template.
      { id: "character_entity-character", label: "キャラクター", component: "character_entity", path: ["character_id"], type: "character", fallback: "", none: "なし", keepsEmpty: true },
      ...seenFields("character_entity"),
      ...descriptionFields("character_entity"),
    ],
  },
  {
    kind: "note",
    label: label("note"),
    name: label("note"),
    height: 1,
    components: () => ({ note: { text: "" } }),
    look: () => ({ form: "marker", icon: "box", color: "#f3e27a" }),
    fields: [{ id: "note-text", label: "メモ", component: "note", path: ["text"], type: "text", fallback: "", maxLength: 4000 }],
  },
];

export function kindRow(kind: unknown): ObjectKindRow | undefined {
  return OBJECT_KINDS.find((row) => row.kind === kind);
}

// The editor-only look of `object`: its kind's, unless the object has a
// shape or a model of its own to be seen by.
export function editorLookOf(object: DocumentObject): EditorLook | null {
  const components = componentsOf(object);
  if (isRecord(components.geometry) || isRecord(components.model)) return null;
  return kindRow(object.kind)?.look?.(components) ?? null;
}

// What a new object of every kind is made of, the asset ones naming
// `assetId`: the shape the native document rules are tested against.
export function newObjectTable(assetId: string): Record<string, { name: string; components: Record<string, unknown> }> {
  return Object.fromEntries(
    OBJECT_KINDS.map((row) => [row.kind, { name: row.name, components: row.components(row.asset ? assetId : null) }]),
  );
}

export interface NewObjectRequest {
  id: string;
  kind: string;
  name: string;
  components: Record<string, unknown>;
  // Where it stands, in the world (the root stands at the origin).
  position: Vec3;
}

// A new object of `document`: under the root, and in the scene the author
// is looking at (without one it is shared by every scene).
export function newObjectOf(document: unknown, sceneId: string | null, request: NewObjectRequest): NewObject {
  const root = isRecord(document) ? document.root_object_id : undefined;
  return {
    id: request.id,
    kind: request.kind,
    name: request.name,
    ...(typeof root === "string" ? { parent_id: root } : {}),
    ...(sceneId ? { scene_id: sceneId } : {}),
    transform: { position: request.position, rotation: [0, 0, 0, 1], scale: [1, 1, 1] },
    components: request.components,
  };
}

// A new object of the row's kind at `ground` (the ground point of the view).
export function newObjectOfKind(
  document: unknown,
  sceneId: string | null,
  row: ObjectKindRow,
  id: string,
  ground: Vec3,
  assetId: string | null,
): NewObject {
  const position: Vec3 = [ground[0], ground[1] + row.height, ground[2]];
  return newObjectOf(document, sceneId, { id, kind: row.kind, name: row.name, components: row.components(assetId), position });
}

// A fresh object id, as the window names the objects it makes.
export function newObjectId(ids: () => string): string {
  return "object." + ids().slice(3);
}
