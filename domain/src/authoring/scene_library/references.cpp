/*
 * Walks JSON documents recursively to find, and on request rename, the ids, asset ids, custom
 * event names and session state keys inside them. Finding and renaming ids share one rule: a
 * member's name decides whether the text under it is a reference, and that decision passes down
 * through arrays but is made afresh for the members of an object. Collecting walks add to a set
 * the caller owns and leave the document alone; rewriting walks change the value in place from a
 * map of old to new names. An index from id to collection tells which ids exist and what kind of
 * entry an id names.
 */
#include <string>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/scene_library_references.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kAmbiguousMessage = "制作情報のIDが重複しているためシーンを複製できません";

// Looks at the end of the text alone, so a dotted path such as "payload.object_id" passes as well
// as a plain "scene_id".
bool ends_with_id_suffix(std::string_view text) {
    return (text.size() >= 3 && text.ends_with("_id")) || (text.size() >= 4 && text.ends_with("_ids"));
}

bool is_custom_event_type(std::string_view text) { return text.starts_with("custom."); }

// Members whose values are text for people, or the parent link, which a
// reference walk never follows.
bool is_unwalked_member(std::string_view key) {
    // "id" has to be listed although is_reference_key accepts it: otherwise an entry would be
    // collected as a reference to itself.
    static constexpr std::array<std::string_view, 9> kUnwalked = {
        "id", "body", "text", "name", "title", "source", "profile", "parent_id", "secret_profile",
    };
    for (std::string_view name : kUnwalked) {
        if (key == name) return true;
    }
    return false;
}

// Whether value is an "event.match" whose `path` names an id member.
bool is_id_event_match(const Json& value) {
    if (as_text(member_or_null(value, "type")) != std::optional<std::string_view>("event.match")) return false;
    const auto path = as_text(member_or_null(value, "path"));
    return path && ends_with_id_suffix(*path);
}

// Known may be an IdSet or an AuthoringIdIndex, as the walk asks nothing of it but contains. Text
// in a reference position that is not a known id is ignored, so out gains known ids and nothing
// else.
template <typename Known>
void walk_references(const Json& value, const Known& known, IdSet& out, bool in_reference) {
    if (value.is_string()) {
        if (!in_reference) return;
        const auto& text = value.get_ref<const std::string&>();
        if (known.contains(text) && !out.contains(text)) out.insert(text);
        return;
    }
    if (value.is_array()) {
        for (const Json& element : value) walk_references(element, known, out, in_reference);
        return;
    }
    if (!value.is_object()) return;
    // "value" is not a reference name by itself; here the path makes it one. With path
    // "payload.object_id" and value "door", "door" is collected, while with path "payload.count"
    // it is not.
    if (is_id_event_match(value)) walk_references(member_or_null(value, "value"), known, out, true);
    for (const auto& [key, member] : value.items()) {
        // The keys of a map can be references too. In {"object_overrides": {"door": {}}} the inner
        // object is entered with in_reference set, so its key "door" is collected.
        if (in_reference && known.contains(key) && !out.contains(key)) out.insert(key);
        if (is_unwalked_member(key)) continue;
        // The flag is replaced, not inherited: below "door" in that example, a member "label" is
        // ordinary text again.
        walk_references(member, known, out, is_reference_key(key));
    }
}

bool has_event_emit_capability(const Json& automation) {
    const Json& actions = member_or_null(member_or_null(automation, "capabilities"), "actions");
    if (!actions.is_array()) return false;
    for (const Json& action : actions) {
        if (as_text(action) == std::optional<std::string_view>("event.emit")) return true;
    }
    return false;
}

// A state entry that gives no scope counts as session scoped, so its key is collected and renamed
// like one marked "session".
bool is_session_scope(const Json& object) {
    const auto scope = as_text(member_or_null(object, "scope"));
    return !scope || *scope == "session";
}

bool is_state_type(std::string_view type) {
    return type == "state.increment" || type == "state.compare" || type == "state.set";
}

}  // namespace

std::expected<AuthoringIdIndex, DomainError> index_authoring_ids(const Json& document) {
    AuthoringIdIndex index;
    for (std::string_view collection : kAuthoringCollections) {
        const Json* members = find_member(document, collection);
        if (members == nullptr || !members->is_object()) continue;
        for (const auto& [key, entry] : members->items()) {
            // Keys inside one JSON object are unique, so a refused emplace means that two
            // collections share an id, such as "a" in both "objects" and "lua_scripts". The index
            // could hold just one of them, so the whole call fails.
            if (!index.emplace(key, collection).second) {
                return std::unexpected(DomainError{"ambiguous_reference", std::string(kAmbiguousMessage)});
            }
        }
    }
    return index;
}

bool is_reference_key(std::string_view name) {
    // Asset ids are turned away before the suffix tests, because "icon_asset_id" also ends in
    // "_id" and would otherwise be taken for the id of an entry.
    if (name.size() >= 9 && name.ends_with("_asset_id")) return false;
    if (name == "id") return true;
    if (name == "asset_id" || name == "asset_ids") return false;
    if (name.size() >= 3 && name.ends_with("_id")) return true;
    if (name.size() >= 4 && name.ends_with("_ids")) return true;
    static constexpr std::array<std::string_view, 6> kCollections = {
        "scenes", "cutins", "objects", "scripts", "characters", "object_overrides",
    };
    for (std::string_view collection : kCollections) {
        if (name == collection) return true;
    }
    return false;
}

void collect_references(const Json& value, const IdSet& known, IdSet& out) {
    walk_references(value, known, out, false);
}

void collect_references(const Json& value, const AuthoringIdIndex& known, IdSet& out) {
    walk_references(value, known, out, false);
}

// Matches a "type" member at any depth: "custom.bell" is added, "state.set" is passed over, and
// the walk goes on below both.
void collect_custom_event_types(const Json& value, IdSet& out) {
    if (value.is_array()) {
        for (const Json& element : value) collect_custom_event_types(element, out);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if (key == "type") {
            if (auto type = as_text(member); type && is_custom_event_type(*type) && !out.contains(*type)) {
                out.emplace(*type);
            }
        }
        collect_custom_event_types(member, out);
    }
}

// Needs both the declared "event.emit" capability and a reference to an entry of "lua_scripts".
// The script's source is not read, so this says that events may be emitted, not which.
bool is_dynamic_lua_automation(const Json& automation, const AuthoringIdIndex& index) {
    if (!has_event_emit_capability(automation)) return false;
    IdSet references;
    collect_references(automation, index, references);
    for (const std::string& id : references) {
        const auto found = index.find(id);
        if (found != index.end() && found->second == "lua_scripts") return true;
    }
    return false;
}

// Unlike collect_references this takes no set of known ids, so an id found here may have no entry
// in "asset_refs". That member is skipped because it is the table of assets, not a use of them.
void collect_snapshot_asset_ids(const Json& value, IdSet& out) {
    if (value.is_array()) {
        for (const Json& element : value) collect_snapshot_asset_ids(element, out);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if (key == "asset_refs") continue;
        if (key == "asset" || key == "asset_id" || key == "asset_ref" ||
            (key.size() >= 9 && std::string_view(key).ends_with("_asset_id"))) {
            if (auto id = as_text(member); id && !id->empty() && !out.contains(*id)) out.emplace(*id);
        } else if (key == "assets" || key == "asset_ids" || key == "dependency_asset_ids") {
            if (member.is_array()) {
                for (const Json& element : member) {
                    if (auto id = as_text(element); id && !id->empty() && !out.contains(*id)) out.emplace(*id);
                }
            }
        } else if (key == "body") {
            // Handout text names its images inside markdown, so the ids come from the image URLs;
            // the text has nothing further to walk.
            if (auto text = as_text(member)) {
                for (const std::string& id : validation::collect_markdown_image_urls(*text)) out.insert(id);
            }
            continue;
        }
        // Also runs after a match, since a member such as "asset" may hold an object with ids of
        // its own instead of text.
        collect_snapshot_asset_ids(member, out);
    }
}

// Returns a changed copy; members not touched here, such as the title, stay. Clearing the
// condition, script, actions and capabilities along with the trigger removes the places where the
// automation could point outside its scene. The automation must be a JSON object, as erasing by
// key throws on other kinds; a key that is absent is fine.
Json disable_automation(const Json& automation, std::string_view scene_id) {
    Json disabled = automation;
    disabled.erase("condition");
    disabled.erase("script_id");
    disabled["trigger"] = Json::object({{"type", "manual.triggered"}});
    disabled["scene_id"] = std::string(scene_id);
    disabled["enabled"] = false;
    disabled["actions"] = Json::array();
    disabled["capabilities"] = Json::object({{"actions", Json::array()}, {"objects", Json::array()}});
    return disabled;
}

Json automation_warning(std::string_view code, std::string_view message, std::string_view automation_id) {
    Json warning = Json::object();
    warning["automation_id"] = std::string(automation_id);
    warning["code"] = std::string(code);
    warning["message"] = std::string(message);
    return warning;
}

std::string automation_label(const Json& automation, std::string_view id) {
    if (auto title = as_text(member_or_null(automation, "title"))) return std::string(*title);
    if (auto name = as_text(member_or_null(automation, "name"))) return std::string(*name);
    return std::string(id);
}

std::string fill_label(std::string_view pattern, std::string_view label) {
    std::string text(pattern);
    // Fills the first "{}" and no other, so braces inside the label itself are left as they are. A
    // pattern without "{}" comes back unchanged.
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, label);
    return text;
}

void collect_nested_ids(const Json& value, IdSet& out) {
    if (value.is_array()) {
        for (const Json& element : value) collect_nested_ids(element, out);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if (key == "id") {
            if (auto id = as_text(member); id && !out.contains(*id)) out.emplace(*id);
        }
        collect_nested_ids(member, out);
    }
}

void extend_with_map_keys(const Json& value, IdSet& out) {
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) out.insert(key);
}

// Two conditions on the same object must hold before its "key" is taken: a state type and session
// scope. So {"type": "state.set", "key": "hp"} adds "hp", and the same object with another scope
// adds nothing.
void collect_session_state_keys(const Json& value, IdSet& out) {
    if (value.is_array()) {
        for (const Json& element : value) collect_session_state_keys(element, out);
        return;
    }
    if (!value.is_object()) return;
    const auto type = as_text(member_or_null(value, "type"));
    if (type && is_state_type(*type) && is_session_scope(value)) {
        if (auto key = as_text(member_or_null(value, "key")); key && !out.contains(*key)) out.emplace(*key);
    }
    for (const auto& [key, member] : value.items()) collect_session_state_keys(member, out);
}

namespace {

// Applies the same tests as collect_session_state_keys, so the keys renamed here are the ones
// found there. Lua source can mention either kind of name, hence the merged literals map; the
// recursion then ignores the source because it is a plain string.
void rewrite_names(Json& value, const TextMap& events, const TextMap& session_keys, const TextMap& literals) {
    if (value.is_array()) {
        for (Json& element : value) rewrite_names(element, events, session_keys, literals);
        return;
    }
    if (!value.is_object()) return;
    if (Json* type = find_member(value, "type"); type != nullptr && type->is_string()) {
        if (const auto found = events.find(type->get_ref<const std::string&>()); found != events.end()) {
            *type = found->second;
        }
    }
    if (auto type = as_text(member_or_null(value, "type")); type && is_state_type(*type) && is_session_scope(value)) {
        if (Json* key = find_member(value, "key"); key != nullptr && key->is_string()) {
            if (const auto found = session_keys.find(key->get_ref<const std::string&>()); found != session_keys.end()) {
                *key = found->second;
            }
        }
    }
    if (Json* source = find_member(value, "source"); source != nullptr && source->is_string()) {
        *source = rewrite_lua_string_literals(source->get_ref<const std::string&>(), literals);
    }
    for (auto& [key, member] : value.items()) rewrite_names(member, events, session_keys, literals);
}

}  // namespace

// A type or key is looked up once, so renames do not chain: with "a" to "b" and "b" to "c", an "a"
// ends as "b".
void rewrite_scene_scoped_names(Json& value, const TextMap& events, const TextMap& session_keys) {
    // A literal equal to both an event type and a session key takes the
    // event's name: the event entries go in first.
    TextMap literals = events;
    for (const auto& [key, renamed] : session_keys) literals.emplace(key, renamed);
    rewrite_names(value, events, session_keys, literals);
}

// Goes further than the collecting walk: "id" and "parent_id" are rewritten as well, so entries
// and their parent links move together with the references to them. Ids missing from id_map stay
// as they are.
void rewrite_ids(Json& value, const TextMap& id_map, InReference in_reference) {
    if (value.is_string()) {
        if (in_reference == InReference::No) return;
        if (const auto found = id_map.find(value.get_ref<const std::string&>()); found != id_map.end()) {
            value = found->second;
        }
        return;
    }
    if (value.is_array()) {
        for (Json& element : value) rewrite_ids(element, id_map, in_reference);
        return;
    }
    if (!value.is_object()) return;
    // Must come before the loop below, which moves the members out of value. The loop then visits
    // "value" as ordinary text and leaves the new id alone.
    if (is_id_event_match(value)) rewrite_ids(value["value"], id_map, InReference::Yes);
    // JSON object keys cannot be renamed in place, so the object is built anew under its new keys
    // and swapped in at the end.
    Json rebuilt = Json::object();
    for (auto& [key, member] : value.items()) {
        Json next = std::move(member);
        if (key == "source" && next.is_string()) {
            next = rewrite_lua_string_literals(next.get_ref<const std::string&>(), id_map);
        } else {
            rewrite_ids(next, id_map, is_reference_key(key) ? InReference::Yes : InReference::No);
        }
        std::string new_key = key;
        if (in_reference == InReference::Yes) {
            if (const auto found = id_map.find(key); found != id_map.end()) new_key = found->second;
        }
        rebuilt[std::move(new_key)] = std::move(next);
    }
    value = std::move(rebuilt);
}

}  // namespace corvalen::domain
