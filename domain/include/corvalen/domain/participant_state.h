#pragma once
// Participant records of a session.

#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What a new game master may do.
inline constexpr const char* kGmCapabilities[] = {"session_editor", "moderator", "source_editor"};

// Adds a new participant: {"id": "participant_…", "identity_id",
// "display_name", "role", "capabilities" (the GM capabilities for "gm",
// none otherwise), "connected": false, "ready": false}. Returns its id.
std::string upsert_participant(Json& state, std::string_view role, std::string_view identity_id,
                               std::string_view display_name);

}  // namespace corvalen::domain
