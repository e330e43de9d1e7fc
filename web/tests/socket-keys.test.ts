import { test } from "node:test";
import assert from "node:assert/strict";
import { keyChoices, socketGimmicks, withAcceptedObject } from "../src/editor/socket-keys";
import { newGimmick, withAddedAction } from "../src/editor/gimmick-edits";
import { draftChoices } from "../src/editor/gimmick-skeletons";

const at = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };
const grab = { interaction: { grabbable: true } };

// A keyhole on the deck, a brass key and an iron one, a key of the cabin,
// and a crate that cannot be carried.
const vault = {
  root_object_id: "object.root",
  scene_presets: { "scene.deck": { id: "scene.deck", title: "甲板", order: 0 }, "scene.cabin": { id: "scene.cabin", title: "船長室", order: 1 } },
  objects: {
    "object.root": { id: "object.root", transform: at },
    a_key: { id: "a_key", name: "船長室の鍵", kind: "mesh", parent_id: "object.root", scene_id: "scene.cabin", transform: at, components: grab },
    b_slot: { id: "b_slot", name: "鍵穴", kind: "socket", parent_id: "object.root", scene_id: "scene.deck", transform: at },
    c_brass: { id: "c_brass", name: "真鍮の鍵", kind: "mesh", parent_id: "object.root", scene_id: "scene.deck", transform: at, components: grab },
    d_iron: { id: "d_iron", name: "鉄の鍵", kind: "mesh", parent_id: "object.root", scene_id: "scene.deck", transform: at, components: grab },
    e_crate: { id: "e_crate", name: "木箱", kind: "mesh", parent_id: "object.root", scene_id: "scene.deck", transform: at },
    f_door: { id: "f_door", name: "扉", kind: "mesh", parent_id: "object.root", scene_id: "scene.deck", transform: at },
  },
  automations: {} as Record<string, unknown>,
};

function opened(): Record<string, unknown> {
  const gimmick = newGimmick("扉が開く", "socket.inserted", "b_slot", null)!;
  const made = withAddedAction(gimmick, "object.set_visible", draftChoices(vault, []), new Set(), vault)!;
  return { ...made, id: "g_open" };
}

test("a socket lists the gimmicks answering it, each with the object it accepts", () => {
  const document = {
    ...vault,
    automations: {
      g_open: { ...opened(), condition: { type: "event.match", path: "payload.object_id", op: "eq", value: "c_brass" } },
      g_any: { id: "g_any", title: "音が鳴る", trigger: { type: "socket.inserted", object_id: "b_slot" }, actions: [] },
      g_other: { id: "g_other", title: "別の穴", trigger: { type: "socket.inserted", object_id: "elsewhere" }, actions: [] },
      g_removed: { id: "g_removed", title: "抜いた", trigger: { type: "socket.removed", object_id: "b_slot" }, actions: [] },
    },
  };
  assert.deepEqual(socketGimmicks(document, "b_slot"), [
    { id: "g_any", title: "音が鳴る", accepts: null },
    { id: "g_open", title: "扉が開く", accepts: "c_brass" },
  ]);
  // What a player can carry to it, the socket's scene first.
  assert.deepEqual(keyChoices(vault, "b_slot").map((c) => c.id), ["c_brass", "d_iron", "a_key"]);
});

test("choosing the accepted object sets, changes or takes off the one condition, keeping the others", () => {
  const gimmick = opened();
  const brass = withAcceptedObject(gimmick, "c_brass", vault);
  assert.deepEqual(brass.condition, { type: "event.match", path: "payload.object_id", op: "eq", value: "c_brass" });
  // The grant is the one its actions need: comparing the key needs none.
  assert.deepEqual(brass.capabilities, gimmick.capabilities);
  assert.deepEqual(withAcceptedObject(brass, "d_iron", vault).condition, { type: "event.match", path: "payload.object_id", op: "eq", value: "d_iron" });
  assert.equal(withAcceptedObject(brass, null, vault).condition, undefined);
  const state = { type: "state.compare", scope: "session", key: "power", op: "eq", value: true };
  const both = withAcceptedObject({ ...gimmick, condition: state }, "c_brass", vault);
  assert.deepEqual(both.condition, { all: [{ type: "event.match", path: "payload.object_id", op: "eq", value: "c_brass" }, state] });
  assert.deepEqual(withAcceptedObject(both, null, vault).condition, state);
  // A condition the section cannot list is kept whole beside the key.
  const either = { any: [state, { type: "participant.role", value: "gm" }] };
  assert.deepEqual(withAcceptedObject({ ...gimmick, condition: either }, "c_brass", vault).condition,
    { all: [{ type: "event.match", path: "payload.object_id", op: "eq", value: "c_brass" }, either] });
  assert.equal(withAcceptedObject({ ...gimmick, condition: either }, null, vault).condition, either);
});

test("an object holding a socket component is a socket too, offered where sockets are", () => {
  const document = {
    ...vault,
    objects: { ...vault.objects, g_chest: { id: "g_chest", name: "宝箱", kind: "mesh", parent_id: "object.root", scene_id: "scene.deck", transform: at, components: { socket: {} } } },
  };
  assert.deepEqual(draftChoices(document, []).socket.map((c) => c.id), ["b_slot", "g_chest"]);
});
