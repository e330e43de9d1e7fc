// The draft's objects as a chooser offers them: in the tree's order (as
// the objects list shows them), each by its name followed by its parent's
// ("看板（屋台3）"), so that the twenty signs of a street can be told
// apart; an object right under the root is named alone. A long list is
// narrowed by what the author types: every word typed must be in the
// label, whatever its width or case. A chooser shows at most
// SHOWN_CHOICES rows of a list (a town's 9,500 objects would make the
// list unusable and slow to open) and says how many more there are. No
// DOM here.

import { isRecord, type ObjectMap, objectsOf, parentOf, textOr } from "../scene/document";
import { treeRows } from "../scene/hierarchy";
import { objectScenes } from "../scene/membership";

export interface ObjectChoice {
  id: string;
  label: string;
}

export const OBJECT_CHOICE_TEXT = {
  narrow: "名前で絞り込む",
  more: (n: number) => `ほかに${n.toLocaleString("ja-JP")}件あります（名前を入力すると絞り込めます）`,
  noMatch: "一致する物体はありません",
} as const;

// Rows a chooser holds at most: enough to scroll through, few enough to
// open at once.
export const SHOWN_CHOICES = 200;

// From this many rows on, a chooser offers the field to narrow it.
export const NARROW_FROM = 12;

function nameOf(objects: ObjectMap, id: string): string {
  return textOr(objects[id]?.name, "").trim() || id;
}

export function objectChoiceLabel(objects: ObjectMap, id: string, rootId: string): string {
  const parent = parentOf(objects[id]);
  const shownParent = parent !== null && parent !== rootId && parent !== id && Object.hasOwn(objects, parent);
  return shownParent ? `${nameOf(objects, id)}（${nameOf(objects, parent)}）` : nameOf(objects, id);
}

// The document's objects in tree order, as (id, label), the root after
// the rest (it holds the whole world: a poor first choice). Given the
// scene the author works in, its own objects come first, then those every
// scene shares, then the other scenes' (an act may still reach them: a
// gimmick that moves the players on moves things there too).
export function objectChoicesInTreeOrder(document: unknown, sceneFirst?: string | null): ObjectChoice[] {
  const objects = objectsOf(document);
  const rootId = isRecord(document) ? textOr(document.root_object_id, "") : "";
  const order = treeRows(objects).map((r) => r.id);
  let ids = [...order.filter((id) => id !== rootId), ...order.filter((id) => id === rootId)];
  if (sceneFirst !== undefined) {
    const scenes = objectScenes(objects);
    const rank = (id: string) => (id === rootId ? 3 : sceneFirst !== null && scenes.get(id) === sceneFirst ? 0 : scenes.get(id) === null ? 1 : 2);
    ids = [0, 1, 2, 3].flatMap((r) => ids.filter((id) => rank(id) === r));
  }
  return ids.map((id) => ({ id, label: objectChoiceLabel(objects, id, rootId) }));
}

function folded(text: string): string {
  return text.normalize("NFKC").toLowerCase();
}

export interface NarrowedChoices {
  shown: ObjectChoice[];
  // Rows that match but are not shown.
  more: number;
}

// The rows a chooser shows for what is typed: those whose label holds
// every word typed, in the list's order, at most `limit`; the one chosen
// stays shown whatever is typed, so the chooser never changes it unasked.
export function narrowChoices(
  list: readonly ObjectChoice[],
  typed: string,
  chosen: string | null,
  limit: number = SHOWN_CHOICES,
): NarrowedChoices {
  const words = folded(typed).split(/\s+/).filter((w) => w !== "");
  const matches = (choice: ObjectChoice) => words.length === 0 || words.every((w) => folded(choice.label).includes(w));
  // Indices into `list` of the rows shown.
  const shown: number[] = [];
  let more = 0;
  let chosenAt = -1;
  list.forEach((choice, i) => {
    if (choice.id === chosen) chosenAt = i;
    if (!matches(choice)) return;
    if (shown.length < limit) shown.push(i);
    else more++;
  });
  if (chosenAt >= 0 && !shown.includes(chosenAt)) {
    // Kept in its place among the rows shown.
    const index = shown.findIndex((i) => i > chosenAt);
    shown.splice(index < 0 ? shown.length : index, 0, chosenAt);
    if (matches(list[chosenAt])) more--;
  }
  return { shown: shown.map((i) => list[i]), more };
}
