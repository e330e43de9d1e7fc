/*
 * Checks the entries of the resource sections one at a time and holds the document's feature
 * declarations against the capabilities in use. validate_resource_sections takes the sections in
 * the order of kResourceSections and hands each entry to check_section_entry, which the check
 * after an edit also calls for single entries. The first failure is returned at once, so the order
 * of the sections and of the tests decides which message comes back.
 */
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "../json_access.h"
#include "document_parts.h"
#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/character_rules.h"
#include "corvalen/validation/document.h"
#include "corvalen/validation/transform_audience.h"

namespace corvalen::validation {
namespace {

using detail::lookup;

// Sorted for a binary search.
constexpr std::array<std::string_view, 17> kSupportedFeatures = {
    "animation.playback", "audio.playback",  "dice.roll",        "effect.playback",  "lua.execute",
    "material.preset",    "object.collision", "object.lifecycle", "object.physics",   "object.transform",
    "object.visibility",  "player.physics",   "player.transform", "scene.activate",   "state.scene",
    "state.session",      "ui.presentation",
};
static_assert(std::ranges::is_sorted(kSupportedFeatures));

}  // namespace

ValidationResult detail::check_section_entry(std::string_view section, const std::string& key, const Json& entry) {
    const Json& id = lookup(entry, "id");
    // Only a string that differs from the key fails: under key "a" the id "b" is refused, while an
    // entry without a string id goes on to the next rule.
    if (id.is_string() && id.get_ref<const std::string&>() != key) {
        return validation_failure(std::string(section) + "のID不一致");
    }
    if (auto r = validate_audience(lookup(entry, "audience")); !r) return r;
    if (section == "character_templates") {
        if (auto r = validate_character_fields(entry); !r) return r;
        return validate_sort_status_id(entry);
    }
    if (section == "cutins") return validate_effect_timing(entry);
    // Scene presets, automations and scripts get further rules from validators of their own, which
    // validate_world_document runs after the sections.
    return validation_ok();
}

ValidationResult validate_resource_sections(const Json& document) {
    for (const auto section : detail::kResourceSections) {
        const Json& map = lookup(document, section);
        if (!map.is_object()) return validation_failure(std::string(section) + "はID辞書です");
        for (const auto& [key, entry] : map.items()) {
            if (auto r = detail::check_section_entry(section, key, entry); !r) return r;
        }
    }
    return validation_ok();
}

ValidationResult validate_feature_declarations(const Json& document) {
    // Collects the capabilities by going over the document; the check after an edit passes in its
    // own set instead.
    return validate_feature_declarations(document, collect_document_capabilities(document));
}

// The declarations must cover `used` but may exceed it: with "dice.roll" in use,
// ["audio.playback"] fails naming "dice.roll", while ["audio.playback", "dice.roll"] passes.
// Repeated declarations collapse in the set.
ValidationResult validate_feature_declarations(const Json& document, const CapabilitySet& used) {
    const Json& declarations = lookup(document, "feature_declarations");
    if (!declarations.is_array()) return validation_failure("機能宣言が必要です");
    std::set<std::string_view> declared;
    for (const Json& declaration : declarations) {
        if (!declaration.is_string() ||
            !std::ranges::binary_search(kSupportedFeatures, std::string_view(declaration.get_ref<const std::string&>()))) {
            return validation_failure("未対応の機能宣言です");
        }
        declared.insert(declaration.get_ref<const std::string&>());
    }
    for (const auto& capability : used) {
        if (!declared.contains(capability)) return validation_failure("機能宣言が不足しています: " + capability);
    }
    return validation_ok();
}

}  // namespace corvalen::validation
