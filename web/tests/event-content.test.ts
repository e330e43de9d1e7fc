import { test } from "node:test";
import assert from "node:assert/strict";
import fixture from "./fixtures/event-content.json";
import { EVENT_CONTENT, EVENT_MEMBERS, eventContentRecord } from "../src/editor/event-members";
import { EVENTS } from "../src/editor/gimmick-skeletons";

// The copy the C++ tests hold the guide's trigger table and the session's
// event builders to is the page's own list, member for member.
test("the events' contents the other tests read are the page's list", () => {
  assert.deepEqual(eventContentRecord(), fixture);
});

test("every trigger the editor offers has its contents listed, and the conditions' members come from them", () => {
  assert.deepEqual(Object.keys(EVENT_CONTENT).sort(), EVENTS.map((e) => e.type).sort());
  for (const [type, content] of Object.entries(EVENT_CONTENT)) {
    const names = content.payload.map((m) => m.name);
    assert.equal(new Set(names).size, names.length, `${type}: a member listed twice`);
    const offered = EVENT_MEMBERS[type].map((m) => m.path);
    const expected = [
      ...(content.objectId ? ["object_id"] : []),
      ...content.payload.filter((m) => m.compared).map((m) => `payload.${m.name}`),
    ];
    assert.deepEqual(offered, expected, type);
  }
  // Members that only the session reads are not offered.
  const paths = (type: string) => EVENT_MEMBERS[type].map((m) => m.path);
  assert.ok(!paths("interaction.placed").includes("payload.token"));
  assert.ok(!paths("chat.label_matched").includes("payload.message_id"));
  assert.deepEqual(paths("dice.resolved"), []);
});
