#pragma once
// Stand-ins, kept together, for the rules of other subsystems that the
// session dispatch calls and that are being built alongside it. Each has the
// name and signature of the rule it stands for, so that wiring the real one
// means deleting the stand-in here. Each FIXME says what replaces it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// ---- Local trial-play host ----

// FIXME: the host's own answer whether it can evaluate the state's areas.
// Stands in with true: the trial-play host evaluates every area it holds.
bool local_area_checks_supported(const Json& state);

}  // namespace corvalen::domain
