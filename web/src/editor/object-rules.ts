// Which object actions the draft's rules let through, so the page offers
// only those: the root group is never deleted ("root_protected"), and a copy
// of it would be a second object without a parent, which no world document
// may hold.

import { isRecord } from "../scene/document";

export interface ObjectOffers {
  duplicate: boolean;
  delete: boolean;
}

export function isRootObject(document: unknown, id: string): boolean {
  return isRecord(document) && document.root_object_id === id;
}

export function objectOffers(document: unknown, id: string): ObjectOffers {
  const root = isRootObject(document, id);
  return { duplicate: !root, delete: !root };
}
