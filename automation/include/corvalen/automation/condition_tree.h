#pragma once
// Automation conditions: a JSON tree of all/any/not nodes over leaves that
// compare a value of the event, the session or the document, or run a Lua
// predicate. The check walks a tree once when candidates are chosen; the
// evaluation decides whether the automation fires. Both charge the run
// budget for every node they visit.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/automation/run_budget.h"
#include "corvalen/protocol/json.h"

namespace corvalen::automation {

// Nodes and levels of one tree (depth 0 at the root, 16 at the deepest).
inline constexpr std::size_t kMaxConditionTreeNodes = 128;
inline constexpr std::size_t kMaxConditionTreeDepth = 16;
// A path names at most 16 members or elements in 1 to 256 bytes.
inline constexpr std::size_t kMaxConditionPathBytes = 256;
inline constexpr std::size_t kMaxConditionPathSegments = 16;

// Whether evaluating the tree will need the Lua context, or the refusal.
// `node_count` starts at 0 for each automation and is left with the tree's
// node count.
std::expected<bool, std::string> check_condition_tree(const Json& node, std::size_t depth, std::size_t& node_count,
                                                      RunBudget& budget);

// Evaluates the tree. `lua_context` is null when no context was built; of
// `policy` only `objects` is read; `document` supplies `lua_scripts`.
std::expected<bool, std::string> evaluate_condition(const Json& node, const Json& lua_context, const Json& event,
                                                    const Json& policy, const Json& document, std::size_t depth,
                                                    RunBudget& budget);

// A copy of the value at a dotted path ("a.0.b"; array indices in decimal,
// an optional leading "+").
std::expected<Json, std::string> resolve_path(const Json& value, std::string_view path);

}  // namespace corvalen::automation
