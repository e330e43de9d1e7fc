/*
 * Checks blocking between participants and the preferences view built from it, on small JSON
 * sessions. apply_block_command takes a participant id but stores the identity behind it, in a
 * list under the acting identity's preferences. is_blocked_by reads that list for a pair of
 * participants, and project_preferences turns it back into participant ids for the viewer. The
 * tests therefore use several participants per identity, to show where the two kinds of id differ.
 */
#include "corvalen/domain/blocking.h"

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// p1 and p1b share identity i1, p2 and the removed p3 share i2, and p4 has no identity. Many
// expectations below rest on these pairs.
Json blocking_session() {
    return json(R"({"participants":{
        "p1":{"id":"p1","identity_id":"i1"},
        "p1b":{"id":"p1b","identity_id":"i1"},
        "p2":{"id":"p2","identity_id":"i2"},
        "p3":{"id":"p3","identity_id":"i2","removed":true},
        "p4":{"id":"p4"}}})");
}

const Json kActor = json(R"({"id":"p1","identity_id":"i1"})");

// A participant without an identity (p4) gives the same not_found as an unknown one (p9), as there
// is nothing to store for it. Blocking oneself is judged by identity, so p1b is refused although
// it is another participant.
TEST(BlockCommand, RefusalsInOrder) {
    struct Case {
        const char* actor;
        const char* payload;
        DomainError error;
    } cases[] = {
        {R"({"identity_id":"i1"})", R"({"blocked":true})", {"invalid_command", "participant_idが必要です"}},
        {R"({"identity_id":"i1"})", R"({"participant_id":"p9","blocked":true})", {"not_found", "参加者がありません"}},
        {R"({"identity_id":"i1"})", R"({"participant_id":"p4","blocked":true})", {"not_found", "参加者がありません"}},
        {R"({})", R"({"participant_id":"p2","blocked":true})", {"invalid_command", "identity_idが必要です"}},
        {R"({"identity_id":"i1"})", R"({"participant_id":"p1b","blocked":true})", {"not_authorized", "自分自身はブロックできません"}},
        {R"({"identity_id":"i1"})", R"({"participant_id":"p2","blocked":"yes"})",
         {"invalid_value", "ブロックはtrue/falseで指定してください"}},
    };
    for (const auto& c : cases) {
        Json state = blocking_session();
        const Json before = state;
        const auto result = apply_block_command(state, json(c.actor), json(c.payload));
        ASSERT_FALSE(result.has_value()) << c.payload;
        EXPECT_EQ(result.error(), c.error) << c.payload;
        // A refusal must leave the whole document as it was, including no empty preferences
        // object.
        EXPECT_EQ(state, before);
    }
}

// A block changes who may hear whom, so the voice channels are rebuilt.
TEST(BlockCommand, RebuildsTheVoiceChannels) {
    Json state = blocking_session();
    state["settings"] = json(R"({"voice_mode":"group"})");
    state["voice_channels"] = json(R"({"c1":{"id":"c1","name":"卓","kind":"group","owner":"p1",
        "participant_ids":["p1","p2","p3"]}})");
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p2","blocked":true})")));
    // p3 drops out because it is removed, which shows that the member list was built anew. p2
    // stays a member although p1 has just blocked it.
    EXPECT_EQ(compact(state["voice_channels"]["c1"]["participant_ids"]), R"(["p1","p2"])");
    EXPECT_EQ(state["participants"]["p1"]["voice_channel"], "c1");
    EXPECT_EQ(state["participants"]["p2"]["voice_channel"], "c1");
}

TEST(BlockCommand, BlocksUnblocksAndMovesToTheEnd) {
    Json state = blocking_session();
    // This record has no id field; the command finds it by its key in participants.
    state["participants"]["p5"] = json(R"({"identity_id":"i5"})");
    auto result = apply_block_command(state, kActor, json(R"({"participant_id":"p2","blocked":true})"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(compact(*result), R"({"blocked":true,"participant_id":"p2"})");
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p5","blocked":true})")));
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p3","blocked":true})")));
    // The blocks run i2, i5, then i2 again through p3. The repeat moves i2 to the end instead of
    // adding it twice, giving i5, i2.
    EXPECT_EQ(compact(state["preferences"]), R"({"i1":{"safety":{"blocked_identity_ids":["i5","i2"]}}})");
    // The blocker comes first and the blocked participant second, and the relation runs one way
    // only. It holds for p1b and p3 too, since both sides are compared by identity.
    EXPECT_TRUE(is_blocked_by(state, "p1", "p2"));
    EXPECT_TRUE(is_blocked_by(state, "p1b", "p3"));
    EXPECT_FALSE(is_blocked_by(state, "p2", "p1"));
    // Unblocking through p2 clears i2 as a whole, although the last block of it went through p3.
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p2","blocked":false})")));
    EXPECT_EQ(compact(state["preferences"]["i1"]["safety"]), R"({"blocked_identity_ids":["i5"]})");
}

TEST(BlockCommand, UnblockOnEmptyPreferencesCreatesTheList) {
    Json state = blocking_session();
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p2","blocked":false})")));
    // Even an unblock with nothing to remove writes the path down to an empty list.
    EXPECT_EQ(compact(state["preferences"]), R"({"i1":{"safety":{"blocked_identity_ids":[]}}})");
}

TEST(BlockCommand, PreferencesOfAnotherKindAreReplacedByAnObject) {
    // The wrong kind sits at a different level in these values: the identity's entry, its safety
    // part, or preferences as a whole. In each case the block must still be stored.
    for (const char* stored : {R"({"i1":"text"})", R"({"i1":{"safety":[1],"ui":{"scale":2}}})", R"({"i1":{"safety":null}})",
                               R"("not an object")"}) {
        Json state = blocking_session();
        state["preferences"] = json(stored);
        ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p2","blocked":true})"))) << stored;
        EXPECT_EQ(compact(state["preferences"]["i1"]["safety"]), R"({"blocked_identity_ids":["i2"]})") << stored;
    }
    Json state = blocking_session();
    state["preferences"] = json(R"({"i1":{"safety":[1],"ui":{"scale":2}}})");
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p2","blocked":true})")));
    // Only the part of the wrong kind is replaced; its neighbour "ui" survives.
    EXPECT_EQ(compact(state["preferences"]["i1"]["ui"]), R"({"scale":2})");
}

TEST(BlockCommand, AtMost256BlockedIdentities) {
    Json state = blocking_session();
    Json list = Json::array();
    // 255 entries leave room for exactly one more, so blocking i2 reaches 256 and the next new
    // identity is refused.
    for (int i = 0; i < 255; ++i) list.push_back("other_" + std::to_string(i));
    state["preferences"]["i1"]["safety"]["blocked_identity_ids"] = list;
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p2","blocked":true})")));
    EXPECT_EQ(state["preferences"]["i1"]["safety"]["blocked_identity_ids"].size(), 256u);

    state["participants"]["p6"] = json(R"({"identity_id":"i6"})");
    const Json before = state;
    const auto refused = apply_block_command(state, kActor, json(R"({"participant_id":"p6","blocked":true})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (DomainError{"limit_exceeded", "ブロック数の上限です"}));
    EXPECT_EQ(state, before);

    // Overwriting other_0 puts i6 in the full list already. Blocking it again is then a move to
    // the end, which the limit must not refuse because the size stays at 256.
    state["preferences"]["i1"]["safety"]["blocked_identity_ids"][0] = "i6";
    ASSERT_TRUE(apply_block_command(state, kActor, json(R"({"participant_id":"p6","blocked":true})")));
    const Json& stored = state["preferences"]["i1"]["safety"]["blocked_identity_ids"];
    EXPECT_EQ(stored.size(), 256u);
    EXPECT_EQ(stored.back(), "i6");
}

TEST(PreferencesView, ShowsParticipantIdsAndStripsChat) {
    Json state = blocking_session();
    EXPECT_EQ(compact(project_preferences(state, "i1")), "{}");
    state["preferences"] = json(R"({
        "i1":{"chat":{"collapsed":true,"order":["a"],"draft":"x"},"safety":{"blocked_identity_ids":["i2","gone"]},"ui":{"a":1}},
        "i2":{"chat":"plain","safety":"odd"},
        "i3":{"ui":{}}})");
    // i2 expands to both of its participants, the removed p3 included, and "gone" vanishes because
    // no participant has that identity. Of the chat settings, "draft" is left out.
    EXPECT_EQ(compact(project_preferences(state, "i1")),
              R"({"chat":{"collapsed":true,"order":["a"]},"safety":{"blocked_participant_ids":["p2","p3"]},"ui":{"a":1}})");
    // A chat value that is not an object passes through as it is, while a safety value of the
    // wrong kind becomes an empty list. For i3, which has no safety part, none is added.
    EXPECT_EQ(compact(project_preferences(state, "i2")), R"({"chat":"plain","safety":{"blocked_participant_ids":[]}})");
    EXPECT_EQ(compact(project_preferences(state, "i3")), R"({"ui":{}})");
    // The projection works on a copy: the stored list still holds identities, which later block
    // commands depend on.
    EXPECT_EQ(compact(state["preferences"]["i1"]["safety"]["blocked_identity_ids"]), R"(["i2","gone"])");
}

// Removes each matching string, not just the first, and keeps the order of the rest. Numbers and
// null in the list are passed over without an error.
TEST(PreferencesView, RemoveStringValue) {
    Json list = json(R"(["a",1,"b","a",null])");
    remove_string_value(list, "a");
    EXPECT_EQ(compact(list), R"([1,"b",null])");
}

}  // namespace
}  // namespace corvalen::domain
