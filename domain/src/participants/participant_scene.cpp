#include "corvalen/domain/participant_scene.h"

#include <cstdint>
#include <set>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/protocol/utf8.h"
#include "unicode_text.h"

namespace corvalen::domain {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<std::string_view> participant_scene_id(const Json& state, const Json& participant) {
    if (const Json* own = find_member(participant, "scene_id")) return as_text(*own);
    return as_text(member_or_null(state, "active_scene_id"));
}

bool participants_share_scene(const Json& state, const Json& a, const Json& b) {
    return participant_scene_id(state, a) == participant_scene_id(state, b);
}

bool participant_active_in_scene(const Json& state, std::string_view scene_id, const Json& participant) {
    if (is_true(member_or_null(participant, "removed")) || is_true(member_or_null(participant, "banned"))) {
        return false;
    }
    const auto scene = participant_scene_id(state, participant);
    return scene && *scene == scene_id;
}

bool any_participant_in_scene(const Json& state, std::optional<std::string_view> scene_id) {
    if (!scene_id) return true;
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return false;
    for (const Json& participant : participants) {
        if (participant_active_in_scene(state, *scene_id, participant)) return true;
    }
    return false;
}

bool is_free_scene_object(const Json& state, std::string_view object_id,
                          std::optional<std::string_view> scene_id) {
    if (is_item_object(state, object_id)) return false;
    std::set<std::string, std::less<>> visited;
    std::string current(object_id);
    while (true) {
        if (!visited.insert(current).second) return false;
        if (is_item_object(state, current)) return false;
        const auto object = resolve_object(state, current);
        if (!object) return false;
        const Json& character = member_or_null(
            member_or_null(member_or_null(*object, "components"), "character_entity"), "character_id");
        if (const auto character_id = as_text(character)) {
            const Json& record = member_or_null(member_or_null(state, "characters"), *character_id);
            if (!record.is_object() || is_true(member_or_null(record, "stowed"))) return false;
        }
        if (const auto own_scene = as_text(member_or_null(*object, "scene_id"))) {
            if (!scene_id || *scene_id != *own_scene) return false;
        }
        const auto parent = as_text(member_or_null(*object, "parent_id"));
        if (!parent) return true;
        current = std::string(*parent);
    }
}

std::expected<RoleAssignment, DomainError> check_role_assignment(const RoleUpdateContext& context,
                                                                 const Json& role) {
    if (!context.actor_is_owner) {
        return std::unexpected(domain_error("FORBIDDEN", "セッションの所有者だけが役割を管理できます"));
    }
    const auto text = as_text(role);
    RoleCode code = RoleCode::None;
    if (text == std::optional<std::string_view>("gm")) code = RoleCode::Gm;
    if (text == std::optional<std::string_view>("pl")) code = RoleCode::Pl;
    if (text == std::optional<std::string_view>("spectator")) code = RoleCode::Spectator;
    if (code == RoleCode::None) return std::unexpected(domain_error("invalid_role", "不正な役割です"));
    return RoleAssignment{std::string(context.target_id), code, code != context.current_role};
}

std::optional<std::string> normalise_channel_name(std::string_view text) {
    struct Scalar {
        std::size_t begin;
        std::size_t end;
        char32_t code;
    };
    std::vector<Scalar> scalars;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) return std::nullopt;
        const char32_t code = detail::decode_scalar(text, pos, length);
        if (is_control(code)) return std::nullopt;
        scalars.push_back({pos, pos + length, code});
        pos += length;
    }
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && detail::is_white_space(scalars[first].code)) ++first;
    while (last > first && detail::is_white_space(scalars[last - 1].code)) --last;
    if (first == last || last - first > kMaxChannelNameChars) return std::nullopt;
    return std::string(text.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin));
}

}  // namespace corvalen::domain
