// The material choices the capture reports, held to a JSON budget so the
// metadata stays small whatever the models hold.

import type { MaterialChoice } from "../scene/runtime";

export const MATERIAL_CHOICE_BUDGET = 98_304;
export const MAX_CHOICES_PER_OBJECT = 256;
export const MAX_CHOICE_NAME_CHARS = 128;

export interface CollectedChoices {
  choices: Record<string, MaterialChoice[]>;
  truncated: boolean;
}

const encoder = new TextEncoder();
function jsonBytes(value: unknown): number {
  return encoder.encode(JSON.stringify(value)).length;
}

export function collectMaterialChoices(
  ids: Iterable<string>,
  choicesOf: (id: string) => readonly MaterialChoice[],
): CollectedChoices {
  let budget = MATERIAL_CHOICE_BUDGET - jsonBytes({ material_choices: {}, material_choices_truncated: true });
  const choices: Record<string, MaterialChoice[]> = {};
  let truncated = false;
  let kept = 0;
  for (const id of new Set(ids)) {
    const all = choicesOf(id);
    if (all.length === 0) continue;
    if (all.length > MAX_CHOICES_PER_OBJECT) truncated = true;
    let cost = jsonBytes(id) + 3 + (kept > 0 ? 1 : 0);
    const taken: MaterialChoice[] = [];
    for (const choice of all.slice(0, MAX_CHOICES_PER_OBJECT)) {
      const name = [...choice.name].length > MAX_CHOICE_NAME_CHARS ? [...choice.name].slice(0, MAX_CHOICE_NAME_CHARS).join("") : choice.name;
      if (name !== choice.name) truncated = true;
      const record = { ...choice, name };
      const choiceCost = jsonBytes(record) + (taken.length > 0 ? 1 : 0);
      if (cost + choiceCost > budget) {
        truncated = true;
        break;
      }
      cost += choiceCost;
      taken.push(record);
    }
    if (taken.length === 0) continue;
    choices[id] = taken;
    budget -= cost;
    kept += 1;
  }
  return { choices, truncated };
}
