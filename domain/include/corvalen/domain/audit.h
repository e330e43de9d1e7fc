#pragma once
// The audit log: the session's `audit` list, oldest first, only ever
// appended to.

#include <cstdint>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Appends {"id": "audit_…", "actor": the participant's `id` (null without
// one), "kind", "data", "at", "epoch": the state's `state_epoch` (null
// without one)}. A state without `audit` gets the list; a state whose
// `audit` is not a list is left unchanged rather than have the member
// overwritten.
void append_audit(Json& state, const Json& actor, std::string_view kind, Json data,
                  std::int64_t at);

}  // namespace corvalen::domain
