#pragma once
// While a peer host settles a session, the commands that change who takes
// part and how participants talk (roles, removal, leaving, blocking, voice)
// and the avatar choice are not settled by the local rules alone. These
// predicates tell which commands those are. Pure; they change nothing.

#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The refusal of the local host for a command that requires the server
// while a peer host is active.
inline constexpr std::string_view kServerRequiredCode = "SERVER_REQUIRED";
inline constexpr std::string_view kServerRequiredMessage = "参加者・通話の操作はサーバーで確定してください";

// True exactly when the state's `_peer_host.mode` is the text "peer".
bool peer_host_active(const Json& state);

// "voice.mute", "participant.ban", "member.set_role", "participant.kick",
// "participant.leave", "participant.block", "participant.update",
// "voice.channel.close", "voice.channel.create", "voice.channel.update",
// and "session.settings" when its payload is an object holding
// `voice_mode` (null included). Tags match byte for byte.
bool is_administration_command(const Json& command);

// An administration command, or "avatar.set".
bool requires_server_host(const Json& command);

}  // namespace corvalen::domain
