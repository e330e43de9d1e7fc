#pragma once
// The author's automation console: fires one automation event (or one
// manual gimmick) against a live session and answers what the author's own
// view would show of it, without keeping anything.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// {"ok": true, "changes", "logs", "pending_dice_count"} for a run, or
// {"ok": false, "changes": [], "logs": [], "error"} when the event itself was
// refused. Fails when the identity is no GM holding "source_editor" or a
// view cannot be built. The event runs on a working copy lent `state`'s
// large members, which are put back unchanged before it returns: the state
// is left exactly as it was.
std::expected<Json, DomainError> automation_console(Json& state, std::string_view identity, const Json& event,
                                                    std::int64_t now);

// {"code", "message"} of an error.
Json error_detail_json(const DomainError& error);

}  // namespace corvalen::domain
