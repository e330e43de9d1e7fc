#pragma once
// Recipients of the automation runtime's performance cues.

#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Removes the participant from the `recipients` object of every entry of
// `performance_cues` (when that is an array); nothing else changes.
void remove_cue_recipient(Json& state, std::string_view participant_id);

}  // namespace corvalen::domain
