/*
 * Places characters' avatars in a scene, stows them, and lets participants take or give up control
 * of them. apply_character_avatar_command is the entry point: it stores a body pose sent along,
 * gathers role, presence, scene and possession from the state, and then dispatches on the command
 * type. Placing writes avatar_placement, stowing clears it, and check_character_control demands a
 * valid one before possession is granted. The pose checks near the top are shared by these steps,
 * so a stored placement and a requested one meet the same rules.
 */
#include "corvalen/domain/character_avatars.h"

#include <array>
#include <cmath>

#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/possession.h"
#include "corvalen/domain/spawn_points.h"

namespace corvalen::domain {
namespace {

struct AvatarRefusalText {
    const char* code;
    const char* message;
};

// Indexed by CharacterControlRefusal.
constexpr std::array<AvatarRefusalText, 10> kAvatarRefusals = {{
    {"FORBIDDEN", "観戦者は状態変更できません"},
    {"FORBIDDEN", "このキャラクターを閲覧できません"},
    {"FORBIDDEN", "このキャラクターを操作できません"},
    {"FORBIDDEN", "入室してから操作してください"},
    {"FORBIDDEN", "移動が完了してから操作してください"},
    {"FORBIDDEN", "アバターを設定してください"},
    {"FORBIDDEN", "操作中のキャラクターは配置し直せません"},
    {"FORBIDDEN", "先にキャラクターを空間に出してください"},
    {"FORBIDDEN", "同じシーンのキャラクターだけに乗り移れます"},
    {"character_in_use", "このキャラクターは他の参加者が操作しています"},
}};

std::optional<double> finite_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// The bound is exclusive and applies to the absolute value. Passing HUGE_VAL therefore accepts any
// finite number.
bool numbers_within(const Json& value, std::size_t count, double bound) {
    if (!value.is_array() || value.size() != count) return false;
    for (const Json& element : value) {
        const auto number = finite_number(element);
        if (!number || !(std::fabs(*number) < bound)) return false;
    }
    return true;
}

// NaN carries a bad element through the arithmetic in place_character_avatar; coordinate then
// turns it into null, which valid_position refuses.
double number_or_nan(const Json& array, std::size_t index) {
    if (!array.is_array() || index >= array.size() || !array[index].is_number()) return std::nan("");
    return array[index].get<double>();
}

// A computed coordinate: a float, or null when it is not finite.
Json coordinate(double value) { return std::isfinite(value) ? Json(value) : Json(); }

DomainError refusal(CharacterControlRefusal refusal) { return character_control_refusal_error(refusal); }

// Creates a null entry when the character is missing, so callers test for an object before they
// set fields.
Json& character_record(Json& state, std::string_view character_id) {
    return writable_object_member(state, "characters")[std::string(character_id)];
}

}  // namespace

bool valid_position(const Json& value) { return numbers_within(value, 3, kMaxPoseCoordinate); }

// Compares the sum of squares with 1, without a square root: (0, 0.6, 0, 0.8) gives 0.36 + 0.64 =
// 1 and passes. Components so large that their squares overflow give infinity, which fails the
// test.
bool valid_rotation(const Json& value) {
    if (!numbers_within(value, 4, HUGE_VAL)) return false;
    double length = 0;
    for (const Json& element : value) length += element.get<double>() * element.get<double>();
    return std::fabs(length - 1.0) < kRotationLengthTolerance;
}

// The order is x, y, z, w, with w last, as place_character_avatar reads it.
Json identity_rotation() { return Json::array({0u, 0u, 0u, 1u}); }

// Unlike valid_position, this sets no limit on the size of a coordinate. The result is the pointer
// passed in, so it lives no longer than the value behind it.
const Json* as_finite_vec3(const Json* value) {
    if (value == nullptr || !numbers_within(*value, 3, HUGE_VAL)) return nullptr;
    return value;
}

// The scene is not looked at here; check_character_control compares it separately.
bool has_valid_placement(const Json& character) {
    const Json& placement = member_or_null(character, "avatar_placement");
    return placement.is_object() && valid_position(member_or_null(placement, "position")) &&
           valid_rotation(member_or_null(placement, "rotation"));
}

CharacterAvatarStatus character_avatar_status(const Json& character) {
    CharacterAvatarStatus status;
    if (!character.is_object()) return status;
    status.exists = true;
    status.stowed = is_true(member_or_null(character, "stowed"));
    const auto asset = as_text(member_or_null(character, "avatar_asset_id"));
    status.has_avatar = asset && !asset->empty();
    status.placed = has_valid_placement(character);
    status.placement_scene_id = as_text(member_or_null(member_or_null(character, "avatar_placement"), "scene_id"));
    return status;
}

// The enum value is the row index, so the table and CharacterControlRefusal must change together.
// A value beyond the table makes at() throw std::out_of_range.
DomainError character_control_refusal_error(CharacterControlRefusal refusal) {
    const AvatarRefusalText& text = kAvatarRefusals.at(static_cast<std::size_t>(refusal));
    return domain_error(text.code, text.message);
}

// The order of the tests decides which refusal the user sees when several apply: presence comes
// first, then the avatar and its placement, then the scene, and last another participant's
// control.
std::expected<CharacterControlAllowed, CharacterControlRefusal> check_character_control(
    const CharacterControlContext& context, PossessorRelation possessor, bool actor_possesses) {
    const CharacterAvatarStatus& character = context.character;
    if (!context.connected || !context.ready) return std::unexpected(CharacterControlRefusal::NotEntered);
    if (context.teleport_pending) return std::unexpected(CharacterControlRefusal::Moving);
    if (!character.has_avatar) return std::unexpected(CharacterControlRefusal::NoAvatar);
    if (!character.exists || character.stowed || !character.placed) {
        return std::unexpected(CharacterControlRefusal::NotPlaced);
    }
    // Two missing scenes count as equal, which fits place_character_avatar storing a null scene_id
    // for an actor without a scene.
    if (character.placement_scene_id != context.participant_scene) {
        return std::unexpected(CharacterControlRefusal::OtherScene);
    }
    if (possessor == PossessorRelation::Other) return std::unexpected(CharacterControlRefusal::InUse);
    // Control by someone else was refused above, so the first value is true exactly when nobody
    // controls the character, and false when the actor already does.
    return CharacterControlAllowed{possessor != PossessorRelation::Actor, actor_possesses};
}

// The returned view points at a key inside `state`, so it holds only while that participant's
// entry exists. If several participants name the character, the first in iteration order is
// returned.
std::optional<std::string_view> find_possessor(const Json& state, std::string_view character_id) {
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return std::nullopt;
    for (auto it = participants.begin(); it != participants.end(); ++it) {
        const auto possessed = as_text(member_or_null(member_or_null(*it, "possession"), "character_id"));
        if (possessed && *possessed == character_id) return std::string_view(it.key());
    }
    return std::nullopt;
}

std::expected<Json, DomainError> place_character_avatar(Json& state, const Json& actor,
                                                        std::string_view /*actor_id*/, std::string_view character_id,
                                                        const Json& payload, const DocumentRules& rules) {
    const auto scene = participant_scene_id(state, actor);
    Json base = member_or_null(actor, "body_position");
    // An actor without a usable body position is treated as standing at the scene's spawn point.
    if (!valid_position(base)) {
        auto spawn = spawn_point_position(state, scene, rules);
        if (!spawn) return std::unexpected(spawn.error());
        base = std::move(*spawn);
    }
    const Json& body_rotation = member_or_null(actor, "body_rotation");
    Json rotation = valid_rotation(body_rotation) ? body_rotation : identity_rotation();
    // A rotation in the payload replaces the fallback before the check, so an invalid one is
    // refused instead of being swapped for the body's rotation.
    if (const Json* given = find_member(payload, "rotation")) rotation = *given;
    if (!valid_rotation(rotation)) return std::unexpected(domain_error("FORBIDDEN", "向きが不正です"));
    Json position;
    if (const Json* given = find_member(payload, "position")) {
        position = *given;
    } else {
        // Rotation R applied to (0, 0, -1.5), added to the base.
        const double x = rotation[0].get<double>(), y = rotation[1].get<double>();
        const double z = rotation[2].get<double>(), w = rotation[3].get<double>();
        // The avatar lands in front of the base, and the base's height is kept even if the
        // rotation is tilted. With no rotation, a base of (2, 0, 3) gives x = 2 - 3 * 0 = 2 and z
        // = 3 - 1.5 * 1 = 1.5. After a quarter turn about y, y and w are both about 0.707, so x =
        // 2 - 3 * 0.5 = 0.5 and z stays 3.
        const double scale = 2.0 * kPlaceDistance;
        position = Json::array({coordinate(number_or_nan(base, 0) - scale * (x * z + w * y)),
                                base.is_array() && base.size() > 1 ? base[1] : Json(),
                                coordinate(number_or_nan(base, 2) - kPlaceDistance * (w * w + z * z - x * x - y * y))});
    }
    // Covers given and computed positions alike. It is the last test before the character is
    // written, so a refusal in this function leaves the record as it was.
    if (!valid_position(position)) return std::unexpected(domain_error("FORBIDDEN", "配置先の座標が不正です"));
    Json& character = character_record(state, character_id);
    if (!character.is_object()) character = Json::object();
    character["stowed"] = false;
    // The placement is replaced as a whole, so nothing of an earlier position, rotation or scene
    // survives.
    character["avatar_placement"] = Json::object({{"position", std::move(position)},
                                                  {"rotation", std::move(rotation)},
                                                  {"scene_id", scene ? Json(std::string(*scene)) : Json()}});
    bump_entity_revisions(state, "character", character_id);
    return Json::object({{"character_id", std::string(character_id)}});
}

// Clears the placement but leaves the `stowed` flag alone; a null placement is enough for
// check_character_control to treat the character as not placed. Control is released first, so no
// participant is left possessing a character that has no placement.
Json stow_character_avatar(Json& state, std::string_view character_id, std::optional<std::string_view> possessor,
                           const DocumentRules& rules) {
    // The possessor's id is a key of `participants`, which a release
    // never removes.
    if (possessor) release_possession(state, *possessor, rules);
    // Fetched after the release, so the write goes to the record as the release left it.
    Json& character = character_record(state, character_id);
    if (character.is_object()) character["avatar_placement"] = nullptr;
    bump_entity_revisions(state, "character", character_id);
    return Json::object({{"character_id", std::string(character_id)}});
}

std::expected<Json, DomainError> apply_character_avatar_command(Json& state, const Json& actor,
                                                                std::string_view command_type, const Json& payload,
                                                                const DocumentRules& rules) {
    const auto id_field = required_string_field(actor, "id");
    if (!id_field) return std::unexpected(id_field.error());
    const std::string actor_id(*id_field);
    if (const Json* body = find_member(payload, "body")) {
        if (!body->is_object() || !valid_position(member_or_null(*body, "position")) ||
            !valid_rotation(member_or_null(*body, "rotation"))) {
            return std::unexpected(domain_error("FORBIDDEN", "身体の座標が不正です"));
        }
        // Stored before the command is dispatched, so that placing a character without a given
        // position measures from the new pose.
        set_participant_body_pose(state, actor_id, *body);
    }
    // The later steps read the actor as the state now holds it: with the
    // pose just stored.
    const Json& stored_actor = member_or_null(member_or_null(state, "participants"), actor_id);
    // A copy, so the checks and the placement work from one fixed picture of the actor while
    // `state` changes. The passed actor stands in when the state has no record of them.
    const Json current = stored_actor.is_object() ? stored_actor : actor;
    // Handled before character_id is required, because the release goes by the actor alone.
    if (command_type == "character.release") {
        const bool released = release_possession(state, actor_id, rules);
        // Read again from the state, because `current` was copied before the release and would
        // give the earlier pending_teleport.
        const Json& after = member_or_null(member_or_null(state, "participants"), actor_id);
        return Json::object({{"pending_teleport", member_or_null(after, "pending_teleport")}, {"released", released}});
    }
    const auto character_field = required_string_field(payload, "character_id");
    if (!character_field) return std::unexpected(character_field.error());
    const std::string character_id(*character_field);
    const Json& character = member_or_null(member_or_null(state, "characters"), character_id);
    const RoleCode role = role_code(current);
    const bool ready = is_true(member_or_null(current, "ready"));
    const bool connected = is_true(member_or_null(current, "connected"));
    const bool teleport_pending = member_or_null(current, "pending_teleport").is_object();
    const auto scene = participant_scene_id(state, current);
    const CharacterAvatarStatus status = character_avatar_status(character);
    const CharacterPrivacyAccess access = character_privacy_access(character, current);

    // A participant without a recognised role is answered like a spectator.
    if (role == RoleCode::Spectator || role == RoleCode::None) {
        return std::unexpected(refusal(CharacterControlRefusal::Spectator));
    }
    // A character that does not exist gets the refusal for one the actor may not view; one that
    // exists but belongs to someone else gets CannotControl, unless the actor is a gm.
    if (!character.is_object()) return std::unexpected(refusal(CharacterControlRefusal::CannotView));
    if (!access.owner_or_gm) return std::unexpected(refusal(CharacterControlRefusal::CannotControl));

    const auto possessor = find_possessor(state, character_id);
    // Stowing needs no presence check and works on a character someone else controls, whose
    // possession then ends.
    if (command_type == "character.avatar.stow") {
        return stow_character_avatar(state, character_id, possessor, rules);
    }
    if (command_type == "character.avatar.place") {
        if (!connected || !ready) return std::unexpected(refusal(CharacterControlRefusal::NotEntered));
        if (teleport_pending) return std::unexpected(refusal(CharacterControlRefusal::Moving));
        if (!status.has_avatar) return std::unexpected(refusal(CharacterControlRefusal::NoAvatar));
        // Applies to the actor's own possession as well: a character has to be released before it
        // can be placed anew.
        if (possessor) return std::unexpected(refusal(CharacterControlRefusal::UnderControl));
        return place_character_avatar(state, current, actor_id, character_id, payload, rules);
    }
    // Command types other than release, stow and place all arrive here and are treated as a
    // request to take control.
    const PossessorRelation relation = !possessor              ? PossessorRelation::None
                                       : *possessor == actor_id ? PossessorRelation::Actor
                                                                : PossessorRelation::Other;
    // Asks whether the actor controls any character, whereas `relation` concerns only the
    // requested one. An actor who controls "c1" and asks for a free "c2" has relation None with
    // this flag true, so check_character_control returns true for both values.
    const bool actor_possesses = member_or_null(current, "possession").is_object();
    // Filled by position, so the arguments must follow the order of the struct's fields; `ready`
    // and `connected` could be swapped without a compile error.
    const CharacterControlContext context{scene, actor_id, role, ready, connected, teleport_pending, status};
    const auto allowed = check_character_control(context, relation, actor_possesses);
    if (!allowed) return std::unexpected(refusal(allowed.error()));
    return possess_character(state, actor_id, character_id, *allowed, rules);
}

}  // namespace corvalen::domain
