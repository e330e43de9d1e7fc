// The inspector's section of an object's own kind: one field per row of
// its kind's fields (kind-fields.ts), each change sent as one edit. A value
// that cannot be stored is refused here with the reason, and the field
// shows the stored value again.

import { el } from "./dom";
import type { DraftCommand, DraftRevisions } from "./edit-commands";
import { randomOperationId } from "./edit-commands";
import { type FieldInput, fieldsFor, fieldValue, KIND_FIELD_TEXT, type KindField, kindFieldEdit, shownValue } from "./kind-fields";
import { kindRow } from "./object-kinds";
import type { DocumentObject } from "../scene/document";

export interface KindFieldsHost {
  send(build: (draft: DraftRevisions) => DraftCommand | null): void;
  fail(text: string): void;
  typing(): void;
  // Shows the object as stored again.
  refresh(): void;
}

function input(field: KindField, value: FieldInput, changed: (input: FieldInput) => void, typing: () => void): HTMLElement {
  const id = "kind-field-" + field.id;
  if (field.type === "choice") {
    const select = el("select", { attrs: { id } });
    for (const [choice, label] of field.choices ?? []) {
      const option = el("option", { text: label, attrs: { value: choice } });
      option.selected = choice === value;
      select.append(option);
    }
    select.addEventListener("change", () => changed(select.value));
    return select;
  }
  if (field.type === "size") {
    const values = value as readonly string[];
    const inputs = KIND_FIELD_TEXT.axes.map((axis, i) => {
      const box = el("input", { attrs: { id: `${id}-${i}`, type: "text", inputmode: "decimal", "aria-label": `${field.label} ${axis}` } });
      box.defaultValue = values[i] ?? "";
      box.addEventListener("input", typing);
      box.addEventListener("change", () => changed(inputs.map((b) => b.value)));
      return box;
    });
    return el("span", { class: "vector-values", attrs: { id } }, ...inputs);
  }
  if (field.type === "text") {
    const area = el("textarea", { attrs: { id, rows: "3", spellcheck: "false" } });
    area.defaultValue = value as string;
    area.addEventListener("input", typing);
    area.addEventListener("change", () => changed(area.value));
    return area;
  }
  const box = el("input", { attrs: { id, type: field.type === "color" ? "color" : field.type === "boolean" ? "checkbox" : "text" } });
  if (field.type === "boolean") box.checked = value === true;
  // The stored value as the field's default, so typing is told apart from it.
  else box.defaultValue = value as string;
  if (field.type === "number") box.setAttribute("inputmode", "decimal");
  box.addEventListener("input", typing);
  box.addEventListener("change", () => changed(field.type === "boolean" ? box.checked : box.value));
  return box;
}

// Null when the object's kind has no fields of its own.
export function kindFieldsView(object: DocumentObject, objectId: string, host: KindFieldsHost): HTMLElement | null {
  const fields = fieldsFor(object, kindRow(object.kind)?.fields ?? []);
  if (fields.length === 0) return null;
  const rows = fields.map((field) => {
    const changed = (value: FieldInput) => {
      const parsed = fieldValue(field, value);
      if ("error" in parsed) {
        host.refresh();
        return host.fail(parsed.error);
      }
      host.send((draft) => {
        const edit = kindFieldEdit(draft, objectId, object, field, value, randomOperationId);
        return "command" in edit ? edit.command : null;
      });
    };
    const control = input(field, shownValue(object, field), changed, () => host.typing());
    return el("label", { class: "field" }, el("span", { class: "label", text: field.label }), control);
  });
  return el("fieldset", { class: "kind-fields", attrs: { id: "kind-fields" } }, el("legend", { text: KIND_FIELD_TEXT.heading }), ...rows);
}
