/*
 * Refuses any command other than motion.play and motion.stop whose payload refers to an id
 * registered in avatar_motion_sources. The payload is searched recursively, and a string counts as
 * a reference only under certain keys or as an image address in a markdown body.
 */
#include "corvalen/domain/avatar_motions.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::domain {

namespace {

bool names_motion_source(const Json& sources, std::string_view id) {
    const Json* entry = find_member(sources, id);
    return entry != nullptr && entry->is_object();
}

bool is_single_reference_key(std::string_view key) {
    // The suffix form covers names such as image_asset_id.
    return key == "asset_id" || (key.size() > 8 && key.ends_with("_asset_id"));
}

bool references(const Json& sources, std::string_view key, const Json& value, std::size_t depth) {
    if (depth >= kMaxJsonDepth) return false;
    if (is_single_reference_key(key) && value.is_string())
        return names_motion_source(sources, value.get_ref<const std::string&>());
    if ((key == "asset_ids" || key == "dependency_asset_ids") && value.is_array()) {
        if (value.empty()) return false;
        // When no element matches, control goes on to the array branch below, which still looks
        // inside nested elements.
        for (const Json& element : value)
            if (element.is_string() && names_motion_source(sources, element.get_ref<const std::string&>())) return true;
    } else if (key == "body" && value.is_string()) {
        for (const std::string& id : validation::collect_markdown_image_urls(value.get_ref<const std::string&>()))
            if (names_motion_source(sources, id)) return true;
        return false;
    }
    if (value.is_object()) {
        for (const auto& [member, member_value] : value.items())
            if (references(sources, member, member_value, depth + 1)) return true;
    } else if (value.is_array()) {
        // Elements are passed without a key, so a bare string in any other list is no reference:
        // with m1 registered, "asset_ids": ["m1"] matches but "tags": ["m1"] does not.
        for (const Json& element : value)
            if (references(sources, {}, element, depth + 1)) return true;
    }
    return false;
}

}  // namespace

// The key matters: the same string is a reference under asset_id and plain text under an unrelated
// name.
bool references_motion_source(const Json& state, std::string_view key, const Json& value) {
    const Json& sources = member_or_null(state, "avatar_motion_sources");
    if (!sources.is_object()) return false;
    return references(sources, key, value, 0);
}

std::expected<void, DomainError> check_motion_asset_use(const Json& state, std::string_view command_type,
                                                        const Json& payload) {
    if (command_type == "motion.play" || command_type == "motion.stop") return {};
    // With no registered sources there is nothing to match, so the payload is not searched.
    if (!member_or_null(state, "avatar_motion_sources").is_object()) return {};
    if (references_motion_source(state, {}, payload))
        return std::unexpected(
            domain_error("invalid_motion_reference", "モーション素材はモーションの再生から使用してください"));
    return {};
}

}  // namespace corvalen::domain
