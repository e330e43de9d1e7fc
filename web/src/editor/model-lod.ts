// A model asset's levels of detail: the farther models shown in its place
// (middle, then far), each below a fraction of the screen height. What the
// asset panel shows of the draft's set, and the one edit a change makes.
// The draft's document rules judge the levels (distinct models, fractions
// in (0, 1] falling from near to far) and their refusal is shown as given.

import { textOr } from "../scene/document";
import type { ModelLodLevel } from "../scene/lod-choice";
import { type DraftCommand, type DraftRevisions, editBatch, type OperationIds } from "./edit-commands";

// A level as the author fills it in: a chosen model ("" none) and a typed fraction.
export interface LevelRow {
  assetId: string;
  height: string;
}

// Middle and far: a set holds one or two levels.
export const LOD_LEVEL_COUNT = 2;

export const MODEL_LOD_TEXT = {
  title: "距離別モデル",
  levels: ["中景", "遠景"] as const,
  none: "なし",
  height: "画面高の割合",
  set: "距離別モデルを設定",
  clear: "距離別モデルを解除",
  summary: (n: number) => (n === 0 ? "未設定" : `${n}段階`),
  badHeight: (level: string) => `${level}の画面高の割合には0より大きく1以下の数値を入力してください。`,
  noLevel: "中景か遠景のモデルを選んでください。",
} as const;

// The rows of the editor: the stored levels, then empty rows up to two.
export function levelRows(levels: readonly ModelLodLevel[]): LevelRow[] {
  const rows = levels.slice(0, LOD_LEVEL_COUNT).map((l) => ({ assetId: l.asset_id, height: String(l.switch_below_screen_height) }));
  while (rows.length < LOD_LEVEL_COUNT) rows.push({ assetId: "", height: "" });
  return rows;
}

// The models a level may show: the project's ready models other than the
// near one, by name.
export function lodChoices(
  assets: ReadonlyArray<{ id: string; name?: unknown; kind?: unknown; status?: unknown }>,
  baseAssetId: string,
): Array<{ id: string; name: string }> {
  return assets
    .filter((a) => a.id !== baseAssetId && a.kind === "model" && a.status === "ready")
    .map((a) => ({ id: a.id, name: textOr(a.name, a.id) }))
    .sort((a, b) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
}

// The levels the rows say, in their order; a row without a model is skipped.
export function levelsFromRows(rows: readonly LevelRow[]): { levels: ModelLodLevel[] } | { error: string } {
  const levels: ModelLodLevel[] = [];
  for (const [i, row] of rows.entries()) {
    if (row.assetId === "") continue;
    const height = row.height.trim() === "" ? NaN : Number(row.height);
    if (!Number.isFinite(height)) return { error: MODEL_LOD_TEXT.badHeight(MODEL_LOD_TEXT.levels[i] ?? "") };
    levels.push({ asset_id: row.assetId, switch_below_screen_height: height });
  }
  return levels.length === 0 ? { error: MODEL_LOD_TEXT.noLevel } : { levels };
}

// Sets the levels of `baseAssetId`; an empty list clears its set.
export function setModelLod(draft: DraftRevisions, baseAssetId: string, levels: readonly ModelLodLevel[], ids: OperationIds): DraftCommand {
  return editBatch(draft, [{ type: "document.set_model_lod", base_asset_id: baseAssetId, levels: [...levels] }], [], ids);
}
