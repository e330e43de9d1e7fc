/*
 * Checks what participants may read when a gimmick run fails, how time is recorded per action
 * type, and which diagnostic entry a run leaves behind. Who sees the details of a failure depends
 * on role, capability and whether a limit was hit. For the timing, start_run_timing takes a clock,
 * record_action_timing adds to the record, and automation_diagnostic joins it with the run's
 * budget into one entry under "automation_logs". The last test drives the budget itself, which
 * sets the limit_hit flag that the failure reports read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "automation_fixture.h"
#include "corvalen/domain/automation_run.h"

namespace corvalen::domain {
namespace {

using testing::json;

// A clock the test steps by hand.
struct SteppedClock {
    // The reading sits behind a shared pointer, so advance() can be const and a function already
    // handed out by clock() sees later steps. It starts at 1'000'000 ns, which is 1 ms.
    std::shared_ptr<std::chrono::nanoseconds> reading = std::make_shared<std::chrono::nanoseconds>(1'000'000);
    MonotonicClock clock() const {
        // Capturing the pointer by value keeps the reading alive after the SteppedClock is gone,
        // which the SteppedClock{}.clock() calls below rely on.
        return [reading = reading] { return *reading; };
    }
    void advance(std::chrono::nanoseconds by) const { *reading += by; }
};

const Json kGmEditor = json(R"({"id": "p_gm", "role": "gm", "capabilities": ["source_editor"]})");
const Json kGmPlain = json(R"({"id": "p_gm2", "role": "gm", "capabilities": ["moderator"]})");
const Json kPlayer = json(R"({"id": "p_pl", "role": "pl", "capabilities": ["source_editor"]})");
// The upper-case role does not count as a gm: even with source_editor and a limit hit, this actor
// gets the generic text.
const Json kOddGm = json(R"({"id": "p_x", "role": "GM", "capabilities": ["source_editor"]})");

constexpr std::string_view kGeneric = "ギミックを安全に実行できませんでした。GMに確認してください";

TEST(RunReports, VisibilityByRoleCapabilityAndLimit) {
    struct Case {
        const Json* actor;
        bool limit_hit;
        bool detail;
    };
    // Details go to a gm who has source_editor or whose run hit a limit. kGmPlain therefore flips
    // from generic to detailed with the flag, while kPlayer stays generic despite having
    // source_editor.
    const Case cases[] = {
        {&kGmEditor, false, true}, {&kGmEditor, true, true}, {&kGmPlain, false, false},
        {&kGmPlain, true, true},   {&kPlayer, false, false}, {&kPlayer, true, false},
        {&kOddGm, true, false},
    };
    for (const Case& c : cases) {
        DomainError error = automation_failure_error(*c.actor, "詳細", c.limit_hit);
        // The code follows the flag alone, so a reader who gets the generic text can still tell a
        // limit from an ordinary error.
        EXPECT_EQ(error.code, c.limit_hit ? "automation_limit" : "automation_error");
        EXPECT_EQ(error.message, c.detail ? "詳細" : kGeneric) << c.actor->dump() << c.limit_hit;
    }
}

TEST(RunReports, ActionFailureNamesTheGimmick) {
    // These entries fix the order in which a label is chosen: title, then name, then id. a_title
    // has all three and must be shown as 扉, not door.
    Json state = json(R"({"document": {"automations": {
        "a_title": {"id": "a_title", "title": "扉", "name": "door"},
        "a_name": {"id": "a_name", "name": "door"},
        "a_id": {"id": "a_id"}}}})");
    // This entry has no id of its own, so it is found by its key in the map. Its 200-character
    // title is expected back cut to 120.
    state["document"]["automations"]["a_long"] = Json::object({{"title", std::string(200, 'x')}});
    const DomainError error{"invalid_target", "対象がありません"};
    struct Case {
        Json action;
        std::string title;
    };
    // A number in _automation_id is passed over and _diagnostic_automation_id is used instead. An
    // unknown id and an action without ids both end at the label シーン開始.
    const Case cases[] = {
        {json(R"({"_automation_id": "a_title"})"), "扉"},
        {json(R"({"_automation_id": "a_name"})"), "door"},
        {json(R"({"_automation_id": 5, "_diagnostic_automation_id": "a_id"})"), "a_id"},
        {json(R"({"_automation_id": "a_missing"})"), "シーン開始"},
        {Json::object(), "シーン開始"},
        {json(R"({"_automation_id": "a_long"})"), std::string(120, 'x')},
    };
    for (const Case& c : cases) {
        // For a reader who may see details the error keeps its own code, and the gimmick's label
        // is put in front of its message.
        DomainError shown = action_failure_error(state, kGmEditor, c.action, error, false);
        EXPECT_EQ(shown.code, "invalid_target");
        EXPECT_EQ(shown.message, "ギミック「" + c.title + "」: 対象がありません");
    }
    // A GM without source editing sees an ordinary failure only generically,
    // a player never sees one.
    EXPECT_EQ(action_failure_error(state, kGmPlain, cases[0].action, error, false),
              (DomainError{"automation_error", std::string(kGeneric)}));
    // For a reader without access the original invalid_target is replaced as well, here by
    // automation_limit because the last argument is true.
    EXPECT_EQ(action_failure_error(state, kPlayer, cases[0].action, error, true),
              (DomainError{"automation_limit", std::string(kGeneric)}));
    // The limit flag alone opens the details to the plain GM, who got the generic text for the
    // same action without it.
    EXPECT_EQ(action_failure_error(state, kGmPlain, cases[0].action, error, true).message,
              "ギミック「扉」: 対象がありません");
}

TEST(RunReports, EvaluationFailurePrefersTheContextError) {
    automation::RunBudget budget;
    // The flag is set, yet a context error still wins: the plain GM gets automation_error for it,
    // not automation_limit. The budget's flag decides once there is no context error, and the
    // plain GM may then read the text.
    budget.limit_hit = true;
    const DomainError context{"not_found", "物体がありません"};
    EXPECT_EQ(evaluation_failure_error(context, kGmEditor, budget, "text"), context);
    EXPECT_EQ(evaluation_failure_error(context, kGmPlain, budget, "text"),
              (DomainError{"automation_error", std::string(kGeneric)}));
    EXPECT_EQ(evaluation_failure_error(std::nullopt, kGmPlain, budget, "text"),
              (DomainError{"automation_limit", "text"}));
}

TEST(RunReports, ActionTimingRoundsClampsAndBoundsTypes) {
    RunTiming timing = start_run_timing(SteppedClock{}.clock());
    // 1.23456 is rounded to 1.235, while NaN, infinity and -5.0 add no time. Those calls still
    // count, which gives a count of 4 with a total of 1.235 ms.
    record_action_timing(timing, "object.move", 1.23456);
    record_action_timing(timing, "object.move", std::numeric_limits<double>::quiet_NaN());
    record_action_timing(timing, "object.move", std::numeric_limits<double>::infinity());
    record_action_timing(timing, "object.move", -5.0);
    EXPECT_TRUE(timing.ran);
    EXPECT_EQ(timing.action_timings["object.move"].count, 4u);
    EXPECT_DOUBLE_EQ(timing.action_timings["object.move"].elapsed_ms, 1.235);

    // Thirty new names plus object.move make 31 entries. The next unknown name, type.extra, is
    // booked under "other" as the 32nd, while a name that already has an entry keeps counting
    // there.
    for (int i = 1; i < 31; ++i) record_action_timing(timing, "type." + std::to_string(i), 1.0);
    ASSERT_EQ(timing.action_timings.size(), 31u);
    record_action_timing(timing, "type.extra", 2.0);
    record_action_timing(timing, "object.move", 1.0);
    EXPECT_EQ(timing.action_timings.size(), 32u);
    EXPECT_EQ(timing.action_timings["other"].count, 1u);
    EXPECT_EQ(timing.action_timings["object.move"].count, 5u);

    RunTiming long_key = start_run_timing(SteppedClock{}.clock());
    // Names are cut to 64 characters before they become keys.
    record_action_timing(long_key, std::string(100, 'k'), 0.0);
    EXPECT_TRUE(long_key.action_timings.contains(std::string(64, 'k')));
    // An end that lies before its start, here 5 against 10, gives zero and not a negative time.
    EXPECT_EQ(elapsed_between(std::chrono::nanoseconds(10), std::chrono::nanoseconds(5)), 0.0);
}

TEST(AutomationDiagnostic, WarnsStrictlyOverOneHundredMilliseconds) {
    struct Case {
        std::chrono::nanoseconds took;
        std::string level;
        std::string message;
        bool warning;
    };
    // 100'000 microseconds are exactly 100 ms and still count as normal; one microsecond more
    // gives 100.001 ms and the warning.
    const Case cases[] = {
        {std::chrono::microseconds(100'000), "info", "ギミックの実行診断", false},
        {std::chrono::microseconds(100'001), "warn", "ギミックの実行に100ms以上かかりました", true},
    };
    for (const Case& c : cases) {
        SteppedClock clock;
        // The run has to start before the clock is advanced, since the elapsed time is the
        // difference between this reading and the one taken when the diagnostic is written.
        RunTiming timing = start_run_timing(clock.clock());
        record_action_timing(timing, "state.set", 0.5);
        // An infinite context time is expected as 0.0 in the entry, with its count kept at 1.
        timing.context_ms = std::numeric_limits<double>::infinity();
        timing.context_count = 1;
        timing.acted = {"g.count", "g.ring"};
        automation::RunBudget budget;
        budget.events = 2;
        budget.lua_calls = 1;
        clock.advance(c.took);
        Json state = Json::object();
        // The state has no "automation_logs" yet, so the call has to create the list. The negative
        // time is expected unchanged in "at".
        automation_diagnostic(timing, state, json(R"({"type": "interaction.use"})"), -7, "msg_1", budget);
        ASSERT_EQ(state["automation_logs"].size(), 1u);
        EXPECT_EQ(state["automation_logs"][0], json(R"({
            "at": -7, "audience": {"scope": "gm"}, "automation_ids": ["g.count", "g.ring"], "event": "automation.diagnostic",
            "level": ")" + c.level + R"(", "message": ")" + c.message + R"(",
            "metrics": {"actions": {"state.set": {"count": 1, "elapsed_ms": 0.5}},
                        "context_count": 1, "context_ms": 0.0,
                        "elapsed_ms": )" + (c.warning ? "100.001" : "100.0") + R"(,
                        "wall_time_warning": )" + (c.warning ? "true" : "false") + R"(,
                        "work": {"actions": 0, "condition_nodes": 0, "events": 2, "lua_calls": 1,
                                 "peak_pending": 0, "pending": 0, "rule_scans": 0}},
            "source_message_id": "msg_1", "trigger": "interaction.use"})"));
    }
}

TEST(AutomationDiagnostic, WritesNothingWhenNothingRanOrTheSourceIsTooLong) {
    automation::RunBudget budget;
    Json state = Json::object();
    RunTiming idle = start_run_timing(SteppedClock{}.clock());
    automation_diagnostic(idle, state, Json::object(), 0, std::nullopt, budget);
    RunTiming ran = start_run_timing(SteppedClock{}.clock());
    // Setting the flag directly gets past the check that stopped the idle run, which leaves the
    // 161-character source id as the reason nothing is written.
    ran.ran = true;
    automation_diagnostic(ran, state, Json::object(), 0, std::string(161, 'm'), budget);
    EXPECT_FALSE(state.contains("automation_logs"));

    // An overlong event type is cut to 160 characters and the entry is still written, unlike an
    // overlong source id, which suppresses it. A source id of exactly 160 is accepted.
    Json event = Json::object({{"type", std::string(300, 't')}});
    automation_diagnostic(ran, state, event, 0, std::string(160, 'm'), budget);
    EXPECT_EQ(state["automation_logs"][0]["trigger"], std::string(160, 't'));
    // An event without a type yields an empty trigger, and a missing source id leaves its key out
    // of the entry altogether.
    automation_diagnostic(ran, state, Json::object(), 0, std::nullopt, budget);
    EXPECT_EQ(state["automation_logs"][1]["trigger"], "");
    EXPECT_FALSE(state["automation_logs"][1].contains("source_message_id"));
}

}  // namespace
}  // namespace corvalen::domain

namespace corvalen::domain {
namespace {

// Every refusal of the run budget, at the charge that is refused, with the
// charge just before it accepted.
TEST(RunBudgetRefusals, EachIndexAtItsLimit) {
    using automation::BudgetCharge;
    using automation::RunBudget;
    // fill brings the budget right up to the limit under test, and amount is what the refused
    // charge asks for. The index just labels a failing case.
    struct Case {
        int index;
        BudgetCharge kind;
        std::uint64_t amount;
        void (*fill)(RunBudget&);
        std::string message;
    };
    // The meaning of amount depends on the kind: chain depth for QueueEvent, number of nodes or
    // actions for ConditionNodes and ConfiguredActions. In case 2 events stays at 10, far below
    // 256, so that the 128 waiting events cause the refusal. In case 4, 32767 + 2 = 32769 exceeds
    // 32768, and the message quotes the limit, not the sum.
    const Case cases[] = {
        {0, BudgetCharge::QueueEvent, 4, [](RunBudget&) {}, "イベントの連鎖段数: 4"},
        {1, BudgetCharge::QueueEvent, 0, [](RunBudget& b) { b.events = 256; }, "イベント数: 256"},
        {2, BudgetCharge::QueueEvent, 0, [](RunBudget& b) { b.events = 10, b.pending = 128; }, "待機中のイベント数: 128"},
        {3, BudgetCharge::RuleScan, 0, [](RunBudget& b) { b.rule_scans = 16384; }, "確認したギミック数: 16384"},
        {4, BudgetCharge::ConditionNodes, 2, [](RunBudget& b) { b.condition_nodes = 32767; }, "条件の確認数: 32768"},
        {5, BudgetCharge::Action, 0, [](RunBudget& b) { b.actions = 128; }, "実行する処理数（イベント発行を含む）: 128"},
        {6, BudgetCharge::ConfiguredActions, 129, [](RunBudget&) {}, "設定する処理数（イベント発行を含む）: 128"},
        {7, BudgetCharge::LuaCall, 0, [](RunBudget& b) { b.lua_calls = 32; }, "Luaの呼び出し回数: 32"},
    };
    for (const Case& c : cases) {
        RunBudget budget;
        c.fill(budget);
        const RunBudget before = budget;
        auto refused = automation::charge_run_budget(budget, c.kind, c.amount);
        ASSERT_FALSE(refused) << c.index;
        EXPECT_EQ(refused.error(), "ギミックの処理上限を超えました（" + c.message + "）");
        EXPECT_TRUE(budget.limit_hit);
        // A refused charge sets limit_hit but leaves these counters as they were: in case 4
        // condition_nodes stays at 32767.
        EXPECT_EQ(budget.events, before.events);
        EXPECT_EQ(budget.pending, before.pending);
        EXPECT_EQ(budget.condition_nodes, before.condition_nodes);
    }
    // Depth 3 is queued; the 256th event is queued and the 257th refused.
    RunBudget budget;
    // This event is the first of the 256, which is why the loop below starts at 2.
    EXPECT_TRUE(automation::charge_run_budget(budget, BudgetCharge::QueueEvent, 3));
    for (int i = 2; i <= 256; ++i) {
        ASSERT_TRUE(automation::charge_run_budget(budget, BudgetCharge::QueueEvent, 0)) << i;
        // Taking each event out again keeps the number waiting low; otherwise the limit of 128
        // waiting events would refuse a charge long before 256. Taking an event does not lower the
        // total in events.
        automation::take_pending_event(budget);
    }
    EXPECT_EQ(budget.events, 256u);
    EXPECT_FALSE(budget.limit_hit);
    EXPECT_FALSE(automation::charge_run_budget(budget, BudgetCharge::QueueEvent, 0));
}

}  // namespace
}  // namespace corvalen::domain
