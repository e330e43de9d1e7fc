// What the inspector changes in place after a move or a rename the page
// worked out from the edit's answer. Drawing the inspector afresh rebuilds
// its parent chooser, one option per object of the draft, and the window
// lays all of them out again: on a large draft that costs far more than
// the edit. A name or a transform shows only in the heading, the name
// field, the nine transform fields and the labels of the parent chooser's
// options, so those are all that change; everything else the inspector
// shows (kind, parent, scene, textures, components, the offered actions)
// stays as it was. When the inspector shows another object than the one selected,
// or its object is gone, it is drawn afresh instead (null).

import { type DocumentObject, type ObjectMap, textOr, transformOf } from "../scene/document";
import { fieldsOf, type TransformFields } from "./transform-fields";
import { labelOf, OBJECT_KIND_LABELS } from "./texts";

// The inspector as drawn: the object it shows and its parent chooser's
// choices, each with its depth in the tree.
export interface ShownInspector {
  id: string;
  parentChoices: ReadonlyMap<string, number>;
}

export interface InspectorUpdate {
  heading: string;
  name: string;
  fields: TransformFields;
  // The choices of the parent chooser whose object was renamed, with
  // their new labels.
  labels: Array<{ id: string; label: string }>;
}

// The line above the inspector's fields: the object's kind and its name,
// as the tree lists it (its id only when it has no name; the id is the
// line's tooltip).
export function inspectorHeading(object: DocumentObject | undefined, id: string): string {
  const name = textOr(object?.name, "").trim();
  return `${labelOf(OBJECT_KIND_LABELS, object?.kind)} · ${name === "" ? id : name}`;
}

// A parent choice's label: its name, indented by its depth in the tree.
export function parentChoiceLabel(objects: ObjectMap, id: string, depth: number): string {
  return "　".repeat(depth) + textOr(objects[id]?.name, id);
}

export function inspectorUpdate(
  shown: ShownInspector | null,
  selectedId: string | null,
  objects: ObjectMap,
  renamed: readonly string[],
): InspectorUpdate | null {
  if (!shown || shown.id !== selectedId || !Object.hasOwn(objects, shown.id)) return null;
  const object = objects[shown.id];
  const labels: InspectorUpdate["labels"] = [];
  for (const id of renamed) {
    const depth = shown.parentChoices.get(id);
    if (depth !== undefined) labels.push({ id, label: parentChoiceLabel(objects, id, depth) });
  }
  return { heading: inspectorHeading(object, shown.id), name: textOr(object.name, ""), fields: fieldsOf(transformOf(object)), labels };
}
