/*
 * Checks how an identity becomes a participant: join_participant decides whether to admit it, then
 * makes a record or revives the one with the same identity, raises state_revision and returns the
 * public view of the record. The refusal tests compare the whole state before and after, so a
 * refused join must leave no trace. The remaining tests take the parts separately: the view's key
 * filter, the display-name clean-up, the owner and existing modes of upsert_participant, and the
 * ban and removal levels.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/participant_view.h"
#include "participant_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::Session;

// A state with `count` admitted participants "id0".. and nothing else.
Json state_with_participants(int count) {
    // max_participants is left out so that the default limit of 8 applies, and the revision starts
    // at 0 so that one join shows as 1.
    Json state = json(R"({"participants": {}, "state_revision": 0, "status": "open"})");
    for (int i = 0; i < count; ++i) {
        // Record ids and identities differ on purpose: a join as "id3" has to find the record "p3"
        // by its identity_id.
        const std::string id = "p" + std::to_string(i);
        state["participants"][id] = Json::object({{"id", id}, {"identity_id", "id" + std::to_string(i)},
                                                  {"role", "pl"}, {"capabilities", Json::array()}});
    }
    return state;
}

TEST(JoinParticipant, RefusalsTable) {
    struct Case {
        const char* name;
        const char* extra;  // merged over an 8-participant state
        const char* identity;
        const char* role;
        const char* code;
        const char* message;
    };
    // A limit that is not a whole number of 0 or more falls back to 8, so 10.0 and -1 refuse a
    // ninth identity, while 0 is taken as given. The banned and preview-only rows raise the limit
    // to 100, so the quota cannot be what refuses them. The role rows use id0, which is already
    // admitted and needs no free place, so only the role is at fault; role names are
    // case-sensitive.
    const Case cases[] = {
        {"full", "{}", "new", "pl", "quota_exceeded", "セッションの参加枠が満員です"},
        {"max 0 refuses a new identity", R"({"max_participants": 0})", "new", "pl", "quota_exceeded",
         "セッションの参加枠が満員です"},
        {"max 10.0 counts as 8", R"({"max_participants": 10.0})", "new", "pl", "quota_exceeded",
         "セッションの参加枠が満員です"},
        {"max -1 counts as 8", R"({"max_participants": -1})", "new", "pl", "quota_exceeded",
         "セッションの参加枠が満員です"},
        {"removed over the quota", R"({"participants": {"p9": {"id": "p9", "identity_id": "gone", "removed": true}}})",
         "gone", "pl", "quota_exceeded", "セッションの参加枠が満員です"},
        {"banned whatever the quota", R"({"max_participants": 100, "participants": {"p9": {"identity_id": "bad", "removed": true, "banned": true}}})",
         "bad", "pl", "banned", "このセッションには参加できません"},
        {"preview-only closed", R"({"max_participants": 100, "preview_only": true, "status": "closed"})", "new", "pl",
         "session_closed", "セッションは閉鎖されています"},
        {"role GM", "{}", "id0", "GM", "invalid_role", "不正な参加役割です"},
        {"role player", "{}", "id0", "player", "invalid_role", "不正な参加役割です"},
        {"participants not an object", R"({"participants": [1]})", "new", "pl", "invalid_session",
         "セッションの状態が不正です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = state_with_participants(8);
        // One row turns participants into an array, and indexing an array with a string key
        // throws, hence the type check before the capability is planted.
        state.merge_patch(json(c.extra));
        // A stale capability list and a checkpoint stay when the join is refused.
        if (state["participants"].is_object()) state["participants"]["p0"]["capabilities"] = json(R"(["moderator"])");
        state["checkpoints"] = json("[1]");
        // Taken after the planting, so the comparison covers both. A successful join drops the
        // checkpoints, which makes their survival a sign that nothing was cleaned up.
        const std::string before = compact(state);
        const auto joined = join_participant(state, c.identity, "名前", c.role);
        ASSERT_FALSE(joined.has_value());
        EXPECT_EQ(joined.error().code, c.code);
        EXPECT_EQ(joined.error().message, c.message);
        EXPECT_EQ(compact(state), before);
    }
}

TEST(JoinParticipant, AdmissionsTable) {
    struct Case {
        const char* name;
        int admitted;
        const char* extra;
        const char* identity;
    };
    // Someone already admitted needs no new place, so id3 gets in at 8 of 8. A removed record does
    // not count towards the limit but needs a place to return: with 7 admitted p9 takes the
    // eighth, while with 8 the refusal table turns it away. A closed session reopens on a join
    // unless it is preview-only.
    const Case cases[] = {
        {"rejoin of an admitted participant when full", 8, "{}", "id3"},
        {"removed rejoins below the limit", 7, R"({"participants": {"p9": {"id": "p9", "identity_id": "gone", "removed": true}}})", "gone"},
        {"max 10 admits a ninth", 8, R"({"max_participants": 10})", "new"},
        {"closed non-preview session reopens", 1, R"({"status": "closed"})", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = state_with_participants(c.admitted);
        state.merge_patch(json(c.extra));
        const auto joined = join_participant(state, c.identity, "名前", "pl");
        ASSERT_TRUE(joined.has_value()) << joined.error().message;
        EXPECT_EQ(joined->value("connected", false), true);
        EXPECT_EQ(joined->value("removed", false), false);
        EXPECT_EQ(compact(state["state_revision"]), "1");
        // The compared text is JSON, so the quotes belong to the value.
        EXPECT_NE(compact(state["status"]), R"("closed")");
    }
}

TEST(JoinParticipant, NewJoinerRecord) {
    // With no scenes and no active scene in this state, the new record's scene_id comes out as
    // null.
    Json state = state_with_participants(0);
    state["checkpoints"] = Json::array();
    const auto joined = join_participant(state, "ident", "  アリス  ", "gm");
    ASSERT_TRUE(joined.has_value());
    Json record = *joined;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(record["id"].get<std::string>().rfind("participant_", 0), 0u);
    // The generation is the prefix followed by 32 characters.
    EXPECT_EQ(record["motion_target_generation"].get<std::string>().size(), std::string("motion_target_").size() + 32);
    // These two values differ from run to run; without them the rest of the record can be compared
    // as exact text.
    for (const char* key : {"id", "motion_target_generation"}) record.erase(key);
    EXPECT_EQ(compact(record),
              R"({"capabilities":["session_editor","moderator"],"connected":true,"display_name":"アリス",)"
              R"("identity_id":"ident","motion_intent_seq":0,"ready":false,"role":"gm","scene_id":null,)"
              R"("voice_channel":"proximity"})");
    // Even an empty checkpoint list is removed, key and all.
    EXPECT_FALSE(state.contains("checkpoints"));
}

TEST(JoinParticipant, RejoinKeepsRoleAndOnlyThePublicKeys) {
    Session session = Session::with_scenes();
    const std::string id = session.join("ident", "gm");
    // A reference into the state, so the writes below plant extra keys in the stored record that
    // the rejoin will find.
    Json& record = session.participant(id);
    record["removed"] = true;
    record["connected"] = false;
    record["secret"] = "x";
    record["possession"] = json(R"({"character_id": "c", "return_scene_id": "s1", "extra": 1})");
    record["avatar"] = json(R"({"asset_id": "a", "height": 1.5, "colour": "red"})");
    record["pending_teleport"] = json(R"({"event_id": "e", "position": [0, 0, 0], "note": 1})");
    // Has to be a copy, because the rejoin overwrites the generation in this record.
    const std::string old_target = record["motion_target_generation"];
    const auto rejoined = join_participant(session.state, "ident", "新しい名前", "spectator");
    ASSERT_TRUE(rejoined.has_value());
    EXPECT_EQ((*rejoined)["id"], id);
    // The role asked for on a rejoin is ignored: the request was spectator, and the stored gm
    // stays.
    EXPECT_EQ((*rejoined)["role"], "gm");
    EXPECT_EQ((*rejoined)["removed"], false);
    EXPECT_EQ((*rejoined)["display_name"], "新しい名前");
    EXPECT_NE((*rejoined)["motion_target_generation"], old_target);
    EXPECT_FALSE(rejoined->contains("secret"));
    // Nested objects are filtered by key too: extra, colour and note are dropped from the
    // possession, the avatar and the pending teleport.
    EXPECT_EQ(compact((*rejoined)["possession"]), R"({"character_id":"c","return_scene_id":"s1"})");
    EXPECT_EQ(compact((*rejoined)["avatar"]), R"({"asset_id":"a","height":1.5})");
    EXPECT_EQ(compact((*rejoined)["pending_teleport"]), R"({"event_id":"e","position":[0,0,0]})");
    // The first join made the revision 1, and the rejoin adds one more.
    EXPECT_EQ(compact(session.state["state_revision"]), "2");
}

TEST(ParticipantView, KeepsExactlyThe27PublicKeys) {
    const char* keys[] = {"id", "identity_id", "display_name", "role", "is_owner", "capabilities", "connected",
                          "ready", "removed", "banned", "scene_id", "avatar", "avatar_asset_id", "body_position",
                          "body_rotation", "connection_id", "presence_generation", "motion_target_generation",
                          "motion_intent_seq", "pending_teleport", "voice_channel", "voice_grouped", "server_muted",
                          "possession", "effective_avatar", "moving", "blocked_by_me"};
    // Three keys outside the public list, so a view that copied everything would have 30 entries
    // instead of 27.
    Json record = json(R"({"private": 1, "body_pose": 2, "voice": 3})");
    for (const char* key : keys) record[key] = 1;
    record["display_name"] = "名";
    const Json view = participant_view(record);
    EXPECT_EQ(view.size(), 27u);
    for (const char* key : keys) EXPECT_TRUE(view.contains(key)) << key;
    // Absent keys stay absent, except display_name, which gets the default when it is missing or
    // not a string.
    EXPECT_EQ(compact(participant_view(json("{}"))), R"({"display_name":"参加者"})");
    EXPECT_EQ(compact(participant_view(json(R"({"display_name": 5})"))), R"({"display_name":"参加者"})");
}

TEST(SanitiseDisplayName, Table) {
    const std::string long_name(150, 'a');
    // Blank names, including ones made of the wide space U+3000, and names with "@" or its
    // full-width form U+FF20 become the default. The limit is 100 characters, not bytes: 99
    // letters and "あい" keep the "あ" and lose only the "い".
    const struct {
        std::optional<std::string> in;
        std::string out;
    } cases[] = {
        {std::nullopt, "参加者"},
        {"", "参加者"},
        {"   \u3000 ", "参加者"},
        {"me@example", "参加者"},
        {"全角\uFF20記号", "参加者"},
        {" \t山田 ", "山田"},
        {long_name, std::string(100, 'a')},
        {std::string(99, 'a') + "あい", std::string(99, 'a') + "あ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitise_display_name(c.in ? std::optional<std::string_view>(*c.in) : std::nullopt), c.out);
    }
}

TEST(UpsertParticipant, OwnerModeWritesNoVoiceOrRevision) {
    Json state = state_with_participants(0);
    // Unlike a join, this mode stores the name untouched, so the spaces and the "@" remain, and it
    // adds source_editor to the gm's capabilities.
    const std::string id = upsert_participant(state, JoinRequest{UpsertMode::Owner, RoleCode::Gm, "me", {}}, " @GM ");
    EXPECT_EQ(compact(state["participants"][id]["display_name"]), R"(" @GM ")");
    EXPECT_EQ(compact(state["participants"][id]["capabilities"]), R"(["session_editor","moderator","source_editor"])");
    EXPECT_FALSE(state["participants"][id].contains("voice_channel"));
    EXPECT_EQ(compact(state["state_revision"]), "0");
}

TEST(UpsertParticipant, ExistingModeNeverMakesARecord) {
    Json state = state_with_participants(1);
    const std::string before = compact(state);
    // The given id comes back even though no such record exists; a caller cannot take the returned
    // id as proof of one.
    EXPECT_EQ(upsert_participant(state, JoinRequest{UpsertMode::Existing, RoleCode::Pl, "x", "nobody"}, "名"), "nobody");
    EXPECT_EQ(compact(state), before);
}

TEST(ParticipantExclusion, BannedWinsOverRemoved) {
    // The result is a level: 2 for banned, 1 for removed, 0 for neither. Only a JSON true counts,
    // so "true" and 1 give 0, as does a record that is null.
    EXPECT_EQ(participant_exclusion(json(R"({"removed": true, "banned": true})")), 2);
    EXPECT_EQ(participant_exclusion(json(R"({"removed": true})")), 1);
    EXPECT_EQ(participant_exclusion(json(R"({"removed": "true", "banned": 1})")), 0);
    EXPECT_EQ(participant_exclusion(json("null")), 0);
}

}  // namespace
}  // namespace corvalen::domain
