/*
 * Checks the building blocks of a projection one by one: filtering of playback entries, collecting
 * asset references, listing and paging chat messages, following an entry to its source message,
 * and the small settings, revision and spawn point entries. For chat, project_chat_messages picks
 * the lines a viewer may see and page_messages cuts them to the newest hundred with a cursor.
 * project_session must arrive at the same page and cursor, so several tests run both ways on one
 * state and compare. They repeat this after seal_messages has packed older lines away, because
 * sealing must not change what anyone sees.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/session_projection.h"
#include "projection_fixture.h"
#include "session/packed_history.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Pins both the members and their order, so adding, removing or moving a display key has to be
// repeated here.
TEST(PlaybackEntry, DisplayKeysInTheirOrder) {
    const std::vector<std::string_view> expected = {
        "kind",          "preset",         "clip",          "speed",        "amplitude",       "loop",
        "persistent",    "one_shot",       "playing",       "started_at",   "started_at_ms",   "loop_disabled_at",
        "elapsed_ms",    "offset_ms",      "remaining_ms",  "due_at",       "duration_ms",     "duration",
        "asset_id",      "image_asset_id", "audio_asset_id", "volume",      "fade_ms",         "fade_started_at",
        "fade_from_volume", "text",        "body",          "subtitle",     "title",           "name",
        "count",         "seed",           "range",         "color",        "opacity",         "fade_in_ms",
        "fade_out_ms",   "stopping",       "stop_elapsed_ms", "scale",      "position",        "easing"};
    EXPECT_EQ(std::vector<std::string_view>(kPlaybackDisplayKeys.begin(), kPlaybackDisplayKeys.end()), expected);
    EXPECT_EQ(std::vector<std::string_view>(kTransformDisplayKeys.begin(), kTransformDisplayKeys.end()),
              (std::vector<std::string_view>{"position", "rotation", "scale", "opacity"}));
}

TEST(PlaybackEntry, KeepsOnlyDisplayIdentityAndNestedMembers) {
    // Mixes members to keep with members that must go. An object is refused where a plain value is
    // expected, as for scope and color, while the position array passes. Parameters are kept when
    // they are a display key such as volume, or a u_ name with a number or a full hex colour.
    const Json entry = json(R"({
        "id": "fx", "event_id": "ev", "target_object_id": "door", "scene_id": "hall",
        "scope": {"scope": "gm"}, "kind": "sparkle", "loop": true, "position": [1, 2, 3],
        "color": {"r": 1}, "audience": {"scope": "all"}, "recipients": {"p1": "hall"},
        "source_message_id": "m1", "owner": "id_gm", "secret": "s",
        "from": {"position": [0, 0, 0], "audience": {"scope": "gm"}, "rotation": [0, 0, 0, 1]},
        "to": "later", "content": "text content",
        "parameters": {"u_color": "#aAbB09", "u_speed": 1, "u_bad": "red", "x": 2, "volume": 0.5,
                       "u_": 3, "u_obj": {"a": 1}}})");
    // Comparing the compact text also catches any surplus member. The object in "from" is cut to
    // its transform keys, so its audience goes, while the plain text in "to" passes whole.
    EXPECT_EQ(compact(project_playback_entry(entry)),
              R"({"event_id":"ev","from":{"position":[0,0,0],"rotation":[0,0,0,1]},"id":"fx","kind":"sparkle",)"
              R"("loop":true,"parameters":{"u_color":"#aAbB09","u_speed":1,"volume":0.5},"position":[1,2,3],)"
              R"("scene_id":"hall","target_object_id":"door","to":"later"})");

    // The counterpart of the entry above: here scope is text and stays, and content is an object
    // that is filtered member by member. The plain text content above was dropped.
    Json scoped = json(R"({"scope": "all", "content": {"title": "t", "secret": "x", "image": {"a": 1}}})");
    EXPECT_EQ(compact(project_playback_entry(scoped)), R"({"content":{"title":"t"},"scope":"all"})");
    // Input that is not an object gives an empty object instead of an error.
    EXPECT_EQ(project_playback_entry(Json("not an entry")), Json::object());
}

TEST(PlaybackEntry, ShaderParameterKeyLengthsAndColours) {
    // The limit counts the prefix: 2 + 62 = 64 characters is the longest key kept, and 65 is
    // refused.
    const std::string at_limit = "u_" + std::string(62, 'a');
    const std::string over_limit = "u_" + std::string(63, 'a');
    struct Case {
        std::string key;
        Json value;
        bool kept;
    };
    // A colour needs a hash and exactly six hex digits in either case, so "#00ff0" fails by length
    // and "#00fg00" by its letter. Keys need a lower-case u_, a non-empty rest and no hyphen or
    // accented letter. A boolean does not count as a number, and infinity and NaN are refused, as
    // JSON has no way to write them.
    const std::vector<Case> cases = {
        {"u_a", 1.5, true},          {"u_", 1, false},          {at_limit, 1, true},     {over_limit, 1, false},
        {"u_c", "#00ff00", true},    {"u_c", "#00ff0", false},  {"u_c", "00ff00", false}, {"u_c", "#00fg00", false},
        {"u_c", "#00FF00", true},    {"u-c", 1, false},         {"U_c", 1, false},        {"u_é", 1, false},
        {"u_c", true, false},        {"u_c", Json::array(), false},
        {"u_n", -3, true},           {"u_n", std::numeric_limits<double>::infinity(), false},
        {"u_n", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        Json entry = Json::object();
        entry["parameters"][c.key] = c.value;
        const Json projected = project_playback_entry(entry);
        EXPECT_EQ(projected["parameters"].contains(c.key), c.kept) << c.key << " " << c.value;
    }
}

TEST(AssetRefs, CollectsEveryKindOfReference) {
    // The js delimiter is needed because the body text ends in a parenthesis followed by a quote,
    // which would close a plain raw string early.
    const Json value = json(R"js({
        "asset_id": "a1", "asset": "", "asset_ref": "a2", "_asset_id": "a3", "portrait_asset_id": "a4",
        "asset_ids": ["a5", "", 7], "image_asset_id": {"asset_id": "a6"},
        "body": "![x](asset://a7) [link](asset://a8)",
        "nested": [{"thumbnail_asset_id": "a9"}], "other_asset_ids": ["not"], "asset_ids_x": "no",
        "listing": {"asset_ids": "not an array", "body": {"asset_id": "never"}}})js");
    validation::AssetIdSet ids;
    collect_asset_refs(value, ids);
    std::vector<std::string> found(ids.begin(), ids.end());
    // a7 is found because it is an image in the text, while a8 is an ordinary link. An object
    // under an asset key is searched, which gives a6, but one under body is not, so "never" is
    // missing. The list compares equal only because the set is walked in sorted order.
    EXPECT_EQ(found, (std::vector<std::string>{"", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a9"}));
}

TEST(MessagePaging, KeepsTheNewestHundred) {
    // The counts sit just below, at and just above the page size, with one well beyond it.
    for (const std::size_t count : {std::size_t{99}, std::size_t{100}, std::size_t{101}, std::size_t{150}}) {
        std::vector<Json> messages;
        for (std::size_t i = 0; i < count; ++i) messages.push_back(Json::object({{"id", "m" + std::to_string(i)}}));
        const MessagePage page = page_messages(std::move(messages));
        const std::size_t kept = std::min<std::size_t>(count, 100);
        ASSERT_EQ(page.messages.size(), kept);
        EXPECT_EQ(page.messages.back()["id"], "m" + std::to_string(count - 1));
        // The cursor is the id of the oldest message kept, and is null when nothing was cut off.
        // For 101 messages the page runs from m1 to m100, so the cursor is m1.
        EXPECT_EQ(page.cursor, count > 100 ? Json("m" + std::to_string(count - 100)) : Json()) << count;
    }
}

TEST(MessagePaging, TheProjectionPagesItsListedMessages) {
    Json state = rich_session();
    for (int i = 0; i < 150; ++i) {
        state["messages"].push_back(json(R"({"kind": "text", "channel_id": "main", "owner": "id_pl2", "text": "t"})"));
        state["messages"].back()["id"] = "n" + std::to_string(i);
        // Hidden messages between them never count towards the page.
        state["messages"].push_back(json(R"({"kind": "text", "channel_id": "gm_room", "owner": "id_gm"})"));
    }
    const Json& viewer = state["participants"]["p_pl"];
    std::vector<Json> listed = project_chat_messages(state, viewer);
    // The 150 added lines plus two from the fixture that this player may see; the lines in gm_room
    // are not listed.
    ASSERT_EQ(listed.size(), 152u);
    const MessagePage page = page_messages(listed);
    // The newest hundred are n50 to n149. Had the hidden lines counted, the page would have
    // started later.
    EXPECT_EQ(page.cursor, "n50");

    auto projection = project_session(state, "id_pl");
    ASSERT_TRUE(projection);
    EXPECT_EQ((*projection)["messages"], page.messages);
    EXPECT_EQ((*projection)["messages_cursor"], "n50");
}

// The view reads the log from its end; its page and cursor are those of
// paging every listed message, around the page's edge and with lines the
// viewer is not listed before, between and after the listed ones; and the
// same with the older lines sealed, a log of many hidden lines making the
// page reach into the sealed runs.
TEST(MessagePaging, TheViewsPageIsThatOfTheWholeLog) {
    for (const int shown : {0, 1, 99, 100, 101, 150}) {
        for (const int hidden_every : {0, 1, 3, 20}) {
            SCOPED_TRACE(std::to_string(shown) + " shown, hidden every " + std::to_string(hidden_every));
            Json state = rich_session();
            state["messages"] = Json::array();
            const Json hidden = json(R"({"kind": "text", "channel_id": "gm_room", "owner": "id_gm"})");
            // Hidden lines at both ends make a reader that starts from the end pass over some
            // before it meets the first listed one.
            for (int i = 0; i < 5; ++i) state["messages"].push_back(hidden);
            for (int i = 0; i < shown; ++i) {
                state["messages"].push_back(
                    json(R"({"kind": "text", "channel_id": "main", "owner": "id_pl2", "text": "t"})"));
                state["messages"].back()["id"] = "n" + std::to_string(i);
                // Also keeps the remainder below from dividing by zero.
                if (hidden_every == 0) continue;
                // With 20 hidden lines after each shown one, a full page spans about 100 * 21 =
                // 2100 lines, which forces the reader far back into the log.
                if (hidden_every == 20) {
                    for (int h = 0; h < 20; ++h) state["messages"].push_back(hidden);
                } else if (i % hidden_every == 0) {
                    state["messages"].push_back(hidden);
                }
            }
            for (int i = 0; i < 5; ++i) state["messages"].push_back(hidden);
            const MessagePage page = page_messages(project_chat_messages(state, state["participants"]["p_pl"]));
            auto projection = project_session(state, "id_pl");
            ASSERT_TRUE(projection);
            EXPECT_EQ((*projection)["messages"], page.messages);
            EXPECT_EQ((*projection)["messages_cursor"], page.cursor);

            // A copy, so the unsealed state remains for comparison.
            Json sealed = state;
            for (int run = 0; run < 20; ++run) session_detail::seal_messages(sealed);
            auto from_sealed = project_session(sealed, "id_pl");
            ASSERT_TRUE(from_sealed);
            EXPECT_EQ((*from_sealed)["messages"], page.messages);
            EXPECT_EQ((*from_sealed)["messages_cursor"], page.cursor);
            // The whole listing has to agree too, not just the newest page, so no old line may be
            // lost, doubled or moved by sealing.
            EXPECT_EQ(project_chat_messages(sealed, sealed["participants"]["p_pl"]),
                      project_chat_messages(state, state["participants"]["p_pl"]));
        }
    }
}

// An entry's source line is found, and judged, wherever it lies: live, or
// sealed in an older run.
TEST(MessagePaging, ASourceLineIsFoundInTheSealedLines) {
    Json state = rich_session();
    state["messages"] = Json::array();
    for (int i = 0; i < 1200; ++i) {
        // Even numbers are visible to the player and odd ones are not, so neighbouring ids test
        // both answers at each depth of the log.
        Json line = json(i % 2 == 0 ? R"({"kind": "text", "channel_id": "main", "owner": "id_pl2", "text": "t"})"
                                    : R"({"kind": "text", "channel_id": "gm_room", "owner": "id_gm"})");
        line["id"] = "m" + std::to_string(i);
        state["messages"].push_back(std::move(line));
    }
    Json sealed = state;
    for (int run = 0; run < 10; ++run) session_detail::seal_messages(sealed);
    // Without this check the comparisons below could pass with nothing sealed, and so prove
    // nothing.
    ASSERT_TRUE(sealed.contains(std::string(session_detail::kSealedMessages)));
    const Json& viewer = state["participants"]["p_pl"];
    // Pairs from the start, the middle and the end of the log, plus an id that is nowhere in it.
    for (const char* source : {"m0", "m1", "m600", "m601", "m1198", "m1199", "gone"}) {
        SCOPED_TRACE(source);
        const Json entry = Json::object({{"source_message_id", source}});
        EXPECT_EQ(source_message_visible(sealed, entry, viewer), source_message_visible(state, entry, viewer));
    }
    // The loop only shows that both forms agree. These two fix the answers themselves, so a fault
    // shared by both would still be noticed.
    EXPECT_TRUE(source_message_visible(sealed, Json::object({{"source_message_id", "m0"}}), viewer));
    EXPECT_FALSE(source_message_visible(sealed, Json::object({{"source_message_id", "m1"}}), viewer));

    // The GM's gimmick log judges its entries' sources the same way: every
    // line is the GM's to see, but a source that is nowhere hides its entry.
    Json logs = Json::array();
    for (const char* source : {"m0", "m1", "m600", "m1198", "gone", ""}) {
        Json entry = json(R"({"audience": {"scope": "all"}, "event": "automation.diagnostic", "level": "info",
                              "message": "ログ"})");
        // The empty string in the list stands for an entry without any source, which is shown on
        // its own merits.
        if (*source != '\0') entry["source_message_id"] = source;
        logs.push_back(std::move(entry));
    }
    state["automation_logs"] = logs;
    sealed["automation_logs"] = logs;
    auto view = project_session(state, "id_gm");
    auto view_sealed = project_session(sealed, "id_gm");
    ASSERT_TRUE(view && view_sealed);
    EXPECT_EQ((*view_sealed)["automation_logs"], (*view)["automation_logs"]);
    // Six entries less the one whose source is "gone". The GM may see m1, so its entry stays.
    EXPECT_EQ((*view)["automation_logs"].size(), 5u);
}

TEST(ChatMessages, ChannelPolicyAndStaleValues) {
    Json state = rich_session();
    // The channel policy on a makes its own GM audience count for nothing, while b, without that
    // policy, stays hidden. An unknown channel hides c even from its owner. Then come the used
    // values: they are dropped from a text once it is edited or deleted, but a roll keeps them,
    // and an edited_at of null means not edited.
    state["messages"] = json(R"([
        {"id": "a", "kind": "text", "audience_policy": "channel", "audience": {"scope": "gm"}, "owner": "id_gm"},
        {"id": "b", "kind": "text", "audience": {"scope": "gm"}, "owner": "id_gm"},
        {"id": "c", "kind": "text", "channel_id": "gone", "owner": "id_pl"},
        {"id": "d", "kind": "text", "edited_at": 5, "used_values": {"x": 1}, "owner": "id_pl"},
        {"id": "e", "kind": "text", "deleted": true, "used_values": {"x": 1}, "owner": "id_pl"},
        {"id": "f", "kind": "roll", "edited_at": 5, "used_values": {"x": 1}, "owner": "id_pl"},
        {"id": "g", "kind": "text", "edited_at": null, "used_values": {"x": 1}, "owner": "id_pl"}])");
    const Json& player = state["participants"]["p_pl"];
    std::vector<std::string> ids;
    for (const Json& message : project_chat_messages(state, player)) {
        // The plus sign marks messages that kept their used_values, so one list checks both which
        // are shown and what they carry.
        ids.push_back(message["id"].get<std::string>() + (message.contains("used_values") ? "+" : ""));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "d", "e", "f+", "g+"}));

    // An access list overrides the channel policy: the player was listed message a above and now
    // is not.
    state["resource_acl"]["message:a"] = json(R"({"scope": "participants", "participant_ids": ["p_gm"]})");
    EXPECT_FALSE(message_listed_to(state, player, state["messages"][0]));
    EXPECT_TRUE(message_listed_to(state, state["participants"]["p_gm"], state["messages"][0]));
}

TEST(SourceMessage, EntriesFollowTheirChatMessage) {
    const Json state = rich_session();
    const Json& player = state["participants"]["p_pl"];
    const Json& gm = state["participants"]["p_gm"];
    struct Case {
        Json entry;
        bool player_sees;
        bool gm_sees;
    };
    // An entry without a source, or with one that is not text, is not restricted by this rule. A
    // source id that matches no message hides the entry from everyone, the GM included.
    const std::vector<Case> cases = {
        {json(R"({"id": "x"})"), true, true},
        {json(R"({"source_message_id": 5})"), true, true},
        {json(R"({"source_message_id": "m_public"})"), true, true},
        {json(R"({"source_message_id": "m_gm"})"), false, true},
        {json(R"({"source_message_id": "m_missing"})"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source_message_visible(state, c.entry, player), c.player_sees) << c.entry;
        EXPECT_EQ(source_message_visible(state, c.entry, gm), c.gm_sees) << c.entry;
    }
}

TEST(SessionEntries, SettingsAndOperationRevision) {
    Json state = rich_session();
    state.erase("settings");
    EXPECT_EQ(project_settings(state), json(R"({"dice_system": "DiceBot", "show_nameplates": true, "voice_mode": "off"})"));
    // An empty dice system counts as unset and falls back to the default, while false is a real
    // choice and must not be replaced by the default true.
    state["settings"] = json(R"({"dice_system": "", "show_nameplates": false, "voice_mode": "proximity"})");
    EXPECT_EQ(project_settings(state),
              json(R"({"dice_system": "DiceBot", "show_nameplates": false, "voice_mode": "proximity"})"));

    const Json viewer = json(R"({"id": "p1"})");
    // With no recorded revision, the viewer's operations are counted by key prefix. The colon
    // belongs to the prefix, so p10:c is not counted for p1 and the answer is 2.
    state["operations"] = json(R"({"p1:a": {}, "p1:b": {}, "p10:c": {}, "p0:d": {}})");
    EXPECT_EQ(viewer_operation_revision(state, viewer), 2u);
    state["participant_operation_revisions"] = json(R"({"p1": 7})");
    EXPECT_EQ(viewer_operation_revision(state, viewer), 7u);
    // Only an integer is accepted as a recorded revision, so 7.0 is ignored and the count of 2 is
    // used again.
    state["participant_operation_revisions"] = json(R"({"p1": 7.0})");
    EXPECT_EQ(viewer_operation_revision(state, viewer), 2u);
    // An empty id is answered with an error instead of a count.
    EXPECT_EQ(viewer_operation_revision(state, json(R"({"id": ""})")).error(),
              (DomainError{"invalid_command", "idが必要です"}));
}

TEST(SessionEntries, SpawnPointEntries) {
    Json state = rich_session();
    // The name holds only blanks, among them the ideographic space U+3000, so the id is shown in
    // its place. The GM audience does not keep the player from getting this entry.
    state["document"]["objects"]["sp"] =
        json(R"({"id": "sp", "kind": "spawn", "name": " \u3000 ", "audience": {"scope": "gm"}})");
    state["document"]["objects"]["sp_named"] = json(R"({"id": "sp_named", "kind": "spawn", "name": " 入口 "})");
    const Json& player = state["participants"]["p_pl"];
    EXPECT_EQ(spawn_point_entry(state, player, "sp"), json(R"({"id": "sp", "name": "sp"})"));
    // Blanks are only looked at to decide whether a name is empty; a real name is sent with its
    // surrounding spaces untouched.
    EXPECT_EQ(spawn_point_entry(state, player, "sp_named"), json(R"({"id": "sp_named", "name": " 入口 "})"));
    // An id that gives no spawn point yields no value at all, which callers must tell apart from
    // an entry.
    EXPECT_EQ(spawn_point_entry(state, player, "vault"), std::nullopt);
    EXPECT_EQ(spawn_point_entry(state, player, "missing"), std::nullopt);
}

}  // namespace
}  // namespace corvalen::domain
