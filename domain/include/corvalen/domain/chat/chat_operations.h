#pragma once
// The one entry of the chat commands of a live session: "chat.send",
// "chat.edit", "chat.delete", "chat.reveal", "dice.request", "dice.reveal",
// "channel.create" and "channel.update". Every check comes before the first
// write, so a refusal leaves the state as it was.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/chat/commands.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

std::expected<Json, DomainError> apply_chat_operation(Json& state, const Json& actor, std::string_view type,
                                                      const Json& payload, std::string_view operation_id,
                                                      ChatAutomationHook& hook, std::int64_t now);

}  // namespace corvalen::domain
