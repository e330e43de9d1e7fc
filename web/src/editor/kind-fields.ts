// The inspector's fields of an object's components (a light's colour and
// range, a box's physics, a trigger's area, a note's text…): what each
// field shows of the object as stored, what it offers to choose from, and
// the one edit batch a change makes. Which fields an object has is a column
// of the kinds table (object-kinds.ts), built from the groups of
// component-fields.ts.

import { component, componentsOf, type DocumentObject, isRecord, textOr } from "../scene/document";
import { COLOUR_TEXT, readColour } from "./colours";
import { type DraftCommand, type DraftRevisions, editBatch, type OperationIds, sameJson } from "./edit-commands";

export type KindFieldType =
  | "colour"
  | "number"
  | "boolean"
  | "text"
  | "choice"
  | "size"
  | "pair"
  | "asset"
  | "character"
  | "audience"
  | "variant"
  | "rows";

// A value a choice offers, by the name the author reads; `seeds` are the
// component's members the value needs beside it, set when they are absent
// (a depth background needs its layout and depth).
export type FieldChoice = readonly [value: string, label: string, seeds?: Record<string, unknown>];

// One of the components an object holds exactly one of (a volume is a fog,
// a rain or a soundproof space), with the value it starts as.
export type FieldVariant = readonly [component: string, label: string, value: Record<string, unknown>];

export interface KindField {
  // The field's element id is "kind-field-" and this.
  id: string;
  label: string;
  component: string;
  // Members inside the component, outermost first.
  path: readonly string[];
  type: KindFieldType;
  // What the field shows while the member is absent.
  fallback: unknown;
  // The fold the field stands in (物理, 当たり判定, …); none for the kind's
  // own first fields.
  group?: string;
  // The member this program wrote in its place before (in the same
  // component): shown while the field's own is absent, and left out of
  // the component when the field is written.
  replaces?: readonly string[];
  // Bounds of a number, and of each of a size's or a pair's numbers.
  min?: number;
  max?: number;
  // A size's numbers must be greater than `min` rather than equal to it.
  exclusiveMin?: boolean;
  maxLength?: number;
  // A number that must be whole (a material's number).
  integer?: true;
  choices?: readonly FieldChoice[];
  // A choice's first entry, which leaves the member out (or, with
  // `removesComponent`, the whole component).
  none?: string;
  removesComponent?: true;
  // An emptied field leaves the member out.
  optional?: true;
  // The component's members when this field makes it (it was absent): an
  // enabled collision needs its shape.
  starts?: Record<string, unknown>;
  // A component a removal leaves empty stays, as {}, instead of going.
  keepsEmpty?: true;
  // The kinds of the project's ready assets an "asset" field offers.
  assetKinds?: readonly string[];
  variants?: readonly FieldVariant[];
  // A "rows" field: the fields of one row (paths inside the row) and a
  // new row's value.
  columns?: readonly KindField[];
  newRow?(rows: readonly Record<string, unknown>[]): Record<string, unknown>;
  maxRows?: number;
  // What an empty field stands for (the value the play uses then).
  hint?: string;
  // Whether the field applies to an object with these components (all do
  // unless told).
  when?(components: Record<string, unknown>): boolean;
}

// What the author typed or chose: a text, a check box's state, or a
// size's or a pair's texts.
export type FieldInput = string | boolean | readonly string[];

// A change of a "rows" field: one column of one row, a row added, a row
// taken off.
export type RowsChange =
  | { row: number; column: KindField; input: FieldInput }
  | { add: true }
  | { remove: number };

export const KIND_FIELD_TEXT = {
  heading: "この種類の設定",
  number: (label: string, min: number, max: number) => `${label}には${min}から${max}までの数値を入力してください。`,
  integer: (label: string, min: number, max: number) => `${label}には${min}から${max}までの整数を入力してください。`,
  rows: (label: string, max: number) => `${label}は${max}件までです。`,
  numbers: (label: string, count: number, min: number, max: number) => `${label}には${min}から${max}までの数値を${count}つ入力してください。`,
  size: (label: string, max: number) => `${label}には0より大きく${max}以下の数値を3つ入力してください。`,
  length: (label: string, max: number) => `${label}は${max}文字以内にしてください。`,
  choice: (label: string) => `${label}の選択肢から選んでください。`,
  axes: ["幅", "高さ", "奥行き"] as const,
  uv: ["U", "V"] as const,
  // What an empty field shows: the member is absent, and the play uses this.
  unset: (hint: string) => `未設定（${hint}）`,
  noVariant: "（なし）",
  addRow: "追加",
  removeRow: "削除",
  noRows: "まだありません。",
} as const;

// The audiences an object's visibility offers by name: everyone (no
// audience), the game masters, the object's owner; an audience of chosen
// participants shows by its name while stored.
export const OBJECT_AUDIENCES: readonly FieldChoice[] = [
  ["gm", "GMのみ"],
  ["owner", "持ち主のみ"],
];
const LISTED_AUDIENCES: Record<string, string> = { participants: "選んだ参加者", everyone_except: "選んだ参加者以外の全員", all: "全員" };

// What the field's choices are drawn from.
export interface FieldContext {
  assets: ReadonlyArray<{ id: string; name?: unknown; kind?: unknown; status?: unknown }>;
  document: unknown;
}

function memberAt(value: unknown, path: readonly string[]): unknown {
  let at = value;
  for (const key of path) at = isRecord(at) ? at[key] : undefined;
  return at;
}

// `value` with the member at `path` set; `undefined` takes it out, and an
// object a removal leaves empty goes with it.
function withMember(value: unknown, path: readonly string[], member: unknown): Record<string, unknown> {
  const copy: Record<string, unknown> = isRecord(value) ? { ...value } : {};
  const [head, ...rest] = path;
  const inner = rest.length === 0 ? member : withMember(copy[head], rest, member);
  if (inner === undefined || (rest.length > 0 && isRecord(inner) && Object.keys(inner).length === 0)) delete copy[head];
  else copy[head] = inner;
  return copy;
}

// `value` with every member of `seeds` it lacks (objects merged member by member).
function seeded(value: Record<string, unknown>, seeds: Record<string, unknown>): Record<string, unknown> {
  const out = { ...value };
  for (const [key, seed] of Object.entries(seeds)) {
    if (isRecord(seed) && (isRecord(out[key]) || out[key] === undefined)) out[key] = seeded(isRecord(out[key]) ? (out[key] as Record<string, unknown>) : {}, seed);
    else if (out[key] === undefined) out[key] = seed;
  }
  return out;
}

// The fields of the object that apply to it.
export function fieldsFor(object: DocumentObject, fields: readonly KindField[]): KindField[] {
  const components = componentsOf(object);
  return fields.filter((field) => field.when?.(components) ?? true);
}

// The member the field stands for as stored: its own, else the one it
// replaces (undefined when neither is there).
function storedMember(object: DocumentObject, field: KindField): unknown {
  const own = memberAt(component(object, field.component), field.path);
  if ((own !== undefined && own !== null) || !field.replaces) return own;
  return memberAt(component(object, field.component), field.replaces);
}

// The component of `variants` the object holds, or "".
function heldVariant(components: Record<string, unknown>, field: KindField): string {
  return (field.variants ?? []).find(([name]) => isRecord(components[name]))?.[0] ?? "";
}

function numberTexts(value: unknown, count: number): string[] {
  return Array.isArray(value) && value.length === count ? value.map((v) => (typeof v === "number" ? String(v) : "")) : Array(count).fill("");
}

// The value the field shows: a text, a check box state or its numbers' texts.
export function shownValue(object: DocumentObject, field: KindField): FieldInput {
  if (field.type === "variant") return heldVariant(componentsOf(object), field);
  const stored = storedMember(object, field);
  const value = stored === undefined || stored === null ? field.fallback : stored;
  switch (field.type) {
    case "boolean":
      return value === true;
    case "size":
      return numberTexts(value, 3);
    case "pair":
      return numberTexts(value, 2);
    case "number":
      return typeof value === "number" ? String(value) : "";
    case "audience":
      return isRecord(value) && typeof value.scope === "string" && value.scope !== "all" ? value.scope : "";
    default:
      return typeof value === "string" ? value : "";
  }
}

// The rows of a "rows" field as stored (members that are no object count as empty rows).
export function rowsOf(object: DocumentObject, field: KindField): Record<string, unknown>[] {
  const stored = storedMember(object, field);
  return Array.isArray(stored) ? stored.map((row) => (isRecord(row) ? row : {})) : [];
}

function byName(a: { label: string; id: string }, b: { label: string; id: string }): number {
  return a.label < b.label ? -1 : a.label > b.label ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

// What a choosing field offers, in order: its "none" entry first, then
// its choices, the project's ready assets of its kinds or the draft's
// characters, each by name; a stored value none of them is stays offered,
// by its own text.
export function fieldOptions(object: DocumentObject, field: KindField, context: FieldContext): Array<readonly [string, string]> {
  let offered: Array<readonly [string, string]>;
  switch (field.type) {
    case "asset":
      offered = context.assets
        .filter((a) => a.status === "ready" && (field.assetKinds ?? []).includes(textOr(a.kind, "")))
        .map((a) => ({ id: a.id, label: textOr(a.name, a.id) }))
        .sort(byName)
        .map((a) => [a.id, a.label] as const);
      break;
    case "character": {
      const templates = isRecord(context.document) && isRecord(context.document.character_templates) ? context.document.character_templates : {};
      offered = Object.keys(templates)
        .filter((id) => isRecord(templates[id]))
        .map((id) => ({ id, label: textOr((templates[id] as Record<string, unknown>).name, "") || id }))
        .sort(byName)
        .map((c) => [c.id, c.label] as const);
      break;
    }
    case "audience":
      offered = OBJECT_AUDIENCES.map(([value, label]) => [value, label] as const);
      break;
    case "variant":
      offered = (field.variants ?? []).map(([name, label]) => [name, label] as const);
      break;
    default:
      offered = (field.choices ?? []).map(([value, label]) => [value, label] as const);
  }
  const shown = shownValue(object, field);
  // A volume holding none of its kinds yet shows that, rather than the first.
  const none = field.none ?? (field.type === "variant" && shown === "" ? KIND_FIELD_TEXT.noVariant : undefined);
  const options: Array<readonly [string, string]> = none !== undefined ? [["", none], ...offered] : offered;
  if (typeof shown === "string" && shown !== "" && !options.some(([value]) => value === shown)) {
    options.push([shown, LISTED_AUDIENCES[shown] !== undefined && field.type === "audience" ? LISTED_AUDIENCES[shown] : shown]);
  }
  return options;
}

function parsedNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

// The stored value for `input` (undefined: the member is left out), or the
// reason it cannot be stored.
export function fieldValue(field: KindField, input: FieldInput): { value: unknown } | { error: string } {
  const min = field.min ?? 0;
  const max = field.max ?? Number.MAX_VALUE;
  const blank = typeof input === "string" ? input.trim() === "" : Array.isArray(input) && input.every((t) => String(t).trim() === "");
  if (field.optional && blank) return { value: undefined };
  switch (field.type) {
    case "boolean":
      return { value: input === true };
    case "number": {
      const n = typeof input === "string" ? parsedNumber(input) : null;
      const fits = n !== null && (field.exclusiveMin ? n > min : n >= min) && n <= max;
      if (field.integer && !(fits && Number.isInteger(n))) return { error: KIND_FIELD_TEXT.integer(field.label, min, max) };
      if (!fits) return { error: KIND_FIELD_TEXT.number(field.label, min, max) };
      return { value: n };
    }
    case "size":
    case "pair": {
      const count = field.type === "size" ? 3 : 2;
      const values = Array.isArray(input) && input.length === count ? input.map((t) => parsedNumber(String(t))) : [];
      const fits = (n: number | null) => n !== null && (field.exclusiveMin ? n > min : n >= min) && n <= max;
      if (values.length === count && values.every(fits)) return { value: values };
      return { error: field.type === "size" ? KIND_FIELD_TEXT.size(field.label, max) : KIND_FIELD_TEXT.numbers(field.label, count, min, max) };
    }
    case "colour": {
      const colour = typeof input === "string" ? readColour(input) : null;
      if (colour === null) return { error: COLOUR_TEXT.refused };
      return { value: colour };
    }
    case "choice":
    case "asset":
    case "character":
    case "audience":
    case "variant": {
      const text = typeof input === "string" ? input : "";
      if (text === "" && field.none !== undefined) return { value: undefined };
      if (field.type === "choice" && !(field.choices ?? []).some(([value]) => value === text)) return { error: KIND_FIELD_TEXT.choice(field.label) };
      if (text === "") return { error: KIND_FIELD_TEXT.choice(field.label) };
      return { value: field.type === "audience" ? { scope: text } : text };
    }
    case "rows":
      return { error: KIND_FIELD_TEXT.choice(field.label) };
    case "text": {
      const text = typeof input === "string" ? input : "";
      // Counted as the document rules count: Unicode scalar values.
      if (field.maxLength !== undefined && [...text].length > field.maxLength) {
        return { error: KIND_FIELD_TEXT.length(field.label, field.maxLength) };
      }
      return { value: text };
    }
  }
}

// The component after `field` took `value` (undefined: left out), or null
// when the component goes.
function changedComponent(before: unknown, field: KindField, value: unknown): Record<string, unknown> | null {
  if (value === undefined && field.removesComponent) return null;
  const base = isRecord(before) ? before : { ...(field.starts ?? {}) };
  let next = withMember(base, field.path, value);
  if (field.replaces) next = withMember(next, field.replaces, undefined);
  const choice = typeof value === "string" ? field.choices?.find(([v]) => v === value) : undefined;
  if (choice?.[2]) next = seeded(next, choice[2]);
  return Object.keys(next).length === 0 && !field.keepsEmpty ? null : next;
}

type Operation = Record<string, unknown> & { type: string };

function setComponent(objectId: string, name: string, value: unknown): Operation {
  return { type: "object.set_component", target_object_id: objectId, component: name, value };
}

// The operations a change of `field` makes (none when nothing changes), or
// the reason the input cannot be stored. Each replaces a whole component
// (the operation sets a component as a whole) with the one member changed.
export function fieldOperations(objectId: string, object: DocumentObject, field: KindField, input: FieldInput): { operations: Operation[] } | { error: string } {
  const parsed = fieldValue(field, input);
  if ("error" in parsed) return parsed;
  const components = componentsOf(object);
  if (field.type === "variant") {
    const held = heldVariant(components, field);
    const chosen = (field.variants ?? []).find(([name]) => name === parsed.value);
    if (!chosen || held === chosen[0]) return { operations: [] };
    // The chosen one first: the bar names the edit by it.
    const others = (field.variants ?? []).filter(([name]) => name !== chosen[0] && Object.hasOwn(components, name) && components[name] !== null);
    return { operations: [setComponent(objectId, chosen[0], chosen[2]), ...others.map(([name]) => setComponent(objectId, name, null))] };
  }
  const before = components[field.component];
  const stored = memberAt(before, field.path);
  if (parsed.value === undefined ? stored === undefined && !(field.removesComponent && before !== undefined && before !== null) : sameJson(stored, parsed.value)) {
    return { operations: [] };
  }
  const next = changedComponent(before, field, parsed.value);
  if (next === null && (before === undefined || before === null)) return { operations: [] };
  return { operations: [setComponent(objectId, field.component, next)] };
}

function batchOf(draft: DraftRevisions, objectId: string, operations: Operation[], ids: OperationIds): DraftCommand | null {
  return operations.length === 0 ? null : editBatch(draft, operations, [objectId], ids);
}

// The edit a change of `field` makes: null when nothing changes, or the
// reason the input cannot be stored.
export function kindFieldEdit(
  draft: DraftRevisions,
  objectId: string,
  object: DocumentObject,
  field: KindField,
  input: FieldInput,
  ids: OperationIds,
): { command: DraftCommand | null } | { error: string } {
  const made = fieldOperations(objectId, object, field, input);
  return "error" in made ? made : { command: batchOf(draft, objectId, made.operations, ids) };
}

// The edit a change of a "rows" field makes: the list whole with one row
// changed, added or taken off (a list left empty takes the component
// with it), null when nothing changes, or the reason.
export function rowsEdit(
  draft: DraftRevisions,
  objectId: string,
  object: DocumentObject,
  field: KindField,
  change: RowsChange,
  ids: OperationIds,
): { command: DraftCommand | null } | { error: string } {
  const rows = rowsOf(object, field);
  let next: Record<string, unknown>[];
  if ("add" in change) {
    if (field.maxRows !== undefined && rows.length >= field.maxRows) return { error: KIND_FIELD_TEXT.rows(field.label, field.maxRows) };
    next = [...rows, field.newRow?.(rows) ?? {}];
  } else if ("remove" in change) {
    next = rows.filter((_, i) => i !== change.remove);
  } else {
    const parsed = fieldValue(change.column, change.input);
    if ("error" in parsed) return parsed;
    const row = rows[change.row];
    if (!row || sameJson(memberAt(row, change.column.path), parsed.value)) return { command: null };
    next = rows.map((r, i) => (i === change.row ? withMember(r, change.column.path, parsed.value) : r));
  }
  if (sameJson(next, rows)) return { command: null };
  const before = componentsOf(object)[field.component];
  const value = next.length === 0 ? undefined : next;
  const component = changedComponent(before, { ...field, removesComponent: undefined }, value);
  return { command: batchOf(draft, objectId, [setComponent(objectId, field.component, component)], ids) };
}
