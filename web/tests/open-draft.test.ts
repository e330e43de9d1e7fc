import { test } from "node:test";
import assert from "node:assert/strict";
import type { KeyValueStore } from "../src/editor/asset-states";
import { draftToOpen, lastOpenDraft, rememberOpenDraft } from "../src/editor/open-draft";

function memoryStore(): KeyValueStore {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

// Reopening a project opened the world's active draft (the template draft)
// instead of the new, unedited draft the author had open.
test("regression: a project reopens with the draft the author last had open in it", () => {
  const drafts = [{ id: "draft_template", name: "はじめての世界" }, { id: "draft_trial", name: "試作の下書き" }];
  const store = memoryStore();
  rememberOpenDraft(store, "world_a", "draft_trial");
  rememberOpenDraft(store, "world_b", "draft_other");
  const table: Array<[string, string | null, string | undefined]> = [
    ["the remembered draft", lastOpenDraft(store, "world_a"), "draft_trial"],
    ["the active draft when the remembered one is gone", lastOpenDraft(store, "world_b"), "draft_template"],
    ["the active draft when none was kept", lastOpenDraft(store, "world_c"), "draft_template"],
  ];
  for (const [what, remembered, expected] of table) assert.equal(draftToOpen(drafts, "draft_template", remembered)?.id, expected, what);
  // The first draft when the active one is gone too; nothing in a world without drafts.
  assert.equal(draftToOpen(drafts, "draft_gone", "draft_gone")?.id, "draft_template");
  assert.equal(draftToOpen([], "draft_template", "draft_trial"), undefined);
});

test("a page without storage, or whose storage refuses, opens the active draft", () => {
  const refusing: KeyValueStore = {
    getItem: () => { throw new Error("denied"); },
    setItem: () => { throw new Error("full"); },
    removeItem: () => {},
  };
  rememberOpenDraft(refusing, "world_a", "draft_trial");
  assert.equal(lastOpenDraft(refusing, "world_a"), null);
  rememberOpenDraft(null, "world_a", "draft_trial");
  assert.equal(lastOpenDraft(null, "world_a"), null);
  const store = memoryStore();
  rememberOpenDraft(store, "", "draft_trial");
  assert.equal(lastOpenDraft(store, ""), null);
});
