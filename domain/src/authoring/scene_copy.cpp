/*
 * Builds the id lists and id pairs needed to copy scenes and objects, such as old id to new id or
 * id to collection name, and finds which objects belong to a scene. The functions keep no state,
 * leave their inputs unchanged and do not depend on a call order. Values of the wrong shape are
 * mostly skipped or give an empty list instead of an error.
 */
#include "corvalen/domain/draft_scene_copy.h"

#include <unordered_set>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

// A new id is made for each entry on every call, so one result has to be kept and used for all
// references; a second call would give other ids.
std::vector<IdPair> fresh_ids(const IdSet& ids, std::string_view prefix) {
    std::vector<IdPair> pairs;
    pairs.reserve(ids.size());
    for (const std::string& id : ids) pairs.emplace_back(id, new_prefixed_id(prefix));
    return pairs;
}

// An object belongs to the scene unless it or an object above it names another one. A cup without
// scene_id on a table in s1 is in s1 and not in s2; with no scene_id anywhere on the chain it
// belongs to every scene. The walk continues past a match, so a parent in another scene still
// excludes it.
bool object_in_scene(const Json& objects, std::string_view scene, const std::string& start) {
    std::unordered_set<std::string> seen;
    std::string current = start;
    while (seen.insert(current).second) {
        const Json& object = member_or_null(objects, current);
        // A parent that does not exist ends the chain without excluding the object, and a cycle
        // does the same at the end of the loop.
        if (object.is_null()) return true;
        const auto own = as_text(member_or_null(object, "scene_id"));
        if (own && *own != scene) return false;
        const Json& scene_value = member_or_null(object, "scene_id");
        // A scene_id that is neither null nor text matches no scene.
        if (!scene_value.is_null() && !own) return false;
        const auto parent = as_text(member_or_null(object, "parent_id"));
        if (!parent) return true;
        current = std::string(*parent);
    }
    return true;
}

}  // namespace

// Keeps the input's order and any duplicates; elements without a text id are left out.
std::vector<std::string> collect_element_ids(const Json& values) {
    std::vector<std::string> ids;
    if (!values.is_array()) return ids;
    for (const Json& value : values) {
        if (auto id = as_text(member_or_null(value, "id"))) ids.emplace_back(*id);
    }
    return ids;
}

std::vector<IdPair> object_collection_entries(const Json& values) {
    std::vector<IdPair> pairs;
    if (!values.is_array()) return pairs;
    for (const Json& value : values) {
        if (auto id = as_text(value)) pairs.emplace_back(std::string(*id), "objects");
    }
    return pairs;
}

std::vector<IdPair> scene_preset_collection_entries(const IdSet& ids) {
    std::vector<IdPair> pairs;
    for (const std::string& id : ids) pairs.emplace_back(id, "scene_presets");
    return pairs;
}

std::vector<std::string> lua_script_ids_of(const IdSet& ids, const Json& collections) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        // `collections` maps an id to the name of its collection. Ids without an entry compare
        // unequal and are dropped.
        if (as_text(member_or_null(collections, id)) == std::optional<std::string_view>("lua_scripts")) {
            out.push_back(id);
        }
    }
    return out;
}

std::vector<std::string> scene_objects_of(const Json& objects, std::string_view scene) {
    std::vector<std::string> out;
    if (!objects.is_object()) return out;
    for (const auto& [id, object] : objects.items()) {
        if (object_in_scene(objects, scene, id)) out.push_back(id);
    }
    return out;
}

std::vector<Json> scene_list_entries(const IdSet& ids, const Json& document) {
    std::vector<Json> out;
    const Json& presets = member_or_null(document, "scene_presets");
    // Every id gets an entry, even without a preset. The name shown is the title, else the
    // preset's name, else the id itself.
    for (const std::string& id : ids) {
        const Json& preset = member_or_null(presets, id);
        Json entry = Json::object();
        entry["id"] = id;
        if (auto title = as_text(member_or_null(preset, "title"))) {
            entry["name"] = std::string(*title);
        } else if (auto name = as_text(member_or_null(preset, "name"))) {
            entry["name"] = std::string(*name);
        } else {
            entry["name"] = id;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

bool is_room_state_key(std::string_view key) {
    // The length test comes first because key[4] is read. "room.a" and "room:a" match; "room" is
    // too short and "rooms" has the wrong fifth character.
    return key.size() >= 5 && key.starts_with("room") && (key[4] == '.' || key[4] == ':');
}

std::vector<IdPair> scene_state_id_entries(const IdSet& keys) {
    std::vector<IdPair> pairs;
    for (const std::string& key : keys) {
        // Room keys get no pair, so a caller finds no new id for them.
        if (is_room_state_key(key)) continue;
        pairs.emplace_back(key, new_prefixed_id("scene_state"));
    }
    return pairs;
}

std::vector<IdPair> scene_copy_id_entries(const IdSet& ids) { return fresh_ids(ids, "scene_copy"); }

std::vector<IdPair> object_copy_id_entries(const IdSet& ids) { return fresh_ids(ids, "object"); }

std::vector<IdPair> custom_feature_entries(const IdSet& names, std::string_view ns) {
    constexpr std::string_view kPrefix = "custom.";
    std::vector<IdPair> pairs;
    for (const std::string& name : names) {
        // Callers pass only "custom." names; anything else has no mapping.
        if (!name.starts_with(kPrefix)) continue;
        // The namespace goes in after the prefix: "custom.door" with ns "n1" is paired with
        // "custom.n1.door".
        const std::string_view rest = std::string_view(name).substr(kPrefix.size());
        pairs.emplace_back(name, std::string(kPrefix) + std::string(ns) + "." + std::string(rest));
    }
    return pairs;
}

}  // namespace corvalen::domain
