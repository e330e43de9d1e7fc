/*
 * Sorts commands by their `type` tag, and for settings also by payload, into those that count as
 * administration and those that need the server host. A state or command without the expected text
 * gives false.
 */
#include "corvalen/domain/session_administration.h"

#include <array>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

// Administration tags that need no look at the payload.
constexpr std::array<std::string_view, 10> kAdministrationTypes = {
    "voice.mute",        "participant.ban",    "member.set_role",     "participant.kick",
    "participant.leave", "participant.block",  "participant.update",  "voice.channel.close",
    "voice.channel.create", "voice.channel.update"};
// Settings are administration only when they change the voice mode.
constexpr std::string_view kSettingsType = "session.settings";
constexpr std::string_view kAvatarSetType = "avatar.set";

}  // namespace

bool peer_host_active(const Json& state) {
    return as_text(member_or_null(member_or_null(state, "_peer_host"), "mode")) == "peer";
}

bool is_administration_command(const Json& command) {
    const auto type = as_text(member_or_null(command, "type"));
    if (!type) return false;
    for (std::string_view tag : kAdministrationTypes) {
        if (*type == tag) return true;
    }
    // The presence of `voice_mode` is enough, whatever its value; other settings changes are not
    // administration.
    return *type == kSettingsType && find_member(member_or_null(command, "payload"), "voice_mode") != nullptr;
}

// Wider than administration by one tag: setting an avatar also needs the server host, though it is
// no administration command.
bool requires_server_host(const Json& command) {
    return is_administration_command(command) || as_text(member_or_null(command, "type")) == kAvatarSetType;
}

}  // namespace corvalen::domain
