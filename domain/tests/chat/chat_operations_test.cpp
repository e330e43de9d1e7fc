/*
 * Runs whole chat operations through apply_chat_operation, from the type and payload a client
 * sends to the resulting messages, dice jobs, portraits and audit entries. It covers what happens
 * before and around the command itself: who may post where and as whom, how variables, expressions
 * and the "s" prefixes are taken out of the text, and how posts are later edited, deleted or
 * revealed. Tests share a state with one GM, one player and one spectator, and often build on
 * messages posted earlier in the same test. Scene changes end in a hook that just records them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/chat/chat_operations.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kChatNow = 1'700'000'000'000;

// Stands in for the automation side. It keeps the scene ids it is given and reports success with a
// null result for events, so an operation under test cannot fail because of the hook.
class NullHook : public ChatAutomationHook {
public:
    std::vector<std::string> scenes;
    std::expected<Json, DomainError> enter_scene(std::string_view scene_id) override {
        scenes.emplace_back(scene_id);
        return Json{{"scene_id", scene_id}};
    }
    std::expected<Json, DomainError> dispatch_event(const Json&) override { return Json(); }
};

class ChatOperations : public ::testing::Test {
protected:
    // The player p1 owns character c1 through the identity "u1". There are three kinds of channel:
    // open, archived and GM-only. The spectator has no display_name, and HP is stored as the
    // fraction type 12.0; both matter to the texts expected below.
    Json state = json(R"({
        "status": "open", "state_epoch": 1, "messages": [], "dice_jobs": {}, "audit": [],
        "channels": {"main": {"id": "main", "audience": {"scope": "all"}},
                     "old": {"id": "old", "audience": {"scope": "all"}, "archived": true},
                     "gmonly": {"id": "gmonly", "audience": {"scope": "gm"}}},
        "participants": {
            "g": {"id": "g", "identity_id": "ug", "role": "gm", "display_name": "GM"},
            "p1": {"id": "p1", "identity_id": "u1", "role": "pl", "display_name": "Mika"},
            "s": {"id": "s", "identity_id": "us", "role": "spectator"}
        },
        "characters": {"c1": {"id": "c1", "owner": "u1", "name": "Aki", "listed": true,
            "private_fields": [], "portrait_asset_id": "a_base",
            "statuses": [{"id": "hp", "name": "HP", "value": 12.0, "private": false}],
            "expressions": [{"id": "e1", "name": "smile", "portrait_asset_id": "a_smile"}]}}
    })");
    NullHook hook;

    // Runs one operation as the named participant. The actor is copied from the state first, since
    // the operation may change the state. Each call uses the same operation id and time.
    std::expected<Json, DomainError> apply(const char* who, std::string_view type, const Json& payload) {
        const Json actor = state["participants"][who];
        return apply_chat_operation(state, actor, type, payload, "chat.op.1", hook, kChatNow);
    }
};

TEST_F(ChatOperations, RefusalsInCheckOrder) {
    struct Case {
        const char* who;
        const char* type;
        const char* payload;
        DomainError error;
    };
    const DomainError spectator{"not_authorized", "観戦者は状態変更できません"};
    const DomainError no_channel{"not_found", "送信先チャンネルがありません"};
    // Each row shows which check answers first. The spectator's roll names a channel that does not
    // exist, yet the role error wins. Missing, archived and GM-only channels give the player the
    // same answer, so the reply does not reveal that a hidden channel exists. An "s:" prefix
    // cannot be put before a slash command, whether it is sent as chat or as a roll.
    const Case cases[] = {
        {"s", "dice.request", R"({"text": "2d6", "channel_id": "nowhere"})", spectator},
        {"s", "chat.send", R"({"text": "hi", "label": "x"})", spectator},
        {"s", "chat.send", R"({"text": "hi", "character_id": "c1"})", spectator},
        {"p1", "chat.send", R"({"text": "hi", "channel_id": "nowhere"})", no_channel},
        {"p1", "chat.send", R"({"text": "hi", "channel_id": "old"})", no_channel},
        {"p1", "chat.send", R"({"text": "hi", "channel_id": "gmonly"})", no_channel},
        {"p1", "chat.send", R"({"text": "hi", "character_id": "c9"})",
         {"not_authorized", "この名義で発言できません"}},
        {"p1", "chat.send", R"({"text": 5})", {"invalid_command", "本文が必要です"}},
        {"p1", "chat.send", R"({"text": "{stat:HP}", "character_id": "c1"})",
         {"undefined_variable", "参照できる変数がありません"}},
        {"p1", "chat.send", R"({"text": "hi", "expression_id": "zz", "character_id": "c1"})",
         {"not_found", "表情がありません"}},
        {"p1", "chat.send", R"({"text": "s:/scene x"})", {"secret_command", "操作コマンドは秘密投稿にできません"}},
        {"p1", "dice.request", R"({"text": "s:/x"})", {"secret_command", "操作コマンドは秘密投稿にできません"}},
        {"p1", "chat.nope", R"({})", {"unknown_command", "未対応チャット操作です"}},
    };
    // One snapshot serves the whole table, because each row must leave the state unchanged for the
    // next.
    const Json before = state;
    for (const auto& c : cases) {
        auto result = apply(c.who, c.type, json(c.payload));
        ASSERT_FALSE(result.has_value()) << c.payload;
        EXPECT_EQ(result.error(), c.error) << c.payload;
        EXPECT_EQ(compact(state), compact(before)) << c.payload;
    }
    // The limit is inclusive: 8192 bytes pass and 8193 are refused.
    EXPECT_EQ(apply("p1", "chat.send", Json{{"text", std::string(8193, 'a')}}).error(),
              (DomainError{"limit_exceeded", "本文は8KiBまでです"}));
    EXPECT_TRUE(apply("p1", "chat.send", Json{{"text", std::string(8192, 'a')}}));
}

TEST_F(ChatOperations, ChannelCommandsReachTheChannelRules) {
    EXPECT_EQ(apply("p1", "channel.create", json(R"({"name": "x"})")).error(),
              (DomainError{"not_authorized", "GM権限が必要です"}));
    EXPECT_EQ(apply("g", "channel.update", json(R"({"channel_id": "main", "archived": true})")).error(),
              (DomainError{"main_channel", "メインチャンネルは閉じられません"}));
    // Channel operations go through the same entry point as posts, so the new channel can be used
    // by the next operation at once.
    auto created = apply("g", "channel.create", json(R"({"name": "卓2", "audience": {"scope": "gm"}})"));
    ASSERT_TRUE(created) << created.error().message;
    const std::string id = created->at("channel_id").get<std::string>();
    // A post in the new GM-only channel is read by the GMs who may see it.
    ASSERT_TRUE(apply("g", "chat.send", Json{{"text", "hi"}, {"channel_id", id}}));
    EXPECT_EQ(compact(state["messages"].back()["audience"]), R"({"participant_ids":["g"],"scope":"participants"})");
}

TEST_F(ChatOperations, ASpectatorMayPostPlainText) {
    auto result = apply("s", "chat.send", json(R"({"text": "hello"})"));
    ASSERT_TRUE(result);
    // Without a display_name the speaker gets a general name instead of an empty one.
    EXPECT_EQ(state["messages"][0]["speaker_name"], "参加者");
}

TEST_F(ChatOperations, SpeaksAsACharacterWithExpandedTextAndExpression) {
    // The text is taken apart in two ways. "@smile" at the end picks expression e1 by name and is
    // cut off, and "{HP}" is replaced by the status value. That value is written as 12 in the
    // text, while used_values keeps the stored 12.0.
    auto result = apply("p1", "chat.send", json(R"({"text": "HP {HP}@smile", "character_id": "c1"})"));
    ASSERT_TRUE(result) << result.error().message;
    const Json& message = state["messages"][0];
    EXPECT_EQ(message["text"], "HP 12");
    EXPECT_EQ(message["speaker_name"], "Aki");
    EXPECT_EQ(message["portrait_asset_id"], "a_smile");
    EXPECT_EQ(message["expression_id"], "e1");
    EXPECT_EQ(compact(message["used_values"]), R"({"HP":12.0})");
    // The expression also becomes the character's current portrait in the state, beyond this one
    // message.
    EXPECT_EQ(state["characters"]["c1"]["portrait_asset_id"], "a_smile");
}

TEST_F(ChatOperations, AnExpressionAloneChangesOnlyThePortrait) {
    // Once "@smile" is cut off no text remains, so no message is added and the result says so in
    // place of a message id.
    auto result = apply("p1", "chat.send", json(R"({"text": "@smile", "character_id": "c1"})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(compact(*result), R"({"expression_only":true})");
    EXPECT_TRUE(state["messages"].empty());
    EXPECT_EQ(state["characters"]["c1"]["portrait_asset_id"], "a_smile");
}

TEST_F(ChatOperations, SealedPostsAndSecretRolls) {
    // The "s:" prefix selects the visibility and is removed from the stored text.
    auto sealed = apply("p1", "chat.send", json(R"({"text": "s:hidden"})"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(state["messages"][0]["visibility"], "sealed");
    EXPECT_EQ(state["messages"][0]["text"], "hidden");

    // "s" at the start of a roll makes it secret, for GMs only.
    auto roll = apply("p1", "dice.request", json(R"({"command": "SCC<=50", "text": "ignored"})"));
    ASSERT_TRUE(roll) << roll.error().message;
    EXPECT_EQ(compact((*roll)["dice_job"]["audience"]), R"({"scope":"gm"})");
    // The leading S marks the roll as secret but stays in the command, unlike the "s:" of a sealed
    // post.
    EXPECT_EQ((*roll)["dice_job"]["command"], "SCC<=50");

    // chat.send with kind "dice" is a roll too.
    auto kind_dice = apply("p1", "chat.send", json(R"({"text": "2d6@x", "kind": "dice"})"));
    ASSERT_TRUE(kind_dice);
    EXPECT_EQ((*kind_dice)["dice_job"]["command"], "2d6");
    // The "@x" suffix is cut from the command to be rolled, while original_command keeps what was
    // typed.
    EXPECT_EQ((*kind_dice)["dice_job"]["original_command"], "2d6@x");

    // g is the sole GM here, so banning g leaves nobody who could read a secret roll, and the
    // request is refused.
    state["participants"]["g"]["banned"] = true;
    EXPECT_EQ(apply("p1", "dice.request", json(R"({"text": "s2d6"})")).error().code, "no_secret_recipient");
}

TEST_F(ChatOperations, EditAndDeleteOwnTextMessages) {
    const std::string id = (*apply("p1", "chat.send", json(R"({"text": "first"})")))["message_id"];
    // The same refusal covers someone else's message and, further down, a message that has already
    // been deleted.
    const DomainError not_own{"not_authorized", "自分の通常文章だけを変更できます"};
    // Being a GM gives no right to edit a player's text.
    EXPECT_EQ(apply("g", "chat.edit", Json{{"message_id", id}, {"text", "x"}}).error(), not_own);
    EXPECT_EQ(apply("p1", "chat.edit", Json{{"message_id", id}, {"text", ""}}).error(),
              (DomainError{"invalid_command", "textが必要です"}));
    EXPECT_EQ(apply("p1", "chat.edit", Json{{"message_id", id}, {"text", std::string(8193, 'a')}}).error(),
              (DomainError{"limit_exceeded", "文章が長すぎます"}));
    EXPECT_EQ(apply("p1", "chat.edit", Json{{"message_id", "nope"}, {"text", "x"}}).error(),
              (DomainError{"not_found", "メッセージがありません"}));

    ASSERT_TRUE(apply("p1", "chat.edit", Json{{"message_id", id}, {"text", "second"}}));
    const Json& edited = state["messages"][0];
    EXPECT_EQ(edited["text"], "second");
    EXPECT_EQ(edited["edited_at"], kChatNow);
    // The values recorded at sending belonged to the old text, so an edit drops them.
    EXPECT_FALSE(edited.contains("used_values"));
    // The audit entry records the length of the replaced text, 5 for "first", and not the text
    // itself.
    EXPECT_EQ(compact(state["audit"].back()["data"]),
              compact(Json{{"message_id", id}, {"previous_length", 5}}));

    ASSERT_TRUE(apply("p1", "chat.delete", Json{{"message_id", id}}));
    // Deleting empties the text but keeps the entry in the list.
    EXPECT_EQ(state["messages"][0]["text"], "");
    EXPECT_EQ(apply("p1", "chat.delete", Json{{"message_id", id}}).error(), not_own);

    // A sealed post stays sealed, and its new text must pass the sealed check.
    const std::string sealed = (*apply("p1", "chat.send", json(R"({"text": "s:x"})")))["message_id"];
    // The new text would be a status command if it were sent openly. The edit applies the same
    // rule as sending, so an edit cannot turn a sealed post into one.
    EXPECT_EQ(apply("p1", "chat.edit", Json{{"message_id", sealed}, {"text", ":HP+1"}}).error().code,
              "secret_command");
}

TEST_F(ChatOperations, RevealsDiceResults) {
    // Dice messages are placed in the state by hand, because no roller runs here to produce them.
    // d1 is a secret roll held for the GMs, and d2 is visible to its owner alone; the two follow
    // different reveal rules.
    state["messages"].push_back(json(R"({"id": "d1", "kind": "dice", "owner": "u1", "channel_id": "main",
        "audience": {"scope": "gm"}, "audience_policy": "channel", "secret": true, "secret_visibility": "gm"})"));
    state["messages"].push_back(json(R"({"id": "d2", "kind": "dice", "owner": "u1", "channel_id": "main",
        "audience": {"scope": "owner"}, "audience_policy": "owner"})"));
    // p1 made the roll but still may not open it: a secret roll is revealed by a GM who can read
    // the channel.
    EXPECT_EQ(apply("p1", "dice.reveal", json(R"({"message_id": "d1"})")).error(),
              (DomainError{"not_authorized", "このタブを閲覧できるGMだけが秘密判定を公開できます"}));
    ASSERT_TRUE(apply("g", "dice.reveal", json(R"({"message_id": "d1"})")));
    // With no audience in the request, the result opens to the audience of its channel.
    EXPECT_EQ(compact(state["messages"][0]["audience"]), R"({"include_gm":false,"scope":"all"})");
    EXPECT_EQ(state["messages"][0]["secret"], false);

    // For an owner-only result the roles are reversed, and the GM is refused.
    EXPECT_EQ(apply("g", "dice.reveal", json(R"({"message_id": "d2"})")).error(),
              (DomainError{"not_authorized", "投稿者本人だけが明示公開できます"}));
    ASSERT_TRUE(apply("p1", "dice.reveal",
                      json(R"({"message_id": "d2", "audience": {"scope": "participants", "participant_ids": ["g"]}})")));
    // The request names g alone. The poster is added so that revealing a result does not hide it
    // from its owner.
    EXPECT_EQ(compact(state["messages"][1]["audience"]["participant_ids"]), R"(["g","p1"])");
    EXPECT_EQ(state["audit"].back()["kind"], "dice.reveal");

    const std::string text_id = (*apply("p1", "chat.send", json(R"({"text": "t"})")))["message_id"];
    // Owning the message is not enough; its kind must be dice.
    EXPECT_EQ(apply("p1", "dice.reveal", Json{{"message_id", text_id}}).error(),
              (DomainError{"not_authorized", "ダイス結果だけを公開できます"}));
}

TEST_F(ChatOperations, SceneCommandReachesTheHook) {
    auto result = apply("g", "chat.send", json(R"({"text": "/scene hall"})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(hook.scenes, std::vector<std::string>{"hall"});
}

}  // namespace
}  // namespace corvalen::domain
