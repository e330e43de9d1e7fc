#pragma once
// Game commands typed in chat: the last step of posting chat text. A
// ":name+N" text changes a status, "/scene <id>" enters a scene through the
// caller's hook, a dice request is queued for the roller, and anything else
// becomes a text message.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What the caller does for the two requests a chat command can make of the
// automation runtime.
class ChatAutomationHook {
public:
    virtual ~ChatAutomationHook() = default;
    // "/scene <id>": its value is the command's result.
    virtual std::expected<Json, DomainError> enter_scene(std::string_view scene_id) = 0;
    // The "chat.label_matched" event of a labelled text message.
    virtual std::expected<Json, DomainError> dispatch_event(const Json& event) = 0;
};

struct ChatCommandRequest {
    bool is_dice_request = false;
    // The normalised payload (`kind`, `label`, `system_id` are read).
    const Json& payload;
    // The expanded text before its first "@"; never blank.
    std::string_view command_text;
    const Json& participant;
    // None when the participant speaks as themselves.
    const std::string* character_id = nullptr;
    ChatAutomationHook& hook;
    // The speaking character in normalised form, or null.
    const Json& character;
    std::int64_t now = 0;
    std::string_view operation_id;
    // The posted text before variable expansion.
    std::string_view posted_text;
    const Json& used_values;
    std::string_view channel_id;
    const Json& audience;
    bool secret = false;
    const Json& portrait_asset_id;
    // The resolved expression, or null.
    const Json& expression;
};

// The payload of the status change that a ":" text asks for:
// {"character_id", "status_id", "mode", "value"}. INVALID_COMMAND
// "ステータス操作の書式が不正です" when the text does not match,
// "最大値は代入してください" for ".max" with "+" or "-", INVALID_VALUE
// "数値が不正です" for digits other than ASCII. A number too large for a
// double gives the value null.
std::expected<Json, DomainError> status_change_payload(std::string_view command_text,
                                                       const std::string* character_id);

// Runs the command in place on the state. Results: the status change's
// result, the hook's value for "/scene", {"dice_job": record} or
// {"message_id": id}.
std::expected<Json, DomainError> run_chat_command(Json& state, const ChatCommandRequest& request);

}  // namespace corvalen::domain
