#pragma once
// Stand-ins, kept together, for the session rules that the trial-play host,
// the external area events and the automation console call and that are
// not built yet. Each FIXME says what replaces it; the signatures are those
// of the real rules, so wiring one is replacing its body (or deleting it
// here and including the real header).

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Whether the admission checks the trigger areas itself; the host evaluates
// them and always switches the check off.
enum class AreaCheck : bool { Off, On };

// The admission of an operation whose key is already in "operations": the
// stored acknowledgement for a resend with the same command, else
// "operation_mismatch".
//
// FIXME: replace with the session admission's admit_operation once it lands.
std::expected<Json, DomainError> admit_operation(Json& state, std::string_view identity, const Json& command,
                                                 std::int64_t now);

// The admission and application of a new operation, recorded under its key
// with its acknowledgement.
//
// FIXME: replace with the session admission's admit_operation_with_areas
// once it lands. The stand-in applies no command except "participant.ready"
// (the participant becomes ready, a paused session opens), raises
// "state_revision" and records {"ack", "command"} under the operation key.
std::expected<Json, DomainError> admit_operation_with_areas(Json& state, std::string_view identity,
                                                            const Json& command, std::int64_t now,
                                                            AreaCheck area_check);

// The session as the viewer of `identity` may see it.
//
// FIXME: replace with the per-viewer projection's project_session once it
// lands. The stand-in resolves the viewer (its error passes through) and
// shows the session-level members, the public participants, the objects and
// characters the viewer may see, the items, the playback collections as
// stored and the newest 100 automation log entries.
std::expected<Json, DomainError> project_session(const Json& state, std::string_view identity);

// Runs one manual gimmick {automation_id, confirmed} for the participant.
//
// FIXME: replace with the manual automation run of the session rules once
// it lands. The stand-in refuses a missing or unknown automation id and
// otherwise dispatches a "manual.triggered" event limited to that gimmick.
std::expected<void, DomainError> run_manual_automation(Json& state, const Json& participant, const Json& payload,
                                                       std::int64_t now);

}  // namespace corvalen::domain
