#pragma once
// Automation conditions: a small tree of all/any/not nodes over leaf
// comparisons. validate_condition checks its form and references; it never
// evaluates anything.

#include <cstddef>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// Bounds on the work and recursion of one condition tree.
inline constexpr std::size_t kMaxConditionNodes = 128;
inline constexpr std::size_t kMaxConditionDepth = 16;

// `depth` is the node's depth (0 at the top); `node_count` is shared by the
// whole tree, starts at 0 and is left with the number of nodes visited.
// `document` supplies `objects` and `lua_scripts`; of `capabilities` only
// `objects` is read.
ValidationResult validate_condition(const Json& condition, const Json& document, const Json& capabilities,
                                    std::size_t depth, std::size_t& node_count);

}  // namespace corvalen::validation
