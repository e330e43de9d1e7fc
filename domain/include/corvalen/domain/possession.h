#pragma once
// Possessing a placed character and releasing it.
//
// A participant's `possession` is {"character_id", "return_position",
// "return_rotation", "return_scene_id"}: the character it shows and where
// its body stood before the first possession. Switching to another
// character keeps the return point; a release sends the body back there
// and leaves `possession` null. Each possess and release starts a teleport
// the client acknowledges, except the release of an offline participant,
// whose body is placed directly.

#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/character_avatars.h"
#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/scene_activation.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The teleport reasons of possessing and releasing.
inline constexpr std::string_view kPossessReason = "character_possess";
inline constexpr std::string_view kReleaseReason = "character_release";

// The effect of "character.possess" once check_character_control allowed
// it: {"character_id", "pending_teleport"}, or {"character_id"} unchanged
// when the actor already possesses it. Fails only when the return point
// must come from a spawn point that cannot be resolved; nothing changed.
std::expected<Json, DomainError> possess_character(Json& state, std::string_view actor_id,
                                                   std::string_view character_id,
                                                   const CharacterControlAllowed& allowed,
                                                   const DocumentRules& rules);

// Ends the participant's possession and sends its body to the return point
// (to the spawn point of the target scene when that is unusable, to
// [0, 0, 2] when even that fails). False, changing nothing, when there was
// none. Never fails.
bool release_possession(Json& state, std::string_view participant_id, const DocumentRules& rules);

// The participant id when its possession may not go on
// (`possession.character_id` is a text and one of the conditions fails:
// owner or GM, session not archived or closed, active, connected, not a
// spectator, the character placed with an avatar in a scene of the
// document, and in the participant's scene); none otherwise. Reads only.
std::optional<std::string_view> possession_to_release(const Json& state, std::string_view participant_id,
                                                      const Json& participant);

// Releases every possession possession_to_release names, by id, then
// drops `avatar_placement` from every stowed character and every one
// without an avatar. Runs after every admitted operation.
void release_invalid_possessions(Json& state, const DocumentRules& rules);

// Takes the participant out of performance cues and hands it a pending
// teleport (with fade and notification, waiting for readiness) to the
// scene, position and rotation, with a new presence generation.
void move_participant_with_teleport(Json& state, std::string_view participant_id, const Json& scene_id,
                                    const Json& position, const Json& rotation, std::string_view reason);

// The possessed character's placement follows the body: written when no
// teleport is pending, the character is placed in the participant's scene
// and the body position is valid. Bumps no revision.
void sync_possessed_character_placement(Json& state, std::string_view participant_id);

// The participant rules' steps of a scene transition's participant move.
ParticipantMoveSeams participant_move_seams(const DocumentRules& rules);

}  // namespace corvalen::domain
