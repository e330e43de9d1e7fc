#pragma once
// The leases a participant holds, as the participant rules drop them: on a
// role or capability change, a kick or ban, a possession and a release.
//
// A lease is an entry of the session's `leases` object; only its text
// `holder` (a participant id) is read. A `leases` that is not an object has
// no leases to drop and is left as it is.

#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The lease is an object whose `holder` is the text `participant_id`.
bool lease_held_by(std::string_view participant_id, const Json& lease);

// The lease is an object whose `holder` is a text in `participant_ids`.
bool lease_held_by_any(const IdSet& participant_ids, const Json& lease);

// Removes every lease held by the participant.
void release_participant_leases(Json& state, std::string_view participant_id);

// Removes every lease held by one of the participants.
void release_leases_held_by_any(Json& state, const IdSet& participant_ids);

}  // namespace corvalen::domain
