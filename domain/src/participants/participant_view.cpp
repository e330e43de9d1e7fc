/*
 * Builds the view of a participant by copying listed keys out of the stored record, so a key in no
 * list stays behind. Four of those keys hold nested objects that are filtered by shorter lists of
 * their own. The display name is replaced at the end by a sanitised one.
 */
#include "corvalen/domain/participant_view.h"

#include <array>
#include <span>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "unicode_text.h"

namespace corvalen::domain {
namespace {

// The size is written out: a number larger than the list would leave empty keys at the end.
constexpr std::array<std::string_view, 27> kPublicKeys = {
    "id",           "identity_id",    "display_name",       "role",
    "is_owner",     "capabilities",   "connected",          "ready",
    "removed",      "banned",         "scene_id",           "avatar",
    "avatar_asset_id", "body_position", "body_rotation",    "connection_id",
    "presence_generation", "motion_target_generation", "motion_intent_seq", "pending_teleport",
    "voice_channel", "voice_grouped", "server_muted",       "possession",
    "effective_avatar", "moving",     "blocked_by_me"};

constexpr std::array<std::string_view, 8> kAvatarKeys = {"asset_id", "preset", "height", "set_id",
                                                         "set_revision", "motions", "rotation_y", "eye_height"};
constexpr std::array<std::string_view, 8> kTeleportKeys = {"position", "rotation", "event_id", "require_ready",
                                                           "fade", "notify", "scene_id", "reason"};
constexpr std::array<std::string_view, 4> kPossessionKeys = {"character_id", "return_scene_id", "return_position",
                                                             "return_rotation"};

// Which keys a nested object of the public view keeps; none: kept whole.
std::span<const std::string_view> nested_keys(std::string_view key) {
    if (key == "avatar" || key == "effective_avatar") return kAvatarKeys;
    if (key == "pending_teleport") return kTeleportKeys;
    if (key == "possession") return kPossessionKeys;
    return {};
}

// A key the object lacks is left out, not written as null. A kept member is copied whole, whatever
// is nested in it.
Json copy_keys(const Json& object, std::span<const std::string_view> keys) {
    Json out = Json::object();
    for (std::string_view key : keys) {
        if (const Json* member = find_member(object, key)) out[std::string(key)] = *member;
    }
    return out;
}

// The second pattern is the UTF-8 form of U+FF20, the fullwidth at sign.
bool holds_at_sign(std::string_view text) {
    return text.find('@') != std::string_view::npos || text.find("\xEF\xBC\xA0") != std::string_view::npos;
}

}  // namespace

// The cut comes last, so an at sign beyond the length limit still makes the name anonymous.
std::string sanitise_display_name(std::optional<std::string_view> text) {
    const std::string_view trimmed = detail::trim_white_space(text.value_or(std::string_view()));
    if (trimmed.empty() || holds_at_sign(trimmed)) return std::string(kAnonymousDisplayName);
    return take_chars(trimmed, kMaxDisplayNameChars);
}

Json participant_view(const Json& participant) {
    Json view = Json::object();
    for (std::string_view key : kPublicKeys) {
        const Json* member = find_member(participant, key);
        if (member == nullptr) continue;
        const auto keys = nested_keys(key);
        // The filter applies to objects only: a null pending_teleport is copied as null.
        view[std::string(key)] = !keys.empty() && member->is_object() ? copy_keys(*member, keys) : *member;
    }
    // Has to follow the loop, which has just copied the raw name.
    view["display_name"] = sanitise_display_name(as_text(member_or_null(participant, "display_name")));
    return view;
}

}  // namespace corvalen::domain
