/*
 * Checks sealed posts, from the "s:" prefix that marks a text as secret to the reveal that opens
 * it. The prefix step only rewrites the payload, and the text check then refuses blank, overlong
 * and command texts. Posting appends a message with visibility "sealed"; revealing turns it
 * public, moves it to the end of the log and adds an audit entry. The fixture's state holds the
 * messages, the audit and the participants that decide who may reveal.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/chat/sealed.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(SecretPrefix, SealsTextsStartingWithSColon) {
    struct Case {
        const char* payload;
        const char* result;
    };
    // Either case of the letter works, and spaces after the colon are dropped, but a full-width
    // colon is no prefix. When "command" is a string it alone is examined, so the "s:" in the text
    // stays; when it is a number the text is used. The prefix step does not judge what is left: an
    // empty text or "/scene x" passes here and is refused by the text check. A payload that is no
    // object comes back unchanged.
    const Case cases[] = {
        {R"({"text": "s:hello"})", R"({"secret":true,"text":"hello"})"},
        {R"({"text": "S:  hello"})", R"({"secret":true,"text":"hello"})"},
        {R"({"text": "s:\u3000hello"})", R"({"secret":true,"text":"hello"})"},
        {R"({"text": "s：hello"})", R"({"text":"s：hello"})"},
        {R"({"text": "x:hello"})", R"({"text":"x:hello"})"},
        {R"({"text": "s"})", R"({"text":"s"})"},
        {R"({"text": "s:"})", R"({"secret":true,"text":""})"},
        {R"({"text": "s:/scene x"})", R"({"secret":true,"text":"/scene x"})"},
        {R"({"command": "s:2d6", "text": "s:hi"})", R"({"command":"2d6","secret":true,"text":"s:hi"})"},
        {R"({"command": 5, "text": "s:hi"})", R"({"command":5,"secret":true,"text":"hi"})"},
        {R"("s:hi")", R"("s:hi")"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(apply_secret_prefix(json(c.payload))), c.result) << c.payload;
}

TEST(SealedText, RefusesBlankLongAndCommandTexts) {
    const DomainError size{"invalid_command", "本文は1文字以上・8KiBまでです"};
    const DomainError command{"secret_command", "操作コマンドは秘密投稿にできません"};
    EXPECT_TRUE(check_sealed_text(std::string(8192, 'a')));
    EXPECT_EQ(check_sealed_text(std::string(8193, 'a')).error(), size);
    EXPECT_EQ(check_sealed_text("   ").error(), size);
    EXPECT_EQ(check_sealed_text("").error(), size);
    EXPECT_EQ(check_sealed_text("/scene x").error(), command);
    // The leading ideographic space is skipped before looking for a command sign, so it cannot
    // hide one. Further inside the text, as in the next case, a slash is harmless.
    EXPECT_EQ(check_sealed_text("\xE3\x80\x80:HP+1").error(), command);
    EXPECT_TRUE(check_sealed_text("hi /there"));
}

class SealedPosts : public ::testing::Test {
protected:
    Json state = json(R"({
        "state_epoch": 3,
        "channels": {"main": {"id": "main", "audience": {"scope": "all"}},
                     "side": {"id": "side", "audience": {"scope": "all"}}},
        "participants": {
            "p1": {"id": "p1", "identity_id": "u1", "role": "pl", "display_name": "  Mika  "},
            "p2": {"id": "p2", "identity_id": "u2", "role": "pl"},
            "g": {"id": "g", "identity_id": "ug", "role": "gm"}
        },
        "messages": [],
        "audit": []
    })");
    // Returns a copy, so the poster stays the same while the call changes the state.
    Json poster() { return state["participants"]["p1"]; }

    // Posts as p1 without a character and returns the new message id. A failure is recorded and
    // gives an empty id, since the fatal ASSERT macros need a function that returns void. Each
    // call uses the same operation id and still appends its own message.
    std::string post(std::string_view text, std::string_view channel = "main") {
        const Json none;
        auto result = post_sealed(state, poster(), SealedPost{none, channel, text, "chat.op.1", nullptr}, kNow);
        EXPECT_TRUE(result.has_value());
        return result ? (*result)["message_id"].get<std::string>() : std::string();
    }
};

TEST_F(SealedPosts, StoresTheRecord) {
    const std::string id = post("secret  ");
    Json message = state["messages"][0];
    EXPECT_EQ(message["id"], id);
    EXPECT_EQ(id.size(), 8u + 32u);
    message.erase("id");
    // The text keeps its trailing spaces, while the display name "  Mika  " is trimmed. The
    // channel's audience is stored in the message with include_gm filled in, and the character
    // fields are present as null or empty although nobody speaks through a character.
    EXPECT_EQ(compact(message),
              compact(json(R"({"kind": "text", "visibility": "sealed", "owner": "u1", "participant_id": "p1",
                  "speaker_name": "Mika", "portrait_asset_id": null,
                  "character_privacy": {"owner": null, "private_fields": []}, "character_id": null,
                  "channel_id": "main", "text": "secret  ",
                  "audience": {"scope": "all", "include_gm": false}, "audience_policy": "channel",
                  "created_at": 1700000000000, "operation_id": "chat.op.1"})")));

    const Json character = json(R"({"name": "Aki", "portrait_asset_id": "a1", "owner": "u1",
                                    "private_fields": ["name"]})");
    const std::string character_id = "c1";
    // With a character, the name, portrait and privacy come from it and not from the participant.
    auto spoken = post_sealed(state, poster(), SealedPost{character, "main", "hi", "op", &character_id}, kNow);
    ASSERT_TRUE(spoken);
    const Json& second = state["messages"][1];
    EXPECT_EQ(second["speaker_name"], "Aki");
    EXPECT_EQ(second["portrait_asset_id"], "a1");
    EXPECT_EQ(compact(second["character_privacy"]), R"({"owner":"u1","private_fields":["name"]})");
    EXPECT_EQ(second["character_id"], "c1");

    const Json none;
    EXPECT_EQ(post_sealed(state, poster(), SealedPost{none, "main", "/x", "op", nullptr}, kNow).error().code,
              "secret_command");
    // The refused command was not appended.
    EXPECT_EQ(state["messages"].size(), 2u);
}

TEST_F(SealedPosts, RevealOpensAndMovesPostsToTheEnd) {
    const std::string first = post("one");
    const std::string second = post("two");
    const std::string third = post("three");
    auto result = reveal_sealed_posts(state, poster(), Json{{"channel_id", "main"}, {"message_ids", {second}}},
                                      kNow + 5);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(compact(*result), compact(Json{{"message_ids", {second}}}));
    ASSERT_EQ(state["messages"].size(), 3u);
    // The opened post leaves the middle of the log and the others keep their order: one, two,
    // three becomes one, three, two.
    EXPECT_EQ(state["messages"][0]["id"], first);
    EXPECT_EQ(state["messages"][1]["id"], third);
    EXPECT_EQ(state["messages"][2]["id"], second);
    EXPECT_EQ(state["messages"][2]["visibility"], "public");
    EXPECT_EQ(state["messages"][2]["revealed_at"], kNow + 5);
    ASSERT_EQ(state["audit"].size(), 1u);
    EXPECT_EQ(state["audit"][0]["kind"], "chat.reveal");
    EXPECT_EQ(compact(state["audit"][0]["data"]),
              compact(Json{{"channel_id", "main"}, {"message_ids", {second}}}));

    // Already open: success, no change, no audit entry. A GM may reveal too.
    const Json before = state["messages"];
    auto again = reveal_sealed_posts(state, state["participants"]["g"],
                                     Json{{"channel_id", "main"}, {"message_ids", {second}}}, kNow + 9);
    ASSERT_TRUE(again);
    // The result names only posts opened by this call, so a repeated reveal gives an empty list.
    EXPECT_EQ(compact(*again), R"({"message_ids":[]})");
    EXPECT_EQ(compact(state["messages"]), compact(before));
    EXPECT_EQ(state["audit"].size(), 1u);
}

TEST_F(SealedPosts, RevealRefusals) {
    const std::string mine = post("mine");
    const std::string other_channel = post("side", "side");
    // These two are put in by hand because post() makes neither dice messages nor deleted ones.
    // Both are sealed and owned by u1, so only their kind or deletion can be the reason for
    // refusing.
    state["messages"].push_back(json(R"({"id": "dice1", "kind": "dice", "channel_id": "main",
                                         "visibility": "sealed", "owner": "u1"})"));
    state["messages"].push_back(json(R"({"id": "gone", "kind": "text", "channel_id": "main", "deleted": true,
                                         "visibility": "sealed", "owner": "u1"})"));
    const DomainError forbidden{"not_authorized",
                                "投稿者本人またはこのタブを閲覧できるGMだけが秘密投稿を公開できます"};
    const DomainError missing{"not_found", "公開する投稿がありません"};
    struct Case {
        Json payload;
        const char* participant;
        DomainError error;
    };
    // One more than the 128 allowed. None of these ids exist, so the expected size error also
    // shows that the count is checked before the posts are looked up.
    Json too_many = Json::array();
    for (int i = 0; i < 129; ++i) too_many.push_back("m" + std::to_string(i));
    // The payload is checked first: channel, number of ids, then each id. In ["a", "a", 3] the
    // duplicate is reported, not the number after it. An unknown id is "not found", while a post
    // that exists but is a dice roll, deleted, in another channel or someone else's is "not
    // authorized".
    const Case cases[] = {
        {json(R"({"message_ids": ["x"]})"), "p1", {"invalid_command", "channel_idが必要です"}},
        {json(R"({"channel_id": "main", "message_ids": []})"), "p1",
         {"invalid_command", "公開する投稿を1〜128件指定してください"}},
        {Json{{"channel_id", "main"}, {"message_ids", too_many}}, "p1",
         {"invalid_command", "公開する投稿を1〜128件指定してください"}},
        {json(R"({"channel_id": "main", "message_ids": ["a", ""]})"), "p1", {"invalid_command", "投稿IDが不正です"}},
        {json(R"({"channel_id": "main", "message_ids": ["a", "a", 3]})"), "p1",
         {"invalid_command", "公開する投稿IDが重複しています"}},
        {json(R"({"channel_id": "main", "message_ids": ["nope"]})"), "p1", missing},
        {json(R"({"channel_id": "main", "message_ids": ["dice1"]})"), "p1", forbidden},
        {json(R"({"channel_id": "main", "message_ids": ["gone"]})"), "p1", forbidden},
        {Json{{"channel_id", "main"}, {"message_ids", {other_channel}}}, "p1", forbidden},
        {Json{{"channel_id", "main"}, {"message_ids", {mine}}}, "p2", forbidden},
        // Checked in byte order: "dice1" before "zz" whatever the array says.
        {json(R"({"channel_id": "main", "message_ids": ["zz", "dice1"]})"), "p1", forbidden},
        {json(R"({"channel_id": "main", "message_ids": ["dice1", "aa"]})"), "p1", missing},
    };
    // Taken once for all the cases: a refusal must change neither the messages nor the audit.
    const Json before = state;
    for (const auto& c : cases) {
        auto result = reveal_sealed_posts(state, state["participants"][c.participant], c.payload, kNow);
        ASSERT_FALSE(result.has_value()) << compact(c.payload);
        EXPECT_EQ(result.error(), c.error) << compact(c.payload);
    }
    EXPECT_EQ(compact(state), compact(before));
}

TEST_F(SealedPosts, AStateWithoutAChatLogGetsOneInsteadOfThrowing) {
    // A string stands where the array belongs. A reveal treats it as a log without posts and
    // leaves it alone; the next post replaces it with an array holding that one message.
    state["messages"] = "broken";
    const Json before = state;
    EXPECT_EQ(reveal_sealed_posts(state, poster(), json(R"({"channel_id": "main", "message_ids": ["m"]})"), kNow)
                  .error()
                  .code,
              "not_found");
    EXPECT_EQ(compact(state), compact(before));
    post("hello");
    EXPECT_EQ(state["messages"].size(), 1u);
}

TEST_F(SealedPosts, Reveals128DistinctPosts) {
    Json ids = Json::array();
    // All 128 posts share a clock value and an operation id, so their ids must differ by other
    // means; a repeated one would be refused as a duplicate.
    for (int i = 0; i < 128; ++i) ids.push_back(post("p" + std::to_string(i)));
    auto result = reveal_sealed_posts(state, poster(), Json{{"channel_id", "main"}, {"message_ids", ids}}, kNow);
    ASSERT_TRUE(result);
    // 128 is the largest number of ids accepted, and every one of them is opened.
    EXPECT_EQ((*result)["message_ids"].size(), 128u);
}

}  // namespace
}  // namespace corvalen::domain
