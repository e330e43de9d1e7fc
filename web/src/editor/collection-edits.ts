// One of the document's six collections edited whole, as JSON: the map of
// its entries by id. "すべて置き換え" makes the collection what the author
// typed in one edit batch ("collection.upsert" of every entry new or
// changed, "collection.delete" of every entry left out); "すべて削除" deletes
// every entry. The draft judges the result as a whole, so a refusal (the
// last scene, a gimmick naming a deleted script) leaves it as it was.

import { isRecord } from "../scene/document";
import { editBatch, sameJson, type DraftCommand, type EditOperation, type OperationIds } from "./edit-commands";
import { readJson } from "./json-text";

export type DocumentCollection = "scene_presets" | "automations" | "lua_scripts" | "handouts" | "cutins" | "character_templates";

export const COLLECTION_TEXT = {
  heading: "まとめて編集（JSON）",
  replace: "すべて置き換え",
  clear: "すべて削除",
  replaced: "まとめて置き換えました。",
  cleared: "すべて削除しました。",
  unchanged: "変更はありません。",
  notMap: "IDごとの項目をJSONのオブジェクトで書いてください。",
  notEntry: (id: string) => `「${id}」の値はJSONのオブジェクトにしてください。`,
} as const;

export function collectionOf(document: unknown, collection: DocumentCollection): Record<string, unknown> {
  const value = isRecord(document) ? document[collection] : undefined;
  return isRecord(value) ? value : {};
}

// The batch that makes `collection` the map typed as `text`: entries in id
// order, each stored under its key (an `id` typed inside gives way to it);
// null when the map is what is stored; a refusal when the text is no map
// of objects.
export function replaceCollection(
  document: unknown,
  collection: DocumentCollection,
  text: string,
  ids: OperationIds,
): { command: DraftCommand | null } | { refusal: string } {
  const read = readJson(text);
  if ("error" in read) return { refusal: read.error.message };
  const typed = read.value;
  if (!isRecord(typed)) return { refusal: COLLECTION_TEXT.notMap };
  const stored = collectionOf(document, collection);
  const operations: EditOperation[] = [];
  for (const id of Object.keys(typed).sort()) {
    const value = typed[id];
    if (!isRecord(value)) return { refusal: COLLECTION_TEXT.notEntry(id) };
    const entity = { ...value, id };
    if (!sameJson(stored[id], entity)) operations.push({ type: "collection.upsert", collection, entity });
  }
  for (const id of Object.keys(stored).sort()) {
    if (!Object.hasOwn(typed, id)) operations.push({ type: "collection.delete", collection, id });
  }
  return { command: operations.length === 0 ? null : editBatch({}, operations, [], ids) };
}

// The batch that deletes every entry; null when there is none.
export function clearCollection(document: unknown, collection: DocumentCollection, ids: OperationIds): DraftCommand | null {
  const operations: EditOperation[] = Object.keys(collectionOf(document, collection))
    .sort()
    .map((id) => ({ type: "collection.delete", collection, id }));
  return operations.length === 0 ? null : editBatch({}, operations, [], ids);
}
