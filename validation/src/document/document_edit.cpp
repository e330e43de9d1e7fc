#include "corvalen/validation/document_edit.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "../json_access.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/validation/document.h"
#include "corvalen/validation/model_lod.h"
#include "corvalen/validation/soundproof.h"
#include "document_parts.h"

namespace corvalen::validation {
namespace {

using detail::is_present;
using detail::lookup;

// The members of the document whose entries the check after an edit
// follows one by one; any other member an edit wrote is checked whole.
constexpr std::array<std::string_view, 9> kEntryCollections = {
    "objects",  "model_lod_sets", "scene_presets", "automations", "lua_scripts",
    "character_templates", "handouts", "cutins", "asset_refs",
};
// Members of the document itself an edit may write without the whole check.
constexpr std::array<std::string_view, 2> kFollowedMembers = {"feature_declarations", "initial_scene_id"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::ranges::find(names, name) != names.end();
}

// The places of an edit by collection, each collection's in key order, and
// whether anything calls for the whole check.
struct EditedParts {
    bool whole = false;
    bool initial_scene = false;
    std::map<std::string_view, std::vector<const EditedPlace*>> entries;

    bool wrote(std::string_view collection) const { return entries.contains(collection); }
};

EditedParts parts_of(const Json& after, const DocumentEdit& edit) {
    EditedParts parts;
    parts.whole = edit.whole;
    for (const EditedPlace& place : edit.places) {
        if (place.collection == kDocumentMemberPlace) {
            if (!is_one_of(place.id, kFollowedMembers)) parts.whole = true;
            if (place.id == "initial_scene_id") parts.initial_scene = true;
            continue;
        }
        if (!is_one_of(place.collection, kEntryCollections)) {
            parts.whole = true;
            continue;
        }
        parts.entries[place.collection].push_back(&place);
    }
    for (auto& [collection, places] : parts.entries) {
        if (!lookup(after, collection).is_object()) parts.whole = true;
        std::ranges::sort(places, [](const EditedPlace* a, const EditedPlace* b) { return a->id < b->id; });
    }
    return parts;
}

const Json* entry_after(const Json& after, const EditedPlace& place) {
    const Json& member = lookup(after, place.collection);
    if (!member.is_object()) return nullptr;
    const auto it = member.find(place.id);
    return it == member.end() ? nullptr : &*it;
}

// What the other rules read of the objects, and whether it changed.
struct ObjectChanges {
    // An object made or deleted, or its kind, scene, parent or components
    // changed: the scene presets and the gimmicks read those.
    bool references = false;
    // The soundproof spaces or the audiences on their chains may differ.
    bool soundproof = false;
    std::set<std::string, std::less<>> deleted;
};

bool same_member(const Json& a, const Json& b, std::string_view key) {
    return is_present(a, key) == is_present(b, key) && json_equal(lookup(a, key), lookup(b, key));
}

ObjectChanges object_changes(const Json& after, const EditedParts& parts) {
    ObjectChanges changes;
    const auto found = parts.entries.find("objects");
    if (found == parts.entries.end()) return changes;
    for (const EditedPlace* place : found->second) {
        const Json* before = place->before;
        const Json* now = entry_after(after, *place);
        if (now == nullptr) {
            // Taking objects away only takes them out of every soundproof
            // chain; what pointed at them fails the object rules first.
            if (before != nullptr) changes.deleted.emplace(place->id);
            changes.references = true;
            continue;
        }
        if (before == nullptr) {
            changes.references = true;
            if (is_present(lookup(*now, "components"), "soundproof")) changes.soundproof = true;
            continue;
        }
        if (!before->is_object() || !now->is_object()) {
            changes.references = changes.soundproof = true;
            continue;
        }
        for (const std::string_view key : {"kind", "scene_id", "parent_id", "components"}) {
            if (!same_member(*before, *now, key)) changes.references = true;
        }
        // A soundproof space reads the parents above it and their audiences.
        const Json& components_before = lookup(*before, "components");
        const Json& components_now = lookup(*now, "components");
        bool spaces_differ = false;
        if (!same_member(*before, *now, "components")) {
            spaces_differ = !components_before.is_object() || !components_now.is_object() ||
                            !same_member(components_before, components_now, "soundproof") ||
                            !same_member(components_before, components_now, "visibility");
        }
        if (spaces_differ || !same_member(*before, *now, "parent_id")) changes.soundproof = true;
    }
    return changes;
}

// The scene presets the edit took away (or made null): objects naming them
// now fail their scene reference.
std::set<std::string, std::less<>> removed_presets(const Json& after, const EditedParts& parts) {
    std::set<std::string, std::less<>> removed;
    const auto found = parts.entries.find("scene_presets");
    if (found == parts.entries.end()) return removed;
    const Json& presets = lookup(after, "scene_presets");
    for (const EditedPlace* place : found->second) {
        if (place->before != nullptr && !place->before->is_null() && lookup(presets, place->id).is_null()) {
            removed.emplace(place->id);
        }
    }
    return removed;
}

// The object rules. The edit's own objects are checked in key order; every
// other object reads what it read before, unless its parent was deleted or
// its scene preset taken away, or its chain of parents passes an edited
// object, which then fails its own walk first. So when the edited objects
// pass and nothing points at what went, every object does; otherwise the
// whole map is checked, for the first failure in key order.
ValidationResult check_edited_objects(const Json& after, const EditedParts& parts, const ObjectChanges& changes) {
    const Json& objects = lookup(after, "objects");
    const auto removed = removed_presets(after, parts);
    bool whole = false;
    if (!changes.deleted.empty() || !removed.empty()) {
        for (const auto& [key, object] : objects.items()) {
            const Json& parent = lookup(object, "parent_id");
            const Json& scene = lookup(object, "scene_id");
            if ((parent.is_string() && changes.deleted.contains(parent.get_ref<const std::string&>())) ||
                (scene.is_string() && removed.contains(scene.get_ref<const std::string&>()))) {
                whole = true;
                break;
            }
        }
    }
    if (const auto found = parts.entries.find("objects"); !whole && found != parts.entries.end()) {
        const auto& root_id = lookup(after, "root_object_id").get_ref<const std::string&>();
        const Json& presets = lookup(after, "scene_presets");
        detail::ParentWalker walker(objects);
        for (const EditedPlace* place : found->second) {
            const Json* object = entry_after(after, *place);
            if (object == nullptr) continue;
            const std::string key(place->id);
            if (!detail::check_object(key, *object, root_id, objects, presets, walker)) {
                whole = true;
                break;
            }
        }
    }
    if (whole) return detail::check_objects(after);
    return validation_ok();
}

ValidationResult check_edited_sections(const Json& after, const EditedParts& parts) {
    for (const std::string_view section : detail::kResourceSections) {
        const auto found = parts.entries.find(section);
        if (found == parts.entries.end()) continue;
        for (const EditedPlace* place : found->second) {
            const Json* entry = entry_after(after, *place);
            if (entry == nullptr) continue;
            if (auto r = detail::check_section_entry(section, std::string(place->id), *entry); !r) return r;
        }
    }
    return validation_ok();
}

ValidationResult check_edited_automations(const Json& after, const EditedParts& parts, const ObjectChanges& changes) {
    const Json& objects = lookup(after, "objects");
    // A gimmick reads the objects, the scene presets, the cut-ins and the
    // scripts it names: when any of those changed, every gimmick is
    // checked; otherwise the edited ones.
    if (changes.references || parts.wrote("scene_presets") || parts.wrote("cutins") || parts.wrote("lua_scripts")) {
        for (const Json& automation : lookup(after, "automations")) {
            if (auto r = validate_automation(automation, after, objects); !r) return r;
        }
        return validation_ok();
    }
    const auto found = parts.entries.find("automations");
    if (found == parts.entries.end()) return validation_ok();
    for (const EditedPlace* place : found->second) {
        const Json* automation = entry_after(after, *place);
        if (automation == nullptr) continue;
        if (auto r = validate_automation(*automation, after, objects); !r) return r;
    }
    return validation_ok();
}

// The document with only the entries the edit wrote, beside every member
// that is no collection: what the typed read looks at. The typed read takes
// each entry alone, so it fails on this part exactly where it would first
// fail on the whole.
Json written_part(const Json& after, const EditedParts& parts) {
    Json part = Json::object();
    for (const auto& [key, value] : after.items()) {
        if (!is_one_of(std::string_view(key), kEntryCollections)) {
            part[key] = value;
            continue;
        }
        Json entries = Json::object();
        if (const auto found = parts.entries.find(key); found != parts.entries.end()) {
            for (const EditedPlace* place : found->second) {
                if (const Json* entry = entry_after(after, *place)) entries[std::string(place->id)] = *entry;
            }
        }
        // A collection that is not an object is read as it is.
        part[key] = value.is_object() ? std::move(entries) : value;
    }
    return part;
}

}  // namespace

ValidationResult validate_edited_world_document(const Json& after, const DocumentEdit& edit,
                                                const CapabilitySet& used) {
    if (!after.is_object()) return validate_world_document(after);
    const EditedParts parts = parts_of(after, edit);
    if (parts.whole) return validate_world_document(after);

    if (auto r = detail::check_document_members(after); !r) return r;
    const ObjectChanges changes = object_changes(after, parts);
    if (auto r = check_edited_objects(after, parts, changes); !r) return r;
    if (parts.wrote("model_lod_sets")) {
        if (auto r = validate_model_lod(after); !r) return r;
    }
    if (auto r = check_edited_sections(after, parts); !r) return r;
    if (parts.wrote("lua_scripts")) {
        if (auto r = validate_lua_scripts(after); !r) return r;
    }
    // A scene preset reads the objects it names (their kind, scene, parents
    // and components), the cut-ins its actions name and the first scene.
    if (parts.wrote("scene_presets") || parts.wrote("cutins") || parts.initial_scene || changes.references) {
        if (auto r = validate_scene_presets(after, lookup(after, "objects")); !r) return r;
    }
    if (changes.soundproof || parts.wrote("scene_presets")) {
        if (auto r = validate_soundproof_audiences(after); !r) return r;
    }
    if (auto r = check_edited_automations(after, parts, changes); !r) return r;
    if (auto r = validate_feature_declarations(after, used); !r) return r;
    if (auto typed = protocol::world_document_from_value(written_part(after, parts)); !typed) {
        return validation_failure("Worldの型が不正です: " + typed.error());
    }
    return validation_ok();
}

CapabilityCounts CapabilityCounts::of(const Json& document) {
    CapabilityCounts counts;
    for (const std::string_view collection : kCapabilityCollections) {
        const Json& entries = lookup(document, collection);
        if (!entries.is_object()) continue;
        for (const Json& entry : entries) counts.add(collection, entry, 1);
    }
    return counts;
}

void CapabilityCounts::apply(const Json& after, const DocumentEdit& edit) {
    const auto counted = [](std::string_view collection) {
        return std::ranges::find(kCapabilityCollections, collection) != std::end(kCapabilityCollections);
    };
    const bool whole = edit.whole || std::ranges::any_of(edit.places, [&](const EditedPlace& place) {
        return place.collection == kDocumentMemberPlace && counted(place.id);
    });
    if (whole) {
        *this = of(after);
        return;
    }
    for (const EditedPlace& place : edit.places) {
        if (!counted(place.collection)) continue;
        if (place.before != nullptr) add(place.collection, *place.before, -1);
        if (const Json* now = entry_after(after, place)) add(place.collection, *now, 1);
    }
}

CapabilitySet CapabilityCounts::names() const {
    CapabilitySet names;
    for (const auto& [name, count] : counts_) {
        if (count > 0) names.insert(name);
    }
    return names;
}

void CapabilityCounts::add(std::string_view collection, const Json& entry, int sign) {
    CapabilitySet used;
    collect_entry_capabilities(collection, entry, used);
    for (const auto& name : used) {
        auto it = counts_.try_emplace(name, 0).first;
        it->second += sign;
        if (it->second == 0) counts_.erase(it);
    }
}

}  // namespace corvalen::validation
