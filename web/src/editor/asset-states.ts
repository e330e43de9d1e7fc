// How an asset of the project's list reads to the author, and which entries
// the author has put out of sight.
//
// An upload whose check refused the file is "failed" in the local API, with
// the check's words as its `rejection_reason`; no route removes it. One
// still "uploading" is under way only while this window sends it: what a
// refusal said in this window is kept beside the list until the list is
// read again, and a record an earlier window left "uploading" (its bytes
// never all arrived, or a window from before refusals were kept refused
// it) is checked again when the project opens, so a refused one says why
// and only an upload whose bytes never arrived reads as unfinished.
// Entries that will never be usable can be hidden; the hidden ids are kept
// per project in the page's storage.

import { refusalOf } from "./refusal";
import { ASSET_KIND_LABELS, ASSET_STATUS_LABELS, labelOf } from "./texts";
import { textOr } from "../scene/document";

export const ASSET_STATE_TEXT = {
  failed: ASSET_STATUS_LABELS.failed,
  unfinished: "未完了",
  unfinishedNote: "アップロードが終わっていません。もう一度ファイルから追加してください。",
  hide: "隠す",
  check: "検査する",
  showHidden: (count: number) => `隠した素材を表示（${count}件）`,
  // Said with the refusal of a model, and under the upload button.
  modelFormats: "モデルはGLB（.glb）か、バッファを埋め込んだglTF（.gltf）で追加してください。外部の.binファイルを使うglTFは追加できません。",
} as const;

export interface ListedAsset {
  id: string;
  name?: unknown;
  status?: unknown;
  kind?: unknown;
  rejection_reason?: unknown;
}

export interface AssetState {
  // Empty for a usable asset.
  label: string;
  // Why, when known.
  note: string | null;
  // Never usable as it stands: the author may hide it.
  hideable: boolean;
  // Its upload's bytes may be there: checking it again can settle it.
  checkable: boolean;
}

export function assetState(
  asset: ListedAsset,
  sending: ReadonlySet<string>,
  refusals: ReadonlyMap<string, string>,
): AssetState {
  if (asset.status === "ready") return { label: "", note: null, hideable: false, checkable: false };
  const reason = typeof asset.rejection_reason === "string" && asset.rejection_reason !== "" ? asset.rejection_reason : null;
  if (asset.status === "uploading") {
    if (sending.has(asset.id)) return { label: labelOf(ASSET_STATUS_LABELS, asset.status), note: null, hideable: false, checkable: false };
    const refusal = refusals.get(asset.id);
    if (refusal !== undefined) return { label: ASSET_STATE_TEXT.failed, note: refusal, hideable: true, checkable: false };
    return { label: ASSET_STATE_TEXT.unfinished, note: ASSET_STATE_TEXT.unfinishedNote, hideable: true, checkable: true };
  }
  // Every other state but a check under way is settled.
  return { label: labelOf(ASSET_STATUS_LABELS, asset.status), note: reason, hideable: asset.status !== "validating", checkable: false };
}

// One entry of the asset panel: its name (the id when it has none), its
// kind's label and state, and what it offers with a draft open.
export interface AssetEntry extends AssetState {
  name: string;
  kindText: string;
  // A ready model or avatar: "配置" puts it into the open draft.
  placeable: boolean;
  // A ready model: its levels of detail can be set.
  levels: boolean;
}

export function assetEntry(
  asset: ListedAsset,
  sending: ReadonlySet<string>,
  refusals: ReadonlyMap<string, string>,
  draftOpen: boolean,
): AssetEntry {
  const state = assetState(asset, sending, refusals);
  const ready = draftOpen && asset.status === "ready";
  return {
    ...state,
    name: textOr(asset.name, asset.id),
    kindText: `${labelOf(ASSET_KIND_LABELS, asset.kind)}${state.label === "" ? "" : " · " + state.label}`,
    placeable: ready && (asset.kind === "model" || asset.kind === "avatar_model"),
    levels: ready && asset.kind === "model",
  };
}

// The local API's refusal of a check whose upload's bytes never all arrived.
const BYTES_MISSING = "素材のアップロードが終わっていません。";

// What a refused check leaves as the entry's text: the refusal, or null
// when it only says that the bytes never all arrived (the entry stays
// unfinished).
export function checkRefusal(failure: unknown): string | null {
  const refusal = refusalOf(failure).message;
  return refusal === BYTES_MISSING ? null : refusal;
}

// Checks an uploaded asset (the complete route). A refusal is kept as the
// entry's text and thrown, a model's with the forms a model may take; a
// check refused only because the bytes never all arrived keeps no text (the
// entry stays unfinished) and throws the failure as it came.
export async function checkUpload(
  id: string,
  isModel: boolean,
  refusals: Map<string, string>,
  complete: (id: string) => Promise<unknown>,
): Promise<void> {
  try {
    await complete(id);
    refusals.delete(id);
  } catch (failure) {
    const refusal = checkRefusal(failure);
    if (refusal === null) throw failure;
    refusals.set(id, refusal);
    throw isModel ? withModelHint(refusal) : failure;
  }
}

// Checks again, as "検査する" does and one after another, the entries an
// earlier window left "uploading" (this window neither sends them nor has
// heard them refused): their record cannot say whether the bytes arrived,
// the check can. One whose bytes all arrived becomes usable, or keeps the
// check's own refusal as its text; one whose bytes are missing stays
// unfinished. Whether any entry may have changed.
export async function recheckUploads(
  assets: readonly ListedAsset[],
  sending: ReadonlySet<string>,
  refusals: Map<string, string>,
  complete: (id: string) => Promise<unknown>,
): Promise<boolean> {
  const left = assets.filter((a) => assetState(a, sending, refusals).checkable).map((a) => a.id);
  let changed = false;
  for (const id of left) {
    try {
      await checkUpload(id, false, refusals, complete);
      changed = true;
    } catch {
      // An entry with no refusal kept is still unfinished, as it was.
      if (refusals.has(id)) changed = true;
    }
  }
  return changed;
}

// Whether a refused upload of this kind is a model, whose refusal comes
// with the note on the forms a model may take.
export function refusalNeedsModelHint(fileName: string, kind: string | null): boolean {
  if (kind === "model") return true;
  return kind === null && fileName.toLowerCase().endsWith(".bin");
}

export function withModelHint(refusal: string): string {
  return `${refusal} ${ASSET_STATE_TEXT.modelFormats}`;
}

// The page's storage, as far as the hidden list uses it.
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const storeKey = (projectId: string) => `corvalen.hidden-assets.${projectId}`;

export function hiddenAssetIds(store: KeyValueStore | null, projectId: string): Set<string> {
  if (!store || projectId === "") return new Set();
  try {
    const value: unknown = JSON.parse(store.getItem(storeKey(projectId)) ?? "[]");
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

export function setHiddenAssetIds(store: KeyValueStore | null, projectId: string, ids: ReadonlySet<string>): void {
  if (!store || projectId === "") return;
  try {
    if (ids.size === 0) store.removeItem(storeKey(projectId));
    else store.setItem(storeKey(projectId), JSON.stringify([...ids].sort()));
  } catch {
    // A page without storage forgets what it hid when it closes.
  }
}

// The entries to list: a hidden one stays out only while it is still not
// usable.
export function shownAssets<T extends ListedAsset>(assets: readonly T[], hidden: ReadonlySet<string>): { shown: T[]; hidden: number } {
  const shown = assets.filter((a) => a.status === "ready" || !hidden.has(a.id));
  return { shown, hidden: assets.length - shown.length };
}
