// The inspector's fields of an object's own kind (a light's colour and
// range, a trigger's area, a note's text…): what each field shows of the
// object as stored, and the one `object.set_component` edit a change makes.
// Which fields a kind has is a column of the kinds table (object-kinds.ts).

import { component, componentsOf, type DocumentObject, isRecord } from "../scene/document";
import { type DraftCommand, type DraftRevisions, editBatch, type OperationIds, sameJson } from "./edit-commands";

export type KindFieldType = "color" | "number" | "boolean" | "text" | "choice" | "size";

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
  // The member this program wrote in its place before (in the same
  // component): shown while the field's own is absent, and left out of
  // the component when the field is written.
  replaces?: readonly string[];
  // Bounds of a number, and of each of a size's three numbers.
  min?: number;
  max?: number;
  // A size's numbers must be greater than `min` rather than equal to it.
  exclusiveMin?: boolean;
  maxLength?: number;
  choices?: ReadonlyArray<readonly [value: string, label: string]>;
  // Whether the field applies to an object with these components (all do
  // unless told).
  when?(components: Record<string, unknown>): boolean;
}

// What the author typed or chose: a text, a check box's state, or a size's
// three texts.
export type FieldInput = string | boolean | readonly string[];

export const KIND_FIELD_TEXT = {
  heading: "この種類の設定",
  number: (label: string, min: number, max: number) => `${label}には${min}から${max}までの数値を入力してください。`,
  size: (label: string, max: number) => `${label}には0より大きく${max}以下の数値を3つ入力してください。`,
  color: (label: string) => `${label}は#と6桁の16進数で指定してください。`,
  length: (label: string, max: number) => `${label}は${max}文字以内にしてください。`,
  choice: (label: string) => `${label}の選択肢から選んでください。`,
  axes: ["幅", "高さ", "奥行き"] as const,
} as const;

function memberAt(value: unknown, path: readonly string[]): unknown {
  let at = value;
  for (const key of path) at = isRecord(at) ? at[key] : undefined;
  return at;
}

function withMember(value: unknown, path: readonly string[], member: unknown): Record<string, unknown> {
  const copy: Record<string, unknown> = isRecord(value) ? { ...value } : {};
  const [head, ...rest] = path;
  copy[head] = rest.length === 0 ? member : withMember(copy[head], rest, member);
  return copy;
}

function withoutMember(value: Record<string, unknown>, path: readonly string[]): Record<string, unknown> {
  const [head, ...rest] = path;
  if (!Object.hasOwn(value, head)) return value;
  const copy = { ...value };
  if (rest.length === 0) delete copy[head];
  else if (isRecord(copy[head])) copy[head] = withoutMember(copy[head], rest);
  return copy;
}

// The member the field stands for as stored: its own, else the one it
// replaces (undefined when neither is there).
function storedMember(component: unknown, field: KindField): unknown {
  const own = memberAt(component, field.path);
  if ((own !== undefined && own !== null) || !field.replaces) return own;
  return memberAt(component, field.replaces);
}

// The fields of the object's kind that apply to it.
export function fieldsFor(object: DocumentObject, fields: readonly KindField[]): KindField[] {
  const components = componentsOf(object);
  return fields.filter((field) => field.when?.(components) ?? true);
}

// The value the field shows: a text, a check box state or three texts.
export function shownValue(object: DocumentObject, field: KindField): FieldInput {
  const stored = storedMember(component(object, field.component), field);
  const value = stored === undefined || stored === null ? field.fallback : stored;
  switch (field.type) {
    case "boolean":
      return value === true;
    case "size":
      return Array.isArray(value) && value.length === 3 ? value.map((v) => String(v)) : ["", "", ""];
    case "number":
      return typeof value === "number" ? String(value) : "";
    default:
      return typeof value === "string" ? value : "";
  }
}

function parsedNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

// The stored value for `input`, or the reason it cannot be stored.
export function fieldValue(field: KindField, input: FieldInput): { value: unknown } | { error: string } {
  const min = field.min ?? 0;
  const max = field.max ?? Number.MAX_VALUE;
  switch (field.type) {
    case "boolean":
      return { value: input === true };
    case "number": {
      const n = typeof input === "string" ? parsedNumber(input) : null;
      if (n === null || n < min || n > max) return { error: KIND_FIELD_TEXT.number(field.label, min, max) };
      return { value: n };
    }
    case "size": {
      const values = Array.isArray(input) && input.length === 3 ? input.map((t) => parsedNumber(String(t))) : [];
      const fits = (n: number | null) => n !== null && (field.exclusiveMin ? n > min : n >= min) && n <= max;
      if (values.length !== 3 || !values.every(fits)) return { error: KIND_FIELD_TEXT.size(field.label, max) };
      return { value: values };
    }
    case "color":
      if (typeof input !== "string" || !/^#[0-9a-fA-F]{6}$/.test(input)) return { error: KIND_FIELD_TEXT.color(field.label) };
      return { value: input.toLowerCase() };
    case "choice":
      if (typeof input !== "string" || !(field.choices ?? []).some(([value]) => value === input)) {
        return { error: KIND_FIELD_TEXT.choice(field.label) };
      }
      return { value: input };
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

// The edit a change of `field` makes: the whole component with the one
// member replaced (the operation sets a component as a whole), null when
// nothing changes, or the reason the input cannot be stored.
export function kindFieldEdit(
  draft: DraftRevisions,
  objectId: string,
  object: DocumentObject,
  field: KindField,
  input: FieldInput,
  ids: OperationIds,
): { command: DraftCommand | null } | { error: string } {
  const parsed = fieldValue(field, input);
  if ("error" in parsed) return parsed;
  const before = componentsOf(object)[field.component];
  if (sameJson(memberAt(before, field.path), parsed.value)) return { command: null };
  const written = withMember(before, field.path, parsed.value);
  const value = field.replaces ? withoutMember(written, field.replaces) : written;
  const operation = { type: "object.set_component", target_object_id: objectId, component: field.component, value };
  return { command: editBatch(draft, [operation], [objectId], ids) };
}
