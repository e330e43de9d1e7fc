import { test } from "node:test";
import assert from "node:assert/strict";
import type { Vec3 } from "../src/scene/document";
import {
  actionsFor,
  CandidateIndex,
  candidateIds,
  carryStep,
  commandsOf,
  grabMove,
  heldOf,
  objectInReach,
  REACH_METRES,
  targetOf,
} from "../src/play/object-actions";

const box = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, parent_id: "root", ...extra });
const interaction = (members: Record<string, unknown>) => ({ components: { interaction: members } });

// A view with a button, a crate, a socket, a plain box, an object the
// template marks not usable, and a socket below the crate.
function view(extra: Record<string, unknown> = {}) {
  return {
    participant_id: "p_me",
    objects: {
      root: { id: "root", parent_id: null },
      button: box("button", interaction({ usable: true, grabbable: false })),
      crate: box("crate", interaction({ grabbable: true, usable: false })),
      both: box("both", interaction({ grabbable: true, usable: true })),
      socket: box("socket", { kind: "socket" }),
      holder: box("holder", { components: { socket: { accepts: [] } } }),
      nulled: box("nulled", { components: { socket: null } }),
      plain: box("plain"),
      stringy: box("stringy", interaction({ usable: "true", grabbable: 1 })),
      inner: box("inner", { kind: "socket", parent_id: "crate" }),
    },
    leases: {},
    ...extra,
  };
}

const lease = (members: Record<string, unknown>) => ({
  leases: { lease_1: { holder: "p_me", mode: "grab", token: "lease_1", generation: 3, object_ids: ["crate"], ...members } },
});

test("an object offers what its components allow, and only that", () => {
  const cases: [string, string[]][] = [
    ["button", ["E: 使う"]],
    ["crate", ["G: つかむ"]],
    ["both", ["E: 使う", "G: つかむ"]],
    ["socket", []],
    ["plain", []],
    ["stringy", []],
    ["missing", []],
  ];
  for (const [id, labels] of cases) assert.deepEqual(actionsFor(view(), id, null).map((a) => a.label), labels, id);
  assert.deepEqual(actionsFor(view(), null, null), []);
  assert.deepEqual(candidateIds(view(), null).sort(), ["both", "button", "crate"]);
});

test("the author's own grab lease in the view is what is held", () => {
  assert.deepEqual(heldOf(view(lease({}))), { objectId: "crate", token: "lease_1", generation: 3 });
  const others: Record<string, unknown>[] = [
    { holder: "p_other" },
    { mode: "edit" },
    { token: undefined },
    { generation: "3" },
    { object_ids: [] },
  ];
  for (const members of others) assert.equal(heldOf(view(lease(members))), null, JSON.stringify(members));
  assert.equal(heldOf(view()), null);
});

test("holding an object, the author places it: into a socket within reach, else where it is", () => {
  const held = heldOf(view(lease({})))!;
  const cases: [string | null, string | null][] = [
    ["socket", "socket"],
    ["holder", "holder"],
    ["nulled", null],
    ["button", null],
    // A socket on the held object itself is no place for it.
    ["inner", null],
    [null, null],
  ];
  for (const [target, socket] of cases) {
    const offered = actionsFor(view(lease({})), target, held);
    assert.deepEqual(offered.map((a) => [a.label, a.socketId]), [["G: 置く", socket]], String(target));
  }
  assert.deepEqual(candidateIds(view(lease({})), held).sort(), ["holder", "socket"]);
});

test("the candidates kept up with a view's changed objects are those listed from that view whole", () => {
  const next = view({
    runtime_objects: {
      button: interaction({ usable: false }),
      plain: interaction({ grabbable: true }),
      holder: { components: { socket: null } },
    },
  });
  const index = new CandidateIndex();
  index.update(view(), null);
  index.update(next, ["button", "plain", "holder"]);
  const held = heldOf(view(lease({})))!;
  assert.deepEqual(index.list(next, null).sort(), candidateIds(next, null).sort());
  assert.deepEqual(index.list(next, null).sort(), ["both", "crate", "plain"]);
  assert.deepEqual(index.list(next, held).sort(), ["socket"]);
  // A full update forgets what the index held before.
  index.update({ objects: { lone: box("lone", interaction({ usable: true })) } }, null);
  assert.deepEqual(index.list(null, null), ["lone"]);
});

test("each action sends the session commands the host takes", () => {
  const v = view(lease({}));
  const held = heldOf(v)!;
  const [use] = actionsFor(view(), "button", null);
  assert.deepEqual(commandsOf(use, null), [{ type: "interaction.use", payload: { object_id: "button" } }]);
  const [grab] = actionsFor(view(), "crate", null);
  assert.deepEqual(commandsOf(grab, null), [{ type: "lease.acquire", payload: { mode: "grab", object_ids: ["crate"] } }]);
  const [intoSocket] = actionsFor(v, "socket", held);
  assert.deepEqual(commandsOf(intoSocket, held), [
    { type: "interaction.place", payload: { object_id: "crate", token: "lease_1", generation: 3, socket_id: "socket" } },
    { type: "lease.release", payload: { token: "lease_1", generation: 3 } },
  ]);
  const [down] = actionsFor(v, null, held);
  assert.deepEqual(commandsOf(down, held)[0], { type: "interaction.place", payload: { object_id: "crate", token: "lease_1", generation: 3 } });
  assert.deepEqual(commandsOf(down, null), []);
});

test("the nearest object ahead within reach is the one reached for, else the nearest around", () => {
  const at = (entries: [string, Vec3][]) => new Map(entries);
  const body: Vec3 = [0, 0, 0];
  const cases: [string, [string, Vec3][], number, string | null][] = [
    ["ahead", [["a", [0, 1, -1]]], 0, "a"],
    // Nothing ahead: the nearest within reach, behind or aside.
    ["behind", [["a", [0, 1, 1]]], 0, "a"],
    ["at the feet, slightly behind", [["key", [0.1, 0, 0.3]]], 0, "key"],
    ["aside", [["a", [1.1, 0, -1]]], 0, "a"],
    ["too far behind", [["a", [0, 1, REACH_METRES + 0.01]]], 0, null],
    ["too far", [["a", [0, 1, -(REACH_METRES + 0.01)]]], 0, null],
    ["at the reach", [["a", [0, 1, -REACH_METRES]]], 0, "a"],
    // Something ahead wins over a nearer one behind.
    ["ahead over nearer behind", [["behind", [0, 0, 0.3]], ["ahead", [0, 0, -2]]], 0, "ahead"],
    ["nearest around", [["aside", [1.5, 0, 0]], ["behind", [0, 0, 0.5]]], 0, "behind"],
    ["nearest wins", [["far", [0, 0, -2]], ["near", [0.2, 0, -1]]], 0, "near"],
    ["turned round", [["a", [0, 1, 1]]], Math.PI, "a"],
    ["turned left", [["a", [-1, 0, 0]]], Math.PI / 2, "a"],
    ["height does not matter", [["a", [0, 3, -1]]], 0, "a"],
  ];
  for (const [name, entries, yaw, expected] of cases) assert.equal(objectInReach(at(entries), body, yaw), expected, name);
});

test("a carried object catches up no faster than the host lets it move", () => {
  // The host allows 20 m/s since the last move plus 0.5 m, at least 16 ms.
  const allowed = (ms: number) => (Math.max(ms, 16) / 1000) * 20 + 0.5;
  const cases: [Vec3, Vec3, number][] = [
    [[0, 0, 0], [3, 0, 4], 0],
    [[0, 0, 0], [3, 0, 4], 100],
    [[1, 1, 1], [1, 1, 1.2], 10],
    [[0, 0, 0], [0, 50, 0], 1000],
  ];
  for (const [from, to, ms] of cases) {
    const next = carryStep(from, to, ms);
    const step = Math.hypot(next[0] - from[0], next[1] - from[1], next[2] - from[2]);
    assert.ok(step <= allowed(ms), `${JSON.stringify([from, to, ms])}: ${step}`);
    // It goes straight towards the hold point, all the way when it may.
    const whole = Math.hypot(to[0] - from[0], to[1] - from[1], to[2] - from[2]);
    if (whole <= allowed(ms) * 0.9) assert.deepEqual(next, to);
    else assert.ok(step > allowed(ms) * 0.85, `${JSON.stringify([from, to, ms])} moved too little: ${step}`);
  }
});

test("a grab move keeps the object's rotation and scale", () => {
  const held = { objectId: "crate", token: "lease_1", generation: 3 };
  const object = { transform: { position: [0, 0, 0], rotation: [0, 0.7071, 0, 0.7071], scale: [2, 2, 2] } };
  assert.deepEqual(grabMove(held, object, [1, 2, 3]), {
    type: "object.grab_move",
    payload: {
      object_id: "crate",
      token: "lease_1",
      generation: 3,
      transform: { position: [1, 2, 3], rotation: [0, 0.7071, 0, 0.7071], scale: [2, 2, 2] },
    },
  });
  assert.deepEqual(grabMove(held, null, [1, 2, 3]).payload.transform, { position: [1, 2, 3], rotation: [0, 0, 0, 1], scale: [1, 1, 1] });
});

test("a clicked object is the one reached for while it is within reach, whichever way the author faces", () => {
  const positions = new Map<string, Vec3>([["ahead", [0, 1, -1]], ["behind", [0, 1, 1]], ["far", [0, 1, 3]]]);
  const cases: [string | null, string | null][] = [
    [null, "ahead"],
    ["behind", "behind"],
    ["ahead", "ahead"],
    // Out of reach, or no object that offers anything: the one ahead.
    ["far", "ahead"],
    ["floor", "ahead"],
  ];
  for (const [picked, expected] of cases) assert.equal(targetOf(picked, positions, [0, 0, 0], 0), expected, String(picked));
});
