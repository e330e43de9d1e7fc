#pragma once
// Motion targets: the text naming one state of a participant's avatar
// (avatar, presence, connection, possession, teleport, scene). Motion
// commands must carry the current one; whenever one of those facts changes
// the target is renewed, the intent counter reset and the playback ended.

#include <string>
#include <string_view>

#include "corvalen/domain/before_operation.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

struct ParticipantPresenceFlags {
    bool is_object = false;
    bool connected = false;
    bool ready = false;
    bool removed = false;
    bool banned = false;
    bool pending_teleport = false;
};
ParticipantPresenceFlags read_participant_presence_flags(const Json& participant);

// "{motion_target_generation, else id, else ''}:{presence_generation or ''}".
std::string participant_motion_target(const Json& participant);

enum class DropRenderRefs : bool { No, Yes };

// A new `motion_target_generation`, `motion_intent_seq` 0, the playback
// ended, and with DropRenderRefs::Yes the render references dropped. A
// participant without an object record is left alone.
void renew_motion_target(Json& state, std::string_view participant_id, DropRenderRefs drop);

// Whether one of the ten facts of the participant differs between the
// previous state (absent: null) and the current one.
bool motion_target_changed(const BeforeOperation& previous, const Json& current, std::string_view participant_id,
                           const Json& participant);

// Renews the target of every changed participant of `current`, dropping the
// render references of those not connected, removed or banned.
void refresh_motion_targets(const BeforeOperation& previous, Json& current);

}  // namespace corvalen::domain
