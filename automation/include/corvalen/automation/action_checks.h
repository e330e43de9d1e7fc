#pragma once
// What an automation may touch: its capability policy, and the check of
// each action against that policy and the world document before the action
// reaches the executor.

#include <expected>
#include <string>

#include "corvalen/protocol/json.h"

namespace corvalen::automation {

// A copy of the automation's `capabilities` (null when absent), with every
// scene, cut-in and asset that its own `actions` reference added under
// "scenes", "cutins" and "assets" (each id once). The declared `actions` and
// `objects` lists are taken as written. A `capabilities` value that is not
// an object is replaced by an empty object once a reference must be added.
// Never fails.
Json automation_capabilities(const Json& automation);

// Checks one action, or a "timeline.start" action with each of its steps,
// against the policy and the document. Success, or the first refusal text.
std::expected<void, std::string> parse_automation_actions(const Json& action, const Json& policy,
                                                          const Json& document);

}  // namespace corvalen::automation
