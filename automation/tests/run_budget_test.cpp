/*
 * Pins the run budget's limits at their last accepted and first refused charge. consume_run_budget
 * counts a charge or names the RunLimit that refused it, and charge_run_budget turns a refusal
 * into its message and sets limit_hit. Queued events also raise a pending count, which
 * take_pending_event lowers again.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/automation/run_budget.h"

namespace corvalen::automation {
namespace {

// Makes a std::string, so that comparisons go by content.
std::string message_of(RunLimit limit) { return run_limit_message(limit); }

TEST(RunBudget, MessagesByRefusalIndex) {
    const char* expected[] = {
        "ギミックの処理上限を超えました（イベントの連鎖段数: 4）",
        "ギミックの処理上限を超えました（イベント数: 256）",
        "ギミックの処理上限を超えました（待機中のイベント数: 128）",
        "ギミックの処理上限を超えました（確認したギミック数: 16384）",
        "ギミックの処理上限を超えました（条件の確認数: 32768）",
        "ギミックの処理上限を超えました（実行する処理数（イベント発行を含む）: 128）",
        "ギミックの処理上限を超えました（設定する処理数（イベント発行を含む）: 128）",
        "ギミックの処理上限を超えました（Luaの呼び出し回数: 32）",
    };
    // The cast ties the list to the numeric values of RunLimit: reordering the enum breaks this
    // test.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(message_of(static_cast<RunLimit>(i)), expected[i]) << i;
}

// Each counted limit: the charge that reaches it passes, the next is
// refused and changes nothing.
TEST(RunBudget, EachCountedLimitAtAndPast) {
    struct Case {
        BudgetCharge kind;
        std::uint64_t limit;
        RunLimit refusal;
        // A pointer to member, so one loop can check a different counter for each row.
        std::uint64_t RunBudget::*counter;
    };
    const Case cases[] = {
        {BudgetCharge::RuleScan, 16384, RunLimit::RuleScans, &RunBudget::rule_scans},
        {BudgetCharge::Action, 128, RunLimit::Actions, &RunBudget::actions},
        {BudgetCharge::LuaCall, 32, RunLimit::LuaCalls, &RunBudget::lua_calls},
    };
    for (const Case& c : cases) {
        RunBudget budget;
        // The amount is 0, yet each of these charges counts as one.
        for (std::uint64_t i = 0; i < c.limit; ++i) ASSERT_TRUE(consume_run_budget(budget, c.kind, 0)) << i;
        EXPECT_EQ(budget.*c.counter, c.limit);
        auto refused = consume_run_budget(budget, c.kind, 0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.refusal);
        EXPECT_EQ(budget.*c.counter, c.limit);
        EXPECT_FALSE(budget.limit_hit);  // only the callers set it
    }
}

TEST(RunBudget, ConditionNodesUpToExactlyTheLimit) {
    RunBudget budget;
    ASSERT_TRUE(consume_run_budget(budget, BudgetCharge::ConditionNodes, 32767));
    // 32767 + 1 reaches 32768 exactly and still passes.
    ASSERT_TRUE(consume_run_budget(budget, BudgetCharge::ConditionNodes, 1));
    EXPECT_EQ(consume_run_budget(budget, BudgetCharge::ConditionNodes, 1).error(), RunLimit::ConditionNodes);
    EXPECT_EQ(budget.condition_nodes, 32768u);
    RunBudget huge;
    // An amount too large is refused whole: nothing is counted up to the limit.
    EXPECT_EQ(consume_run_budget(huge, BudgetCharge::ConditionNodes, UINT64_MAX).error(), RunLimit::ConditionNodes);
    EXPECT_EQ(huge.condition_nodes, 0u);
}

TEST(RunBudget, DepthAndConfiguredActionsCountNothing) {
    RunBudget budget;
    EXPECT_TRUE(consume_run_budget(budget, BudgetCharge::ChainDepth, 3));
    // Depth is refused from 4 on, so 3 is the last that passes, whereas 128 configured actions
    // still pass and 129 do not.
    EXPECT_EQ(consume_run_budget(budget, BudgetCharge::ChainDepth, 4).error(), RunLimit::ChainDepth);
    EXPECT_TRUE(consume_run_budget(budget, BudgetCharge::ConfiguredActions, 128));
    EXPECT_EQ(consume_run_budget(budget, BudgetCharge::ConfiguredActions, 129).error(), RunLimit::ConfiguredActions);
    EXPECT_EQ(budget.events + budget.actions + budget.condition_nodes, 0u);
}

TEST(RunBudget, QueuedEventsCheckDepthThenEventsThenPending) {
    RunBudget budget;
    // Depth comes first even with room for events.
    EXPECT_EQ(consume_run_budget(budget, BudgetCharge::QueueEvent, 4).error(), RunLimit::ChainDepth);
    EXPECT_EQ(budget.events, 0u);
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(consume_run_budget(budget, BudgetCharge::QueueEvent, 3));
    // Only 128 of 256 events are used here, so the refusal can come only from the 128 waiting.
    EXPECT_EQ(consume_run_budget(budget, BudgetCharge::QueueEvent, 1).error(), RunLimit::PendingEvents);
    EXPECT_EQ(budget.peak_pending, 128u);
    for (int i = 0; i < 128; ++i) {
        // Taking one before queueing one keeps the queue at 128 while the event count climbs from
        // 128 to 256.
        take_pending_event(budget);
        ASSERT_TRUE(consume_run_budget(budget, BudgetCharge::QueueEvent, 1)) << i;
    }
    EXPECT_EQ(budget.events, 256u);
    // Frees a place, 127 waiting, so that the event limit is the one that refuses.
    take_pending_event(budget);
    EXPECT_EQ(consume_run_budget(budget, BudgetCharge::QueueEvent, 1).error(), RunLimit::Events);
    EXPECT_EQ(budget.pending, 127u);
    RunBudget empty;
    // Taking from an empty queue leaves 0; an unsigned counter would otherwise wrap around.
    take_pending_event(empty);
    EXPECT_EQ(empty.pending, 0u);
}

TEST(RunBudget, ChargeSetsLimitHitAndKeepsIt) {
    RunBudget budget;
    // Starts at the limit, so the very next call is refused.
    budget.lua_calls = 32;
    auto refused = charge_run_budget(budget, BudgetCharge::LuaCall);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "ギミックの処理上限を超えました（Luaの呼び出し回数: 32）");
    EXPECT_TRUE(budget.limit_hit);
    // Another kind still has room and passes, but its success does not clear the flag.
    EXPECT_TRUE(charge_run_budget(budget, BudgetCharge::Action));
    EXPECT_TRUE(budget.limit_hit);
    EXPECT_EQ(budget.lua_calls, 32u);
}

}  // namespace
}  // namespace corvalen::automation
