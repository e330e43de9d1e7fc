#pragma once
// The command router: where an admitted session command goes.
//
// "item." types go to the item commands; "edit." types to the live-session
// edits, after the authoring right (FORBIDDEN "制作編集権限が必要です" for
// anyone but a GM, and nothing is applied); "lease." types to the lease
// commands; "chat.", "dice." and "channel." types to the chat operations,
// with a hook that runs scene entries and automation events for them; every
// other type to the game commands. Prefixes include the dot and compare
// byte for byte.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The handler's result, unchanged, or its error. `state` is admission's
// working copy; a handler may have written to it before it failed.
std::expected<Json, DomainError> route_session_command(Json& state, const Json& participant, std::string_view type,
                                                       const Json& payload, std::string_view operation_id,
                                                       std::int64_t now);

}  // namespace corvalen::domain
