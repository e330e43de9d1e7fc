// The inspector's fields of the components an object of many kinds may
// carry, in groups (its shape, material, how it is seen and used, its
// collision and physics, its subsurface scattering, its description), each
// field one member of one component with the bounds the document rules
// give it. The kinds table (object-kinds.ts) lists, per kind, which of
// these an object of the kind offers; ids begin with the kind's name.

import { isRecord } from "../scene/document";
import type { FieldChoice, KindField } from "./kind-fields";

// The folds of the inspector's section, in the order they stand.
export const FIELD_GROUPS = {
  shape: "形",
  model: "モデル",
  material: "材質",
  seen: "見え方",
  use: "使い方",
  collision: "当たり判定",
  physics: "物理",
  subsurface: "表面下散乱",
  description: "説明",
} as const;

export type FieldGroup = keyof typeof FIELD_GROUPS;

const record = (value: unknown): Record<string, unknown> => (isRecord(value) ? value : {});
const has = (components: Record<string, unknown>, name: string): boolean => isRecord(components[name]);
const noModel = (components: Record<string, unknown>): boolean => components.model === undefined || components.model === null;

// The shapes a trigger area, a collider or a body's collision takes by name.
export const AREA_SHAPES: readonly FieldChoice[] = [
  ["box", "箱"],
  ["sphere", "球"],
  ["capsule", "カプセル"],
];

// The drawn shapes of a mesh.
const PRIMITIVES: readonly FieldChoice[] = [
  ["box", "箱"],
  ["sphere", "球"],
  ["plane", "板"],
  ["cylinder", "円柱"],
  ["cone", "円すい"],
  ["capsule", "カプセル"],
  ["torus", "ドーナツ"],
];

// The material presets the document rules take, by name; a depth
// background starts with the layout and depth it needs.
const MATERIAL_PRESETS: readonly FieldChoice[] = [
  ["pbr", "標準（PBR）"],
  ["toon", "トゥーン"],
  ["unlit", "陰影なし"],
  ["water", "水面"],
  ["portal", "ポータル"],
  ["outline", "輪郭線"],
  ["emissive", "発光"],
  ["hologram", "ホログラム"],
  ["dissolve", "ディゾルブ"],
  ["transparent", "透明"],
  ["interior_mapping", "奥行き背景", { parameters: { layout: "back_wall", depth_m: 2 } }],
];

const ALPHA_MODES: readonly FieldChoice[] = [
  ["opaque", "不透明"],
  ["mask", "切り抜き"],
  ["blend", "半透明"],
];

const INTERIOR_LAYOUTS: readonly FieldChoice[] = [
  ["back_wall", "奥の壁に1枚"],
  ["atlas_3x2", "3×2の並び（左・奥・右／天井・床）"],
];

const BODY_TYPES: readonly FieldChoice[] = [
  ["static", "固定"],
  ["dynamic", "物理で動く"],
  ["kinematic", "動きを指定する"],
];

const preset = (components: Record<string, unknown>): unknown => record(components.material).preset;
const isPbr = (components: Record<string, unknown>): boolean => {
  const p = preset(components);
  return noModel(components) && (p === undefined || p === null || p === "pbr");
};
const parameter = (components: Record<string, unknown>, key: string): unknown => record(record(components.material).parameters)[key];
const hasImage = (key: string) => (components: Record<string, unknown>): boolean => isPbr(components) && typeof parameter(components, key) === "string";

// A mesh's own shape, unless a model draws it.
export function shapeFields(kind: string): KindField[] {
  const group = "shape";
  return [
    { id: `${kind}-primitive`, label: "形", component: "geometry", path: ["primitive"], type: "choice", fallback: "box", choices: PRIMITIVES, group, when: noModel },
    // The document rules bound a shape's size to less than 1,000,000 metres.
    { id: `${kind}-geometry-size`, label: "大きさ", component: "geometry", path: ["size"], type: "size", fallback: [1, 1, 1], min: 0, exclusiveMin: true, max: 999_999, group, when: noModel },
  ];
}

// The model a placed model draws (a placed one only: a model is placed
// from the asset panel).
export function modelFields(kind: string): KindField[] {
  return [
    { id: `${kind}-model`, label: "モデル", component: "model", path: ["asset_id"], type: "asset", fallback: "", assetKinds: ["model", "avatar_model"], group: "model",
      when: (c) => has(c, "model") },
  ];
}

// A mesh's material: its preset, colour and the numbers of a PBR material,
// each of the settings an image enables only beside that image, and a
// depth background's layout and depth. A placed model has its own
// materials, and the rules refuse one beside it.
export function materialFields(kind: string): KindField[] {
  const group = "material";
  const starts = { preset: "pbr" };
  const unit = { min: 0, max: 1, optional: true as const };
  const notInterior = (c: Record<string, unknown>) => noModel(c) && preset(c) !== "interior_mapping";
  return [
    { id: `${kind}-preset`, label: "材質の種類", component: "material", path: ["preset"], type: "choice", fallback: "pbr", choices: MATERIAL_PRESETS, group, when: noModel },
    { id: `${kind}-color`, label: "色", component: "material", path: ["parameters", "base_color"], type: "colour", fallback: "#c8ccd4", starts, group, when: noModel },
    { id: `${kind}-roughness`, label: "粗さ", component: "material", path: ["parameters", "roughness"], type: "number", fallback: null, ...unit, hint: "0.7", starts, group, when: notInterior },
    { id: `${kind}-metalness`, label: "金属度", component: "material", path: ["parameters", "metalness"], type: "number", fallback: null, ...unit, hint: "0.05", starts, group, when: notInterior },
    { id: `${kind}-opacity`, label: "不透明度", component: "material", path: ["parameters", "opacity"], type: "number", fallback: null, ...unit, hint: "1", starts, group, when: notInterior },
    { id: `${kind}-alpha-mode`, label: "透け方", component: "material", path: ["parameters", "alpha_mode"], type: "choice", fallback: "", choices: ALPHA_MODES, none: "不透明度に合わせる", starts, group, when: isPbr },
    { id: `${kind}-alpha-cutoff`, label: "切り抜きのしきい値", component: "material", path: ["parameters", "alpha_cutoff"], type: "number", fallback: null, min: 0, exclusiveMin: true, max: 1, optional: true, hint: "0.5", group,
      when: (c) => isPbr(c) && parameter(c, "alpha_mode") === "mask" },
    { id: `${kind}-height-scale`, label: "凹凸の強さ", component: "material", path: ["parameters", "height_scale"], type: "number", fallback: null, min: 0, max: 10, optional: true, hint: "1", group, when: hasImage("height_asset_id") },
    { id: `${kind}-parallax-scale`, label: "視差の深さ", component: "material", path: ["parameters", "parallax_scale"], type: "number", fallback: null, min: 0, max: 0.1, optional: true, hint: "0", group, when: hasImage("height_asset_id") },
    { id: `${kind}-environment-intensity`, label: "反射の強さ", component: "material", path: ["parameters", "environment_intensity"], type: "number", fallback: null, min: 0, max: 10, optional: true, hint: "1", group, when: hasImage("environment_asset_id") },
    { id: `${kind}-environment-rotation`, label: "反射の向き（度）", component: "material", path: ["parameters", "environment_rotation_deg"], type: "number", fallback: null, min: -360, max: 360, optional: true, hint: "0", group, when: hasImage("environment_asset_id") },
    { id: `${kind}-uv-repeat`, label: "画像の繰り返し", component: "material", path: ["parameters", "uv_transform", "repeat"], type: "pair", fallback: null, min: 0.01, max: 1024, optional: true, hint: "1", starts, group, when: isPbr },
    { id: `${kind}-uv-offset`, label: "画像のずらし", component: "material", path: ["parameters", "uv_transform", "offset"], type: "pair", fallback: null, min: -1024, max: 1024, optional: true, hint: "0", starts, group, when: isPbr },
    { id: `${kind}-uv-rotation`, label: "画像の回転（度）", component: "material", path: ["parameters", "uv_transform", "rotation_deg"], type: "number", fallback: null, min: -360, max: 360, optional: true, hint: "0", starts, group, when: isPbr },
    { id: `${kind}-interior-layout`, label: "画像の配置", component: "material", path: ["parameters", "layout"], type: "choice", fallback: "back_wall", choices: INTERIOR_LAYOUTS, group,
      when: (c) => preset(c) === "interior_mapping" },
    { id: `${kind}-interior-depth`, label: "奥行き（m）", component: "material", path: ["parameters", "depth_m"], type: "number", fallback: 2, min: 0.001, max: 1000, group,
      when: (c) => preset(c) === "interior_mapping" },
  ];
}

// Whether the object is drawn at the start (a gimmick may show it later)
// and who sees it.
export function seenFields(kind: string): KindField[] {
  return [
    { id: `${kind}-shown`, label: "表示する", component: "visibility", path: ["render_enabled"], type: "boolean", fallback: true, group: "seen" },
    { id: `${kind}-audience`, label: "見える人", component: "visibility", path: ["audience"], type: "audience", fallback: null, none: "全員", group: "seen" },
  ];
}

// What the trial play offers for it: use it (E), grab and carry it (G),
// throw what is carried, and keep it as an item.
export function useFields(kind: string): KindField[] {
  const group = "use";
  return [
    { id: `${kind}-usable`, label: "使える", component: "interaction", path: ["usable"], type: "boolean", fallback: false, group },
    { id: `${kind}-grabbable`, label: "つかめる", component: "interaction", path: ["grabbable"], type: "boolean", fallback: false, group },
    { id: `${kind}-throwable`, label: "投げられる", component: "interaction", path: ["throwable"], type: "boolean", fallback: false, group,
      when: (c) => record(c.interaction).grabbable === true || record(c.interaction).throwable === true },
    { id: `${kind}-storable`, label: "持ち物にできる", component: "interaction", path: ["storable"], type: "boolean", fallback: false, group },
  ];
}

// An area's shape, size and (for a sphere) radius: a trigger's, a
// collider's, or a body's collision once it has one.
function areaFields(kind: string, group: FieldGroup | undefined, when: (c: Record<string, unknown>) => boolean, sizeOptional: boolean): KindField[] {
  const sphere = (c: Record<string, unknown>) => when(c) && record(c.collision).shape === "sphere";
  return [
    { id: `${kind}-shape`, label: "形", component: "collision", path: ["shape"], type: "choice", fallback: "box", choices: AREA_SHAPES, group, when },
    // The document rules bound a collision size to 100000 metres.
    { id: `${kind}-size`, label: "大きさ", component: "collision", path: ["size"], type: "size", fallback: sizeOptional ? null : [1, 1, 1], min: 0, exclusiveMin: true, max: 100_000, group, when,
      ...(sizeOptional ? { optional: true as const, hint: "形の大きさ" } : {}) },
    { id: `${kind}-radius`, label: "半径", component: "collision", path: ["radius"], type: "number", fallback: null, min: 0, exclusiveMin: true, max: 100_000, optional: true, hint: "大きさの幅の半分", group, when: sphere },
  ];
}

// A trigger area or a collider: the area is the object itself.
export function areaOfKind(kind: string): KindField[] {
  return [
    { id: `${kind}-enabled`, label: "有効", component: "collision", path: ["enabled"], type: "boolean", fallback: false },
    ...areaFields(kind, undefined, () => true, false),
  ];
}

// A shaped object's collision: whether it has one, and then its area (the
// drawn shape's size unless one is given) and whether bodies pass through it.
export function collisionFields(kind: string): KindField[] {
  const group = "collision";
  const held = (c: Record<string, unknown>) => has(c, "collision");
  return [
    { id: `${kind}-collides`, label: "当たり判定", component: "collision", path: ["enabled"], type: "boolean", fallback: false, starts: { shape: "box" }, group },
    ...areaFields(kind, group, held, true),
    { id: `${kind}-pass-through`, label: "通り抜ける（入ったことだけを調べる）", component: "collision", path: ["is_trigger"], type: "boolean", fallback: false, group, when: held },
  ];
}

// How the object moves: not at all (no physics), fixed, by the simulation
// or as told, with the simulation's numbers once it has a body type.
export function physicsFields(kind: string): KindField[] {
  const group = "physics";
  const body = (c: Record<string, unknown>) => typeof record(c.physics).body_type === "string";
  const number = (key: string, label: string, min: number, max: number, hint: string): KindField =>
    ({ id: `${kind}-${key.replace(/_/g, "-")}`, label, component: "physics", path: [key], type: "number", fallback: null, min, max, optional: true, hint, group, when: body });
  return [
    { id: `${kind}-body-type`, label: "動き方", component: "physics", path: ["body_type"], type: "choice", fallback: "", choices: BODY_TYPES, none: "物理なし", removesComponent: true, group },
    number("mass", "質量（kg）", 0.0001, 1_000_000, "1"),
    number("friction", "摩擦", 0, 10, "0.5"),
    number("restitution", "跳ね返り", 0, 1, "0"),
    number("linear_damping", "移動の減衰", 0, 100, "0"),
    number("angular_damping", "回転の減衰", 0, 100, "0"),
    number("gravity_scale", "重力の倍率", -100, 100, "1"),
  ];
}

// Subsurface scattering of a model's or a shape's materials, one row per
// material by its number (the order in which it first appears in the
// object), at most 64, each number once.
export function subsurfaceFields(kind: string): KindField[] {
  const column = (path: string, label: string, type: KindField["type"], extra: Partial<KindField> = {}): KindField =>
    ({ id: `${kind}-sss-${path}`, label, component: "subsurface", path: [path], type, fallback: null, ...extra });
  return [
    {
      id: `${kind}-subsurface`, label: "材質ごとの設定", component: "subsurface", path: ["materials"], type: "rows", fallback: [], group: "subsurface",
      columns: [
        column("index", "材質番号", "number", { min: 0, max: 255, integer: true }),
        column("enabled", "有効", "boolean"),
        column("color", "色", "colour"),
        column("strength", "強さ", "number", { min: 0, max: 1 }),
        column("thickness", "厚み", "number", { min: 0, max: 1 }),
      ],
      maxRows: 64,
      newRow: (rows) => {
        const used = new Set(rows.map((r) => r.index));
        let index = 0;
        while (used.has(index) && index < 255) index++;
        return { index, enabled: true, color: "#ffbbaa", strength: 0.4, thickness: 0.3 };
      },
    },
  ];
}

export function descriptionFields(kind: string): KindField[] {
  return [
    { id: `${kind}-description`, label: "説明", component: "description", path: ["text"], type: "text", fallback: "", maxLength: 4000, optional: true, group: "description" },
  ];
}
