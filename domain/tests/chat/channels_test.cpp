/*
 * Checks the rules for creating, renaming and closing chat channels, and for working out who may
 * read what is posted in them. Commands run through apply_channel_command against a small shared
 * state, and the tests then compare either the stored channel record or the exact error. The
 * remaining tests call the audience helpers directly, changing participants or resource_acl
 * between calls to show which source decides. Audiences are compared as compact JSON text, so the
 * resolved form counts and not just the scope.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/chat/channels.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kChannelNow = 1'700'000'000'000;

class Channels : public ::testing::Test {
protected:
    // Of the two GMs, g2 is banned, which leaves g as the one GM who can act or read. Of the two
    // players, p2 is removed. Resolved participant lists below therefore contain at most g and p1.
    Json state = json(R"({
        "channels": {"main": {"id": "main", "name": "メイン", "audience": {"scope": "all"}, "archived": false},
                     "gmonly": {"id": "gmonly", "name": "GM", "audience": {"scope": "gm"}, "archived": false}},
        "participants": {
            "g": {"id": "g", "identity_id": "ug", "role": "gm"},
            "g2": {"id": "g2", "identity_id": "ug2", "role": "gm", "banned": true},
            "p1": {"id": "p1", "identity_id": "u1", "role": "pl"},
            "p2": {"id": "p2", "identity_id": "u2", "role": "pl", "removed": true}
        }
    })");

    std::expected<Json, DomainError> apply(const char* who, std::string_view type, const Json& payload) {
        // The actor is copied out, so the command can change state without changing the actor
        // under it. The name must exist in the fixture, since operator[] would add a null entry
        // for an unknown one.
        const Json actor = state["participants"][who];
        return apply_channel_command(state, actor, type, payload, kChannelNow);
    }
    // Takes raw JSON text. A string literal matches this overload better than the Json one, which
    // would otherwise turn the text into a JSON string instead of an object.
    std::expected<Json, DomainError> apply(const char* who, std::string_view type, const char* payload) {
        return apply(who, type, json(payload));
    }
};

TEST_F(Channels, RefusalsInCheckOrder) {
    struct Case {
        const char* who;
        const char* type;
        const char* payload;
        DomainError error;
    };
    const DomainError main_channel{"main_channel", "メインチャンネルは閉じられません"};
    // The rows fix the order of checks. The role comes first, so p1 is refused whatever the
    // payload holds. The third row has both a bad audience and no name, and the audience error
    // wins.
    const Case cases[] = {
        {"p1", "channel.create", R"({"name": "x"})", {"not_authorized", "GM権限が必要です"}},
        {"p1", "channel.update", R"({"channel_id": "main"})", {"not_authorized", "GM権限が必要です"}},
        // The audience is resolved before the name is read.
        {"g", "channel.create", R"({"audience": {"scope": "bogus"}})", {"invalid_audience", "不正な公開範囲"}},
        {"g", "channel.create", R"({"name": ""})", {"invalid_command", "nameが必要です"}},
        {"g", "channel.update", R"({"archived": true})", {"invalid_command", "channel_idが必要です"}},
        {"g", "channel.update", R"({"channel_id": "main", "archived": true})", main_channel},
        {"g", "channel.update", R"({"channel_id": "zz", "archived": true})", {"not_found", "チャンネルがありません"}},
    };
    for (const auto& c : cases) {
        const Json before = state;
        auto result = apply(c.who, c.type, c.payload);
        ASSERT_FALSE(result.has_value()) << c.payload;
        EXPECT_EQ(result.error(), c.error) << c.payload;
        // A refused command leaves the state exactly as it was, with nothing partly applied.
        EXPECT_EQ(state, before) << c.payload;
    }
    // The main channel is never closed, even when its record is lost.
    state["channels"].erase("main");
    // The id is compared before the record is looked up; in the other order this would answer
    // not_found, as "zz" does above.
    EXPECT_EQ(apply("g", "channel.update", R"({"channel_id": "main", "archived": true})").error(), main_channel);
}

TEST_F(Channels, CreateStoresTheRecord) {
    auto result = apply("g", "channel.create", R"({"name": "雑談"})");
    ASSERT_TRUE(result);
    const std::string id = result->at("channel_id").get<std::string>();
    // The eight characters of "channel_" plus 32 generated ones make 40.
    EXPECT_TRUE(id.starts_with("channel_") && id.size() == 40) << id;
    // Without an audience in the payload the channel is open to all. The owner is the GM's
    // identity_id "ug", not the participant id "g".
    EXPECT_EQ(compact(state["channels"][id]),
              R"({"archived":false,"audience":{"include_gm":false,"scope":"all"},"id":")" + id +
                  R"(","name":"雑談","owner":"ug"})");

    auto except = apply("g", "channel.create",
                        R"({"name": "x", "audience": {"scope": "everyone_except", "participant_ids": ["p1"]}})");
    ASSERT_TRUE(except);
    // The exception is stored as the list of those who remain: p1 is excluded by the request, g2
    // is banned and p2 is removed, which leaves g.
    EXPECT_EQ(compact(state["channels"][except->at("channel_id").get<std::string>()]["audience"]),
              R"({"include_gm":false,"participant_ids":["g"],"scope":"participants"})");
}

TEST_F(Channels, UpdateRenamesArchivesAndReopens) {
    // Only closing the main channel is refused; sending archived as false along with a new name is
    // accepted.
    ASSERT_TRUE(apply("g", "channel.update", R"({"channel_id": "main", "archived": false, "name": "本編"})"));
    EXPECT_EQ(state["channels"]["main"]["name"], "本編");
    ASSERT_TRUE(apply("g", "channel.update", R"({"channel_id": "gmonly", "archived": true})"));
    EXPECT_EQ(state["channels"]["gmonly"]["archived"], true);
    // Both fields are stored as sent, without conversion: "no" stays a string and the null name
    // replaces the old one.
    ASSERT_TRUE(apply("g", "channel.update", R"({"channel_id": "gmonly", "archived": "no", "name": null})"));
    EXPECT_EQ(state["channels"]["gmonly"]["archived"], "no");
    EXPECT_TRUE(state["channels"]["gmonly"]["name"].is_null());
    // A null audience resolves to the same open audience as a missing one does at creation.
    ASSERT_TRUE(apply("g", "channel.update", R"({"channel_id": "gmonly", "audience": null})"));
    EXPECT_EQ(compact(state["channels"]["gmonly"]["audience"]), R"({"include_gm":false,"scope":"all"})");
}

TEST_F(Channels, NamesAreBoundedAtCreateAndUpdate) {
    std::string limit;
    // The limit counts characters, not bytes: this one takes three bytes in UTF-8, so the accepted
    // name is 300 bytes long.
    for (int i = 0; i < 100; ++i) limit += "名";
    const DomainError too_long{"invalid_value", "チャンネル名は100文字までです"};

    auto created = apply("g", "channel.create", Json{{"name", limit}});
    ASSERT_TRUE(created);
    EXPECT_EQ(state["channels"][created->at("channel_id").get<std::string>()]["name"], limit);
    EXPECT_EQ(apply("g", "channel.create", Json{{"name", limit + "a"}}).error(), too_long);

    ASSERT_TRUE(apply("g", "channel.update", Json{{"channel_id", "gmonly"}, {"name", std::string(100, 'n')}}));
    const Json before = state;
    // The payload also asks for a valid archive. The comparison below shows that the name is
    // checked before either field is written.
    EXPECT_EQ(apply("g", "channel.update", Json{{"channel_id", "gmonly"}, {"name", std::string(101, 'n')},
                                               {"archived", true}})
                  .error(),
              too_long);
    EXPECT_EQ(state, before);
}

TEST_F(Channels, ChannelAudienceOfNewPosts) {
    EXPECT_EQ(compact(channel_audience(state, "main")), R"({"include_gm":false,"scope":"all"})");
    state["channels"]["odd"] = json(R"({"id": "odd", "audience": {"scope": 5}})");
    EXPECT_EQ(compact(channel_audience(state, "odd")), R"({"include_gm":false,"scope":"all"})");
    // Removed and banned participants are never listed.
    EXPECT_EQ(compact(channel_audience(state, "gmonly")), R"({"participant_ids":["g"],"scope":"participants"})");
    // An entry in resource_acl under "channel:" plus the id takes precedence over the audience in
    // the channel record.
    state["resource_acl"]["channel:main"] = json(R"({"scope": "participants", "participant_ids": ["p1"]})");
    EXPECT_EQ(compact(channel_audience(state, "main")), R"({"participant_ids":["p1"],"scope":"participants"})");
}

TEST_F(Channels, SecretRollsNeedAGmWhoCanRead) {
    EXPECT_TRUE(check_secret_roll_recipient(state, state["channels"]["main"]));
    // With g2 banned in the fixture, banning g leaves no GM to receive the roll.
    state["participants"]["g"]["banned"] = true;
    EXPECT_EQ(check_secret_roll_recipient(state, state["channels"]["main"]).error().code, "no_secret_recipient");
    // The ban is lifted so that the next refusal can come only from the access list, which names
    // p1 and no GM.
    state["participants"]["g"]["banned"] = false;
    state["resource_acl"]["channel:main"] = json(R"({"scope": "participants", "participant_ids": ["p1"]})");
    EXPECT_EQ(check_secret_roll_recipient(state, state["channels"]["main"]).error(),
              (DomainError{"no_secret_recipient", "このタブを閲覧できるGMがいないため、秘密判定を実行できません"}));
}

TEST_F(Channels, PosterStaysInANarrowedAudience) {
    Json audience = json(R"({"scope": "participants", "participant_ids": ["g"]})");
    const Json poster = state["participants"]["p1"];
    add_poster_to_audience(audience, poster);
    // The second call must not list the poster twice.
    add_poster_to_audience(audience, poster);
    EXPECT_EQ(compact(audience), R"({"participant_ids":["g","p1"],"scope":"participants"})");
    Json all = json(R"({"scope": "all"})");
    // A scope without a participant list is left alone, since it has nothing to add the poster to.
    add_poster_to_audience(all, poster);
    EXPECT_EQ(compact(all), R"({"scope":"all"})");
}

TEST_F(Channels, EventAudienceOfALabelledMessage) {
    const Json message = json(R"({"id": "m", "channel_id": "main", "audience": {"scope": "gm"}})");
    // The narrower side decides, whichever it is: a GM message in an open channel and, below, an
    // open message in a GM channel both give the GM scope.
    EXPECT_EQ(compact(message_event_audience(state, message)), R"({"scope":"gm"})");
    const Json in_gm = json(R"({"id": "m", "channel_id": "gmonly", "audience": {"scope": "all"}})");
    EXPECT_EQ(compact(message_event_audience(state, in_gm)), R"({"scope":"gm"})");
}

}  // namespace
}  // namespace corvalen::domain
