/*
 * Checks the wording, privacy and order of the log lines written when a character's status number
 * changes. Two tests call format_status_log directly with tables of inputs and read the line it
 * returns. The other two go through apply_status_changes and log_status_change, which append their
 * lines to state["messages"], so they show which changes are logged and where the old number comes
 * from. The time is passed in as a constant, so results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corvalen/domain/characters/status_log.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kLogNow = 1'700'000'000'000;
constexpr auto kNoStatus = std::nullopt;

TEST(StatusLog, LineTexts) {
    const Json character = json(R"({"id": "c1", "name": "Aki", "owner": "u1", "private_fields": []})");
    struct Case {
        const char* name;
        StatusTarget target;
        std::optional<double> before, after;
        const char* text;  // nullptr: no line
    };
    // The signed difference appears when both numbers are whole: 12 to 9 gives -3, while 1.5 to 2
    // gives none. An absent number is a state of its own, so absent to 0 is logged, but absent to
    // absent and 10 to 10 are not. Large and tiny numbers are written out in digits, without an
    // exponent.
    const Case cases[] = {
        {"HP", StatusTarget::Value, 12, 9, "HP 12 → 9（-3）"},
        {"HP", StatusTarget::Max, 20, 25, "HPの最大値 20 → 25（+5）"},
        {"SAN", StatusTarget::Value, kNoStatus, 50, "SAN 未設定 → 50"},
        {"SAN", StatusTarget::Value, kNoStatus, 0, "SAN 未設定 → 0"},
        {"MP", StatusTarget::Value, 1.5, 2, "MP 1.5 → 2"},
        {"MP", StatusTarget::Value, 2, kNoStatus, "MP 2 → 未設定"},
        {"X", StatusTarget::Value, 0, 1e21, "X 0 → 1000000000000000000000（+1000000000000000000000）"},
        {"X", StatusTarget::Value, 0, 1e-7, "X 0 → 0.0000001"},
        {"X", StatusTarget::Value, -0.5, 0.1, "X -0.5 → 0.1"},
        {"X", StatusTarget::Value, 10, 10, nullptr},
        {"X", StatusTarget::Value, kNoStatus, kNoStatus, nullptr},
    };
    for (const auto& c : cases) {
        const Json status{{"id", "s1"}, {"name", c.name}, {"private", false}};
        auto line = format_status_log(character, status, c.target, c.before, c.after, kLogNow);
        if (c.text == nullptr) {
            EXPECT_FALSE(line.has_value());
            continue;
        }
        ASSERT_TRUE(line.has_value()) << c.text;
        EXPECT_EQ((*line)["text"], c.text);
    }
    // A status without a name gives no line, even though 1 to 2 is a change.
    EXPECT_FALSE(format_status_log(character, json(R"({"id": "s1", "value": 1})"), StatusTarget::Value, 1, 2, kLogNow));

    // Integral numbers whose difference is not finite get no difference.
    const double max = 1.7976931348623157e308;
    // Subtracting -max from max overflows a double to infinity, so there is no difference to
    // print.
    auto huge = format_status_log(character, json(R"({"name": "X"})"), StatusTarget::Value, max, -max, kLogNow);
    ASSERT_TRUE(huge);
    const std::string text = (*huge)["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("X 17976931348623157")) << text;
    // The full-width bracket opens the difference, so its absence shows that none was written.
    EXPECT_EQ(text.find("（"), std::string::npos) << text;
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
}

TEST(StatusLog, PrivateLines) {
    struct Case {
        const char* character;
        const char* status;
        bool private_status;
    };
    // A status counts as public only when private is literally false: a missing flag or the string
    // "no" gives true. A stowed character makes a public status private again, unless the
    // character is also listed.
    const Case cases[] = {
        {R"({"id": "c", "name": "n", "listed": true})", R"({"id": "s", "name": "HP", "private": false})", false},
        {R"({"id": "c", "name": "n", "listed": true})", R"({"id": "s", "name": "HP"})", true},
        {R"({"id": "c", "name": "n", "listed": true})", R"({"id": "s", "name": "HP", "private": "no"})", true},
        {R"({"id": "c", "name": "n", "stowed": true})", R"({"id": "s", "name": "HP", "private": false})", true},
        {R"({"id": "c", "name": "n", "stowed": true, "listed": true})",
         R"({"id": "s", "name": "HP", "private": false})", false},
    };
    for (const auto& c : cases) {
        auto line = format_status_log(json(c.character), json(c.status), StatusTarget::Value, 1, 2, kLogNow);
        ASSERT_TRUE(line);
        EXPECT_EQ((*line)["character_privacy"]["private_status"], c.private_status) << c.character << c.status;
    }
    // The character's owner and private_fields are carried into the line, and a status without an
    // id gives a null status_id.
    auto named = format_status_log(json(R"({"id": "c", "owner": "u", "name": "n", "private_fields": ["name"]})"),
                                   json(R"({"name": "HP"})"), StatusTarget::Value, 1, 2, kLogNow);
    EXPECT_EQ(compact((*named)["character_privacy"]),
              R"({"owner":"u","private_fields":["name"],"private_status":true,"status_id":null})");
}

TEST(StatusLog, UpdateLinesValueThenMaxAndPrivateFromBefore) {
    Json state = json(R"({"messages": [], "characters": {"c1": {"id": "c1", "name": "Aki", "listed": true,
        "statuses": [{"id": "hp", "name": "HP", "value": 10, "max": 10, "private": true},
                     {"id": "mp", "name": "MP", "value": 3, "private": false},
                     {"id": "gone", "name": "G", "value": 1, "private": false},
                     {"name": "noid", "value": 1}]}}})");
    // Statuses are paired by id, not by position: mp moves from second to third place unchanged
    // and logs nothing. The added mp2, the dropped gone and the entry without an id log nothing
    // either. The hp lines use the new name.
    const Json updated = json(R"({"id": "c1", "name": "Aki", "listed": true,
        "statuses": [{"id": "hp", "name": "体力", "value": 7, "max": 12, "private": false},
                     {"id": "mp2", "name": "MP", "value": 5, "private": false},
                     {"id": "mp", "name": "MP", "value": 3, "private": false}]})");
    apply_status_changes(state, updated, kLogNow);
    ASSERT_EQ(state["messages"].size(), 2u);
    EXPECT_EQ(state["messages"][0]["text"], "体力 10 → 7（-3）");
    EXPECT_EQ(state["messages"][1]["text"], "体力の最大値 10 → 12（+2）");
    // Public now, private before the update: the lines stay private.
    EXPECT_EQ(state["messages"][0]["character_privacy"]["private_status"], true);
    EXPECT_EQ(state["messages"][1]["character_privacy"]["private_status"], true);
}

TEST(StatusLog, OneChangeReadsTheOldNumberFromTheState) {
    Json state = json(R"({"messages": [], "characters": {"c1": {"id": "c1", "name": "Aki",
        "statuses": [{"id": "hp", "name": "HP", "value": "x", "max": 4, "private": false}]}}})");
    // The old value "x" is not a number, so it is logged as absent instead of failing.
    log_status_change(state, "c1", 0, 3, StatusTarget::Value, kLogNow);
    log_status_change(state, "c1", 0, 3, StatusTarget::Max, kLogNow);
    // There is no status at position 5, so this call adds nothing and the count below stays at
    // two.
    log_status_change(state, "c1", 5, 3, StatusTarget::Value, kLogNow);
    ASSERT_EQ(state["messages"].size(), 2u);
    EXPECT_EQ(state["messages"][0]["text"], "HP 未設定 → 3");
    EXPECT_EQ(state["messages"][1]["text"], "HPの最大値 4 → 3（-1）");
}

}  // namespace
}  // namespace corvalen::domain
