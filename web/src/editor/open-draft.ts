// Which draft a project opens with: the one the author last had open in
// it, kept per project in the page's storage (it outlives the window), or
// the world's active draft when that one is gone or none was kept. A new
// draft left unedited is not the world's active draft, so the window has to
// remember it itself.

import type { KeyValueStore } from "./asset-states";

const storeKey = (projectId: string) => `corvalen.open-draft.${projectId}`;

export function lastOpenDraft(store: KeyValueStore | null, projectId: string): string | null {
  if (!store || projectId === "") return null;
  try {
    return store.getItem(storeKey(projectId));
  } catch {
    return null;
  }
}

export function rememberOpenDraft(store: KeyValueStore | null, projectId: string, draftId: string): void {
  if (!store || projectId === "" || draftId === "") return;
  try {
    store.setItem(storeKey(projectId), draftId);
  } catch {
    // A page without storage opens the world's active draft next time.
  }
}

// The draft to open among the world's drafts: the remembered one, else the
// active one, else the first.
export function draftToOpen<T extends { id?: unknown }>(drafts: readonly T[], activeId: string, remembered: string | null): T | undefined {
  return (remembered !== null ? drafts.find((d) => d.id === remembered) : undefined)
    ?? drafts.find((d) => d.id === activeId)
    ?? drafts[0];
}
