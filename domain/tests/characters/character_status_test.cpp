/*
 * Covers a status change at two levels: the arithmetic and bounds on plain numbers, then the whole
 * character.status command on a JSON state. The command finds the character and the status,
 * decides whether the actor may change it, computes the number, and writes the result together
 * with a log message, a revision count and an audit entry. Refusals from the arithmetic come back
 * from the command as a code and a text. The command tests share a fixture whose state is rebuilt
 * for each test, and a refused command must leave that state as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/characters/character_status.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Passed in as the current time, so created_at in the log message can be compared exactly.
constexpr std::int64_t kStatusNow = 1'700'000'000'000;
constexpr auto kNone = std::nullopt;

TEST(ApplyStatusMode, KindsInOrderAndBounds) {
    using R = CharacterRefusal;
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    struct Case {
        std::optional<double> value;
        std::optional<std::string_view> mode;
        std::optional<double> current, min, max;
        std::optional<double> result;  // none: refused with `refusal`
        StatusTarget target;
        // Rows that expect a result put NotANumber here as filler; the loop does not read it for
        // them.
        R refusal;
    };
    // Checks run in the order value, mode, overflow, range. Mode names are case sensitive, and an
    // empty string is refused while an absent mode acts as "set". An absent current value counts
    // as 0 for "add", so adding 3 gives 3. Adding big to big gives infinity, which is refused as
    // Overflow even with no bounds set.
    const Case cases[] = {
        // The value is looked at before the mode.
        {kNone, "bogus", 1, kNone, kNone, kNone, StatusTarget::Value, R::NotANumber},
        {inf, "set", 1, kNone, kNone, kNone, StatusTarget::Value, R::NotANumber},
        {std::nan(""), kNone, 1, kNone, kNone, kNone, StatusTarget::Value, R::NotANumber},
        {1, "Set", 1, kNone, kNone, kNone, StatusTarget::Value, R::UnknownMode},
        {1, "", 1, kNone, kNone, kNone, StatusTarget::Value, R::UnknownMode},
        {big, "add", big, kNone, kNone, kNone, StatusTarget::Value, R::Overflow},
        {5, "set", 1, 6, kNone, kNone, StatusTarget::Value, R::OutOfRange},
        {3, "add", 8, kNone, 10, kNone, StatusTarget::Value, R::OutOfRange},
        // A result equal to a bound passes; "max" has no range check.
        {6, "set", 1, 6, 10, 6, StatusTarget::Value, R::NotANumber},
        {2, "add", 8, 0, 10, 10, StatusTarget::Value, R::NotANumber},
        {-8, "add", 8, 0, 10, 0, StatusTarget::Value, R::NotANumber},
        {4, kNone, 1, kNone, kNone, 4, StatusTarget::Value, R::NotANumber},
        {3, "add", kNone, kNone, kNone, 3, StatusTarget::Value, R::NotANumber},
        {99, "max", 1, 0, 10, 99, StatusTarget::Max, R::NotANumber},
    };
    for (const auto& c : cases) {
        auto result = apply_status_mode(c.value, c.mode, c.current, c.min, c.max);
        // An absent mode prints as "-" and an absent value as -1, so a failing row can still be
        // recognised.
        const std::string label = std::string(c.mode.value_or("-")) + " " + std::to_string(c.value.value_or(-1));
        if (c.result) {
            ASSERT_TRUE(result.has_value()) << label;
            EXPECT_EQ(result->number, *c.result) << label;
            EXPECT_EQ(result->target, c.target) << label;
        } else {
            // ASSERT leaves the test here, because calling error() on a result that holds a value
            // is undefined behaviour.
            ASSERT_FALSE(result.has_value()) << label;
            EXPECT_EQ(result.error(), c.refusal) << label;
        }
    }
}

TEST(CharacterError, TableOfTexts) {
    EXPECT_EQ(character_error(CharacterRefusal::UnknownMode), (DomainError{"invalid_mode", "不正な数値操作です"}));
    EXPECT_EQ(character_error(CharacterRefusal::OutOfRange), (DomainError{"value_range", "設定された値域を超えています"}));
    // Overflow shares the code invalid_value with the refusal of a non-number, so only the text
    // tells the two apart.
    EXPECT_EQ(character_error(CharacterRefusal::Overflow),
              (DomainError{"invalid_value", "計算結果が数値の上限を超えています"}));
}

class StatusChange : public ::testing::Test {
protected:
    // p1 owns c1 because its identity_id equals the owner, u1. The first status is named "hp",
    // which is also the id of the second, so a lookup that mixes ids and names picks the wrong
    // one. "hp" is the only status on the HUD, and "san" is private.
    Json state = json(R"({
        "state_epoch": 3, "messages": [], "audit": [], "entity_revisions": {},
        "participants": {
            "g": {"id": "g", "identity_id": "ug", "role": "gm"},
            "p1": {"id": "p1", "identity_id": "u1", "role": "pl"},
            "p2": {"id": "p2", "identity_id": "u2", "role": "pl"},
            "s": {"id": "s", "identity_id": "us", "role": "spectator"}
        },
        "characters": {"c1": {"id": "c1", "owner": "u1", "name": "Aki", "listed": true, "private_fields": [],
            "hud_status_ids": ["hp"],
            "statuses": [
                {"id": "mp", "name": "hp", "value": 1, "private": false},
                {"id": "hp", "name": "HP", "value": 12, "max": 20, "private": false,
                 "constraints": {"min": 0, "max": 30}},
                {"id": "san", "name": "SAN", "value": 50, "private": true}]}}
    })");

    std::expected<Json, DomainError> change(const char* who, const char* payload) {
        // Copied out of the state, so the command can change the state without altering its actor
        // argument. The name must be an existing participant, since operator[] would otherwise
        // insert a null entry.
        const Json actor = state["participants"][who];
        return apply_character_command(state, actor, "character.status", json(payload), kStatusNow);
    }
};

TEST_F(StatusChange, RefusalsInCheckOrder) {
    struct Case {
        const char* who;
        const char* payload;
        DomainError error;
    };
    const DomainError not_manager{"not_authorized", "このキャラクターを操作できません"};
    // Each row gets past the checks of the rows before it for the same kind of actor. The
    // spectator is refused before the unknown character is looked up, and "5" is refused before
    // the mode "zz". For p2 the permission check comes before the number check, and its last row
    // fails on range because 12 - 13 = -1 is below the minimum 0.
    const Case cases[] = {
        {"s", R"({"character_id": "zz"})", {"not_authorized", "観戦者は状態変更できません"}},
        {"p1", R"({"status_id": "hp"})", {"invalid_command", "character_idが必要です"}},
        {"p1", R"({"character_id": "zz", "status_id": "hp"})", {"not_found", "キャラクターがありません"}},
        {"p1", R"({"character_id": "c1", "value": 1})", {"invalid_command", "status_idが必要です"}},
        {"p1", R"({"character_id": "c1", "status_id": "XP", "value": 1})", {"not_found", "ステータスがありません"}},
        {"p1", R"({"character_id": "c1", "status_id": "HP", "value": "5", "mode": "zz"})",
         {"invalid_value", "数値を指定してください"}},
        {"p1", R"({"character_id": "c1", "status_id": "HP", "value": 5, "mode": "zz"})",
         {"invalid_mode", "不正な数値操作です"}},
        {"p1", R"({"character_id": "c1", "status_id": "hp", "value": 31})",
         {"value_range", "設定された値域を超えています"}},
        // Another player: "add" only, on a public HUD status, by id only.
        {"p2", R"({"character_id": "c1", "status_id": "hp", "value": 1})", not_manager},
        {"p2", R"({"character_id": "c1", "status_id": "hp", "value": 1, "mode": "set"})", not_manager},
        {"p2", R"({"character_id": "c1", "status_id": "HP", "value": 1, "mode": "add"})", not_manager},
        {"p2", R"({"character_id": "c1", "status_id": "san", "value": 1, "mode": "add"})", not_manager},
        {"p2", R"({"character_id": "c1", "status_id": "hp", "value": null, "mode": "add"})",
         {"invalid_value", "数値を指定してください"}},
        {"p2", R"({"character_id": "c1", "status_id": "hp", "value": -13, "mode": "add"})",
         {"value_range", "設定された値域を超えています"}},
    };
    for (const auto& c : cases) {
        // The rows share one state, so a refusal that wrote anything would also disturb the rows
        // after it.
        const Json before = state;
        auto result = change(c.who, c.payload);
        ASSERT_FALSE(result.has_value()) << c.who << " " << c.payload;
        EXPECT_EQ(result.error(), c.error) << c.who << " " << c.payload;
        EXPECT_EQ(state, before) << c.payload;
    }
}

TEST_F(StatusChange, AddWritesAFloatALogLineARevisionAndAnAuditEntry) {
    auto result = change("p1", R"({"character_id": "c1", "status_id": "HP", "value": -3, "mode": "add"})");
    ASSERT_TRUE(result) << result.error().message;
    // The reply and the audit entry repeat the status_id as it was sent, "HP", while the log
    // message holds the resolved id, "hp".
    EXPECT_EQ(compact(*result), R"({"character_id":"c1","status_id":"HP","value":9.0})");
    // Compared as text because JSON number equality would not tell 9 from 9.0. The audit entry
    // keeps the old value as the integer 12.
    EXPECT_EQ(compact(state["characters"]["c1"]["statuses"][1]["value"]), "9.0");
    ASSERT_EQ(state["messages"].size(), 1u);
    Json line = state["messages"][0];
    const std::string id = line["id"].get<std::string>();
    // The id is checked by shape only, the 8 characters of "message_" plus 32 more, then erased so
    // the rest can be compared as one string.
    EXPECT_TRUE(id.starts_with("message_") && id.size() == 40) << id;
    line.erase("id");
    EXPECT_EQ(compact(line),
              R"({"audience_policy":"channel","channel_id":"main","character_id":"c1",)"
              R"("character_privacy":{"owner":"u1","private_fields":[],"private_status":false,"status_id":"hp"},)"
              R"("created_at":1700000000000,"kind":"system","speaker_name":"Aki","text":"HP 12 → 9（-3）"})");
    // entity_revisions starts empty, so the first change to a character creates its count at 1.
    EXPECT_EQ(state["entity_revisions"]["character:c1"], 1u);
    ASSERT_EQ(state["audit"].size(), 1u);
    EXPECT_EQ(state["audit"][0]["kind"], "character.status");
    EXPECT_EQ(compact(state["audit"][0]["data"]), R"({"after":9.0,"before":12,"character_id":"c1","status_id":"HP"})");
}

// The actor is the gm, who may change a character owned by someone else and, with no mode given,
// sets the value.
TEST_F(StatusChange, OwnersNameStatusesByIdBeforeName) {
    // "hp" is the id of the second status and the name of the first.
    ASSERT_TRUE(change("g", R"({"character_id": "c1", "status_id": "hp", "value": 5})"));
    EXPECT_EQ(state["characters"]["c1"]["statuses"][1]["value"], 5.0);
    EXPECT_EQ(state["characters"]["c1"]["statuses"][0]["value"], 1);
}

TEST_F(StatusChange, MaxIsWrittenWithoutARangeCheck) {
    // The new maximum 5 is accepted although the current value is 12. It goes into the status's
    // max field, not its value, and the message names the maximum and shows 5 - 20 = -15.
    ASSERT_TRUE(change("p1", R"({"character_id": "c1", "status_id": "hp", "value": 5, "mode": "max"})"));
    EXPECT_EQ(compact(state["characters"]["c1"]["statuses"][1]["max"]), "5.0");
    EXPECT_EQ(state["messages"][0]["text"], "HPの最大値 20 → 5（-15）");
}

// p2 does not own c1 and gets through because the mode is "add" and "hp" is a public status on the
// HUD, named by its id. 12 + 2.5 gives 14.5, and this message carries no difference in brackets.
TEST_F(StatusChange, AnotherPlayerAddsToAPublicHudStatus) {
    auto result = change("p2", R"({"character_id": "c1", "status_id": "hp", "value": 2.5, "mode": "add"})");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(state["characters"]["c1"]["statuses"][1]["value"], 14.5);
    EXPECT_EQ(state["messages"][0]["text"], "HP 12 → 14.5");
}

// Setting 12 over 12 still raises the revision and adds an audit entry, so a higher revision does
// not imply a new log message.
TEST_F(StatusChange, SettingTheSameValueLogsNothingButCounts) {
    ASSERT_TRUE(change("p1", R"({"character_id": "c1", "status_id": "hp", "value": 12})"));
    EXPECT_TRUE(state["messages"].empty());
    EXPECT_EQ(state["entity_revisions"]["character:c1"], 1u);
    EXPECT_EQ(state["audit"].size(), 1u);
}

}  // namespace
}  // namespace corvalen::domain
