import { test } from "node:test";
import assert from "node:assert/strict";
import {
  copiedTop,
  copySlot,
  duplicateAfterOriginal,
  keptPlacement,
  parentChoices,
  reparentObject,
  setObjectScene,
} from "../src/editor/hierarchy-edits";
import type { EditOperation } from "../src/editor/edit-commands";
import { treeRows } from "../src/scene/hierarchy";
import type { ObjectMap, Quat, Transform } from "../src/scene/document";
import { transformRefusal } from "../src/scene/transform-rules";

const counter = () => {
  let n = 0;
  return () => `op_${++n}`;
};

// The draft's object operations as far as these commands use them; the
// duplicate gives its copy the id `copyId`.
function apply(objects: ObjectMap, operations: readonly EditOperation[], copyId: string): ObjectMap {
  const out: ObjectMap = structuredClone(objects);
  for (const op of operations) {
    const target = op.target_object_id as string;
    if (op.type === "object.reparent") {
      out[target] = { ...out[target], parent_id: op.parent_id };
      if (op.order !== undefined) out[target].order = op.order;
    } else if (op.type === "object.duplicate") {
      out[copyId] = { ...structuredClone(out[target]), id: copyId };
    } else if (op.type === "object.set_transform") {
      out[target] = { ...out[target], transform: op.transform };
    } else {
      throw new Error(`not simulated: ${op.type}`);
    }
  }
  return out;
}

const ids = (objects: ObjectMap) => treeRows(objects).map((r) => r.id);

test("the copy is listed right after the original, whatever its new id", () => {
  const family = (orders: Record<string, number | undefined>): ObjectMap => {
    const objects: ObjectMap = { root: {} };
    for (const [id, order] of Object.entries(orders)) objects[id] = { parent_id: "root", ...(order === undefined ? {} : { order }) };
    return objects;
  };
  const cases: Array<{ name: string; objects: ObjectMap; original: string }> = [
    { name: "no orders, original in the middle", objects: family({ "object.a": undefined, "object.m": undefined, "object.z": undefined }), original: "object.m" },
    { name: "no orders, original last", objects: family({ "object.a": undefined, "object.z": undefined }), original: "object.z" },
    { name: "no orders, original first", objects: family({ "object.a": undefined, "object.z": undefined }), original: "object.a" },
    { name: "room between orders", objects: family({ a: 1, b: 2, c: 3 }), original: "b" },
    { name: "tied with both neighbours", objects: family({ a: 5, b: 5, c: 5 }), original: "b" },
    { name: "no number between", objects: family({ a: 0, b: 1, c: 1 + Number.EPSILON }), original: "b" },
    { name: "negative and fractional", objects: family({ a: -3.5, b: -1.25, c: 0 }), original: "a" },
  ];
  // Copy ids that sort before, between and after every sibling.
  for (const copyId of ["0", "b0", "object_00", "object_ff", "zzz"]) {
    for (const { name, objects, original } of cases) {
      const { command } = duplicateAfterOriginal({}, objects, original, counter());
      const operations = command.payload.operations as EditOperation[];
      assert.equal(operations.filter((o) => o.type === "object.duplicate").length, 1, name);
      const after = apply(objects, operations, copyId);
      const expected = ids(objects);
      expected.splice(expected.indexOf(original) + 1, 0, copyId);
      assert.deepEqual(ids(after), expected, `${name}, copy ${copyId}`);
    }
  }
});

test("only the objects whose order changes are touched", () => {
  const objects: ObjectMap = { root: {}, a: { parent_id: "root", order: 0 }, b: { parent_id: "root", order: 2 }, c: { parent_id: "root", order: 4 } };
  const { command } = duplicateAfterOriginal({ entity_revisions: { "object:b": 3 } }, objects, "b", counter());
  assert.deepEqual(command.payload.operations, [
    { type: "object.reparent", target_object_id: "b", parent_id: "root", order: 3 },
    { type: "object.duplicate", target_object_id: "b" },
    { type: "object.reparent", target_object_id: "b", parent_id: "root", order: 2 },
  ]);
  assert.deepEqual(command.preconditions, [{ entity_type: "object", entity_id: "b", revision: 3 }]);
  // The root has no listed parent: a plain duplicate.
  assert.deepEqual(duplicateAfterOriginal({}, objects, "root", counter()).command.payload.operations, [
    { type: "object.duplicate", target_object_id: "root" },
  ]);
});

test("a copy among many siblings of one order is one batch: beside its original, else after their run", () => {
  const row = (prefix: string, count: number): ObjectMap => {
    const objects: ObjectMap = { root: {} };
    for (let i = 0; i < count; i++) objects[`${prefix}${String(i).padStart(4, "0")}`] = { parent_id: "root", order: 0 };
    return objects;
  };
  const shelf = row("box", 200);
  const town = row("house", 1800);
  const cases: Array<{ objects: ObjectMap; original: string; after: string | null }> = [
    ...[0, 57, 100, 142, 199].map((i) => ({ objects: shelf, original: `box${String(i).padStart(4, "0")}`, after: null })),
    { objects: town, original: "house0010", after: null },
    { objects: town, original: "house1790", after: null },
    { objects: town, original: "house0900", after: "house1799" },
  ];
  for (const { objects, original, after } of cases) {
    const { command, listedAfter } = duplicateAfterOriginal({}, objects, original, counter());
    const operations = command.payload.operations as EditOperation[];
    assert.ok(operations.length <= 128, `${original}: ${operations.length} operations`);
    assert.equal(listedAfter, after, original);
    for (const copyId of ["0", "object_ff"]) {
      const expected = ids(objects);
      expected.splice(expected.indexOf(after ?? original) + 1, 0, copyId);
      assert.deepEqual(ids(apply(objects, operations, copyId)), expected, `${original}, copy ${copyId}`);
    }
  }
});

test("the copy's slot", () => {
  type Slot = { copy: number; original: number; renumbered: Array<[number, number]>; after: number };
  const table: Array<[number[], number, Slot]> = [
    [[0], 0, { copy: 1, original: 0, renumbered: [], after: 0 }],
    [[0, 1], 0, { copy: 0.5, original: 0, renumbered: [], after: 0 }],
    // Ties: the fewest siblings next to the original are numbered again,
    // those after it first, so the original keeps its order.
    [[0, 0, 0], 1, { copy: 1, original: 0, renumbered: [[2, 2]], after: 1 }],
    [[7, 7], 0, { copy: 8, original: 7, renumbered: [[1, 9]], after: 0 }],
    // Nearer the start than the end: the siblings before it, and itself.
    [[0, 0, 0, 0, 0, 1], 0, { copy: -1, original: -2, renumbered: [], after: 0 }],
    [[3, 3, 3, 3, 3, 3], 1, { copy: 2, original: 1, renumbered: [[0, 0]], after: 1 }],
  ];
  for (const [orders, index, expected] of table) {
    const slot = copySlot(orders, index);
    if (slot === null) throw new Error(`no slot in ${JSON.stringify(orders)}`);
    assert.deepEqual({ copy: slot.copy, original: slot.original, renumbered: [...slot.renumbered], after: slot.after }, expected, JSON.stringify(orders));
  }
  // A run too long to number again within one batch: the copy goes after
  // the run, or after the first sibling further on with room after it.
  const run = [...Array<number>(1800).fill(0)];
  assert.deepEqual(copySlot(run, 900), { copy: 1, original: 0, renumbered: new Map(), after: 1799 });
  assert.deepEqual(copySlot([...run, Number.MIN_VALUE, 1], 900), { copy: 0.5, original: 0, renumbered: new Map(), after: 1800 });
  // No number after the last sibling either: the copy lands where its id sorts.
  assert.equal(copySlot([...Array<number>(300).fill(Number.MAX_VALUE)], 150), null);
});

test("the copy is the one new object whose parent is not new", () => {
  const before: ObjectMap = { root: {}, box: { parent_id: "root" } };
  const after: ObjectMap = { ...before, copy: { parent_id: "root" }, "copy.child": { parent_id: "copy" } };
  assert.equal(copiedTop(before, after), "copy");
  assert.equal(copiedTop(before, before), null);
});

test("an object can move under any object but itself and what hangs below it; the root stays", () => {
  const objects: ObjectMap = {
    root: {},
    group: { parent_id: "root" },
    child: { parent_id: "group" },
    grandchild: { parent_id: "child" },
    box: { parent_id: "root" },
  };
  const order = ids(objects);
  assert.deepEqual(parentChoices(objects, "group", order), ["root", "box"]);
  assert.deepEqual(parentChoices(objects, "grandchild", order), ["root", "box", "group", "child"]);
  assert.deepEqual(parentChoices(objects, "root", order), []);
  assert.deepEqual(parentChoices(objects, "missing", order), []);
  // Whatever the order the objects are asked in, below or above first.
  assert.deepEqual(parentChoices(objects, "child", ["grandchild", "child", "group", "box", "root"]), ["group", "box", "root"]);
});

test("objects whose parent links loop, or hang below such a loop, are offered as no parent", () => {
  const objects: ObjectMap = {
    root: {},
    box: { parent_id: "root" },
    a: { parent_id: "b" },
    b: { parent_id: "a" },
    below: { parent_id: "a" },
    self: { parent_id: "self" },
    orphan: { parent_id: "gone" },
  };
  const order = ["root", "box", "a", "b", "below", "self", "orphan"];
  assert.deepEqual(parentChoices(objects, "box", order), ["root", "orphan"]);
  assert.deepEqual(parentChoices(objects, "below", order), ["root", "box", "orphan"]);
  // A parent that is not in the draft makes the object a top, which stays.
  assert.deepEqual(parentChoices(objects, "orphan", order), []);
});

test("a moved object keeps its place in the world and goes after its new siblings", () => {
  const at = (position: [number, number, number], rotation: [number, number, number, number] = [0, 0, 0, 1], scale: [number, number, number] = [1, 1, 1]) => ({ position, rotation, scale });
  const half = Math.SQRT1_2;
  const objects: ObjectMap = {
    root: { transform: at([0, 0, 0]) },
    plain: { parent_id: "root", order: 4, transform: at([0, 0, 0]) },
    shelf: { parent_id: "root", transform: at([2, 1, 0], [0, half, 0, half], [2, 2, 2]) },
    cup: { parent_id: "shelf", order: 1, transform: at([0.5, 0, 0]) },
    box: { parent_id: "root", transform: at([1.5, 0.5, -2]) },
  };
  // Under an object standing at the origin nothing but the parent changes.
  assert.deepEqual(reparentObject({}, objects, "box", "plain", counter()).payload.operations, [
    { type: "object.reparent", target_object_id: "box", parent_id: "plain" },
  ]);
  const command = reparentObject({ entity_revisions: { "object:box": 2 } }, objects, "box", "shelf", counter());
  const [reparent, move] = command.payload.operations as EditOperation[];
  assert.deepEqual(reparent, { type: "object.reparent", target_object_id: "box", parent_id: "shelf", order: 2 });
  assert.equal(move.type, "object.set_transform");
  // The shelf turns a quarter about y and doubles: taken back to the root,
  // the new local transform gives the box's old place.
  const after = apply(objects, [reparent, move], "");
  const placed = keptPlacement(after, "box", "root");
  if (placed === null) throw new Error("no placement back under the root");
  placed.position.forEach((v, i) => assert.ok(Math.abs(v - [1.5, 0.5, -2][i]) < 1e-8, `${placed.position}`));
  placed.scale.forEach((v) => assert.ok(Math.abs(v - 1) < 1e-8));
  assert.deepEqual(command.preconditions, [{ entity_type: "object", entity_id: "box", revision: 2 }]);
  // A parent scaled to nothing cannot keep it in place: the local transform stays.
  const flat: ObjectMap = { ...objects, shelf: { ...objects.shelf, transform: at([0, 0, 0], [0, 0, 0, 1], [0, 1, 1]) } };
  assert.equal(keptPlacement(flat, "box", "shelf"), null);
});

test("a scene move names the scene, or none for every scene", () => {
  assert.deepEqual(setObjectScene({}, "box", "scene.hall", counter()).payload.operations, [
    { type: "object.set_scene", target_object_id: "box", scene_id: "scene.hall" },
  ]);
  assert.deepEqual(setObjectScene({}, "box", null, counter()).payload.operations, [{ type: "object.set_scene", target_object_id: "box" }]);
});

// The local transforms the native conversion gives for the box below under
// each parent (worked out by the desktop's own conversion from the same
// world matrices).
test("re-parenting under a rotated, unevenly scaled parent gives the native conversion's unit rotation", () => {
  const turn: Quat = [0.021869850273803754, -0.3837819133455947, 0.33910865383208116, 0.8586259217691892];
  const objects: ObjectMap = {
    root: { transform: { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] } },
    box: { parent_id: "root", transform: { position: [1.5, 0.5, -2], rotation: [0.029502791919178272, 0.2940438365518558, 0.09537450575679464, 0.9505637859220633], scale: [1, 1, 1] } },
    rotated: { parent_id: "root", transform: { position: [1, 2, 3], rotation: turn, scale: [1, 1, 1] } },
    scaled: { parent_id: "root", transform: { position: [-1, 0.5, 2], rotation: [0, 0, 0, 1], scale: [2, 1.7, 1] } },
    both: { parent_id: "root", transform: { position: [1, 2, 3], rotation: turn, scale: [2, 1.7, 1] } },
    nested: { parent_id: "both", transform: { position: [0.5, 0, 0], rotation: [0.2446258794777393, 0.14479246283091116, 0.036971585637570345, 0.9580325796404553], scale: [1, 1, 1] } },
  };
  const native: Record<string, Transform> = {
    rotated: { position: [-3.9800194645020941, -0.33948434860046606, -3.3976750049467319], rotation: [0.14085899411700692, 0.60936402282692648, -0.25820671551795199, 0.73631754258740956], scale: [0.99999999999999989, 0.99999999999999989, 1] },
    scaled: { position: [1.25, 0, -4], rotation: [0.051232073014049272, 0.30320822790457624, 0.082962877201607929, 0.94792257396481527], scale: [0.6953185962920333, 0.59301657056729751, 0.8722867406585707] },
    both: { position: [-1.990009732251047, -0.19969667564733293, -3.3976750049467319], rotation: [0.12184962751577168, 0.58222413624414604, -0.2053924463086641, 0.77716257401419442], scale: [0.97980390385965288, 0.56946859774108283, 0.55831047582314197] },
    nested: { position: [-1.5259256472705065, -1.8041824894642022, -3.4929499183243582], rotation: [-0.033610671250301205, 0.39093547091592212, -0.37166395726313262, 0.84137131115183561], scale: [0.9798039038596531, 0.56946859774108294, 0.55831047582314197] },
  };
  for (const [parent, expected] of Object.entries(native)) {
    const operations = reparentObject({}, objects, "box", parent, counter()).payload.operations as EditOperation[];
    const move = operations.find((o) => o.type === "object.set_transform");
    if (!move) throw new Error(`${parent}: no placement kept`);
    const placed = move.transform as Transform;
    const flat = (t: Transform) => [...t.position, ...t.rotation, ...t.scale];
    flat(expected).forEach((v, i) => assert.ok(Math.abs(flat(placed)[i] - v) < 1e-12, `${parent}: ${JSON.stringify(placed)}`));
    // The draft takes it, and the rotation is of unit length.
    assert.equal(transformRefusal(placed), null, parent);
    assert.ok(Math.abs(placed.rotation.reduce((s, v) => s + v * v, 0) - 1) < 1e-12, parent);
    // Where it stands in the world does not change: taken back to the root,
    // the new local transform gives the box's old position.
    const back = keptPlacement(apply(objects, operations, ""), "box", "root");
    if (back === null) throw new Error(`${parent}: no placement back under the root`);
    back.position.forEach((v, i) => assert.ok(Math.abs(v - [1.5, 0.5, -2][i]) < 1e-9, `${parent}: ${back.position}`));
  }
  // Under the rotated parent alone nothing shears, and the box keeps its turn too.
  const back = keptPlacement(apply(objects, reparentObject({}, objects, "box", "rotated", counter()).payload.operations as EditOperation[], ""), "box", "root")!;
  back.rotation.forEach((v, i) => assert.ok(Math.abs(v - (objects.box.transform as Transform).rotation[i]) < 1e-9, `${back.rotation}`));
});
