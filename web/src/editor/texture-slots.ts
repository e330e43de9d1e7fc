// Where an object's material takes an image, and the material with an image
// chosen there. A material is replaced whole by an edit, so the new value is
// the old one with only the chosen key changed; taking an image off removes
// its key and the settings that only that image enables.

import { component, type DocumentObject, isRecord, textOr } from "../scene/document";

export interface TextureSlot {
  key: string;
  label: string;
  // Parameters that mean something only with this image.
  removedWith: readonly string[];
  // Whether the material's other settings let this slot take an image.
  offered?: (parameters: Record<string, unknown>) => boolean;
}

export const PBR_TEXTURE_SLOTS: readonly TextureSlot[] = [
  { key: "base_color_asset_id", label: "ベースカラー", removedWith: [] },
  { key: "normal_asset_id", label: "法線", removedWith: [] },
  { key: "height_asset_id", label: "高さマップ", removedWith: ["height_scale", "parallax_scale"] },
  { key: "roughness_asset_id", label: "粗さ", removedWith: [] },
  { key: "metalness_asset_id", label: "金属度", removedWith: [] },
  { key: "ao_asset_id", label: "環境遮蔽", removedWith: [] },
  { key: "emissive_asset_id", label: "発光色", removedWith: [] },
  {
    key: "alpha_asset_id",
    label: "透明度",
    removedWith: [],
    // An alpha image is read only when cut out or blended.
    offered: (p) => p.alpha_mode === "mask" || p.alpha_mode === "blend" || Object.hasOwn(p, "alpha_asset_id"),
  },
  {
    key: "environment_asset_id",
    label: "環境反射",
    removedWith: ["environment_intensity", "environment_rotation_deg"],
  },
];

export const INTERIOR_TEXTURE_SLOT: TextureSlot = { key: "texture_asset_id", label: "奥行き背景", removedWith: [] };

const PRIMITIVE_SHAPES = new Set(["box", "cone", "plane", "torus", "sphere", "capsule", "cylinder"]);

// A shape of its own, not a model's.
function isPrimitiveGeometry(geometry: unknown): boolean {
  if (geometry === undefined || geometry === null) return true;
  if (!isRecord(geometry)) return false;
  if (["asset_id", "asset_ref", "asset"].some((k) => geometry[k] !== undefined && geometry[k] !== null)) return false;
  const shape = geometry.primitive ?? geometry.shape;
  if (shape === undefined || shape === null) return true;
  return typeof shape === "string" && PRIMITIVE_SHAPES.has(shape);
}

function parametersOf(material: Record<string, unknown> | undefined): Record<string, unknown> {
  return material && isRecord(material.parameters) ? material.parameters : {};
}

// The slots the object's material offers: a depth background takes one
// image; a PBR material (preset "pbr" or none) on a mesh of a primitive
// shape without a model takes the PBR images.
export function textureSlotsOf(object: DocumentObject | undefined): readonly TextureSlot[] {
  if (!object) return [];
  const material = component(object, "material");
  const preset = material?.preset;
  if (preset === "interior_mapping") return [INTERIOR_TEXTURE_SLOT];
  if (preset !== undefined && preset !== null && preset !== "pbr") return [];
  if (textOr(object.kind, "") !== "mesh") return [];
  const components = isRecord(object.components) ? object.components : {};
  if (components.model !== undefined && components.model !== null) return [];
  if (!isPrimitiveGeometry(components.geometry)) return [];
  const parameters = parametersOf(material);
  return PBR_TEXTURE_SLOTS.filter((slot) => !slot.offered || slot.offered(parameters));
}

// The image chosen in `slot` (null for none).
export function textureOf(object: DocumentObject | undefined, slot: TextureSlot): string | null {
  const value = parametersOf(component(object, "material"))[slot.key];
  return typeof value === "string" ? value : null;
}

// The material with `assetId` in `slot`, or with the slot emptied for null.
export function withTexture(
  material: Record<string, unknown> | undefined,
  slot: TextureSlot,
  assetId: string | null,
): Record<string, unknown> {
  const parameters = { ...parametersOf(material) };
  if (assetId === null) {
    delete parameters[slot.key];
    for (const key of slot.removedWith) delete parameters[key];
  } else {
    parameters[slot.key] = assetId;
  }
  const base = material ?? { preset: "pbr" };
  return { ...base, parameters };
}

// The asset kinds a material can show as an image.
export const IMAGE_ASSET_KINDS: ReadonlySet<string> = new Set(["image", "texture", "character_image"]);

export interface ImageChoice {
  id: string;
  name: string;
}

// The project's images ready for use, by name.
export function imageChoices(assets: readonly { id: string; name?: unknown; kind?: unknown; status?: unknown; revoked?: unknown }[]): ImageChoice[] {
  return assets
    .filter((a) => a.status === "ready" && a.revoked !== true && typeof a.kind === "string" && IMAGE_ASSET_KINDS.has(a.kind))
    .map((a) => ({ id: a.id, name: textOr(a.name, a.id) }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}
