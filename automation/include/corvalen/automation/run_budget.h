#pragma once
// The work budget of one triggering of gimmicks.
//
// A session event may set off a chain: gimmicks examined, condition nodes
// evaluated, Lua calls, actions, and further events that the actions emit.
// One RunBudget is created zeroed for each dispatch and lent by reference to
// every evaluation and action of it, so the counts add up across the whole
// chain and a world's gimmicks cannot run away however they are written.
// A refused charge changes no counter.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvalen::automation {

// Deepest event chain: the triggering event has depth 0, an event emitted
// while handling it depth 1, and so on up to depth 3 (four levels).
inline constexpr std::uint64_t kMaxEventChainDepth = 3;
// Events queued in one dispatch, the root event included.
inline constexpr std::uint64_t kMaxRunEvents = 256;
// Events queued and not yet taken, at any one time.
inline constexpr std::uint64_t kMaxPendingEvents = 128;
// Gimmicks examined for all events of a dispatch.
inline constexpr std::uint64_t kMaxRuleScans = 16384;
// Condition nodes evaluated in a dispatch.
inline constexpr std::uint64_t kMaxConditionNodeChecks = 32768;
// Actions produced or executed in a dispatch, event emissions included.
inline constexpr std::uint64_t kMaxRunActions = 128;
// Actions one gimmick may list.
inline constexpr std::uint64_t kMaxConfiguredActions = 128;
// Lua runs (scripts and predicates) in a dispatch.
inline constexpr std::uint64_t kMaxLuaCalls = 32;

// The field names are those of the diagnostic record's "work" object.
struct RunBudget {
    std::uint64_t events = 0;
    std::uint64_t pending = 0;
    std::uint64_t peak_pending = 0;
    std::uint64_t rule_scans = 0;
    std::uint64_t condition_nodes = 0;
    std::uint64_t actions = 0;
    std::uint64_t lua_calls = 0;
    // Set by every caller that receives a refusal; never cleared within a
    // dispatch.
    bool limit_hit = false;
};

// The seven charges; the amount means what the comment says.
enum class BudgetCharge : std::uint8_t {
    ChainDepth = 0,         // amount: the event's chain depth
    QueueEvent = 1,         // amount: the queued event's chain depth
    RuleScan = 2,           // amount ignored
    ConditionNodes = 3,     // amount: nodes about to be evaluated
    Action = 4,             // amount ignored
    ConfiguredActions = 5,  // amount: length of a gimmick's action list
    LuaCall = 6,            // amount ignored
};

// Which limit refused a charge; the values are the refusal indices 0 to 7.
enum class RunLimit : std::uint8_t {
    ChainDepth = 0,
    Events = 1,
    PendingEvents = 2,
    RuleScans = 3,
    ConditionNodes = 4,
    Actions = 5,
    ConfiguredActions = 6,
    LuaCalls = 7,
};

// Changes the counters only on success; sets nothing on a refusal (the
// caller sets limit_hit, see charge_run_budget).
std::expected<void, RunLimit> consume_run_budget(RunBudget& budget, BudgetCharge kind, std::uint64_t amount);

// "ギミックの処理上限を超えました（{name}: {shown}）", e.g. the name "イベント数"
// and 256.
std::string run_limit_message(RunLimit limit);
std::string_view run_limit_name(RunLimit limit);
std::uint64_t run_limit_shown(RunLimit limit);

// consume_run_budget for the sandbox's callers: on a refusal sets limit_hit
// and returns the limit message.
std::expected<void, std::string> charge_run_budget(RunBudget& budget, BudgetCharge kind, std::uint64_t amount = 0);

// The taker of a queued event lowers pending by one, never below zero.
void take_pending_event(RunBudget& budget) noexcept;

}  // namespace corvalen::automation
