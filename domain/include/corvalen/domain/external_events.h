#pragma once
// Events that come from the space a session runs in rather than from a
// participant's command: an avatar entering or leaving a trigger area, as
// the trial-play host notices it. Each event is accepted once per epoch.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Longest event id, in bytes.
inline constexpr std::size_t kMaxExternalEventIdBytes = 160;
// Accepted events remembered for de-duplication; the oldest by
// acknowledged revision goes first.
inline constexpr std::size_t kMaxExternalEventRecords = 4096;

// Runs the world's automations for an "area.entered" or "area.exited" event
// on behalf of `identity`, raises "state_revision" and records the event in
// "external_events"; a repeated delivery answers the recorded
// acknowledgement {"event_id", "state_revision"}. A failure leaves the state
// exactly as it was.
//
// An event that selects no automation changes nothing but its record, the
// revision and the run's audit entry and diagnostics, none of which can
// fail: it is applied in place, without the trial copy of the session that
// a run of automations needs.
std::expected<Json, DomainError> apply_external_event(Json& state, std::string_view identity, const Json& event,
                                                      std::int64_t now);

// Whether some automation of the document would be selected for the event;
// true as well when the selection itself fails (the run reports that).
bool event_selects_automations(const Json& document, const Json& event);

}  // namespace corvalen::domain
