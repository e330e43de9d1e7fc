// What a new entry of each collection starts as: the members the document
// rules and the sections read, nothing the author did not ask for.

import type { EntryCollection } from "./document-entries";

export const NEW_ENTRY_NAMES: Record<EntryCollection, string> = {
  lua_scripts: "新しいスクリプト",
  handouts: "新しいハンドアウト",
  cutins: "新しいカットイン",
  character_templates: "新しいキャラクター",
};

export function newEntry(collection: EntryCollection, id: string, order: number): Record<string, unknown> {
  const name = NEW_ENTRY_NAMES[collection];
  switch (collection) {
    case "lua_scripts":
      return { id, name, source: "", order };
    case "handouts":
      return { id, title: name, body: "", asset_ids: [], audience: { scope: "all" }, order };
    case "cutins":
      return { id, title: name, order };
    case "character_templates":
      return { id, name, statuses: [], parameters: [], palette: [], expressions: [], order };
  }
}
