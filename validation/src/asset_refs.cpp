/*
 * Gathers asset ids and avatar set ids from arbitrary JSON and judges asset records by their kind.
 * The functions collect_asset_ids and collect_field_asset_ids call each other: the first walks
 * arrays and objects, the second decides from a member's key whether its value holds ids, then
 * hands the value back for a deeper search. Results add up in the caller's set, so duplicates
 * collapse.
 */
#include "corvalen/validation/asset_refs.h"

#include <string>

#include "json_access.h"

namespace corvalen::validation {
namespace {

bool is_scalar_id_key(std::string_view key) {
    return key == "asset" || key == "asset_id" || key == "asset_ref" || key.ends_with("_asset_id");
}

bool is_id_list_key(std::string_view key) {
    return key == "assets" || key == "asset_ids" || key == "dependency_asset_ids";
}

}  // namespace

void collect_asset_ids(const Json& value, AssetIdSet& ids, AssetScanMode mode) {
    if (value.is_array()) {
        for (const auto& element : value) collect_asset_ids(element, ids, mode);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) collect_field_asset_ids(key, member, ids, mode);
    }
}

void collect_field_asset_ids(std::string_view key, const Json& value, AssetIdSet& ids, AssetScanMode mode) {
    // Bookkeeping of where assets came from, not references of the content.
    if (key == "_asset_use_sources" || key == "avatar_motion_sources") return;
    // In-use scans leave this subtree out; under another mode it is searched like an ordinary
    // member.
    if (key == "_avatar_set_sources" && mode == AssetScanMode::InUse) return;

    if (is_scalar_id_key(key) && value.is_string() && !value.get_ref<const std::string&>().empty()) {
        ids.insert(value.get<std::string>());
    }
    if (is_id_list_key(key) && value.is_array()) {
        for (const auto& element : value) {
            if (!element.is_string()) continue;
            const auto& text = element.get_ref<const std::string&>();
            // An empty list entry is dropped only for in-use scans. The scalar keys above refuse
            // an empty string whatever the mode.
            if (text.empty() && mode == AssetScanMode::InUse) continue;
            ids.insert(text);
        }
    } else if ((key == "asset_refs" || key == "model_lod_sets") && value.is_object()) {
        // The ids are the member names here, not the values: asset_refs holding {"a1": {}} yields
        // a1.
        for (const auto& [name, entry] : value.items()) ids.insert(name);
    } else if (key == "body" && value.is_string()) {
        ids.merge(collect_markdown_image_urls(value.get_ref<const std::string&>()));
    }
    // Runs even after a match, because an entry below asset_refs or a list may hold further ids of
    // its own.
    collect_asset_ids(value, ids, mode);
}

void collect_avatar_set_ids(const Json& value, AssetIdSet& ids) {
    if (value.is_array()) {
        for (const auto& element : value) collect_avatar_set_ids(element, ids);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if (key == "set_id" || key == "avatar_set_id") {
            if (member.is_string() && !member.get_ref<const std::string&>().empty()) ids.insert(member.get<std::string>());
        } else if (key == "history" || key == "operations" || key == "checkpoints" || key == "_avatar_set_sources") {
            // A set named only below one of these keys is not collected.
            continue;
        } else {
            collect_avatar_set_ids(member, ids);
        }
    }
}

bool asset_kind_not_image(const Json* record) {
    if (record == nullptr) return false;
    const Json& kind = detail::lookup(*record, "kind");
    // A record whose kind is not a string counts as not an image, whereas a null record pointer
    // returns false above. False therefore does not prove that an image record exists.
    if (!kind.is_string()) return true;
    const auto& text = kind.get_ref<const std::string&>();
    return text != "image" && text != "texture" && text != "character_image";
}

}  // namespace corvalen::validation
