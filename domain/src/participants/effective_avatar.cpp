/*
 * Determines which avatar stands for a participant, their own or that of the character they
 * possess, and stores body poses on the participant's record. The lookup is a template so that
 * effective_avatar gives the same answer for the current state and for the view before an
 * operation. set_participant_body_pose checks the pose, writes it and then has the possessed
 * character's placement follow.
 */
#include "corvalen/domain/effective_avatar.h"

#include "corvalen/domain/character_avatars.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/possession.h"

namespace corvalen::domain {
namespace {

// The character of the participant's possession, when its id is a text.
struct Possessed {
    // Both members refer into the participant and the state they were read from, so this value
    // must not outlive them.
    std::string_view character_id;
    const Json* character = nullptr;
};

// `State` is the state or the view of the state before an operation.
template <typename State>
std::optional<Possessed> possessed_character(const State& state, const Json& participant) {
    const auto id = as_text(member_or_null(member_or_null(participant, "possession"), "character_id"));
    if (!id) return std::nullopt;
    // An id that matches no character still counts as a possession, with `character` pointing at a
    // null value.
    return Possessed{*id, &member_or_null(member_or_null(state, "characters"), *id)};
}

bool usable_as_avatar(const Json& character) {
    const CharacterAvatarStatus status = character_avatar_status(character);
    return status.exists && !status.stowed && status.has_avatar && status.placed;
}

template <typename State>
EffectiveAvatar effective_avatar_in(const State& state, const Json& participant) {
    const auto possessed = possessed_character(state, participant);
    if (!possessed) return EffectiveAvatar(&member_or_null(participant, "avatar"));
    const Json& character = *possessed->character;
    // There is no return to the participant's own avatar here: while the possessed character
    // cannot serve, the participant has the preset "none".
    if (!usable_as_avatar(character)) {
        return EffectiveAvatar(Json::object({{"asset_id", nullptr}, {"preset", "none"}}));
    }
    const Json& config = member_or_null(character, "avatar_config");
    // A configured avatar takes precedence over `avatar_asset_id`, which is used only with the
    // standard height and preset.
    if (config.is_object()) return EffectiveAvatar(&config);
    return EffectiveAvatar(Json::object({{"asset_id", member_or_null(character, "avatar_asset_id")},
                                         {"height", kStandardAvatarHeight},
                                         {"preset", "standard"}}));
}

}  // namespace

EffectiveAvatar effective_avatar(const Json& state, const Json& participant) {
    return effective_avatar_in(state, participant);
}

EffectiveAvatar effective_avatar(const BeforeOperation& before, const Json& participant) {
    return effective_avatar_in(before, participant);
}

Json effective_avatar_value(const Json& state, const Json& participant) {
    return effective_avatar(state, participant).value();
}

// Null covers three cases: no possession, a character that cannot serve as an avatar, and one that
// this viewer may not see listed.
Json project_effective_avatar(const Json& state, const Json& participant, const Json& viewer) {
    const auto possessed = possessed_character(state, participant);
    if (!possessed || !usable_as_avatar(*possessed->character) ||
        !character_listed_for(state, *possessed->character, viewer)) {
        return nullptr;
    }
    return Json::object({{"character_id", std::string(possessed->character_id)}});
}

bool valid_body_pose(const Json& pose) {
    if (!valid_position(member_or_null(pose, "position"))) return false;
    const Json& rotation = member_or_null(pose, "rotation");
    return rotation.is_null() || valid_rotation(rotation);
}

// False means either that the pose was refused or that it equals the stored one. In the second
// case the position is still written and the placement still synchronised.
bool set_participant_body_pose(Json& state, std::string_view participant_id, const Json& pose) {
    if (!valid_body_pose(pose)) return false;
    Json* participants = find_member(state, "participants");
    Json* record = participants ? find_member(*participants, participant_id) : nullptr;
    if (record == nullptr || !record->is_object()) return false;
    // A participant with a teleport pending keeps the stored pose until that member is gone.
    if (member_or_null(*record, "pending_teleport").is_object()) return false;
    const Json& position = member_or_null(pose, "position");
    const Json& given_rotation = member_or_null(pose, "rotation");
    const Json& rotation = given_rotation.is_null() ? member_or_null(*record, "body_rotation") : given_rotation;
    // Compare before writing, as afterwards the stored values would equal the new ones.
    const bool changed = !json_equal(member_or_null(*record, "body_position"), position) ||
                         !json_equal(member_or_null(*record, "body_rotation"), rotation);
    // Without a given rotation, `rotation` refers to the very member assigned here, so the value
    // is copied first.
    if (rotation.is_array()) (*record)["body_rotation"] = Json(rotation);
    (*record)["body_position"] = position;
    // Runs after both writes so that the state it receives already holds the new pose.
    sync_possessed_character_placement(state, participant_id);
    return changed;
}

}  // namespace corvalen::domain
