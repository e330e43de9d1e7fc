/*
 * Keeps the counters of one run within fixed limits and words the refusal when a limit is reached.
 * consume_run_budget tests a charge and records it only if it fits; charge_run_budget wraps it,
 * marks the budget as exhausted and turns the RunLimit into a message from the text table. A
 * queued event holds a pending slot until take_pending_event releases it.
 */
#include "corvalen/automation/run_budget.h"

#include <algorithm>
#include <array>

namespace corvalen::automation {
namespace {

struct LimitText {
    std::string_view name;
    std::uint64_t shown;
};

// By refusal index. The chain depth is shown as levels (depths 0 to 3).
constexpr std::array<LimitText, 8> kLimitTexts = {{
    {"イベントの連鎖段数", kMaxEventChainDepth + 1},
    {"イベント数", kMaxRunEvents},
    {"待機中のイベント数", kMaxPendingEvents},
    {"確認したギミック数", kMaxRuleScans},
    {"条件の確認数", kMaxConditionNodeChecks},
    {"実行する処理数（イベント発行を含む）", kMaxRunActions},
    {"設定する処理数（イベント発行を含む）", kMaxConfiguredActions},
    {"Luaの呼び出し回数", kMaxLuaCalls},
}};

// The enum value is used directly as an index, so the order of RunLimit and of the table must stay
// the same.
const LimitText& text_of(RunLimit limit) { return kLimitTexts[static_cast<std::size_t>(limit)]; }

}  // namespace

// What `amount` means depends on the kind: a depth, a number of nodes or a number of configured
// actions. Rule scans, actions and Lua calls ignore it and count one per call.
std::expected<void, RunLimit> consume_run_budget(RunBudget& budget, BudgetCharge kind, std::uint64_t amount) {
    switch (kind) {
    case BudgetCharge::ChainDepth:
        if (amount > kMaxEventChainDepth) return std::unexpected(RunLimit::ChainDepth);
        return {};
    case BudgetCharge::QueueEvent:
        // All three tests come before the first increment, so a refused event leaves the counters
        // untouched. When several limits are reached, the first test decides which one is
        // reported.
        if (amount > kMaxEventChainDepth) return std::unexpected(RunLimit::ChainDepth);
        if (budget.events >= kMaxRunEvents) return std::unexpected(RunLimit::Events);
        if (budget.pending >= kMaxPendingEvents) return std::unexpected(RunLimit::PendingEvents);
        ++budget.events;
        ++budget.pending;
        budget.peak_pending = std::max(budget.peak_pending, budget.pending);
        return {};
    case BudgetCharge::RuleScan:
        if (budget.rule_scans >= kMaxRuleScans) return std::unexpected(RunLimit::RuleScans);
        ++budget.rule_scans;
        return {};
    case BudgetCharge::ConditionNodes:
        // Written so that a huge amount cannot wrap around.
        if (amount > kMaxConditionNodeChecks - budget.condition_nodes) {
            return std::unexpected(RunLimit::ConditionNodes);
        }
        budget.condition_nodes += amount;
        return {};
    case BudgetCharge::Action:
        if (budget.actions >= kMaxRunActions) return std::unexpected(RunLimit::Actions);
        ++budget.actions;
        return {};
    case BudgetCharge::ConfiguredActions:
        // Compares one configured total with its ceiling; nothing accumulates between calls.
        if (amount > kMaxConfiguredActions) return std::unexpected(RunLimit::ConfiguredActions);
        return {};
    case BudgetCharge::LuaCall:
        if (budget.lua_calls >= kMaxLuaCalls) return std::unexpected(RunLimit::LuaCalls);
        ++budget.lua_calls;
        return {};
    }
    return {};
}

std::string_view run_limit_name(RunLimit limit) { return text_of(limit).name; }
std::uint64_t run_limit_shown(RunLimit limit) { return text_of(limit).shown; }

std::string run_limit_message(RunLimit limit) {
    const LimitText& text = text_of(limit);
    std::string message = "ギミックの処理上限を超えました（";
    message += text.name;
    message += ": ";
    message += std::to_string(text.shown);
    message += "）";
    return message;
}

std::expected<void, std::string> charge_run_budget(RunBudget& budget, BudgetCharge kind, std::uint64_t amount) {
    if (auto charged = consume_run_budget(budget, kind, amount); !charged) {
        // Set only on this path: a refusal taken straight from consume_run_budget leaves the flag
        // alone.
        budget.limit_hit = true;
        return std::unexpected(run_limit_message(charged.error()));
    }
    return {};
}

void take_pending_event(RunBudget& budget) noexcept {
    // Frees a pending slot but not the run's event total, so a drained queue does not allow more
    // events overall. At zero it does nothing, which keeps the counter from wrapping.
    if (budget.pending > 0) --budget.pending;
}

}  // namespace corvalen::automation
