#pragma once
// Timelines: an action of the type "timeline.start" holds timed steps, each
// with one further action. validate_timeline checks such an action and
// expands any action into the flat list of actions it stands for;
// validate_effect_sync checks the steps that follow a screen effect.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// A timeline runs 1 to 128 steps within one day; more would let one action
// occupy the automation runtime without bound.
inline constexpr std::size_t kMaxTimelineSteps = 128;
inline constexpr std::uint64_t kMaxTimelineMs = 86400000;

// Actions borrowed from the checked value: the action itself first, then
// the action of every step of a timeline, in step order.
using ActionList = std::vector<const Json*>;

std::expected<ActionList, ValidationFailure> validate_timeline(const Json& action);

// Only the first step of a time group (a run of steps at equal times) after
// an earlier group may follow that group's single screen effect.
ValidationResult validate_effect_sync(const Json& action);

// The effect asset id that a synchronised step after `group` follows, or the
// failure message when the group does not start exactly one usable effect.
std::expected<std::string, ValidationFailure> find_sync_effect(std::span<const Json> group);

}  // namespace corvalen::validation
