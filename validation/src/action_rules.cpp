/*
 * Works out which capability names a world document uses, and lists the scenes, cut-ins and assets
 * that an action value points at. Capabilities come from two fixed tables, one by action type and
 * one by component name. Collecting runs one entry at a time, so a whole-document scan and a
 * caller counting single entries follow the same rules. References take a separate path: a
 * recursive walk yields pairs of collection and id, and check_action_refs judges one pair against
 * the document. Nothing is remembered between calls; results gather in the caller's set or list,
 * which is only added to.
 */
#include "corvalen/validation/action_rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "corvalen/validation/handout_markdown.h"
#include "corvalen/validation/timeline.h"
#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::lookup;

using Pair = std::pair<std::string_view, std::string_view>;

// Sorted by action type for a binary search.
constexpr auto kActionCapabilities = [] {
    // The size must equal the number of rows: too many rows do not compile, and a missing one
    // leaves an empty name at the end that fails the order check below.
    std::array<Pair, 27> table = {{
        {"animation.play", "animation.playback"},
        {"animation.stop", "animation.playback"},
        {"audio.play", "audio.playback"},
        {"audio.set_volume", "audio.playback"},
        {"audio.stop", "audio.playback"},
        {"dice.request", "dice.roll"},
        {"effect.play", "effect.playback"},
        {"effect.stop", "effect.playback"},
        {"item.reclaim", "object.lifecycle"},
        {"object.animate_transform", "object.transform"},
        {"object.attach", "object.lifecycle"},
        {"object.despawn", "object.lifecycle"},
        {"object.detach", "object.lifecycle"},
        {"object.set_collision", "object.collision"},
        {"object.set_material", "material.preset"},
        {"object.set_physics", "object.physics"},
        {"object.set_transform", "object.transform"},
        {"object.set_visible", "object.visibility"},
        {"object.spawn", "object.lifecycle"},
        {"player.teleport", "player.transform"},
        {"presentation.hide", "ui.presentation"},
        {"presentation.show", "ui.presentation"},
        {"scene.activate", "scene.activate"},
        {"state.increment", "state.session"},
        {"state.set", "state.session"},
        {"timeline.start", "animation.playback"},
        {"timeline.stop", "animation.playback"},
    }};
    return table;
}();
// action_capabilities searches by halving, so a row out of order could make a listed type look
// unknown. This stops the build instead.
static_assert(std::ranges::is_sorted(kActionCapabilities, {}, &Pair::first));

// Components whose presence (non-null) needs a capability.
constexpr std::array<Pair, 7> kComponentCapabilities = {{
    {"visibility", "object.visibility"},
    {"collision", "object.collision"},
    {"physics", "object.physics"},
    {"material", "material.preset"},
    {"audio", "audio.playback"},
    {"effect", "effect.playback"},
    {"animation", "animation.playback"},
}};

// A type that is not a text, or is not in the table, adds nothing, so collecting never fails on
// malformed actions.
void add_type_capability(const Json& type, CapabilitySet& set) {
    if (!type.is_string()) return;
    if (auto capability = action_capabilities(type.get_ref<const std::string&>())) set.emplace(*capability);
}

// "asset_id" itself and every key ending in "_asset_id" ("_asset_id" alone
// included).
bool is_asset_id_key(std::string_view key) {
    return key == "asset_id" || key.ends_with("_asset_id");
}

}  // namespace

std::optional<std::string_view> action_capabilities(std::string_view action_type) {
    // The search gives the first row not below the wanted type, which may be a neighbour:
    // "audio.pause" lands on "audio.play". Hence the equality test after the end test.
    const auto it = std::ranges::lower_bound(kActionCapabilities, action_type, {}, &Pair::first);
    if (it == kActionCapabilities.end() || it->first != action_type) return std::nullopt;
    return it->second;
}

void collect_entry_capabilities(std::string_view collection, const Json& entry, CapabilitySet& set) {
    if (collection == "objects") {
        // Counted for every object, even one without components.
        set.emplace("object.transform");
        const Json& components = lookup(entry, "components");
        for (const auto& [component, capability] : kComponentCapabilities) {
            if (detail::is_non_null(components, component)) set.emplace(capability);
        }
    } else if (collection == "lua_scripts") {
        // Added before the list is looked at, so a script with no usable `allowed_actions` still
        // needs it.
        set.emplace("lua.execute");
        const Json& allowed = lookup(entry, "allowed_actions");
        if (!allowed.is_array()) return;
        for (const Json& type : allowed) add_type_capability(type, set);
    } else if (collection == "scene_presets") {
        const Json& actions = lookup(entry, "enter_actions");
        if (!actions.is_array()) return;
        for (const Json& action : actions) add_type_capability(lookup(action, "type"), set);
    } else if (collection == "automations") {
        const Json& actions = lookup(entry, "actions");
        if (!actions.is_array()) return;
        for (const Json& action : actions) {
            // The expansion holds the action itself and then its step actions, so a
            // "timeline.start" with an "audio.play" step adds both animation.playback and
            // audio.playback. An action that fails the timeline rules still counts by its own
            // type. Scene enter actions above are not expanded.
            if (auto expanded = validate_timeline(action)) {
                for (const Json* each : *expanded) add_type_capability(lookup(*each, "type"), set);
            } else {
                add_type_capability(lookup(action, "type"), set);
            }
        }
    }
}

CapabilitySet collect_document_capabilities(const Json& document) {
    CapabilitySet set;
    for (const std::string_view collection : kCapabilityCollections) {
        const Json& entries = lookup(document, collection);
        if (!entries.is_object()) continue;
        for (const Json& entry : entries) collect_entry_capabilities(collection, entry, set);
    }
    return set;
}

std::vector<ActionRef> collect_action_refs(const Json& value) {
    std::vector<ActionRef> refs;
    walk_action_refs(value, refs);
    return refs;
}

// Appends in the order the members are visited and keeps duplicates. A member whose key is
// recognised is never descended into: an object under "scene_id" yields nothing, while other
// members are searched to any depth.
void walk_action_refs(const Json& value, std::vector<ActionRef>& refs) {
    if (value.is_array()) {
        for (const Json& element : value) walk_action_refs(element, refs);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        const bool is_text = member.is_string();
        // Empty texts are listed too; refusing them is left to check_action_refs.
        if (key == "scene_id") {
            if (is_text) refs.push_back({"scenes", member.get<std::string>()});
        } else if (key == "cutin_id") {
            if (is_text) refs.push_back({"cutins", member.get<std::string>()});
        } else if (is_asset_id_key(key)) {
            if (is_text) refs.push_back({"assets", member.get<std::string>()});
        } else if (key == "asset_ids") {
            if (!member.is_array()) continue;
            for (const Json& entry : member) {
                if (entry.is_string()) refs.push_back({"assets", entry.get<std::string>()});
            }
        } else if (key == "body") {
            if (!is_text) continue;
            // The ids come as a set, so an image shown twice in one body gives one reference,
            // though other members may list the same id again.
            for (const auto& id : collect_markdown_image_urls(member.get_ref<const std::string&>())) {
                refs.push_back({"assets", id});
            }
        } else {
            walk_action_refs(member, refs);
        }
    }
}

ValidationResult check_action_refs(std::string_view collection, std::string_view id, const Json& document) {
    if (collection == "scenes" || collection == "cutins") {
        const Json& section = lookup(document, collection == "scenes" ? "scene_presets" : "cutins");
        // References named "scenes" are looked up in `scene_presets`. An entry stored as null
        // counts as missing.
        if (lookup(section, id).is_null()) return validation_failure("Action参照がありません: " + std::string(collection));
        return validation_ok();
    }
    if (collection == "assets") {
        // Only the form of the id is tested, with its length in bytes; whether the asset exists is
        // not looked up here.
        if (id.empty() || id.size() > kMaxActionAssetIdBytes) return validation_failure("素材IDが不正です");
        return validation_ok();
    }
    // The walk above produces only the three names already handled, so this answers pairs built
    // elsewhere.
    return validation_failure("未対応の対象能力です");
}

}  // namespace corvalen::validation
