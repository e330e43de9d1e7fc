import { test } from "node:test";
import assert from "node:assert/strict";
import { applyEditAnswer } from "../src/editor/edit-answers";
import { editBatch, LOCAL_AUTHOR, moveObject, renameObject } from "../src/editor/edit-commands";
import { inspectorHeading, inspectorUpdate, parentChoiceLabel, type ShownInspector } from "../src/editor/inspector-update";
import { objectsOf, type Transform } from "../src/scene/document";

const ids = () => "op_1";
const at = (x: number): Transform => ({ position: [x, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });

function draft() {
  return {
    id: "draft_1",
    draft_revision: 3,
    document: {
      root_object_id: "object.root",
      objects: {
        "object.root": { id: "object.root", name: "ルート" },
        table: { id: "table", name: "机", parent_id: "object.root", transform: at(0) },
        cup: { id: "cup", name: "湯呑み", kind: "mesh", parent_id: "table", transform: at(1) },
        lamp: { id: "lamp", parent_id: "object.root", transform: at(2) },
      },
    },
    entity_revisions: {},
    history: [],
    redo: {},
  };
}

const ack = (changed: string[]) => ({ draft_revision: 4, operation_id: "op_1", result: { changed, history_id: "edit_1" } });

// The inspector of the cup: it may hang under the root, the table or the lamp.
const cupShown: ShownInspector = { id: "cup", parentChoices: new Map([["object.root", 0], ["table", 1], ["lamp", 1]]) };

test("a move of the object shown gives its fields as the inspector draws them, its name kept", () => {
  const before = draft();
  const turned: Transform = { position: [2.5, 0.125, -3], rotation: [0, Math.SQRT1_2, 0, Math.SQRT1_2], scale: [1, 2, 1] };
  const applied = applyEditAnswer(before, moveObject(before, "cup", turned, ids), ack(["cup"]), LOCAL_AUTHOR)!;
  const update = inspectorUpdate(cupShown, "cup", objectsOf(applied.draft.document), applied.renamed);
  assert.deepEqual(update, {
    heading: "メッシュ · 湯呑み",
    name: "湯呑み",
    fields: { position: ["2.5", "0.125", "-3"], rotation: ["0", "90", "0"], scale: ["1", "2", "1"] },
    labels: [],
  });
});

test("a rename relabels the parent choices it names, indented by depth, and only those", () => {
  const before = draft();
  const command = editBatch(before, [
    { type: "object.rename", target_object_id: "table", name: "<b>大机</b>" },
    { type: "object.rename", target_object_id: "cup", name: "茶碗" },
  ], ["table", "cup"], ids);
  const applied = applyEditAnswer(before, command, ack(["table", "cup"]), LOCAL_AUTHOR)!;
  const update = inspectorUpdate(cupShown, "cup", objectsOf(applied.draft.document), applied.renamed)!;
  assert.equal(update.name, "茶碗");
  // The heading follows the rename: the object by its kind and its new name.
  assert.equal(update.heading, "メッシュ · 茶碗");
  // The cup is no choice of its own parent; the table is, one level down.
  assert.deepEqual(update.labels, [{ id: "table", label: "　<b>大机</b>" }]);

  const renamedLamp = applyEditAnswer(before, renameObject(before, "lamp", "灯り", ids), ack(["lamp"]), LOCAL_AUTHOR)!;
  assert.deepEqual(inspectorUpdate(cupShown, "cup", objectsOf(renamedLamp.draft.document), renamedLamp.renamed)!.labels, [
    { id: "lamp", label: "　灯り" },
  ]);
});

test("a label without a name shows the id; the root's has no indent", () => {
  const objects = objectsOf(draft().document);
  assert.deepEqual(
    [parentChoiceLabel(objects, "lamp", 1), parentChoiceLabel(objects, "object.root", 0), parentChoiceLabel(objects, "cup", 2)],
    ["　lamp", "ルート", "　　湯呑み"],
  );
});

test("the heading names an object by its kind and its name, by its id only when it has none", () => {
  const cases: Array<[Record<string, unknown> | undefined, string]> = [
    [{ kind: "group", name: "屋台3" }, "グループ · 屋台3"],
    // A name of spaces alone is no name.
    [{ kind: "group", name: "  " }, "グループ · object_53828c"],
    [{ kind: "spawn" }, "出現地点 · object_53828c"],
    // A kind this build does not know shows as stored; markup stays text.
    [{ kind: "hologram", name: "<b>像</b>" }, "hologram · <b>像</b>"],
  ];
  for (const [object, heading] of cases) assert.equal(inspectorHeading(object, "object_53828c"), heading, heading);
});

test("the inspector is drawn afresh when it shows nothing, another object, or one that is gone", () => {
  const objects = objectsOf(draft().document);
  const { cup: _gone, ...withoutCup } = objects;
  const cases: Array<[string, ShownInspector | null, string | null, typeof objects]> = [
    ["nothing shown", null, "cup", objects],
    ["another object selected", cupShown, "table", objects],
    ["nothing selected", cupShown, null, objects],
    ["the object removed", cupShown, "cup", withoutCup],
  ];
  for (const [label, shown, selected, map] of cases) {
    assert.equal(inspectorUpdate(shown, selected, map, []), null, label);
  }
});
