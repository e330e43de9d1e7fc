/*
 * Puts a participant into a character and takes them out again, editing the session state in
 * place. Possessing stores a return point in the participant's record, and releasing reads it
 * back. Both first write the body's place to the character being left, then drop leases and issue
 * a teleport. That write-back must come before the possession or the pending teleport changes,
 * because it reads both. A separate check decides whether a possession may stand, and a sweep over
 * the participants releases those that may not.
 */
#include "corvalen/domain/possession.h"

#include <string>
#include <vector>

#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_leases.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/performance_cues.h"
#include "corvalen/domain/spawn_points.h"

namespace corvalen::domain {
namespace {

// Gives a pointer into the state, so edits through it change the state itself. Null means the list
// or the id is missing, or the entry is not an object.
Json* participant_record(Json& state, std::string_view participant_id) {
    Json* participants = find_member(state, "participants");
    Json* record = participants ? find_member(*participants, participant_id) : nullptr;
    return record != nullptr && record->is_object() ? record : nullptr;
}

Json* character_record(Json& state, std::string_view character_id) {
    Json* characters = find_member(state, "characters");
    Json* record = characters ? find_member(*characters, character_id) : nullptr;
    return record != nullptr && record->is_object() ? record : nullptr;
}


// The scene is a string naming a present (non-null) scene preset.
bool scene_in_document(const Json& state, std::string_view scene_id) {
    const Json* preset = find_member(member_or_null(member_or_null(state, "document"), "scene_presets"), scene_id);
    return preset != nullptr && !preset->is_null();
}

// [0, 0, 2] in integers: where a body goes when no spawn point can be had.
Json fallback_position() { return Json::array({0u, 0u, 2u}); }

}  // namespace

// Of the permission result only change_needed is read here. Without a needed change, or without a
// record for the actor, the result holds the character_id alone; after a move it also carries
// pending_teleport.
std::expected<Json, DomainError> possess_character(Json& state, std::string_view actor_id,
                                                   std::string_view character_id,
                                                   const CharacterControlAllowed& allowed,
                                                   const DocumentRules& rules) {
    Json result = Json::object({{"character_id", std::string(character_id)}});
    if (!allowed.change_needed) return result;
    Json* actor = participant_record(state, actor_id);
    if (actor == nullptr) return result;
    const Json& placement = member_or_null(member_or_null(member_or_null(state, "characters"), character_id),
                                           "avatar_placement");
    // Copies, because the steps below replace placement objects in the same state these values
    // come from.
    const Json target_scene = member_or_null(placement, "scene_id");
    const Json target_position = member_or_null(placement, "position");
    const Json target_rotation = member_or_null(placement, "rotation");

    // The return point is settled first: it is the only step that can fail.
    std::optional<Json> possession;
    // Someone who already possesses a character keeps the first return point: going from character
    // A to B and then releasing leads back to where the body stood before A.
    if (!member_or_null(*actor, "possession").is_object()) {
        const auto scene = participant_scene_id(state, *actor);
        Json position = member_or_null(*actor, "body_position");
        if (!valid_position(position)) {
            auto spawn = spawn_point_position(state, scene, rules);
            if (!spawn) return std::unexpected(spawn.error());
            position = std::move(*spawn);
        }
        const Json& body_rotation = member_or_null(*actor, "body_rotation");
        possession = Json::object({{"return_position", std::move(position)},
                                   {"return_rotation", valid_rotation(body_rotation) ? body_rotation : identity_rotation()},
                                   {"return_scene_id", text_or_null(scene)}});
    }
    // Still sees the old possession here. Run after the id changes, it could write the actor's
    // body position onto the new character.
    sync_possessed_character_placement(state, actor_id);
    // On a switch there is nothing to store, and the next line replaces just the id inside the
    // existing object.
    if (possession) (*actor)["possession"] = std::move(*possession);
    (*actor)["possession"]["character_id"] = std::string(character_id);
    release_participant_leases(state, actor_id);
    // Unlike a release, this leaves body_position and body_rotation alone; the goal travels in
    // pending_teleport.
    move_participant_with_teleport(state, actor_id, target_scene, target_position, target_rotation, kPossessReason);
    result["pending_teleport"] = member_or_null(*actor, "pending_teleport");
    return result;
}

// True means a possession was ended; a missing record or possession gives false. A spawn point
// that cannot be resolved does not stop the release.
bool release_possession(Json& state, std::string_view participant_id, const DocumentRules& rules) {
    Json* record = participant_record(state, participant_id);
    if (record == nullptr) return false;
    // A copy, since the field is set to null below while the return values are still needed.
    const Json possession = member_or_null(*record, "possession");
    if (!possession.is_object()) return false;
    const bool offline = !is_true(member_or_null(*record, "connected")) || !is_true(member_or_null(*record, "ready"));
    const auto return_scene = as_text(member_or_null(possession, "return_scene_id"));
    // A return scene that is null does not count as gone; only a named scene missing from the
    // document does.
    const bool scene_gone = return_scene && !scene_in_document(state, *return_scene);
    const Json& return_position = member_or_null(possession, "return_position");
    const Json& return_rotation = member_or_null(possession, "return_rotation");

    // Leaves the character where the participant last stood, which needs the possession still in
    // place.
    sync_possessed_character_placement(state, participant_id);
    (*record)["possession"] = nullptr;
    // Example: with return scene s1 deleted and s2 active, the body goes to a spawn point of s2,
    // even if return_position is valid, because that position belonged to s1.
    const Json scene = scene_gone ? member_or_null(state, "active_scene_id") : member_or_null(possession, "return_scene_id");
    Json position;
    if (valid_position(return_position) && !scene_gone) {
        position = return_position;
    } else {
        auto spawn = spawn_point_position(state, as_text(scene), rules);
        // A body is only ever put at a valid position: a spawn point out of
        // bounds counts as one that cannot be resolved.
        position = spawn && valid_position(*spawn) ? std::move(*spawn) : fallback_position();
    }
    // The saved rotation is kept even when the scene is gone; only an invalid one is replaced.
    Json rotation = valid_rotation(return_rotation) ? return_rotation : identity_rotation();
    (*record)["body_position"] = position;
    (*record)["body_rotation"] = rotation;
    release_participant_leases(state, participant_id);
    move_participant_with_teleport(state, participant_id, scene, position, rotation, kReleaseReason);
    // The move still has to run for its new scene_id and presence_generation. The body fields
    // already hold the goal, so an offline participant is left with nothing pending.
    if (offline) record->erase("pending_teleport");
    return true;
}

// The returned view is the caller's own participant_id, so it must not outlive that text. No value
// means there is no possession or it may stand.
std::optional<std::string_view> possession_to_release(const Json& state, std::string_view participant_id,
                                                      const Json& participant) {
    const auto character_id = as_text(member_or_null(member_or_null(participant, "possession"), "character_id"));
    if (!character_id) return std::nullopt;
    const Json& character = member_or_null(member_or_null(state, "characters"), *character_id);
    const CharacterAvatarStatus status = character_avatar_status(character);
    const auto session_status = as_text(member_or_null(state, "status"));
    const bool closed = session_status && (*session_status == "archived" || *session_status == "closed");
    // All of these must hold at once. Being ready is not among them, so a participant who is
    // connected but not ready keeps the character. A placement without a scene id passes the
    // document check but must still match the participant's scene.
    const bool stays =
        character_privacy_access(character, participant).owner_or_gm && !closed &&
        !is_true(member_or_null(participant, "removed")) && !is_true(member_or_null(participant, "banned")) &&
        is_true(member_or_null(participant, "connected")) &&
        as_text(member_or_null(participant, "role")) != std::optional<std::string_view>("spectator") &&
        status.exists && !status.stowed && status.has_avatar && status.placed &&
        (!status.placement_scene_id || scene_in_document(state, *status.placement_scene_id)) &&
        status.placement_scene_id == participant_scene_id(state, participant);
    if (stays) return std::nullopt;
    return participant_id;
}

// Ids are gathered as strings first, because releasing edits the records being walked. Placements
// are cleared last, so one that a release has just written back is also dropped if the character
// is stowed or has no avatar.
void release_invalid_possessions(Json& state, const DocumentRules& rules) {
    std::vector<std::string> released;
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (auto it = participants.begin(); it != participants.end(); ++it) {
            if (const auto id = possession_to_release(state, it.key(), *it)) released.emplace_back(*id);
        }
    }
    for (const std::string& id : released) release_possession(state, id, rules);
    Json* characters = find_member(state, "characters");
    if (characters == nullptr || !characters->is_object()) return;
    for (Json& character : *characters) {
        if (!character.is_object()) continue;
        const CharacterAvatarStatus status = character_avatar_status(character);
        if (status.stowed || !status.has_avatar) character.erase("avatar_placement");
    }
}

// The new presence_generation also changes the text participant_motion_target builds: m1:p1
// becomes m1:p2 after a move. A teleport that is still pending is overwritten, with a fresh
// event_id.
void move_participant_with_teleport(Json& state, std::string_view participant_id, const Json& scene_id,
                                    const Json& position, const Json& rotation, std::string_view reason) {
    // Done before the record check, so it also happens for a participant who has no record.
    remove_cue_recipient(state, participant_id);
    Json* record = participant_record(state, participant_id);
    if (record == nullptr) return;
    (*record)["scene_id"] = scene_id;
    (*record)["presence_generation"] = new_prefixed_id("presence");
    Json teleport = Json::object();
    teleport["event_id"] = new_prefixed_id("teleport");
    teleport["fade"] = true;
    teleport["notify"] = true;
    teleport["position"] = position;
    teleport["reason"] = std::string(reason);
    teleport["require_ready"] = true;
    teleport["rotation"] = rotation;
    teleport["scene_id"] = scene_id;
    (*record)["pending_teleport"] = std::move(teleport);
}

void sync_possessed_character_placement(Json& state, std::string_view participant_id) {
    const Json* record = participant_record(state, participant_id);
    if (record == nullptr) return;
    const auto character_id = as_text(member_or_null(member_or_null(*record, "possession"), "character_id"));
    if (!character_id) return;
    Json* character = character_record(state, *character_id);
    if (character == nullptr) return;
    const CharacterAvatarStatus status = character_avatar_status(*character);
    const Json& body_position = member_or_null(*record, "body_position");
    // After a possession scene_id already names the new scene while body_position is still the old
    // spot. Without the pending_teleport test the character would be dragged to that spot.
    if (member_or_null(*record, "pending_teleport").is_object() || !status.placed ||
        status.placement_scene_id != participant_scene_id(state, *record) || !valid_position(body_position)) {
        return;
    }
    const Json& old = member_or_null(*character, "avatar_placement");
    const Json& body_rotation = member_or_null(*record, "body_rotation");
    // Built in full before the assignment, because old refers to the object being replaced. Keys
    // other than these three are not carried over.
    Json placement = Json::object({{"position", body_position},
                                   {"rotation", valid_rotation(body_rotation) ? body_rotation : member_or_null(old, "rotation")},
                                   {"scene_id", member_or_null(old, "scene_id")}});
    (*character)["avatar_placement"] = std::move(placement);
}

ParticipantMoveSeams participant_move_seams(const DocumentRules& rules) {
    ParticipantMoveSeams seams;
    // The rules are captured by value, so the seams may outlive the argument.
    seams.release_possession = [rules](Json& state, std::string_view participant_id) {
        return release_possession(state, participant_id, rules);
    };
    seams.remove_cue_recipient = remove_cue_recipient;
    return seams;
}

}  // namespace corvalen::domain
