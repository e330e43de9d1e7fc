#pragma once
// Character avatars in the shared space: the pose rules, a character's
// avatar status, the control check of possessing, and the four commands
// "character.avatar.place", "character.avatar.stow", "character.possess"
// and "character.release".
//
// A character's `avatar_placement` is {"position", "rotation", "scene_id"};
// it has an avatar when `avatar_asset_id` is a non-empty text. Number forms
// are kept: copied numbers stay as written, computed ones are floats, and
// the identity rotation is [0, 0, 0, 1] in integers.

#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Bound on each coordinate of a position, exclusive.
inline constexpr double kMaxPoseCoordinate = 100000.0;
// How far the squared length of a rotation may stray from 1, exclusive.
inline constexpr double kRotationLengthTolerance = 0.02;
// Distance in front of the body at which a place without position puts
// the avatar.
inline constexpr double kPlaceDistance = 1.5;

// An array of exactly 3 finite numbers, each below kMaxPoseCoordinate in
// absolute value.
bool valid_position(const Json& value);
// An array of exactly 4 finite numbers whose squared length is within
// kRotationLengthTolerance of 1.
bool valid_rotation(const Json& value);
// [0, 0, 0, 1] in integers.
Json identity_rotation();

// An array of exactly 3 numbers that are finite; none otherwise.
const Json* as_finite_vec3(const Json* value);

// The character is an object whose `avatar_placement` has a valid position
// and a valid rotation.
bool has_valid_placement(const Json& character);

struct CharacterAvatarStatus {
    bool exists = false;
    bool stowed = false;
    bool has_avatar = false;
    bool placed = false;
    // Points into the character value.
    std::optional<std::string_view> placement_scene_id;
};
CharacterAvatarStatus character_avatar_status(const Json& character);

// The refusals of the four commands, in the order of their codes 0 to 9.
enum class CharacterControlRefusal {
    Spectator,
    CannotView,
    CannotControl,
    NotEntered,
    Moving,
    NoAvatar,
    UnderControl,
    NotPlaced,
    OtherScene,
    InUse,
};
// FORBIDDEN with the refusal's text; InUse is "character_in_use".
DomainError character_control_refusal_error(CharacterControlRefusal refusal);

struct CharacterControlContext {
    std::optional<std::string_view> participant_scene;
    std::string_view participant_id;
    RoleCode role = RoleCode::None;
    bool ready = false;
    bool connected = false;
    bool teleport_pending = false;
    CharacterAvatarStatus character;
};

// Who possesses the character, seen from the acting participant.
enum class PossessorRelation { None, Actor, Other };

struct CharacterControlAllowed {
    // The actor does not possess this character yet.
    bool change_needed = false;
    // The actor possesses some character.
    bool actor_possesses = false;
};

// Not connected and ready, a pending teleport, no avatar, not placed
// (missing, stowed or without a valid placement), another scene (none
// equals only none), possessed by another: the first that applies refuses.
// The role and the ownership are the caller's to check first.
std::expected<CharacterControlAllowed, CharacterControlRefusal> check_character_control(
    const CharacterControlContext& context, PossessorRelation possessor, bool actor_possesses);

// The first participant by id whose `possession.character_id` is the id.
std::optional<std::string_view> find_possessor(const Json& state, std::string_view character_id);

// Places the character's avatar: at the payload's `position` and
// `rotation` when given, else 1.5 in front of the actor's body (the scene's
// spawn point when the body has no valid position), turned as the body.
// {"character_id"}.
std::expected<Json, DomainError> place_character_avatar(Json& state, const Json& actor, std::string_view actor_id,
                                                        std::string_view character_id, const Json& payload,
                                                        const DocumentRules& rules);

// Ends the possessor's possession (when one was found) and sets the
// placement to null. {"character_id"}.
Json stow_character_avatar(Json& state, std::string_view character_id, std::optional<std::string_view> possessor,
                           const DocumentRules& rules);

// The one entry of the four commands; any type but "character.release",
// "character.avatar.stow" and "character.avatar.place" possesses.
//
// A payload `body` (a valid position and rotation, else FORBIDDEN
// "身体の座標が不正です") is stored as the actor's body pose before the
// other checks, so they read it; it is ignored while a teleport is pending.
// Apart from that pose a refusal changes nothing.
std::expected<Json, DomainError> apply_character_avatar_command(Json& state, const Json& actor,
                                                                std::string_view command_type, const Json& payload,
                                                                const DocumentRules& rules);

}  // namespace corvalen::domain
