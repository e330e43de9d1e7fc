import { test } from "node:test";
import assert from "node:assert/strict";
import { ordinalAt, placeOf, takingOver, type Place, type PlaceStep } from "../src/editor/kept-place";

const step = (marks: string[] = [], id = "", row: PlaceStep["row"] = null): PlaceStep => ({ id, marks, row });
// A field `key` in the row `index` of `count` rows of a list.
const rowField = (index: number, count: number, key: string): PlaceStep[] => [
  step(["type=object.set_visible"], "", { index, count }),
  step([`key=${key}`]),
];

test("a field's place is the entity and the member it edits, whatever it shows", () => {
  const cases: [string, string, PlaceStep[], Place | null][] = [
    ["an id names the member", "object:box.a", [step([], "inspector-name")], { entity: "object:box.a", member: "#inspector-name" }],
    ["marks below an id", "scene:s1", [step([], "scene-environment-fields"), step(["key=fog_color"])], { entity: "scene:s1", member: "#scene-environment-fields key=fog_color" }],
    ["an id resets what stood above it", "", [step(["part=a"]), step([], "x"), step(["axis=y"])], { entity: "", member: "#x axis=y" }],
    ["a row of a list", "automation:g1", rowField(1, 2, "target_object_id"), { entity: "automation:g1", member: "[1/2] type=object.set_visible key=target_object_id" }],
    ["a row that names its entity", "", [step(["id=handout.a"]), step(["field=title"])], { entity: "", member: "id=handout.a field=title" }],
    ["nothing says what it edits", "object:box.a", [step(), step()], null],
  ];
  for (const [name, entity, steps, place] of cases) assert.deepEqual(placeOf(entity, steps), place, name);
});

test("typed text goes over only to the field of the same entity and member", () => {
  // The author types into the target of the second of two timeline rows;
  // a row of the same kind, with the same target, is inserted above it.
  const typed = placeOf("automation:g1", rowField(1, 2, "target_object_id"));
  const after = [
    placeOf("automation:g1", rowField(0, 3, "target_object_id")),
    placeOf("automation:g1", rowField(1, 3, "target_object_id")),
    placeOf("automation:g1", rowField(2, 3, "target_object_id")),
  ];
  assert.equal(takingOver(typed, 0, after), -1, "no row of the new list is the one typed into");
  // Redrawn with the rows as they were: the same field takes it over.
  const same = [placeOf("automation:g1", rowField(0, 2, "target_object_id")), placeOf("automation:g1", rowField(1, 2, "target_object_id"))];
  assert.equal(takingOver(typed, 0, same), 1);
  // The same field of another gimmick, drawn in the same place.
  assert.equal(takingOver(typed, 0, [placeOf("automation:g2", rowField(1, 2, "target_object_id"))]), -1);
  // The inspector's name field, now showing another object.
  assert.equal(takingOver(placeOf("object:box.a", [step([], "inspector-name")]), 0, [placeOf("object:box.b", [step([], "inspector-name")])]), -1);
  // A control nothing names is never given typed text.
  assert.equal(takingOver(null, 0, [null, null]), -1);
});

test("controls sharing a place are told apart by their order", () => {
  const pair = placeOf("", [step(["part=typed-id"])]);
  const other = placeOf("", [step(["part=kind"])]);
  const places = [pair, other, pair, pair];
  assert.deepEqual([0, 1, 2, 3].map((i) => ordinalAt(places, i)), [0, 0, 1, 2]);
  assert.equal(takingOver(pair, 2, places), 3);
  assert.equal(takingOver(pair, 3, places), -1);
});
