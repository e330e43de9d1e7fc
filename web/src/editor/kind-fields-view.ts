// The inspector's section of an object's components: one field per row of
// its kind's fields (kind-fields.ts), the groups after the kind's own
// fields each in a fold of its own, each change sent as one edit. A value
// that cannot be stored is refused here with the reason, and the field
// shows the stored value again.

import { button, el } from "./dom";
import type { DraftCommand, DraftRevisions } from "./edit-commands";
import { randomOperationId } from "./edit-commands";
import { colourField } from "./colour-field";
import { FIELD_GROUPS, type FieldGroup } from "./component-fields";
import {
  type FieldContext,
  type FieldInput,
  fieldOptions,
  fieldsFor,
  fieldValue,
  KIND_FIELD_TEXT,
  type KindField,
  kindFieldEdit,
  rowsEdit,
  rowsOf,
  type RowsChange,
  shownValue,
} from "./kind-fields";
import { kindRow } from "./object-kinds";
import { componentsOf, type DocumentObject, isRecord } from "../scene/document";
import { keyChoices, SOCKET_KEY_TEXT, socketGimmicks, withAcceptedObject } from "./socket-keys";
import { automationsOf, upsertAutomation } from "./gimmick-edits";

export interface KindFieldsHost {
  send(build: (draft: DraftRevisions & { document?: unknown }) => DraftCommand | null): void;
  fail(text: string): void;
  typing(): void;
  // Shows the object as stored again.
  refresh(): void;
  // What the choosing fields offer: the project's assets and the draft.
  context(): FieldContext;
}

// The folds the author opened or closed, kept while the window is open:
// the inspector is drawn afresh for every selection and edit.
const foldsChosen = new Map<string, boolean>();

type Changed = (input: FieldInput) => void;

function select(id: string, options: ReadonlyArray<readonly [string, string]>, value: string, changed: Changed): HTMLSelectElement {
  const control = el("select", { attrs: { id } });
  for (const [choice, label] of options) {
    const option = el("option", { text: label, attrs: { value: choice } });
    option.selected = choice === value;
    control.append(option);
  }
  control.addEventListener("change", () => changed(control.value));
  return control;
}

function numbers(id: string, field: KindField, values: readonly string[], changed: Changed, typing: () => void): HTMLElement {
  const axes = field.type === "pair" ? KIND_FIELD_TEXT.uv : KIND_FIELD_TEXT.axes;
  const inputs = axes.map((axis, i) => {
    const box = el("input", { attrs: { id: `${id}-${i}`, type: "text", inputmode: "decimal", "aria-label": `${field.label} ${axis}` } });
    box.defaultValue = values[i] ?? "";
    if (field.hint !== undefined) box.placeholder = KIND_FIELD_TEXT.unset(field.hint);
    box.addEventListener("input", typing);
    box.addEventListener("change", () => changed(inputs.map((b) => b.value)));
    return box;
  });
  return el("span", { class: "vector-values", attrs: { id } }, ...inputs);
}

function input(object: DocumentObject, field: KindField, id: string, value: FieldInput, context: FieldContext, changed: Changed, typing: () => void): HTMLElement {
  switch (field.type) {
    case "choice":
    case "asset":
    case "character":
    case "audience":
    case "variant":
      return select(id, fieldOptions(object, field, context), value as string, changed);
    case "size":
    case "pair":
      return numbers(id, field, value as readonly string[], changed, typing);
    case "colour":
      return colourField({ attrs: { id }, label: field.label, stored: value as string,
        placeholder: field.hint === undefined ? undefined : KIND_FIELD_TEXT.unset(field.hint), changed, typing });
    case "text": {
      const area = el("textarea", { attrs: { id, rows: "3", spellcheck: "false" } });
      area.defaultValue = value as string;
      area.addEventListener("input", typing);
      area.addEventListener("change", () => changed(area.value));
      return area;
    }
    default: {
      const box = el("input", { attrs: { id, type: field.type === "boolean" ? "checkbox" : "text" } });
      if (field.type === "boolean") box.checked = value === true;
      // The stored value as the field's default, so typing is told apart from it.
      else box.defaultValue = value as string;
      if (field.type === "number") box.setAttribute("inputmode", "decimal");
      if (field.hint !== undefined) box.placeholder = KIND_FIELD_TEXT.unset(field.hint);
      box.addEventListener("input", typing);
      box.addEventListener("change", () => changed(field.type === "boolean" ? box.checked : box.value));
      return box;
    }
  }
}

function labelled(label: string, control: HTMLElement): HTMLElement {
  return el("label", { class: "field" }, el("span", { class: "label", text: label }), control);
}

// A list of records (a model's materials' scattering): a row of fields
// each, a row added or taken off, each one edit of the whole list.
function rowsView(object: DocumentObject, objectId: string, field: KindField, host: KindFieldsHost, context: FieldContext): HTMLElement {
  const send = (change: RowsChange) => {
    const edit = rowsEdit({}, objectId, object, field, change, randomOperationId);
    if ("error" in edit) {
      host.refresh();
      return host.fail(edit.error);
    }
    host.send((draft) => {
      const made = rowsEdit(draft, objectId, object, field, change, randomOperationId);
      return "command" in made ? made.command : null;
    });
  };
  const rows = rowsOf(object, field).map((row, index) => {
    const shown: DocumentObject = { components: { [field.component]: row } };
    const cells = (field.columns ?? []).map((column) => {
      const id = `kind-field-${column.id}-${index}`;
      const changed = (value: FieldInput) => {
        const parsed = fieldValue(column, value);
        if ("error" in parsed) {
          host.refresh();
          return host.fail(parsed.error);
        }
        send({ row: index, column, input: value });
      };
      return labelled(column.label, input(shown, column, id, shownValue(shown, column), context, changed, () => host.typing()));
    });
    return el("li", { class: "kind-row", attrs: { "data-row": String(index) } }, ...cells,
      button(KIND_FIELD_TEXT.removeRow, () => send({ remove: index }), { class: "remove-row" }));
  });
  return el(
    "div",
    { class: "kind-rows", attrs: { id: `kind-field-${field.id}` } },
    el("span", { class: "label", text: field.label }),
    rows.length === 0 ? el("p", { class: "hint", text: KIND_FIELD_TEXT.noRows }) : el("ol", {}, ...rows),
    button(KIND_FIELD_TEXT.addRow, () => send({ add: true }), { class: "add-row", attrs: { id: `kind-field-${field.id}-add` } }),
  );
}

function fieldView(object: DocumentObject, objectId: string, field: KindField, host: KindFieldsHost, context: FieldContext): HTMLElement {
  if (field.type === "rows") return rowsView(object, objectId, field, host, context);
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
  return labelled(field.label, input(object, field, "kind-field-" + field.id, shownValue(object, field), context, changed, () => host.typing()));
}

// Whether a group holds anything the object stores: its fold is then
// open unless the author closed it.
function groupHolds(object: DocumentObject, fields: readonly KindField[]): boolean {
  const components = componentsOf(object);
  return fields.some((field) => isRecord(components[field.component]));
}

// Null when the object's kind has no fields of its own.
export function kindFieldsView(object: DocumentObject, objectId: string, host: KindFieldsHost, extra: HTMLElement | null = null): HTMLElement | null {
  const fields = fieldsFor(object, kindRow(object.kind)?.fields ?? []);
  if (fields.length === 0 && extra === null) return null;
  const context = host.context();
  const own = fields.filter((f) => f.group === undefined).map((f) => fieldView(object, objectId, f, host, context));
  const groups = (Object.keys(FIELD_GROUPS) as FieldGroup[]).flatMap((group) => {
    const inGroup = fields.filter((f) => f.group === group);
    if (inGroup.length === 0) return [];
    const summary = el("summary", { text: FIELD_GROUPS[group] });
    const fold = el("details", { class: "field-group", attrs: { "data-group": group } }, summary,
      ...inGroup.map((f) => fieldView(object, objectId, f, host, context)));
    fold.open = foldsChosen.get(group) ?? groupHolds(object, inGroup);
    // The author's own opening or closing (the page sets `open` too).
    summary.addEventListener("click", () => foldsChosen.set(group, !fold.open));
    return [fold];
  });
  return el("fieldset", { class: "kind-fields", attrs: { id: "kind-fields" } }, el("legend", { text: KIND_FIELD_TEXT.heading }), ...own, extra, ...groups);
}

// A socket's gimmicks and the object each accepts, each chosen from the
// objects a player can carry; a change is that gimmick's condition.
export function socketKeysView(document: unknown, socketId: string, host: KindFieldsHost): HTMLElement {
  const gimmicks = socketGimmicks(document, socketId);
  const keys = keyChoices(document, socketId);
  const rows = gimmicks.map((gimmick) => {
    const options: Array<readonly [string, string]> = [["", SOCKET_KEY_TEXT.any], ...keys.map((k) => [k.id, k.label] as const)];
    if (gimmick.accepts !== null && !keys.some((k) => k.id === gimmick.accepts)) options.push([gimmick.accepts, gimmick.accepts]);
    const control = select(`socket-key-${gimmick.id}`, options, gimmick.accepts ?? "", (value) => {
      const chosen = value === "" ? null : String(value);
      host.send((draft) => {
        const stored = automationsOf(draft.document)[gimmick.id];
        if (!stored) return null;
        const next = withAcceptedObject(stored, chosen, draft.document);
        return next === stored ? null : upsertAutomation(draft, gimmick.id, next, randomOperationId);
      });
    });
    control.dataset.id = gimmick.id;
    return labelled(SOCKET_KEY_TEXT.gimmick(gimmick.title), control);
  });
  return el(
    "div",
    { class: "socket-keys", attrs: { id: "socket-keys" } },
    el("span", { class: "label", text: SOCKET_KEY_TEXT.heading }),
    ...rows,
    rows.length === 0 ? el("p", { class: "hint", text: SOCKET_KEY_TEXT.none }) : null,
    rows.length > 0 && keys.length === 0 ? el("p", { class: "hint", text: SOCKET_KEY_TEXT.noKeys }) : null,
  );
}
