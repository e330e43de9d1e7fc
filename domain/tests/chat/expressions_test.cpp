/*
 * Checks how the end of a chat text, or an explicit id, selects one of a character's expressions,
 * and how that expression then changes the character's portrait. The chosen expression, or null
 * for none, is what the portrait step takes as input. That step acts on the shared state only when
 * the post is open to everyone, and counts each real change in "entity_revisions".
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/chat/expressions.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// The entries overlap on purpose: "smile" ends "big smile", e3 has an empty name that would fit
// the end of any text, e4 and e5 share a name, and e6 has no portrait.
const Json kCharacter = json(R"({"expressions": [
    {"id": "e1", "name": "smile", "portrait_asset_id": "a_smile"},
    {"id": "e2", "name": "big smile", "portrait_asset_id": "a_big"},
    {"id": "e3", "name": "", "portrait_asset_id": "a_empty"},
    {"id": "e4", "name": "wink", "portrait_asset_id": "a_wink1"},
    {"id": "e5", "name": "wink", "portrait_asset_id": "a_wink2"},
    {"id": "e6", "name": "plain"}
]})");

TEST(CommandPart, CutsAtTheFirstPlainAtSign) {
    EXPECT_EQ(command_part("a@b@c"), "a");
    EXPECT_EQ(command_part("hello"), "hello");
    // The full-width at sign does not cut. The literal is split because "b" is a hex digit and
    // would otherwise be read as part of the escape before it.
    EXPECT_EQ(command_part("a\xEF\xBC\xA0" "b"), "a\xEF\xBC\xA0" "b");
    EXPECT_EQ(command_part("@x"), "");
}

TEST(SpeechExpression, ResolvesByNameThenById) {
    struct Case {
        const char* text;
        Json expression_id;
        const char* id;  // nullptr: no expression
    };
    // A name must end the text, not counting trailing spaces, the ideographic one included. "hello
    // big smile" fits two names and gives the longer, e2; of the two winks the later, e5, is
    // expected. A name in the text beats the given id, as "hi@smile" with e4 shows. An empty id or
    // one that is no string means no expression, not an error.
    const Case cases[] = {
        {"hello big smile", Json(), "e2"},
        {"hello smile", Json(), "e1"},
        {"hello smile  \xE3\x80\x80", Json(), "e1"},
        {"hello smile!", Json(), nullptr},
        {"hi@smile", Json("e4"), "e1"},
        {"wink", Json(), "e5"},
        {"nothing", Json(""), nullptr},
        {"nothing", Json("e4"), "e4"},
        {"nothing", Json(4), nullptr},
    };
    for (const auto& c : cases) {
        auto result = resolve_speech_expression(kCharacter, c.text, c.expression_id);
        ASSERT_TRUE(result.has_value()) << c.text;
        if (c.id == nullptr) {
            EXPECT_TRUE(result->is_null()) << c.text;
        } else {
            EXPECT_EQ((*result)["id"], c.id) << c.text;
        }
    }
    const DomainError missing{"not_found", "表情がありません"};
    // A non-empty id that matches nothing is an error, also when there is no character at all.
    EXPECT_EQ(resolve_speech_expression(kCharacter, "hi", Json("nope")).error(), missing);
    EXPECT_EQ(resolve_speech_expression(Json(), "hi", Json("nope")).error(), missing);
    EXPECT_TRUE(resolve_speech_expression(Json(), "hi smile", Json())->is_null());
}

// The test framework builds a new object for each test, so changes to the state do not carry over.
class ExpressionPortrait : public ::testing::Test {
protected:
    Json state = json(R"({
        "channels": {"main": {"id": "main", "audience": {"scope": "all"}},
                     "gm": {"id": "gm", "audience": {"scope": "gm"}}},
        "participants": {"g": {"id": "g", "role": "gm", "identity_id": "ug"}},
        "characters": {"c1": {"id": "c1", "portrait_asset_id": "a_base"}}
    })");
    const std::string id = "c1";
    const Json all = json(R"({"scope": "all", "include_gm": false})");
    Json smile = kCharacter["expressions"][0];
};

TEST_F(ExpressionPortrait, APublicPostShowsTheFaceOnce) {
    apply_expression_portrait(state, &id, smile, "main", all, false);
    EXPECT_EQ(state["characters"]["c1"]["portrait_asset_id"], "a_smile");
    // Revisions count changes, not posts: repeating the same face below leaves the number at 1.
    EXPECT_EQ(compact(state["entity_revisions"]), R"({"character:c1":1})");
    apply_expression_portrait(state, &id, smile, "main", all, false);
    EXPECT_EQ(compact(state["entity_revisions"]), R"({"character:c1":1})");
    // A face without a portrait clears it.
    apply_expression_portrait(state, &id, kCharacter["expressions"][5], "main", all, false);
    EXPECT_TRUE(state["characters"]["c1"]["portrait_asset_id"].is_null());
    EXPECT_EQ(compact(state["entity_revisions"]), R"({"character:c1":2})");
}

TEST_F(ExpressionPortrait, LeavesThePortraitForPostsNotOpenToAll) {
    const Json before = state;
    // Each call breaks one condition: a secret post, a narrower audience, a GM channel, no
    // character id, no expression, an unknown character. None may change anything, so one
    // comparison at the end covers them all, including that no revision or character entry is
    // created.
    apply_expression_portrait(state, &id, smile, "main", all, true);
    apply_expression_portrait(state, &id, smile, "main", json(R"({"scope": "gm"})"), false);
    apply_expression_portrait(state, &id, smile, "gm", all, false);
    apply_expression_portrait(state, nullptr, smile, "main", all, false);
    apply_expression_portrait(state, &id, Json(), "main", all, false);
    const std::string unknown = "c9";
    apply_expression_portrait(state, &unknown, smile, "main", all, false);
    EXPECT_EQ(compact(state), compact(before));
}

}  // namespace
}  // namespace corvalen::domain
