#pragma once
// Which of a world's automations ("ギミック") fire for one session event and
// what they ask for, without touching the session state.
//
// The runtime selects the candidates of the triggering event with
// evaluate_automations, then runs the event to completion with
// evaluate_event_automations: conditions, listed actions, Lua scripts,
// action checks, and the events the actions emit, which are evaluated in
// turn within the same call. It executes the returned actions itself. Every
// step charges the one RunBudget of the dispatch.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/automation/run_budget.h"
#include "corvalen/protocol/json.h"

namespace corvalen::automation {

// Log entries one evaluation may return.
inline constexpr std::size_t kMaxAutomationLogs = 128;
// Characters of an automation's name in an error.
inline constexpr std::size_t kAutomationNameChars = 120;

struct AutomationCandidate {
    std::size_t node_count = 0;
    Json automation;  // a copy of the document's entry
    bool condition_needs_context = false;
    // The condition needs it or the automation names a script.
    bool run_needs_context = false;
};

struct AutomationResult {
    // Actions to execute in order, each with "_automation_id".
    std::vector<Json> actions;
    // Per action, the chain depth of the event that produced it.
    std::vector<std::uint64_t> depths;
    std::vector<Json> logs;
    // Ids of the automations whose conditions passed ("" for a non-text id).
    std::vector<std::string> fired;
};

// Builds the Lua context object of the session, or fails with a text. The
// runtime provides it; it is called at most once per evaluation, and only
// when a candidate needs the context.
using LuaContextBuilder = std::function<std::expected<Json, std::string>()>;

// The candidates of the document's automations for `event`, in run order
// (priority ascending, then id). `manual_target` names the automation of a
// manual run; `depth` is the event's chain depth.
std::expected<std::vector<AutomationCandidate>, std::string> evaluate_automations(
    const Json& document, const Json& event, std::optional<std::string_view> manual_target, std::uint64_t depth,
    RunBudget& budget);

// Runs `event` (with its candidates, or none to select them here) and every
// event its automations emit.
std::expected<AutomationResult, std::string> evaluate_event_automations(
    const Json& document, const Json& event, std::optional<std::vector<AutomationCandidate>> candidates,
    std::uint64_t depth, RunBudget& budget, const LuaContextBuilder& build_lua_context);

// "ギミック「{name}」: {text}", the name being the automation's `title`,
// `name` or `id` (the first that is a text, else "名前のないギミック") cut to
// 120 characters.
std::string automation_error(const Json& automation, std::string_view text);

}  // namespace corvalen::automation
