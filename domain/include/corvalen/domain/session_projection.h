#pragma once
// The per-viewer projection of a live session: the whole session state cut
// down to what one viewer may see. The trial-play host hands it out as the
// viewer's view, the automation runtime builds script contexts from it and
// the author console reads it before and after a run.
//
// A projection is a pure function of the state and the viewer. It reads no
// clock, changes nothing in the state and builds a new value on every call;
// nothing is cached between calls. It copies only what it shows: the state
// as a whole is never copied.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Fixed lease timings every projection carries as `lease_policy`.
inline constexpr std::uint64_t kProjectedResourceLeaseMs = 5000;
inline constexpr std::uint64_t kProjectedResourceRenewMs = 1000;

// The view of the participant whose `identity_id` is `identity_id` (the
// first in key order that is neither removed nor banned). Fails with
// "not_member" "このセッションへの参加が必要です" when there is none, with
// "invalid_command" "idが必要です" when that record has no text `id`, and
// with the error of the viewer's operation revision.
std::expected<Json, DomainError> project_session(const Json& state, std::string_view identity_id);

// The view of a participant record that is not stored in the state (a
// script reader made for one run): exactly the projection the record would
// get were it one more member of `participants` under its `id`, without
// copying the state to add it. Fails with "invalid_command" "idが必要です"
// when the record has no text `id`.
std::expected<Json, DomainError> project_session_for_guest(const Json& state, const Json& guest);

}  // namespace corvalen::domain
