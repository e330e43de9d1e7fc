/*
 * Runs the whole-document check and holds the object rules it shares with the check after an edit.
 * validate_world_document settles the document's own members first, then the objects, then the
 * rules that build on both, and returns the first failure. One ParentWalker goes through all the
 * objects of a run and carries over which parent chains have already passed.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "../json_access.h"
#include "document_parts.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/validation/component_rules.h"
#include "corvalen/validation/document.h"
#include "corvalen/validation/model_lod.h"
#include "corvalen/validation/soundproof.h"
#include "corvalen/validation/transform_audience.h"

namespace corvalen::validation {
namespace {

using detail::lookup;

// Sorted for a binary search.
constexpr std::array<std::string_view, 13> kObjectKinds = {
    "audio", "character_entity", "collider", "effect", "group",   "light",  "mesh",
    "note",  "panel",            "socket",   "spawn",  "trigger", "volume",
};
// A kind added out of order stops the build here; the binary search in is_object_kind could
// otherwise miss a listed kind.
static_assert(std::ranges::is_sorted(kObjectKinds));

bool is_object_kind(const Json& kind) {
    return kind.is_string() && std::ranges::binary_search(kObjectKinds, std::string_view(kind.get_ref<const std::string&>()));
}

}  // namespace

namespace detail {

// Climbs parent_id from `start` until it meets an object that has passed or one without a string
// parent. With a under root r and b under a, walk(a) records a, and walk(b) then stops at a. With
// a and b as each other's parent, the second arrival at a fails. A failed walk adds nothing to
// passed_.
ValidationResult ParentWalker::walk(const std::string& start) {
    visited_.clear();
    const std::string* current = &start;
    while (true) {
        if (passed_.contains(*current)) break;
        const auto it = objects_.find(*current);
        if (it == objects_.end()) return validation_failure("親が存在しません");
        const Json& parent = lookup(*it, "parent_id");
        if (!parent.is_string()) break;
        // The visited set also bounds the walk by the object count.
        if (!visited_.insert(*current).second) return validation_failure("階層が循環しています");
        current = &parent.get_ref<const std::string&>();
    }
    // Must come before the loop below. visited_ can hold a view of `start`, which may be a
    // caller's short-lived string, as in check_edited_objects. Storing the map's own key first
    // makes the later insert of the equal text a no-op, so passed_ keeps no view that outlives its
    // string.
    passed_.insert(objects_.find(start).key());
    for (const auto id : visited_) passed_.insert(id);
    return validation_ok();
}

ValidationResult check_object(const std::string& key, const Json& object, const std::string& root_id,
                              const Json& objects, const Json& presets, ParentWalker& walker) {
    if (!detail::is_text(lookup(object, "id"), key)) return validation_failure("辞書キーとIDの不一致: " + key);
    if (!is_object_kind(lookup(object, "kind"))) return validation_failure("未知のObject種別: " + key);
    if (auto r = validate_transform(lookup(object, "transform")); !r) return r;
    const Json& components = lookup(object, "components");
    if (auto r = validate_audience(lookup(lookup(components, "visibility"), "audience")); !r) return r;
    const Json& parent = lookup(object, "parent_id");
    // The root must have no parent and every other object must name an existing one. Together with
    // the walk's refusal of cycles, this means that once all objects pass, each chain of parents
    // ends at the root.
    if (key == root_id) {
        if (!parent.is_null()) return validation_failure("rootに親を指定できません");
    } else if (!parent.is_string() || !objects.contains(parent.get_ref<const std::string&>())) {
        return validation_failure("親が存在しません: " + key);
    }
    if (auto r = walker.walk(key); !r) return r;
    const Json& scene_id = lookup(object, "scene_id");
    // A preset whose value is null counts as missing, which removed_presets matches when it looks
    // for presets an edit took away. An object without a string scene_id belongs to no scene and
    // passes.
    if (scene_id.is_string() && lookup(presets, scene_id.get_ref<const std::string&>()).is_null()) {
        return validation_failure("場面参照が存在しません: " + scene_id.get<std::string>());
    }
    return validate_component_rules(lookup(object, "kind"), components);
}

// Has to pass before the object rules run: check_objects and check_edited_objects read
// root_object_id as a string without testing it again.
ValidationResult check_document_members(const Json& document) {
    if (!detail::is_text(lookup(document, "schema_version"), kWorldSchemaVersion)) {
        return validation_failure("未対応のWorld schemaです");
    }
    const Json& objects = lookup(document, "objects");
    if (!objects.is_object()) return validation_failure("ID辞書が必要です");
    if (objects.size() > kMaxWorldObjects) return validation_failure("Object上限を超えています");
    const Json& root = lookup(document, "root_object_id");
    if (!root.is_string()) return validation_failure("root_object_idが必要です");
    if (!objects.contains(root.get_ref<const std::string&>())) return validation_failure("rootが存在しません");
    return validation_ok();
}

ValidationResult check_objects(const Json& document) {
    const Json& objects = lookup(document, "objects");
    const auto& root_id = lookup(document, "root_object_id").get_ref<const std::string&>();
    const Json& presets = lookup(document, "scene_presets");
    ParentWalker walker(objects);
    for (const auto& [key, object] : objects.items()) {
        if (auto r = check_object(key, object, root_id, objects, presets, walker); !r) return r;
    }
    return validation_ok();
}

}  // namespace detail

// validate_edited_world_document takes its steps in this same order so that both report the same
// first failure; a step added or moved here needs the same change there.
ValidationResult validate_world_document(const Json& document) {
    if (auto r = detail::check_document_members(document); !r) return r;
    if (auto r = detail::check_objects(document); !r) return r;
    const Json& objects = lookup(document, "objects");
    if (auto r = validate_model_lod(document); !r) return r;
    // Also establishes that `automations` is an object, so the loop further down goes over its
    // entries.
    if (auto r = validate_resource_sections(document); !r) return r;
    if (auto r = validate_lua_scripts(document); !r) return r;
    if (auto r = validate_scene_presets(document, objects); !r) return r;
    if (auto r = validate_soundproof_audiences(document); !r) return r;
    for (const Json& automation : lookup(document, "automations")) {
        if (auto r = validate_automation(automation, document, objects); !r) return r;
    }
    if (auto r = validate_feature_declarations(document); !r) return r;
    // The typed read copies what it reads, so it runs once every cheaper
    // rule has passed; its record is dropped.
    if (auto typed = protocol::world_document_from_value(document); !typed) {
        return validation_failure("Worldの型が不正です: " + typed.error());
    }
    return validation_ok();
}

}  // namespace corvalen::validation
