/*
 * Sends a session command to the rules that own its type, chosen by the prefix before the first
 * dot, and hands their answer back unchanged. A type that matches no prefix falls through to the
 * game commands, which look it up by its full name and refuse it if unknown. Chat rules also get a
 * hook to start automations on the same state, as the same participant and at the same time.
 */
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/chat/chat_operations.h"
#include "corvalen/domain/command_router.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/game_commands.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/live_session_edits.h"
#include "corvalen/domain/permissions.h"
#include "session/session_internal.h"
#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/handouts.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/timeline.h"

namespace corvalen::domain {
namespace {

// What the chat rules ask of the automation runtime, for the acting
// participant at the time of the command.
class SessionChatHook final : public ChatAutomationHook {
public:
    // Keeps references to the state and the actor, so a hook must not outlive the command it was
    // built for.
    SessionChatHook(Json& state, const Json& actor, std::int64_t now) : state_(state), actor_(actor), now_(now) {}

    std::expected<Json, DomainError> enter_scene(std::string_view scene_id) override {
        Json request = Json::object();
        request["scene_id"] = std::string(scene_id);
        return run_scene_entry_automations(state_, actor_, request, now_);
    }

    std::expected<Json, DomainError> dispatch_event(const Json& event) override {
        // Passes on the error alone: a success answers null, whatever the automations returned.
        auto outcome = dispatch_automation_event(state_, actor_, event, now_, std::nullopt, false);
        if (!outcome) return std::unexpected(outcome.error());
        return Json();
    }

private:
    Json& state_;
    const Json& actor_;
    std::int64_t now_;
};

}  // namespace

std::expected<Json, DomainError> route_session_command(Json& state, const Json& participant, std::string_view type,
                                                       const Json& payload, std::string_view operation_id,
                                                       std::int64_t now) {
    if (type.starts_with("item.")) {
        return apply_item_command(state, participant, type, payload, now, session_detail::session_document_rules());
    }
    if (type.starts_with("edit.")) {
        if (auto allowed = require_authoring_edit(participant); !allowed) return std::unexpected(allowed.error());
        return apply_edit_command(state, participant, type, payload, now, live_session_editing_services());
    }
    if (type.starts_with("lease.")) {
        return apply_lease_command(state, participant, type, payload, now, live_session_editing_services());
    }
    // The dot is part of the match: "character.create" does not start with "chat.", and
    // "voice.channel.create" does not start with "channel.", so both reach the game commands
    // below.
    if (type.starts_with("chat.") || type.starts_with("dice.") || type.starts_with("channel.")) {
        SessionChatHook hook(state, participant, now);
        return apply_chat_operation(state, participant, type, payload, operation_id, hook, now);
    }
    return apply_game_command(state, participant, type, payload, now);
}

}  // namespace corvalen::domain
