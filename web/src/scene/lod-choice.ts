// Levels of detail of a placed model: the farther models a document names
// for a near model, which of them a view shows, and how much of the view's
// height a model covers. Pure numbers and JSON, so every view (editor,
// trial play, capture) chooses alike and Node can check the choice.

import type { Box } from "./camera-fit";
import { isEmptyBox } from "./camera-fit";
import { isRecord } from "./document";

export interface ModelLodLevel {
  asset_id: string;
  switch_below_screen_height: number;
}

// The levels the document stores for the near model `baseAssetId`, nearest
// first; an entry that is not a level is left out.
export function lodLevelsOf(document: unknown, baseAssetId: string): ModelLodLevel[] {
  const sets = isRecord(document) && isRecord(document.model_lod_sets) ? document.model_lod_sets : {};
  const levels = Object.hasOwn(sets, baseAssetId) ? sets[baseAssetId] : undefined;
  if (!Array.isArray(levels)) return [];
  return levels
    .filter(isRecord)
    .filter((l) => typeof l.asset_id === "string" && typeof l.switch_below_screen_height === "number")
    .map((l) => ({ asset_id: l.asset_id as string, switch_below_screen_height: l.switch_below_screen_height as number }));
}

// Which model to show: 0 for the near model, i + 1 for `thresholds[i]`.
// A level is shown once the covered fraction falls below its threshold,
// and the level whose threshold lies closest above the fraction wins. For
// a stored set (thresholds falling from near to far) that is the farthest
// level passed; a set in another order still gives one answer. A fraction
// exactly at a threshold has not fallen below it. There is no hysteresis:
// the same fraction always gives the same level.
export function chooseLevel(thresholds: readonly number[], covered: number): number {
  let chosen = 0;
  let bound = Infinity;
  thresholds.forEach((threshold, i) => {
    if (covered < threshold && threshold < bound) {
      chosen = i + 1;
      bound = threshold;
    }
  });
  return chosen;
}

// The fraction of the view's height that `box` covers when drawn through
// `toClip`: the 4×4 matrix (column-major, as three.js stores it) taking
// the box's coordinates to clip space, that is projection × view × the
// box's world matrix. Perspective and orthographic cameras both fit. The
// projection is not cut at the view's edges, so a model seen close up with
// much of it outside the view still counts as large. A corner at or behind
// the camera's plane means the camera is in or beside the model: the
// fraction is Infinity (the near model). An empty box covers nothing.
export function coveredFraction(box: Box, toClip: ArrayLike<number>): number {
  if (isEmptyBox(box)) return 0;
  const m = toClip;
  let low = Infinity;
  let high = -Infinity;
  // Each view runs this for every such model on every frame: the eight
  // corners without a list of them.
  for (let corner = 0; corner < 8; corner++) {
    const x = corner & 1 ? box.max[0] : box.min[0];
    const y = corner & 2 ? box.max[1] : box.min[1];
    const z = corner & 4 ? box.max[2] : box.min[2];
    const w = m[3] * x + m[7] * y + m[11] * z + m[15];
    if (!(w > 0)) return Infinity;
    const ndcY = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
    low = Math.min(low, ndcY);
    high = Math.max(high, ndcY);
  }
  // Normalised device coordinates run from -1 to 1 over the view's height.
  return (high - low) / 2;
}
