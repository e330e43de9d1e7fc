// The level-of-detail editor under a model asset of the asset panel:
// folded, it says how many levels are set; open, a model chooser and a
// screen-height fraction per level, set and cleared each by one edit.

import { button, el } from "./dom";
import { type DraftCommand, type DraftRevisions, randomOperationId } from "./edit-commands";
import { lodLevelsOf } from "../scene/lod-choice";
import { levelRows, levelsFromRows, lodChoices, MODEL_LOD_TEXT, setModelLod } from "./model-lod";

export interface ModelLodHost {
  send(build: (draft: DraftRevisions) => DraftCommand | null): void;
  fail(text: string): void;
}

export function modelLodView(
  document: unknown,
  baseAssetId: string,
  assets: Parameters<typeof lodChoices>[0],
  host: ModelLodHost,
): HTMLElement {
  const stored = lodLevelsOf(document, baseAssetId);
  const choices = lodChoices(assets, baseAssetId);
  const rows = levelRows(stored).map((row, i) => {
    const select = el("select", { class: "lod-asset", attrs: { "data-level": String(i), "aria-label": MODEL_LOD_TEXT.levels[i] } });
    const options: Array<[string, string]> = [["", MODEL_LOD_TEXT.none], ...choices.map((c): [string, string] => [c.id, c.name])];
    if (row.assetId !== "" && !choices.some((c) => c.id === row.assetId)) options.push([row.assetId, row.assetId]);
    for (const [value, label] of options) {
      const option = el("option", { text: label, attrs: { value } });
      option.selected = value === row.assetId;
      select.append(option);
    }
    const height = el("input", { class: "lod-height", attrs: { type: "text", inputmode: "decimal", "data-level": String(i), "aria-label": `${MODEL_LOD_TEXT.levels[i]} ${MODEL_LOD_TEXT.height}` } });
    height.value = row.height;
    const line = el("div", { class: "lod-level" }, el("span", { class: "label", text: MODEL_LOD_TEXT.levels[i] }), select, el("span", { text: MODEL_LOD_TEXT.height }), height);
    return { line, read: () => ({ assetId: select.value, height: height.value }) };
  });
  const apply = () => {
    const parsed = levelsFromRows(rows.map((r) => r.read()));
    if ("error" in parsed) return host.fail(parsed.error);
    host.send((draft) => setModelLod(draft, baseAssetId, parsed.levels, randomOperationId));
  };
  const clear = button(MODEL_LOD_TEXT.clear, () => host.send((draft) => setModelLod(draft, baseAssetId, [], randomOperationId)), { class: "lod-clear" });
  clear.disabled = stored.length === 0;
  const section = el(
    "details",
    { class: "model-lod" },
    el("summary", { text: `${MODEL_LOD_TEXT.title}: ${MODEL_LOD_TEXT.summary(stored.length)}` }),
    ...rows.map((r) => r.line),
    el("div", { class: "row" }, button(MODEL_LOD_TEXT.set, apply, { class: "lod-set" }), clear),
  );
  section.open = stored.length > 0;
  return section;
}
