/*
 * Runs manual gimmicks through run_manual_automation on in-memory JSON sessions and checks the
 * reply, the error and the state left behind. manual_session builds a session with one gimmick "g"
 * whose members a test can replace, and run looks up the acting participant before handing over
 * the payload and a fixed time. The state is passed by reference and changed in place, so the
 * tests compare it with a copy or serialised form taken before the call.
 */
#include "corvalen/domain/manual_automation.h"

#include <gtest/gtest.h>

#include "automation/gimmick_world.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

constexpr std::int64_t kNow = 3'000'000;

// A manual gimmick "g" in the cellar (where nobody stands) that sets a
// session variable, with its members replaced by `extra`.
Json manual_session(std::string_view extra = "{}") {
    // Replacement works on whole top-level members: an "actions" list in `extra` swaps out the
    // default list instead of adding to it, and a member the default lacks, such as "audience", is
    // added.
    Json state = gimmick_session();
    Json members = json(R"({"scene_id": "cellar", "actions": [
        {"type": "state.set", "scope": "session", "key": "ran", "value": true}]})");
    // Kept in a named variable because items() refers back to the object it walks; on a temporary
    // in the loop header that reference would dangle before C++23.
    const Json replaced = json(extra);
    for (const auto& [key, value] : replaced.items()) members[key] = value;
    add_gimmick(state, "g", "manual.triggered", members, {"state.set"});
    return state;
}

std::expected<Json, DomainError> run(Json& state, std::string_view payload, std::string_view actor = "p_gm") {
    // The record is a separate value, so a run that writes to the state cannot alter the actor it
    // was given.
    const Json record = participant(state, actor);
    return run_manual_automation(state, record, json(payload), kNow);
}

TEST(ManualAutomation, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        const char* gimmick;
        const char* actor;
        const char* payload;
        const char* code;
        const char* message;
    };
    // Some rows carry two faults to fix which check wins: a player sending [] gets the GM refusal,
    // not the payload one, and a disabled gimmick is refused before confirmation is asked for. An
    // unknown id, another trigger, another scene and a hidden gimmick share one code and message.
    const Case cases[] = {
        {"player", "{}", "p_pl", R"({"automation_id": "g"})", "not_authorized", "GM権限が必要です"},
        {"player with a bad payload", "{}", "p_pl", R"([])", "not_authorized", "GM権限が必要です"},
        {"not an object", "{}", "p_gm", R"("g")", "invalid_command", "仕掛けの実行パラメーターが不正です"},
        {"extra member", "{}", "p_gm", R"({"automation_id": "g", "x": 1})", "invalid_command",
         "仕掛けの実行パラメーターが不正です"},
        {"confirmed as text", "{}", "p_gm", R"({"automation_id": "g", "confirmed": "yes"})", "invalid_command",
         "仕掛けの実行パラメーターが不正です"},
        {"no id", "{}", "p_gm", "{}", "invalid_command", "automation_idが必要です"},
        {"unknown gimmick", "{}", "p_gm", R"({"automation_id": "nope"})", "not_authorized",
         "この手動の仕掛けを実行できません"},
        {"other trigger", R"({"trigger": {"type": "interaction.use"}})", "p_gm", R"({"automation_id": "g"})",
         "not_authorized", "この手動の仕掛けを実行できません"},
        {"no scene preset", R"({"scene_id": "garden"})", "p_gm", R"({"automation_id": "g"})", "not_authorized",
         "この手動の仕掛けを実行できません"},
        {"hidden gimmick", R"({"audience": {"scope": "participants", "participant_ids": []}})", "p_gm",
         R"({"automation_id": "g"})", "not_authorized", "この手動の仕掛けを実行できません"},
        {"disabled before confirmation", R"({"enabled": false, "confirm_before_run": true})", "p_gm",
         R"({"automation_id": "g"})", "not_authorized", "この仕掛けは無効です"},
        {"confirmation missing", R"({"confirm_before_run": true})", "p_gm", R"({"automation_id": "g"})",
         "confirmation_required", "実行内容を確認してください"},
        {"confirmation false", R"({"confirm_before_run": true})", "p_gm",
         R"({"automation_id": "g", "confirmed": false})", "confirmation_required", "実行内容を確認してください"},
    };
    for (const Case& c : cases) {
        Json state = manual_session(c.gimmick);
        const std::string before = compact(state);
        auto result = run(state, c.payload, c.actor);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        EXPECT_EQ(compact(state), before) << c.name;
    }
}

TEST(ManualAutomation, ExecutedRunKeepsItsWorkAndIsFrozenInTheEmptyScene) {
    // Both flags are text, not booleans. The run still goes ahead without "confirmed", so "yes"
    // neither disables the gimmick nor demands confirmation.
    Json state = manual_session(R"({"enabled": "yes", "confirm_before_run": "yes"})");
    auto result = run(state, R"({"automation_id": "g"})");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"action_count":1,"automation_id":"g","status":"executed"})");
    EXPECT_EQ(state["variables"]["session"]["ran"], true);
    // Marked running before the freeze, so that the freeze holds what the
    // run started in the empty scene and then records it as not running.
    EXPECT_EQ(state["scene_states"]["cellar"]["running"], false);
    const Json& audit = state["audit"].back();
    EXPECT_EQ(audit["kind"], "automation.run");
    EXPECT_EQ(compact(audit["data"]), R"({"action_count":1,"automation_id":"g"})");
}

TEST(ManualAutomation, UnmetConditionLeavesOnlyTheAuditEntry) {
    Json state = manual_session(R"({"condition": {"type": "lua.predicate", "script_id": "never"}})");
    add_script(state, "never", "false", {});
    // Copied after the script is added, so the audit entry is the one difference the run may make.
    Json expected = state;
    auto result = run(state, R"({"automation_id": "g", "confirmed": true})");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["status"], "condition_not_met");
    ASSERT_TRUE(state["audit"].is_array());
    // Copied by value because the entry is erased from the state next.
    const Json audit = state["audit"].back();
    state["audit"].erase(state["audit"].size() - 1);
    // If the session had no audit list before the run, the emptied list has to go too, or the
    // comparison would fail on the leftover member.
    if (state["audit"].empty() && !expected.contains("audit")) state.erase("audit");
    EXPECT_EQ(compact(state), compact(expected));
    EXPECT_EQ(audit["kind"], "automation.run");
}

// A run whose gimmick fails after its first action has set a variable and
// its scene has been set up leaves the state exactly as it was: the scene,
// the variable, the logs and the audit.
TEST(ManualAutomation, AFailingRunLeavesNothingBehind) {
    // The first action is the one that succeeds in the executed run above; the second is refused
    // for its array value [3]. Without a rollback, "ran" would stay true in the state.
    Json state = manual_session(R"({"actions": [
        {"type": "state.set", "scope": "session", "key": "ran", "value": true},
        {"type": "state.set", "scope": "session", "key": "three", "value": [3]}]})");
    const Json before = state;
    auto result = run(state, R"({"automation_id": "g"})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "invalid_value");
    EXPECT_EQ(compact(state), compact(before));
}

}  // namespace
}  // namespace corvalen::domain::testing
