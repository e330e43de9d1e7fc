#pragma once
// The participant services that blocking, the voice revision and the motion
// rules call: motion targets and presence, the effective avatar, the voice
// mode and the voice channels. They are reached only through here, so the
// rules above stay unaware of where those services live.

#include <string>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/unit_enums.h"

namespace corvalen::domain::session_services {

struct PresenceFlags {
    bool is_object = false;
    bool connected = false;
    bool ready = false;
    bool removed = false;
    bool banned = false;
    bool pending_teleport = false;
};
PresenceFlags read_participant_presence_flags(const Json& participant);

// "{motion_target_generation, else id, else ''}:{presence_generation or ''}".
std::string participant_motion_target(const Json& participant);

// The avatar the participant shows.
Json effective_avatar_value(const Json& state, const Json& participant);

// {"character_id"} when the participant possesses a character the viewer
// may see; null otherwise.
Json project_effective_avatar(const Json& state, const Json& participant, const Json& viewer);

protocol::VoiceMode read_voice_mode(const Json& state);

void recompute_voice_channels(Json& state);

}  // namespace corvalen::domain::session_services
