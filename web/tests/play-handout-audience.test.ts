import { test } from "node:test";
import assert from "node:assert/strict";
import { audienceText, publishCommand, publishParticipants, PUBLISH_SCOPES, viewerIsGm } from "../src/play/handout-audience";

const view = {
  participant_id: "participant_gm",
  participants: {
    participant_gm: { id: "participant_gm", display_name: "GM", role: "gm" },
    participant_b: { id: "participant_b", display_name: "ベル", role: "pl" },
    participant_a: { id: "participant_a", display_name: "アン", role: "pl" },
    participant_gone: { id: "participant_gone", display_name: "去った人", removed: true },
    participant_banned: { id: "participant_banned", display_name: "締め出し", banned: true },
  },
};

// The handout panel listed a GM-only handout with no mark of who may read it.
test("regression: a handout's row says who may read it, by participants' names, never their ids", () => {
  const cases: [unknown, string][] = [
    [{ scope: "gm" }, "公開先: GMのみ"],
    [{ scope: "all" }, "公開先: 全員"],
    [undefined, "公開先: 全員"],
    [{ scope: "owner" }, "公開先: 持ち主のみ"],
    [{ scope: "participants", participant_ids: ["participant_b", "participant_a"], include_gm: false }, "公開先: ベル、アン"],
    // No one listed: the GMs alone read it.
    [{ scope: "participants", participant_ids: [] }, "公開先: GMのみ"],
    // One who has left is still named.
    [{ scope: "participants", participant_ids: ["participant_gone"] }, "公開先: 去った人"],
    [{ scope: "participants", participant_ids: ["participant_unknown"] }, "公開先: 名前のない参加者"],
    [{ scope: "mystery" }, "公開先: 不明"],
  ];
  for (const [audience, expected] of cases) assert.equal(audienceText(audience, view), expected, JSON.stringify(audience));
});

test("the publish form offers everyone, chosen participants, everyone but them, and the GMs alone", () => {
  assert.deepEqual(PUBLISH_SCOPES.map((s) => s.label), ["全員", "選んだ参加者", "選んだ参加者以外の全員", "GMのみ"]);
  // The removed and the banned are not offered; the rest by name, in id order.
  assert.deepEqual(publishParticipants(view), [
    { id: "participant_a", label: "アン" },
    { id: "participant_b", label: "ベル" },
    { id: "participant_gm", label: "GM" },
  ]);
  const nameless = { participants: { p1: { role: "pl" }, p2: { display_name: " " }, p3: { display_name: "三" } } };
  assert.deepEqual(publishParticipants(nameless).map((p) => p.label), ["名前のない参加者1", "名前のない参加者2", "三"]);
  assert.deepEqual(publishParticipants({ participants: { p1: {} } }).map((p) => p.label), ["名前のない参加者"]);
});

test("publishing sends the GM's handout.publish with the chosen participants only where the audience lists them", () => {
  const cases: [Parameters<typeof publishCommand>, Record<string, unknown>][] = [
    [["handout_1", "all", ["participant_a"]], { scope: "all" }],
    [["handout_1", "gm", []], { scope: "gm" }],
    [["handout_1", "participants", ["participant_a", "participant_a", "participant_b"]], { scope: "participants", participant_ids: ["participant_a", "participant_b"] }],
    [["handout_1", "everyone_except", ["participant_b"]], { scope: "everyone_except", participant_ids: ["participant_b"] }],
    [["handout_1", "participants", []], { scope: "participants", participant_ids: [] }],
  ];
  for (const [args, audience] of cases) {
    assert.deepEqual(publishCommand(...args), { type: "handout.publish", payload: { handout_id: "handout_1", audience } });
  }
  assert.equal(viewerIsGm(view), true);
  assert.equal(viewerIsGm({ ...view, participant_id: "participant_a" }), false);
  assert.equal(viewerIsGm({}), false);
});
