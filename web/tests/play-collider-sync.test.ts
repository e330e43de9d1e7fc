import { test } from "node:test";
import assert from "node:assert/strict";
import { ChildrenIndex, colliderChanges, collidersBetween, solidityOf } from "../src/play/collider-sync";
import { diffViews } from "../src/play/view-diff";

const at = (x: number) => ({ position: [x, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });
const hidden = { visibility: { render_enabled: false } };
const shown = { visibility: { render_enabled: true } };

// A room: a wall hidden at the start, a table with a cup on it, a trigger
// area, a crate this browser simulates.
const start = {
  objects: {
    root: { transform: at(0) },
    wall: { parent_id: "root", transform: at(4), components: { geometry: { primitive: "box" }, ...hidden } },
    table: { parent_id: "root", transform: at(1), components: { geometry: { primitive: "box" } } },
    cup: { parent_id: "table", transform: at(0.2), components: { geometry: { primitive: "box" } } },
    gate: { parent_id: "root", transform: at(2), components: { collision: { is_trigger: true } } },
    crate: { parent_id: "root", transform: at(3), components: { geometry: { primitive: "box" } } },
  },
};
const dynamic = new Set(["crate"]);

type View = { objects: Record<string, unknown>; runtime_objects?: Record<string, unknown> };
const withRuntime = (runtime: Record<string, unknown>): View => ({ ...start, runtime_objects: runtime });

test("colliders follow what the session shows, hides and moves", () => {
  const cases: { name: string; previous: View; next: View; add?: string[]; remove?: string[]; move?: string[] }[] = [
    { name: "a hidden wall shown by an automation blocks", previous: start, next: withRuntime({ wall: { components: shown } }), add: ["wall"] },
    {
      name: "the wall hidden again stops blocking",
      previous: withRuntime({ wall: { components: shown } }),
      next: withRuntime({ wall: { components: hidden } }),
      remove: ["wall"],
    },
    { name: "an object hidden as a whole stops blocking", previous: start, next: withRuntime({ table: { visible: false } }), remove: ["cup", "table"] },
    { name: "a moved object blocks where it now stands", previous: start, next: withRuntime({ cup: { transform: at(0.5) } }), move: ["cup"] },
    { name: "moving a parent moves what stands on it", previous: start, next: withRuntime({ table: { transform: at(6) } }), move: ["cup", "table"] },
    { name: "a trigger area shown or moved never blocks", previous: start, next: withRuntime({ gate: { transform: at(7), visible: true } }) },
    { name: "a simulated body is no fixed collider", previous: start, next: withRuntime({ crate: { transform: at(9) } }) },
    {
      name: "a change that neither shows nor moves leaves the collider",
      previous: start,
      next: withRuntime({ table: { components: { material: { preset: "pbr" } } } }),
    },
    {
      name: "an area turned solid by its collision starts to block",
      previous: start,
      next: withRuntime({ gate: { components: { collision: { is_trigger: false } } } }),
      add: ["gate"],
    },
  ];
  for (const c of cases) {
    const changed = diffViews(c.previous, c.next).objects.changed;
    const got = collidersBetween(c.previous, c.next, changed, dynamic);
    const sorted = (ids: string[]) => [...ids].sort();
    assert.deepEqual(
      { add: sorted(got.add), remove: sorted(got.remove), move: sorted(got.move) },
      { add: c.add ?? [], remove: c.remove ?? [], move: c.move ?? [] },
      c.name,
    );
  }
});

test("only the changed objects and those below them are looked at", () => {
  assert.deepEqual([...ChildrenIndex.of(start).affected(["table"])].sort(), ["cup", "table"]);
  assert.deepEqual([...ChildrenIndex.of(start).affected(["root"])].sort(), ["crate", "cup", "gate", "root", "table", "wall"]);
  assert.deepEqual([...ChildrenIndex.of(start).affected([])], []);
  // A parent link that loops ends the walk instead of hanging it.
  const looped = { objects: { a: { parent_id: "b" }, b: { parent_id: "a" } } };
  assert.deepEqual([...ChildrenIndex.of(looped).affected(["a"])].sort(), ["a", "b"]);
  assert.equal(solidityOf(looped, "a", new Set()).solid, true);
});

test("the world's own record decides: a collider it holds is removed once, one it lacks is added", () => {
  const wall = solidityOf(withRuntime({ wall: { components: shown } }), "wall", dynamic);
  assert.equal(wall.solid, true);
  // The world already holds the wall: the same view again changes nothing.
  assert.deepEqual(colliderChanges(new Map([["wall", wall]]), new Map([["wall", wall]])), { add: [], remove: [], move: [] });
  // An object the world never heard of counts as having no collider.
  assert.deepEqual(colliderChanges(new Map(), new Map([["wall", wall]])), { add: ["wall"], remove: [], move: [] });
  assert.deepEqual(colliderChanges(new Map(), new Map([["wall", { ...wall, solid: false }]])), { add: [], remove: [], move: [] });
});

test("a 2,000-object scene with one wall shown touches that one wall", () => {
  const objects: Record<string, unknown> = { root: { transform: at(0) } };
  for (let i = 0; i < 2000; i++) objects[`o${i}`] = { parent_id: "root", transform: at(i), components: { ...hidden } };
  const before = { objects };
  const after = { objects, runtime_objects: { o1234: { components: shown } } };
  const changed = diffViews(before, after).objects.changed;
  assert.deepEqual(changed, ["o1234"]);
  assert.deepEqual(collidersBetween(before, after, changed, new Set()), { add: ["o1234"], remove: [], move: [] });
});

test("what the author carries, and what stands on it, does not block the author", () => {
  const leased = (holder: string, mode = "grab") => ({
    ...start,
    participant_id: "p_me",
    leases: { lease_1: { holder, mode, token: "lease_1", generation: 1, object_ids: ["table"] } },
  });
  const cases: [string, unknown, Record<string, boolean>][] = [
    ["carried by the author", leased("p_me"), { table: false, cup: false, wall: false, crate: true }],
    ["held by another", leased("p_other"), { table: true, cup: true, wall: false, crate: true }],
    ["edited, not carried", leased("p_me", "edit"), { table: true, cup: true, wall: false, crate: true }],
  ];
  for (const [name, view, expected] of cases) {
    const got = Object.fromEntries(Object.keys(expected).map((id) => [id, solidityOf(view, id, new Set()).solid]));
    assert.deepEqual(got, expected, name);
  }
});

test("the children index follows the parents a view changes, as one built from that view would", () => {
  const moved = { objects: { ...start.objects, cup: { ...start.objects.cup, parent_id: "root" } } };
  const { gate: _gone, ...rest } = start.objects;
  const cases: { name: string; next: View; changed: string[] }[] = [
    { name: "a cup taken off the table", next: moved, changed: ["cup"] },
    { name: "an object gone", next: { objects: rest }, changed: ["gate"] },
    { name: "put under another by a run-time change", next: withRuntime({ crate: { parent_id: "table" } }), changed: ["crate"] },
    { name: "nothing changed", next: start, changed: ["table"] },
  ];
  for (const c of cases) {
    const index = ChildrenIndex.of(start);
    index.update(c.next, c.changed);
    const fresh = ChildrenIndex.of(c.next);
    for (const id of Object.keys(start.objects)) {
      assert.deepEqual([...index.affected([id])].sort(), [...fresh.affected([id])].sort(), `${c.name}: below ${id}`);
    }
  }
});
