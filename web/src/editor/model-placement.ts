// "配置" of a model asset: the new object it makes and what it may rest on.
// Where it then stands (the view's centre, lowered or raised onto a
// surface) is the viewport's to work out.

import type { NewObject } from "./edit-commands";
import { newObjectId, newObjectOf } from "./object-kinds";
import { TEXT } from "./texts";
import { ancestry } from "../scene/hierarchy";
import type { ObjectMap } from "../scene/document";

// A mesh showing the model, named after the asset ("モデル" when it has no
// name), under the root and in the scene shown.
export function placedModelOf(document: unknown, sceneId: string | null, assetId: string, name: string, ids: () => string): NewObject {
  return newObjectOf(document, sceneId, {
    id: newObjectId(ids),
    kind: "mesh",
    name: name || TEXT.newModel,
    position: [0, 0.5, 0],
    components: { model: { asset_id: assetId } },
  });
}

// The shaped objects the new one may rest on: not the object it will hang
// under, nor that one's ancestors, which would carry it onto themselves.
export function placementSurfaces(objects: ObjectMap, object: NewObject, shaped: readonly string[]): string[] {
  const above = object.parent_id === undefined ? [] : (ancestry(objects, object.parent_id) ?? [object.parent_id]);
  return shaped.filter((id) => !above.includes(id));
}
