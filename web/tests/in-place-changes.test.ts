import { test } from "node:test";
import assert from "node:assert/strict";
import { inPlaceChanges } from "../src/scene/in-place-changes";
import { sameJson } from "../src/editor/edit-commands";

const at = (x: number) => ({ position: [x, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });
const before = {
  root_object_id: "root",
  scene_presets: { s: { title: "はじまり" } },
  objects: {
    root: { name: "ワールド", kind: "group", transform: at(0) },
    floor: { name: "床", kind: "mesh", parent_id: "root", transform: at(0), components: { geometry: { primitive: "box" } } },
    lamp: { name: "街灯", kind: "light", parent_id: "root", transform: at(3), components: { light: { type: "point" } } },
  },
};

// The document with `edit` made to a deep copy of it.
function edited(edit: (d: typeof before & Record<string, unknown>) => void): unknown {
  const copy = structuredClone(before) as typeof before & Record<string, unknown>;
  edit(copy);
  return copy;
}

test("a document read again is followed in place when only names and transforms of its objects changed", () => {
  const cases: Array<[string, unknown, string[] | null]> = [
    ["the same document", edited(() => {}), []],
    ["a rename taken back", edited((d) => (d.objects.floor.name = "床2")), ["floor"]],
    ["a move and a rename", edited((d) => {
      d.objects.lamp.transform = at(5);
      d.objects.root.name = "町";
    }), ["root", "lamp"]],
    ["a light's colour", edited((d) => (d.objects.lamp.components.light = { type: "spot" })), null],
    ["shown or hidden", edited((d) => ((d.objects.floor as Record<string, unknown>).visible = false)), null],
    ["another parent", edited((d) => (d.objects.lamp.parent_id = "floor")), null],
    ["an object added", edited((d) => ((d.objects as Record<string, unknown>).box = { name: "箱", transform: at(1) })), null],
    ["an object removed", edited((d) => delete (d.objects as Record<string, unknown>).lamp), null],
    ["a scene's member", edited((d) => (d.scene_presets.s.title = "おわり")), null],
    ["a member of the document added", edited((d) => (d.fog_density = 0.02)), null],
  ];
  for (const [label, after, changed] of cases) assert.deepEqual(inPlaceChanges(before, after, sameJson), changed, label);
  assert.equal(inPlaceChanges(null, before, sameJson), null);
});
