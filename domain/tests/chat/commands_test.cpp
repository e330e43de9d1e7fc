/*
 * Checks how the text of a post is turned into an action. status_change_payload is tested by
 * itself as a parser for texts such as ":HP+5". The rest goes through run_chat_command, which
 * sends "/scene" to the hook, ":" texts to the status change, rolls to the dice job queue, and
 * other text to the message list. The fixture holds the parts of the request as members, so a test
 * changes the payload or state and then calls run again. Generated ids are checked separately or
 * removed before whole records are compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/chat/commands.h"
#include "corvalen/domain/chat/dice.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kCommandNow = 1'700'000'000'000;

// Keeps what reaches the automation side. enter_scene answers with a key of its own, "entered", so
// a test can see that the hook's result is handed back as the command's result.
class RecordingHook : public ChatAutomationHook {
public:
    std::vector<std::string> scenes;
    std::vector<Json> events;
    std::expected<Json, DomainError> enter_scene(std::string_view scene_id) override {
        scenes.emplace_back(scene_id);
        return Json{{"entered", scene_id}};
    }
    std::expected<Json, DomainError> dispatch_event(const Json& event) override {
        events.push_back(event);
        return Json();
    }
};

TEST(StatusPattern, ReadsModeValueAndName) {
    struct Case {
        const char* text;
        const char* payload;  // nullptr: refused with `error`
        DomainError error;
    };
    const DomainError bad_form{"invalid_command", "ステータス操作の書式が不正です"};
    const DomainError max_assign{"invalid_command", "最大値は代入してください"};
    const DomainError bad_value{"invalid_value", "数値が不正です"};
    // A 1 followed by 400 zeros is beyond the range of a double. The text is still accepted, and
    // the value prints as null because JSON has no form for infinity. The string must outlive the
    // table, which keeps a pointer to its characters.
    const std::string huge = ":HP+1" + std::string(400, '0');
    // The first sign after the name is the operator and the number may carry its own, so "--3"
    // adds 3 and "=-3" sets -3. ".max" works with "=" alone. The name is kept as typed, including
    // a leading space. Trailing blanks, a missing name and "1." break the form, while digits
    // outside ASCII pass the form and fail later as a number, hence the different error.
    const Case cases[] = {
        {":HP+5", R"({"character_id":"c1","mode":"add","status_id":"HP","value":5.0})", {}},
        {":HP-3", R"({"character_id":"c1","mode":"add","status_id":"HP","value":-3.0})", {}},
        {":HP--3", R"({"character_id":"c1","mode":"add","status_id":"HP","value":3.0})", {}},
        {":HP=-3", R"({"character_id":"c1","mode":"set","status_id":"HP","value":-3.0})", {}},
        {":HP=5", R"({"character_id":"c1","mode":"set","status_id":"HP","value":5.0})", {}},
        {":HP.max=20", R"({"character_id":"c1","mode":"max","status_id":"HP","value":20.0})", {}},
        {":HP+1.5", R"({"character_id":"c1","mode":"add","status_id":"HP","value":1.5})", {}},
        {": HP+1", R"({"character_id":"c1","mode":"add","status_id":" HP","value":1.0})", {}},
        {":体力+2", R"({"character_id":"c1","mode":"add","status_id":"体力","value":2.0})", {}},
        {huge.c_str(), R"({"character_id":"c1","mode":"add","status_id":"HP","value":null})", {}},
        {":HP.max+1", nullptr, max_assign},
        {":HP.max-1", nullptr, max_assign},
        {":HP+3 ", nullptr, bad_form},
        {":HP+3\n", nullptr, bad_form},
        {":HP+", nullptr, bad_form},
        {":+3", nullptr, bad_form},
        {":HP+1.", nullptr, bad_form},
        {":HP+３", nullptr, bad_value},
        {":HP+1\xD9\xA3", nullptr, bad_value},
    };
    const std::string character = "c1";
    for (const auto& c : cases) {
        auto result = status_change_payload(c.text, &character);
        if (c.payload == nullptr) {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error(), c.error) << c.text;
        } else {
            ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message;
            EXPECT_EQ(compact(*result), c.payload) << c.text;
        }
    }
    // A null pointer means that no character is speaking. The payload then carries a null
    // character_id, and refusing it is left to the status rules.
    EXPECT_TRUE(status_change_payload(":HP+1", nullptr)->at("character_id").is_null());
}

class ChatCommands : public ::testing::Test {
protected:
    Json state = json(R"({
        "status": "open", "state_epoch": 4, "messages": [], "dice_jobs": {},
        "settings": {"dice_system": "Cthulhu"},
        "channels": {"main": {"id": "main", "audience": {"scope": "all"}}},
        "participants": {"p1": {"id": "p1", "identity_id": "u1", "role": "pl", "display_name": " Mika "}}
    })");
    // The participant is handed over separately from the state, with the same values as there. The
    // spaces around the name are deliberate input for the trimming checked below.
    Json participant = json(R"({"id": "p1", "identity_id": "u1", "role": "pl", "display_name": " Mika "})");
    Json payload = json(R"({"channel_id": "main"})");
    Json none;
    Json used = json(R"({"HP": 12})");
    Json audience = json(R"({"scope": "all", "include_gm": false})");
    Json portrait = Json("a1");
    RecordingHook hook;

    // Builds the request from the fixture and runs it. The initializer goes by position, so its
    // order must follow the fields of ChatCommandRequest. "posted" is the text as originally
    // typed, kept apart from the text that is run. Without a character the null value none takes
    // its place.
    std::expected<Json, DomainError> run(std::string_view text, bool dice = false, bool secret = false,
                                         const Json* character = nullptr, const std::string* character_id = nullptr) {
        const ChatCommandRequest request{dice,       payload,     text,           participant, character_id,
                                         hook,       character ? *character : none, kCommandNow, "chat.op.1",
                                         "posted",   used,        "main",         audience,    secret,
                                         portrait,   none};
        return run_chat_command(state, request);
    }
};

TEST_F(ChatCommands, RoutesByTheFirstCharacter) {
    struct Case {
        const char* text;
        const char* error_code;  // nullptr: a text message
    };
    // Matching is exact: "/scene" needs an argument and "/Scene" is not recognised. Unknown slash
    // words are refused instead of being posted. A leading space is enough to make either kind of
    // command plain text.
    const Case cases[] = {
        {"/scene", "unknown_command"},  {"/Scene x", "unknown_command"}, {"/roll", "unknown_command"},
        {":HP+", "invalid_command"},    {" /scene x", nullptr},          {" :HP+1", nullptr},
    };
    for (const auto& c : cases) {
        auto result = run(c.text);
        if (c.error_code == nullptr) {
            ASSERT_TRUE(result.has_value()) << c.text;
            EXPECT_TRUE(result->contains("message_id")) << c.text;
        } else {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().code, c.error_code) << c.text;
        }
    }
}

TEST_F(ChatCommands, SceneCommandGoesToTheHookUntrimmed) {
    auto result = run("/scene  x");
    ASSERT_TRUE(result);
    // One space separates the command from its argument, and the second belongs to the scene id,
    // which is passed on as " x".
    EXPECT_EQ(compact(*result), R"({"entered":" x"})");
    EXPECT_EQ(hook.scenes, std::vector<std::string>{" x"});
    EXPECT_TRUE(state["messages"].empty());
}

TEST_F(ChatCommands, APausedSessionOnlyTakesPlainText) {
    state["status"] = "paused";
    const DomainError paused{"session_paused", "入室準備が完了するとゲームコマンドを実行できます"};
    EXPECT_EQ(run(":HP-1").error(), paused);
    EXPECT_EQ(run("/scene x").error(), paused);
    EXPECT_EQ(run("2d6", true).error(), paused);
    // The dice flag is off here, but a payload of kind "dice" also counts as a roll, so a pause
    // cannot be passed that way.
    payload["kind"] = "dice";
    EXPECT_EQ(run("2d6").error(), paused);
    // The kind must go again, or the greeting below would be refused as a roll too.
    payload.erase("kind");
    EXPECT_TRUE(run("hello"));
}

TEST_F(ChatCommands, AppendsTheTextMessage) {
    auto result = run("hi");
    ASSERT_TRUE(result);
    ASSERT_EQ(state["messages"].size(), 1u);
    Json message = state["messages"][0];
    EXPECT_EQ(message["id"], (*result)["message_id"]);
    // The id is generated for each message, so it is compared with the result first and then left
    // out of the full comparison.
    message.erase("id");
    // Both sides pass through the same formatter, so the layout of the literal does not matter.
    // The speaker name has lost its outer spaces, and without a character the privacy record has a
    // null owner and an empty list.
    EXPECT_EQ(compact(message),
              compact(json(R"({"kind": "text", "owner": "u1", "participant_id": "p1", "speaker_name": "Mika",
                  "portrait_asset_id": "a1", "character_privacy": {"owner": null, "private_fields": []},
                  "character_id": null, "channel_id": "main", "text": "hi",
                  "audience": {"scope": "all", "include_gm": false}, "audience_policy": "channel",
                  "created_at": 1700000000000, "operation_id": "chat.op.1", "used_values": {"HP": 12},
                  "expression_id": null})")));
    EXPECT_TRUE(hook.events.empty());
}

TEST_F(ChatCommands, ALabelOfUpTo128BytesRaisesTheEvent) {
    payload["label"] = std::string(129, 'l');
    // One byte over the limit does not refuse the post: the message goes through and just the
    // event is left out.
    ASSERT_TRUE(run("hi"));
    EXPECT_TRUE(hook.events.empty());
    payload["label"] = std::string(128, 'l');
    auto result = run("hi");
    ASSERT_TRUE(result);
    ASSERT_EQ(hook.events.size(), 1u);
    const Json& event = hook.events[0];
    EXPECT_EQ(event["type"], "chat.label_matched");
    EXPECT_EQ(event["owner"], "u1");
    EXPECT_EQ(compact(event["audience"]), R"({"include_gm":false,"scope":"all"})");
    // The event points to the message that was just posted, so the id must exist before the event
    // is raised.
    EXPECT_EQ(compact(event["payload"]),
              compact(Json{{"label", std::string(128, 'l')},
                           {"message_id", (*result)["message_id"]},
                           {"character_id", nullptr},
                           {"participant_id", "p1"}}));
}

TEST_F(ChatCommands, QueuesADiceJob) {
    // The character brings its own dice system and hides its name, to show how both end up in the
    // job.
    const Json character = json(R"({"name": "Aki", "owner": "u1", "private_fields": ["name"],
                                    "dice_system": "SwordWorld"})");
    const std::string character_id = "c1";
    auto result = run("2d6", true, true, &character, &character_id);
    ASSERT_TRUE(result) << result.error().message;
    Json job = (*result)["dice_job"];
    const std::string id = job["id"];
    EXPECT_EQ(id.substr(0, 5), "dice_");
    // The id is "dice_" (5 characters), 32 generated characters, then a dot and the creation time,
    // so the time part starts at 5 + 32 = 37.
    EXPECT_EQ(id.substr(37), ".1700000000000");
    EXPECT_EQ(compact(state["dice_jobs"][id]), compact(job));
    job.erase("id");
    // The job carries what is needed to finish the roll later: the epoch from state_epoch, the
    // command to roll beside the original text, and the privacy data that goes with the speaker
    // name.
    EXPECT_EQ(compact(job),
              compact(json(R"({"status": "pending", "operation_id": "chat.op.1", "actor": "p1",
                  "identity_id": "u1", "epoch": 4, "command": "2d6", "original_command": "posted",
                  "used_values": {"HP": 12}, "system_id": "SwordWorld", "channel_id": "main",
                  "audience": {"scope": "all", "include_gm": false}, "audience_policy": "channel",
                  "secret": true, "character_id": "c1", "speaker_name": "Aki", "portrait_asset_id": "a1",
                  "character_privacy": {"owner": "u1", "private_fields": ["name"]}, "expression_id": null,
                  "created_at": 1700000000000, "secret_visibility": "gm"})")));

    // The payload's system wins, then the character's, then the settings'.
    payload["system_id"] = "Payload";
    EXPECT_EQ((*run("1d6", true, false, &character, &character_id))["dice_job"]["system_id"], "Payload");
    payload.erase("system_id");
    // This run has no character, so the choice falls through to the settings.
    EXPECT_EQ((*run("1d6", true))["dice_job"]["system_id"], "Cthulhu");
    state["settings"] = json("{}");
    // With empty settings as well, the built-in default "DiceBot" is used.
    EXPECT_EQ((*run("1d6", true))["dice_job"]["system_id"], "DiceBot");
    // The field is present on secret rolls alone.
    EXPECT_FALSE((*run("1d6", true))["dice_job"].contains("secret_visibility"));
}

TEST_F(ChatCommands, SixtyFourPendingJobsRefuseTheNextUntilTheyGoStale) {
    // 63 jobs that are one second old, plus the one rolled next, make exactly 64.
    for (int i = 0; i < 63; ++i) {
        state["dice_jobs"]["job" + std::to_string(i)] = {{"status", "pending"}, {"created_at", kCommandNow - 1000}};
    }
    ASSERT_TRUE(run("1d6", true));
    const DomainError limit{"limit_exceeded", "処理中の判定が多すぎます。少し待ってください。"};
    EXPECT_EQ(run("1d6", true).error(), limit);
    // The refused roll was not queued, so the count stays at the limit.
    EXPECT_EQ(count_pending_dice_jobs(state), 64u);
    // Ten minutes on, the jobs no roller took are failed and rolls go on.
    for (auto& job : state["dice_jobs"]) job["created_at"] = kCommandNow - 600'000;
    EXPECT_TRUE(run("1d6", true));
    // The jobs are now exactly 600,000 ms old, which already counts as stale. All 64 leave the
    // pending count, and just the new roll remains.
    EXPECT_EQ(count_pending_dice_jobs(state), 1u);
}

TEST_F(ChatCommands, StatusCommandsGoToTheStatusChange) {
    // The status rules answer for themselves; a malformed text never reaches them.
    EXPECT_EQ(run(":HP.max+1").error(), (DomainError{"invalid_command", "最大値は代入してください"}));
    EXPECT_TRUE(state["messages"].empty());

    // The character is added only now, so the malformed command above was refused with no
    // character in the state at all.
    state["characters"] = json(R"({"c1": {"id": "c1", "owner": "u1", "name": "Aki", "listed": true,
        "private_fields": [], "statuses": [{"id": "hp", "name": "HP", "value": 12, "private": false}]}})");
    const std::string character_id = "c1";
    const Json character = state["characters"]["c1"];
    // Without a character the status rules refuse the command.
    EXPECT_EQ(run(":HP-3").error(), (DomainError{"invalid_command", "character_idが必要です"}));
    auto result = run(":HP-3", false, false, &character, &character_id);
    ASSERT_TRUE(result) << result.error().message;
    // The status with id "hp" is found by its name "HP", and the result repeats the name as typed.
    // 12 - 3 gives 9.0.
    EXPECT_EQ(compact(*result), R"({"character_id":"c1","status_id":"HP","value":9.0})");
    // The one message is the system log line; the command text itself is not posted.
    ASSERT_EQ(state["messages"].size(), 1u);
    EXPECT_EQ(state["messages"][0]["kind"], "system");
    EXPECT_EQ(state["messages"][0]["text"], "HP 12 → 9（-3）");
    EXPECT_EQ(run(":MP-3", false, false, &character, &character_id).error(),
              (DomainError{"not_found", "ステータスがありません"}));
}

}  // namespace
}  // namespace corvalen::domain
