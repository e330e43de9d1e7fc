// A character template's four lists as the section's fields (statuses,
// parameters, chat palette, expressions; its name is a rename of
// document-entries.ts), each row a few fields. A change gives the whole template again (an upsert
// replaces the entry); every other member is kept as it is.

export type TemplateList = "statuses" | "parameters" | "palette" | "expressions";

interface ListField {
  key: string;
  label: string;
  number?: boolean; // a number member; an empty field leaves it out
  image?: boolean; // an image asset's id, chosen from the project's images
  expression?: boolean; // an expression's id, chosen from the template's expressions
  required?: boolean; // kept as "" / 0 when emptied
  flag?: string; // a check box: checked stores this text, unchecked leaves the member out
}

export const TEMPLATE_LISTS: Record<TemplateList, { label: string; fields: ListField[]; fresh: () => Record<string, unknown> }> = {
  statuses: {
    label: "ステータス",
    fields: [
      { key: "name", label: "名前", required: true },
      { key: "value", label: "値", number: true, required: true },
      { key: "max", label: "最大値", number: true },
    ],
    fresh: () => ({ name: "", value: 0 }),
  },
  parameters: {
    label: "パラメータ",
    fields: [
      { key: "name", label: "名前", required: true },
      { key: "value", label: "値", required: true },
    ],
    fresh: () => ({ name: "", value: "" }),
  },
  palette: {
    label: "チャットパレット",
    fields: [
      { key: "label", label: "表示名" },
      { key: "command", label: "発言・コマンド" },
      // The chat rolls a palette line of this kind as dice.
      { key: "kind", label: "ダイス", flag: "dice" },
      // The speaker's portrait changes to it when the line is posted.
      { key: "expression_id", label: "表情", expression: true },
    ],
    fresh: () => ({}),
  },
  expressions: {
    label: "表情",
    fields: [
      { key: "id", label: "ID", required: true },
      { key: "name", label: "名前" },
      { key: "portrait_asset_id", label: "画像", image: true },
    ],
    fresh: () => ({ id: "" }),
  },
};

export const TEMPLATE_LIST_ORDER: TemplateList[] = ["statuses", "parameters", "palette", "expressions"];

export const NOT_A_NUMBER = "数値を入力してください。";

function rowsOf(template: Record<string, unknown>, list: TemplateList): Record<string, unknown>[] {
  const rows = template[list];
  return Array.isArray(rows) ? rows.map((r) => (r !== null && typeof r === "object" && !Array.isArray(r) ? { ...r } : {})) : [];
}

export function listRows(template: Record<string, unknown>, list: TemplateList): Record<string, unknown>[] {
  return rowsOf(template, list);
}

// The template's expressions a palette line may name: those with an id,
// by their name, else their id.
export function expressionChoices(template: Record<string, unknown>): { id: string; name: string }[] {
  return rowsOf(template, "expressions").flatMap((row) => {
    if (typeof row.id !== "string" || row.id === "") return [];
    return [{ id: row.id, name: typeof row.name === "string" && row.name.trim() !== "" ? row.name : row.id }];
  });
}

// A field's text as the row shows it.
export function fieldText(row: Record<string, unknown>, key: string): string {
  const value = row[key];
  return typeof value === "string" || typeof value === "number" ? String(value) : "";
}

export function withRowAdded(template: Record<string, unknown>, list: TemplateList): Record<string, unknown> {
  return { ...template, [list]: [...rowsOf(template, list), TEMPLATE_LISTS[list].fresh()] };
}

export function withRowRemoved(template: Record<string, unknown>, list: TemplateList, index: number): Record<string, unknown> {
  return { ...template, [list]: rowsOf(template, list).filter((_, i) => i !== index) };
}

// The template with one row's check box set or cleared.
export function withFlag(
  template: Record<string, unknown>,
  list: TemplateList,
  index: number,
  key: string,
  on: boolean,
): Record<string, unknown> {
  const field = TEMPLATE_LISTS[list].fields.find((f) => f.key === key);
  const rows = rowsOf(template, list);
  if (!field?.flag || index < 0 || index >= rows.length) return template;
  if (on) rows[index][key] = field.flag;
  else delete rows[index][key];
  return { ...template, [list]: rows };
}

// The template with one row's field set from its text, or the refusal of
// a number field that holds no number.
export function withField(
  template: Record<string, unknown>,
  list: TemplateList,
  index: number,
  key: string,
  text: string,
): { template: Record<string, unknown> } | { error: string } {
  const field = TEMPLATE_LISTS[list].fields.find((f) => f.key === key);
  const rows = rowsOf(template, list);
  if (!field || index < 0 || index >= rows.length) return { template };
  const row = rows[index];
  const trimmed = text.trim();
  if (field.number) {
    if (trimmed === "") {
      if (field.required) row[key] = 0;
      else delete row[key];
    } else {
      const value = Number(trimmed);
      if (!Number.isFinite(value)) return { error: NOT_A_NUMBER };
      row[key] = value;
    }
  } else if (text === "" && !field.required) {
    delete row[key];
  } else {
    row[key] = text;
  }
  rows[index] = row;
  return { template: { ...template, [list]: rows } };
}
