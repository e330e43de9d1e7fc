import assert from "node:assert/strict";
import { test } from "node:test";
import { narrowChoices, objectChoicesInTreeOrder, OBJECT_CHOICE_TEXT, SHOWN_CHOICES, type ObjectChoice } from "../src/editor/object-choices";
import { draftChoices } from "../src/editor/gimmick-skeletons";

const at = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };

// A festival street: two stalls with a sign and a roof each, the ids in
// no useful order, a tank under the second stall.
const street = {
  root_object_id: "object.root",
  objects: {
    "object.root": { id: "object.root", name: "ワールド", transform: at },
    object_f3: { id: "object_f3", name: "屋台2", kind: "group", parent_id: "object.root", order: 2, transform: at },
    object_a9: { id: "object_a9", name: "屋台1", kind: "group", parent_id: "object.root", order: 1, transform: at },
    object_77: { id: "object_77", name: "看板", kind: "mesh", parent_id: "object_f3", transform: at },
    object_01: { id: "object_01", name: "看板", kind: "mesh", parent_id: "object_a9", transform: at },
    object_c4: { id: "object_c4", name: "屋根", kind: "mesh", parent_id: "object_a9", transform: at },
    object_5e: { id: "object_5e", name: "金魚の水槽", kind: "socket", parent_id: "object_f3", transform: at },
    object_00: { id: "object_00", kind: "mesh", parent_id: "object.root", order: 3, transform: at },
  },
};

test("objects come in the tree's order, each named with its parent, the root last", () => {
  assert.deepEqual(objectChoicesInTreeOrder(street).map((c) => [c.id, c.label]), [
    ["object_a9", "屋台1"],
    ["object_01", "看板（屋台1）"],
    ["object_c4", "屋根（屋台1）"],
    ["object_f3", "屋台2"],
    ["object_5e", "金魚の水槽（屋台2）"],
    ["object_77", "看板（屋台2）"],
    // No name: its id, as the objects list shows it.
    ["object_00", "object_00"],
    ["object.root", "ワールド"],
  ]);
});

test("the gimmicks' lists of objects follow the tree and tell equal names apart", () => {
  const choices = draftChoices(street, []);
  assert.deepEqual(choices.object.slice(0, 3).map((c) => c.label), ["屋台1", "看板（屋台1）", "屋根（屋台1）"]);
  assert.deepEqual(choices.socket, [{ id: "object_5e", label: "金魚の水槽（屋台2）" }]);
});

// A town of 9,500 objects: a hundred streets of 95 houses each.
function town(): ObjectChoice[] {
  const list: ObjectChoice[] = [];
  for (let street = 0; street < 100; street++) {
    for (let house = 0; house < 95; house++) list.push({ id: `o${street}-${house}`, label: `家${house}（通り${street}）` });
  }
  return list;
}

test("a long list shows a part at a time and says how many more there are", () => {
  const list = town();
  const all = narrowChoices(list, "", null);
  assert.equal(all.shown.length, SHOWN_CHOICES);
  assert.deepEqual(all.shown[0], list[0]);
  assert.equal(all.more, 9500 - SHOWN_CHOICES);
  assert.equal(OBJECT_CHOICE_TEXT.more(all.more), "ほかに9,300件あります（名前を入力すると絞り込めます）");
});

test("typing narrows by every word, whatever its width or case", () => {
  const list = town();
  const cases: Array<[string, string[]]> = [
    // Both words must be in the label, in any order.
    ["通り42 家7（", ["o42-7"]],
    // Full-width digits and letters match their plain forms.
    ["家９４（通り９９）", ["o99-94"]],
    ["  ", list.slice(0, SHOWN_CHOICES).map((c) => c.id)],
    ["蔵", []],
  ];
  for (const [typed, ids] of cases) assert.deepEqual(narrowChoices(list, typed, null).shown.map((c) => c.id), ids, typed);
  const latin = [{ id: "a", label: "Lantern（屋台1）" }, { id: "b", label: "lamp" }];
  assert.deepEqual(narrowChoices(latin, "ＬＡＮ", null).shown.map((c) => c.id), ["a"]);
});

test("the object chosen stays shown in its place, whatever is typed, and is not counted among the rest", () => {
  const list = town();
  // Beyond the first rows: kept at the end of those shown.
  const far = narrowChoices(list, "", "o80-3");
  assert.equal(far.shown.length, SHOWN_CHOICES + 1);
  assert.equal(far.shown[SHOWN_CHOICES].id, "o80-3");
  assert.equal(far.more, 9500 - SHOWN_CHOICES - 1);
  // Not matching what is typed: kept in its place among the matches.
  const kept = narrowChoices(list, "通り1）", "o0-5");
  assert.deepEqual(kept.shown.slice(0, 2).map((c) => c.id), ["o0-5", "o1-0"]);
  assert.equal(kept.more, 0);
  // An id the list does not hold is left to the chooser.
  assert.equal(narrowChoices(list, "蔵", "gone").shown.length, 0);
});
