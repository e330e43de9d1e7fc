// FIXME: stand-ins, see participant_view_standin.h; this file goes once the
// participants module's own rules land.
#include "participant_view_standin.h"

#include <array>
#include <cstdint>
#include <span>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::domain {
namespace {

// Counted in characters, not bytes: a hundred Japanese characters fit.
constexpr std::size_t kMaxDisplayNameChars = 100;
constexpr std::string_view kAnonymousDisplayName = "参加者";

// A permitted list: a participant member that is not named here never reaches the view.
constexpr std::array<std::string_view, 27> kPublicKeys = {
    "id",       "identity_id",     "display_name",  "role",          "is_owner",
    "capabilities", "connected",   "ready",         "removed",       "banned",
    "scene_id", "avatar",          "avatar_asset_id", "body_position", "body_rotation",
    "connection_id", "presence_generation", "motion_target_generation", "motion_intent_seq",
    "pending_teleport", "voice_channel", "voice_grouped", "server_muted", "possession",
    "effective_avatar", "moving",  "blocked_by_me"};
constexpr std::array<std::string_view, 8> kAvatarKeys = {"asset_id", "preset", "height", "set_id",
                                                         "set_revision", "motions", "rotation_y", "eye_height"};
constexpr std::array<std::string_view, 8> kTeleportKeys = {"position", "rotation", "event_id", "require_ready",
                                                           "fade", "notify", "scene_id", "reason"};
constexpr std::array<std::string_view, 4> kPossessionKeys = {"character_id", "return_scene_id", "return_position",
                                                             "return_rotation"};

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The scalar values of a text with their byte offsets; an ill-formed byte
// counts as one character that is no white space.
struct Scalar {
    // `end` is exclusive and is where the next scalar begins.
    std::size_t begin;
    std::size_t end;
    char32_t code;
};

Scalar scalar_at(std::string_view text, std::size_t pos) {
    const std::size_t length = utf8_sequence_length(text, pos);
    // An ill-formed byte still moves the position on by one, without which the loop in
    // `trim_white_space` would never end.
    if (length == 0) return {pos, pos + 1, 0xFFFD};
    // `char` may be signed, so the byte is made unsigned before any shifting.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    // The mask removes the length bits of the lead byte. For the ideographic space, E3 80 80, the
    // length is 3 and the mask 0x0F, which leaves 3; two rounds of six more bits give 0x3000.
    char32_t code = length == 1 ? byte(0) : static_cast<char32_t>(byte(0) & (0xFF >> (length + 1)));
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
    return {pos, pos + length, code};
}

std::string_view trim_white_space(std::string_view text) {
    // Starting `begin` at the size and `end` at 0 marks that nothing has been found. For two
    // spaces, "ab" and a space, they finish at 2 and 4; for a text of white space alone they stay
    // at 5 and 0, say, and the result is empty.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Scalar s = scalar_at(text, pos);
        if (!is_white_space(s.code)) {
            if (begin == text.size()) begin = s.begin;
            // Moved on by each character that is not white space, so spaces inside the text are
            // kept and those after the last such character are cut.
            end = s.end;
        }
        pos = s.end;
    }
    return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

std::span<const std::string_view> nested_keys(std::string_view key) {
    if (key == "avatar" || key == "effective_avatar") return kAvatarKeys;
    if (key == "pending_teleport") return kTeleportKeys;
    if (key == "possession") return kPossessionKeys;
    // No keys means that the member has no list of its own and is copied whole.
    return {};
}

}  // namespace

std::string sanitise_display_name(std::optional<std::string_view> text) {
    const std::string_view trimmed = trim_white_space(text.value_or(std::string_view()));
    // The search covers the whole trimmed text before it is shortened, so an "@" past the
    // hundredth character still gives the anonymous name. Looking for bytes is enough, since in
    // UTF-8 neither sign can turn up inside another character.
    if (trimmed.empty() || trimmed.find('@') != std::string_view::npos ||
        trimmed.find("\xEF\xBC\xA0") != std::string_view::npos) {
        return std::string(kAnonymousDisplayName);
    }
    return take_chars(trimmed, kMaxDisplayNameChars);
}

Json participant_view(const Json& participant) {
    Json view = Json::object();
    for (std::string_view key : kPublicKeys) {
        const Json* member = find_member(participant, key);
        if (member == nullptr) continue;
        const auto keys = nested_keys(key);
        // A value that is not an object, such as a null "possession", is copied as it is.
        if (keys.empty() || !member->is_object()) {
            view[std::string(key)] = *member;
            continue;
        }
        Json kept = Json::object();
        for (std::string_view nested : keys) {
            if (const Json* value = find_member(*member, nested)) kept[std::string(nested)] = *value;
        }
        view[std::string(key)] = std::move(kept);
    }
    // Must follow the loop, which has copied the raw name under the same key. A participant with
    // no name, or one that is not text, gets the anonymous name.
    view["display_name"] = sanitise_display_name(as_text(member_or_null(participant, "display_name")));
    return view;
}

void strip_chat_preferences(Json& preferences) {
    Json* chat = find_member(preferences, "chat");
    if (chat == nullptr || !chat->is_object()) return;
    Json kept = Json::object();
    for (std::string_view key : {std::string_view("collapsed"), std::string_view("order")}) {
        // The kept values are moved out of the old object, so it can be replaced only after this
        // loop.
        if (Json* value = find_member(*chat, key)) kept[std::string(key)] = std::move(*value);
    }
    *chat = std::move(kept);
}

}  // namespace corvalen::domain
