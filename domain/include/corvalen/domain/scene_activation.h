#pragma once
// Scene activation: making a scene the current place of the whole session
// or of chosen participants, and the teleports that move them there.
//
// The scene transition calls, in this order: activate_scene; for each id of
// the activation's `participant_ids`, ascending, the possession release,
// the removal from performance cue recipients and teleport_into_scene
// (move_activated_participants does these three); finish_scene_activation.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What activate_scene prepared, held by the caller until
// finish_scene_activation.
struct SceneActivation {
    Json spawn_point;
    IdSet participant_ids;
    std::optional<std::string> spawn_object_id;
    std::string scene_id;
    bool move_participants = false;
    bool scene_entry = false;
    bool reset = false;
    bool initialize_state = false;
    bool carry_audio = false;
    bool switch_scene = false;
};

// Either the prepared activation, or the immediate result
// {"changed": false, "scene_entry": false, "scene_id"} when nothing has to
// happen.
using SceneActivationOutcome = std::variant<SceneActivation, Json>;

// Checks a scene activation payload ({scene_id, reset, skip_audio,
// move_participants, participant_ids, spawn_object_id}) and prepares the
// state: the one-time migration, the reset of the scene's runtime state,
// the carried-over audio, the scene's initialisation, the release of the
// moved participants' held objects, and the spawn point.
//
// On every error the state is left exactly as it was given, the migration
// included: the spawn point is resolved last, on the prepared state, and
// a refusal there puts the members this call changes back.
std::expected<SceneActivationOutcome, DomainError> activate_scene(Json& state, const Json& payload,
                                                                  std::int64_t now,
                                                                  const DocumentRules& rules);

// Switches the session's active scene when the whole session moved, and
// returns {"changed": true, "participant_ids": [...], "scene_entry",
// "scene_id"}.
Json finish_scene_activation(SceneActivation activation, Json& state);

// Puts one moved participant into the activation's scene with a new
// `presence_generation`, and hands it a pending teleport to the spawn
// point when the activation moves participants (else drops any pending
// one). A participant record that is not an object is left alone.
void teleport_into_scene(std::string_view participant_id, const SceneActivation& activation, Json& state);

// "participant.teleport_ready": the payload's `event_id` must be the
// pending teleport's; then the body takes the teleport's pose, the
// teleport is consumed and the answer is {"ready": true}. Otherwise
// FORBIDDEN "移動要求が失効しています" and nothing changes.
std::expected<Json, DomainError> accept_pending_teleport(Json& state, const Json& actor, const Json& payload);

// The two steps of a participant's move that belong to other rules:
// ending the participant's possession of a character, and taking the
// participant out of the recipients of every performance cue.
struct ParticipantMoveSeams {
    // Returns whether the participant possessed a character.
    std::function<bool(Json& state, std::string_view participant_id)> release_possession;
    std::function<void(Json& state, std::string_view participant_id)> remove_cue_recipient;
};

// For each moved participant, ascending: release_possession,
// remove_cue_recipient, teleport_into_scene.
void move_activated_participants(Json& state, const SceneActivation& activation, const ParticipantMoveSeams& seams);

// activate_scene, the participant moves and finish_scene_activation: the
// result object, the immediate result, or the activation's error (with the
// state unchanged).
std::expected<Json, DomainError> run_scene_activation(Json& state, const Json& payload, std::int64_t now,
                                                      const DocumentRules& rules, const ParticipantMoveSeams& seams);

}  // namespace corvalen::domain
