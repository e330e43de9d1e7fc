#pragma once
// Running a "manual.triggered" gimmick at a game master's request
// ("automation.run", and the author console's test event).
//
// The run is all or nothing: the scene's initialisation, the dispatch, the
// running flag and the freeze happen on a working copy that replaces the
// state only when the gimmick actually ran. Every attempt that passes the
// checks is recorded in the audit log ("automation.run", {automation_id,
// action_count}), also when the gimmick's condition was not met.

#include <cstdint>
#include <expected>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Payload {automation_id, confirmed?}, nothing else. Refusals in order: not
// a GM; a malformed payload; no `automation_id`; no manual control of this
// gimmick for the actor; a disabled gimmick; confirmation required and not
// given; no scene. {"automation_id", "status" ("executed" or
// "condition_not_met"), "action_count"}.
std::expected<Json, DomainError> run_manual_automation(Json& state, const Json& actor, const Json& payload,
                                                       std::int64_t now);

}  // namespace corvalen::domain
