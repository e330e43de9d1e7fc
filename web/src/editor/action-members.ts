// The structured members of a gimmick's actions and conditions as fields:
// a transform as position, angles and scale; a position as three numbers;
// a facing as three angles, none at all when left empty;
// a state value as a kind (text, number, yes/no, JSON) and its text; a
// collision, physics, material or emitted event as one field per common
// member, the members the fields do not cover kept as stored. Only an
// emitted event's payload, which is the author's own data, stays JSON.
// Each change gives the whole member anew, or the reason it is refused.

import { COLOUR_TEXT, readColour } from "./colours";
import { physicsFields } from "./component-fields";
import type { KindField } from "./kind-fields";
import { isRecord, type Transform } from "../scene/document";
import { editedTransform, fieldsOf, formatNumber, type TransformFields } from "./transform-fields";
import { readJson } from "./json-text";

export const MEMBER_TEXT = {
  notNumber: "数を入力してください。",
  notColour: COLOUR_TEXT.refused,
  notJson: "JSONの値を入力してください。",
  outOfRange: (min: number, max: number) => `${min}から${max}までの数を入力してください。`,
  eventPrefix: "custom.",
} as const;

export type Outcome = { value: unknown } | { refusal: string };

// --- a transform ------------------------------------------------------------

const IDENTITY: Transform = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };

const isTriple = (v: unknown, n = 3): v is number[] =>
  Array.isArray(v) && v.length === n && v.every((x) => typeof x === "number" && Number.isFinite(x));

// The stored transform, each part that is not well formed read as the
// identity's.
export function transformOf(value: unknown): Transform {
  const t = isRecord(value) ? value : {};
  return {
    position: isTriple(t.position) ? (t.position as Transform["position"]) : IDENTITY.position,
    rotation: isTriple(t.rotation, 4) ? (t.rotation as Transform["rotation"]) : IDENTITY.rotation,
    scale: isTriple(t.scale) ? (t.scale as Transform["scale"]) : IDENTITY.scale,
  };
}

export function transformTexts(value: unknown): TransformFields {
  return fieldsOf(transformOf(value));
}

// The transform the nine fields give (a field left as shown keeps its
// stored number), refused as the draft's transform rules refuse it.
export function withTransformFields(value: unknown, fields: TransformFields): Outcome {
  const edited = editedTransform(transformOf(value), fields);
  return "refusal" in edited ? { refusal: edited.refusal.message } : { value: edited.transform };
}

// --- three numbers --------------------------------------------------------

export function vectorTexts(value: unknown): [string, string, string] {
  const v = isTriple(value) ? value : [0, 0, 0];
  return [formatNumber(v[0]), formatNumber(v[1]), formatNumber(v[2])];
}

// A field left as shown keeps its stored number exactly.
export function withVector(value: unknown, texts: readonly string[]): Outcome {
  const stored = isTriple(value) ? value : [0, 0, 0];
  const shown = vectorTexts(value);
  const numbers = texts.map((text, i) => (text.trim() === shown[i] ? stored[i] : text.trim() === "" ? NaN : Number(text)));
  return numbers.every(Number.isFinite) ? { value: numbers } : { refusal: MEMBER_TEXT.notNumber };
}

// --- a facing ---------------------------------------------------------------

// What the three angle fields (degrees) show of a stored quaternion; empty
// when there is none, so the action keeps the facing the player has.
export function rotationTexts(value: unknown): [string, string, string] {
  return isTriple(value, 4) ? fieldsOf({ ...IDENTITY, rotation: value as Transform["rotation"] }).rotation : ["", "", ""];
}

// The quaternion the three angles give (a field left as shown keeps the
// stored rotation exactly, an empty one is 0 degrees); all three emptied
// remove the facing.
export function withRotation(value: unknown, texts: readonly string[]): Outcome {
  if (texts.every((t) => t.trim() === "")) return { value: undefined };
  const stored = transformOf({ rotation: value });
  const shown = fieldsOf(stored);
  const typed = texts.map((t, i) => (t.trim() === "" ? (isTriple(value, 4) ? shown.rotation[i] : "0") : t)) as TransformFields["rotation"];
  const edited = editedTransform(stored, { ...shown, rotation: typed });
  return "refusal" in edited ? { refusal: edited.refusal.message } : { value: edited.transform.rotation };
}

// --- a state value ----------------------------------------------------------

export type ValueKind = "text" | "number" | "boolean" | "json";

export const VALUE_KINDS: ReadonlyArray<{ kind: ValueKind; label: string }> = [
  { kind: "text", label: "文字" },
  { kind: "number", label: "数" },
  { kind: "boolean", label: "はい・いいえ" },
  { kind: "json", label: "JSON" },
];

export function valueKindOf(value: unknown): ValueKind {
  if (typeof value === "string") return "text";
  if (typeof value === "number") return "number";
  if (typeof value === "boolean") return "boolean";
  return "json";
}

// The value's text in the field of its kind ("true"/"false" for yes/no).
export function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number") return formatNumber(value);
  if (typeof value === "boolean") return String(value);
  return value === undefined ? "" : JSON.stringify(value);
}

// The value the author gave: `text` read as `kind`. Choosing another kind
// turns the stored value into it where it can ("3" into 3, anything into
// its text), else into that kind's plain value.
export function typedValue(kind: ValueKind, text: string): Outcome {
  switch (kind) {
    case "text":
      return { value: text };
    case "number": {
      const n = Number(text);
      return text.trim() === "" || !Number.isFinite(n) ? { refusal: MEMBER_TEXT.notNumber } : { value: n };
    }
    case "boolean":
      return { value: text === "true" };
    case "json": {
      const read = readJson(text);
      return "value" in read ? { value: read.value } : { refusal: read.error.message };
    }
  }
}

export function withValueKind(value: unknown, kind: ValueKind): unknown {
  if (kind === valueKindOf(value)) return value;
  const text = valueText(value);
  const turned = typedValue(kind, text);
  if ("value" in turned) return turned.value;
  return kind === "number" ? 0 : kind === "json" ? null : "";
}

// --- members with fields of their own -------------------------------------

export type PartForm = "boolean" | "number" | "text" | "colour" | "vector" | "choice" | "object" | "json";

export interface MemberPart {
  path: readonly string[]; // where in the member it is stored
  label: string;
  form: PartForm;
  options?: ReadonlyArray<{ value: string; label: string }>;
  range?: readonly [number, number];
  prefix?: string; // a text that must begin with it (shown after it)
}

export type RecordMember = "collision" | "physics" | "material" | "event";

// An inspector field of a component as a part of an action's member.
function partOfField(field: KindField): MemberPart {
  const form: PartForm = field.type === "choice" ? "choice" : field.type === "colour" ? "colour" : field.type === "boolean" ? "boolean" : "number";
  return {
    path: field.path,
    label: field.label,
    form,
    ...(field.choices ? { options: field.choices.map(([value, label]) => ({ value, label })) } : {}),
    ...(field.min !== undefined && field.max !== undefined ? { range: [field.min, field.max] as const } : {}),
  };
}

const unit: readonly [number, number] = [0, 1];

export const RECORD_MEMBERS: Record<RecordMember, readonly MemberPart[]> = {
  collision: [
    { path: ["enabled"], label: "当たり判定を有効にする", form: "boolean" },
    { path: ["is_trigger"], label: "通り抜ける範囲にする", form: "boolean" },
    { path: ["shape"], label: "形", form: "choice", options: [
      { value: "box", label: "箱" }, { value: "sphere", label: "球" }, { value: "capsule", label: "カプセル" }] },
    { path: ["size"], label: "大きさ", form: "vector" },
  ],
  // The physics an action gives is the inspector's: its body type and numbers.
  physics: physicsFields("action").map(partOfField),
  material: [
    { path: ["parameters", "base_color"], label: "色", form: "colour" },
    { path: ["parameters", "roughness"], label: "粗さ", form: "number", range: unit },
    { path: ["parameters", "metalness"], label: "金属らしさ", form: "number", range: unit },
    { path: ["parameters", "opacity"], label: "不透明度", form: "number", range: unit },
  ],
  event: [
    { path: ["type"], label: "イベント名", form: "text", prefix: MEMBER_TEXT.eventPrefix },
    { path: ["object_id"], label: "物体", form: "object" },
    { path: ["payload"], label: "内容（JSON）", form: "json" },
  ],
};

function at(value: unknown, path: readonly string[]): unknown {
  let here = value;
  for (const key of path) here = isRecord(here) && Object.hasOwn(here, key) ? here[key] : undefined;
  return here;
}

// `value` with `path` set to `next` (undefined removes it; a parent left
// empty by a removal goes too).
function withAt(value: unknown, path: readonly string[], next: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = isRecord(value) ? { ...value } : {};
  const [key, ...rest] = path;
  const inner = rest.length === 0 ? next : withAt(out[key], rest, next);
  if (inner === undefined || (rest.length > 0 && isRecord(inner) && Object.keys(inner).length === 0)) delete out[key];
  else out[key] = inner;
  return out;
}

export type PartInput = string | boolean | readonly string[];

// What the part's field shows: a tick, a text (a prefixed text without its
// prefix), or three texts.
export function partInput(value: unknown, part: MemberPart): PartInput {
  const stored = at(value, part.path);
  switch (part.form) {
    case "boolean":
      return stored === true;
    case "vector":
      return vectorTexts(stored);
    case "number":
      return typeof stored === "number" ? formatNumber(stored) : "";
    case "json":
      return stored === undefined ? "" : JSON.stringify(stored);
    default: {
      const text = typeof stored === "string" ? stored : "";
      return part.prefix !== undefined && text.startsWith(part.prefix) ? text.slice(part.prefix.length) : text;
    }
  }
}

// The member with the part set from its field; an emptied field (other than
// a tick or three numbers) removes the part.
export function withPart(value: unknown, part: MemberPart, input: PartInput): Outcome {
  const set = (next: unknown): Outcome => ({ value: withAt(value, part.path, next) });
  if (part.form === "boolean") return set(input === true);
  if (part.form === "vector") {
    const v = withVector(at(value, part.path), Array.isArray(input) ? input : []);
    return "refusal" in v ? v : set(v.value);
  }
  const text = typeof input === "string" ? input.trim() : "";
  if (text === "") return part.prefix !== undefined ? set(part.prefix) : set(undefined);
  switch (part.form) {
    case "number": {
      const n = Number(text);
      if (!Number.isFinite(n)) return { refusal: MEMBER_TEXT.notNumber };
      if (part.range && (n < part.range[0] || n > part.range[1])) return { refusal: MEMBER_TEXT.outOfRange(...part.range) };
      return set(n);
    }
    case "colour": {
      const colour = readColour(text);
      return colour !== null ? set(colour) : { refusal: MEMBER_TEXT.notColour };
    }
    case "json": {
      const read = readJson(text);
      return "value" in read ? set(read.value) : { refusal: read.error.message };
    }
    default:
      return set(part.prefix !== undefined && !text.startsWith(part.prefix) ? part.prefix + text : text);
  }
}
