/*
 * Runs the voice channel commands on a session and checks that two records stay in step: the
 * member list of each group and the voice_channel of each participant. A participant belongs to at
 * most one group, so joining another takes them out of the first. Refused commands must leave the
 * state as it was. The last tests cover the repair of inconsistent states and the strict and
 * lenient ways of reading the voice mode.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/voice.h"
#include "participant_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::Session;

struct Voice {
    // Needs to come first, since the three ids below are initialised from it.
    Session session = Session::with_scenes();
    std::string gm = session.owner_id();
    std::string a = session.join("a");
    std::string b = session.join("b");

    // Sends with the GM as the actor. A test about missing rights has to call
    // apply_voice_channel_command itself.
    std::expected<Json, DomainError> command(std::string_view type, const Json& payload) {
        return apply_voice_channel_command(session.state, session.participant(gm), type, payload);
    }
    // Creates a group and returns its id. The check is a non-fatal EXPECT because fatal assertions
    // need a function returning void, so a failure is recorded and an empty id returned.
    std::string create(const Json& members, std::string_view name = "卓") {
        auto made = command("voice.channel.create", Json::object({{"name", name}, {"participant_ids", members}}));
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
        return made ? (*made)["channel_id"].get<std::string>() : "";
    }
    Json& channels() { return session.state["voice_channels"]; }
};

TEST(VoiceChannels, CreateMoveAndClose) {
    Voice v;
    // participant_voice_channel depends on this mode: a group id is reported only while groups are
    // in use.
    v.session.state["settings"]["voice_mode"] = "group";
    const std::string first = v.create(Json::array({v.a, v.b}));
    EXPECT_EQ(first.rfind("voice_", 0), 0u);
    EXPECT_EQ(compact(v.channels()[first]["owner"]), "\"" + v.gm + "\"");
    const std::string second = v.create(Json::array({v.a}));
    // Putting a into the second group removed a from the first, which keeps b.
    EXPECT_EQ(compact(v.channels()[first]["participant_ids"]), "[\"" + v.b + "\"]");
    EXPECT_EQ(v.session.participant(v.a)["voice_channel"], second);
    EXPECT_EQ(participant_voice_channel(v.session.state, v.a), std::optional<std::string_view>(second));
    ASSERT_TRUE(v.command("voice.channel.close", Json::object({{"channel_id", second}})).has_value());
    // Closing resets the stored channel to "proximity". In group mode that reads as no channel,
    // and only after the switch to proximity mode below is it reported.
    EXPECT_EQ(v.session.participant(v.a)["voice_channel"], "proximity");
    EXPECT_EQ(participant_voice_channel(v.session.state, v.a), std::nullopt);
    v.session.state["settings"]["voice_mode"] = "proximity";
    EXPECT_EQ(participant_voice_channel(v.session.state, v.a), std::optional<std::string_view>("proximity"));
    // An update with only a name keeps the members.
    ASSERT_TRUE(v.command("voice.channel.update", Json::object({{"channel_id", first}, {"name", " 新しい "}})).has_value());
    // Names are stored with the surrounding spaces trimmed.
    EXPECT_EQ(compact(v.channels()[first]["name"]), R"("新しい")");
    EXPECT_EQ(compact(v.channels()[first]["participant_ids"]), "[\"" + v.b + "\"]");
}

// Empty groups count towards the limit of 64. The 65th is refused, and closing one makes room for
// exactly one more.
TEST(VoiceChannels, SixtyFourChannelsThenCloseMakesRoom) {
    Voice v;
    std::string last;
    for (int i = 0; i < 64; ++i) last = v.create(Json::array());
    const auto refused = v.command("voice.channel.create", json(R"({"name": "x", "participant_ids": []})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "limit_exceeded");
    EXPECT_EQ(refused.error().message, "通話グループ数の上限です");
    ASSERT_TRUE(v.command("voice.channel.close", Json::object({{"channel_id", last}})).has_value());
    v.create(Json::array());
    EXPECT_EQ(v.channels().size(), 64u);
}

TEST(VoiceChannels, RefusalsLeaveTheStateAlone) {
    Voice v;
    const std::string channel = v.create(Json::array({v.a}));
    const std::string eighty(80, 'n');
    // An 80-character name with spaces around it is accepted and stored trimmed.
    ASSERT_TRUE(v.command("voice.channel.update", Json::object({{"channel_id", channel}, {"name", "  " + eighty + " "}})));
    EXPECT_EQ(v.channels()[channel]["name"], eighty);
    Json many = Json::array();
    // These 65 entries are also duplicates, yet the expected message is the one about the number,
    // so the size is checked before repetition.
    for (int i = 0; i < 65; ++i) many.push_back(v.a);
    // Each row must be refused with this code and message. Trimming comes before the length check,
    // so a name of three spaces is empty and fails, while 80 characters plus spaces passed above
    // and 81 do not.
    const struct {
        const char* type;
        Json payload;
        const char* code;
        const char* message;
    } cases[] = {
        {"voice.channel.create", json(R"({"participant_ids": []})"), "invalid_value",
         "通話グループ名は制御文字を含まない1〜80文字で指定してください"},
        {"voice.channel.create", json(R"({"name": "a\tb", "participant_ids": []})"), "invalid_value",
         "通話グループ名は制御文字を含まない1〜80文字で指定してください"},
        {"voice.channel.create", json(R"({"name": "   ", "participant_ids": []})"), "invalid_value",
         "通話グループ名は制御文字を含まない1〜80文字で指定してください"},
        {"voice.channel.create", Json::object({{"name", eighty + "n"}, {"participant_ids", Json::array()}}), "invalid_value",
         "通話グループ名は制御文字を含まない1〜80文字で指定してください"},
        {"voice.channel.create", json(R"({"name": "x"})"), "invalid_participants",
         "通話グループの参加者は64人以内で指定してください"},
        {"voice.channel.create", Json::object({{"name", "x"}, {"participant_ids", many}}), "invalid_participants",
         "通話グループの参加者は64人以内で指定してください"},
        {"voice.channel.create", json(R"({"name": "x", "participant_ids": [1]})"), "invalid_participants", "参加者IDが不正です"},
        {"voice.channel.create", Json::object({{"name", "x"}, {"participant_ids", Json::array({v.a, v.a})}}),
         "invalid_participants", "参加者が重複しているか通話を利用できない状態です"},
        {"voice.channel.update", json(R"({"channel_id": "voice_none", "name": "x"})"), "not_found", "通話グループがありません"},
        {"voice.channel.update", Json::object({{"channel_id", channel}}), "invalid_value", "名前または参加者を指定してください"},
        {"voice.channel.close", json(R"({})"), "invalid_command", "channel_idが必要です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const std::string before = compact(v.session.state);
        const auto result = v.command(c.type, c.payload);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        // A refusal may not leave a partial change, so the whole state is compared.
        EXPECT_EQ(compact(v.session.state), before);
    }
    // A member that is no longer active fails a name-only update.
    v.session.participant(v.a)["removed"] = true;
    // The payload names no members, but the stored ones are checked again, so the group cannot
    // even be renamed while it contains a.
    const auto stale = v.command("voice.channel.update", Json::object({{"channel_id", channel}, {"name", "x"}}));
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().message, "参加者が重複しているか通話を利用できない状態です");
    // The payload is valid, so the sender's role is the only ground for refusal.
    const auto player = apply_voice_channel_command(v.session.state, v.session.participant(v.b), "voice.channel.create",
                                                    json(R"({"name": "x", "participant_ids": []})"));
    ASSERT_FALSE(player.has_value());
    EXPECT_EQ(player.error().message, "GM権限が必要です");
}

// p1 is in both "a" and "b"; "a" keeps it although "b" is written first. The removed p2, the
// number 7 and the repeated p1 drop out, channels without a group kind disappear, "e" gains an
// empty list and "OFF" becomes "off". The malformed p4 is left alone.
TEST(RecomputeVoiceChannels, HandMadeStateIsRepaired) {
    Json state = json(R"({
        "participants": {"p1": {}, "p2": {"removed": true}, "p3": {}, "p4": "odd"},
        "settings": {"voice_mode": "OFF"},
        "voice_channels": {"b": {"kind": "group", "participant_ids": ["p1", "p3", "p1"]},
                           "a": {"kind": "group", "participant_ids": ["p1", "p2", 7]},
                           "c": {"name": "no kind"}, "d": 3, "e": {"kind": "group"}}})");
    recompute_voice_channels(state);
    EXPECT_EQ(compact(state["voice_channels"]),
              R"({"a":{"kind":"group","participant_ids":["p1"]},"b":{"kind":"group","participant_ids":["p3"]},)"
              R"("e":{"kind":"group","participant_ids":[]}})");
    EXPECT_EQ(compact(state["settings"]), R"({"voice_mode":"off"})");
    EXPECT_EQ(compact(state["participants"]),
              R"({"p1":{"voice_channel":"a"},"p2":{"removed":true,"voice_channel":"proximity"},"p3":{"voice_channel":"b"},"p4":"odd"})");
    const std::string once = compact(state);
    // A second run must change nothing, so the repair can be repeated on a state already in order.
    recompute_voice_channels(state);
    EXPECT_EQ(compact(state), once);
}

// Checking is strict and reading is lenient: "OFF", a number and null are refused as new settings,
// while a stored 3 is read as Off without an error.
TEST(VoiceMode, CheckAndRead) {
    for (const char* ok : {R"("off")", R"("proximity")", R"("group")"}) EXPECT_TRUE(check_voice_mode(json(ok)));
    for (const char* bad : {R"("OFF")", "3", "null"}) {
        const auto refused = check_voice_mode(json(bad));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "通話はOFF・距離通話・グループ通話から選択してください");
    }
    EXPECT_EQ(read_voice_mode(json(R"({"settings": {"voice_mode": 3}})")), VoiceMode::Off);
}

}  // namespace
}  // namespace corvalen::domain
