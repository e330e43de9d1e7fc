/*
 * Carries an edit already made in the document over into the running state, so that live objects
 * match the new record. apply_object_changes picks the route by collection: handouts go to a
 * service, while objects and scene presets end in apply_target, once per affected object. There
 * changed_fields compares the old and new records, and only the fields that differ are written to
 * the runtime copies. The document has to hold the edit before this runs, because a deleted object
 * is recognised by its absence there and cleared fields fall back to its values.
 */
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using editing_detail::equal_or_both_null;

constexpr std::array<std::string_view, 4> kTopLevelFields = {"transform", "parent_id", "visible", "scene_id"};

// One changed field: a top-level member, or a component by name.
struct FieldPath {
    bool component = false;
    std::string name;
};

// Continues from the iterator that erase returns, since the erased one is no longer valid. Entries
// whose target_object_id is not text never equal the id and are kept.
void drop_object_animations(Json& animations, std::string_view id) {
    for (auto it = animations.begin(); it != animations.end();) {
        if (as_text(member_or_null(*it, "target_object_id")) == std::optional<std::string_view>(id)) {
            it = animations.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<FieldPath> changed_fields(const Json& old_record, const Json& new_record) {
    std::vector<FieldPath> paths;
    for (std::string_view field : kTopLevelFields) {
        if (!equal_or_both_null(find_member(old_record, field), find_member(new_record, field))) {
            paths.push_back({false, std::string(field)});
        }
    }
    const Json& old_components = member_or_null(old_record, "components");
    const Json& new_components = member_or_null(new_record, "components");
    // Names from both sides go into one set, so a removed component is compared as well as an
    // added one, and one present on both sides is compared once.
    IdSet names;
    for (const Json* components : {&old_components, &new_components}) {
        if (!components->is_object()) continue;
        for (const auto& [name, value] : components->items()) names.insert(name);
    }
    for (const std::string& name : names) {
        const Json* a = find_member(old_components, name);
        const Json* b = find_member(new_components, name);
        bool differs = !equal_or_both_null(a, b);
        // For description, presence itself counts: going from absent to an explicit null, or back,
        // is a change even though both would read as null.
        if (name == "description" && (a == nullptr) != (b == nullptr)) differs = true;
        if (differs) paths.push_back({true, name});
    }
    return paths;
}

// Writes one field into a runtime record and leaves the record's other runtime values as they
// were. `effective` is the value to store; `merged` supplies components the record does not have
// yet.
void apply_runtime_field(Json& record, const FieldPath& path, const Json& effective, const Json& merged) {
    if (!record.is_object()) record = Json::object();
    if (!path.component) {
        record[path.name] = effective;
        return;
    }
    const Json previous = member_or_null(record, "components");
    // Later layers win: document values first, then the record's own, then the changed one. With
    // merged {light: A, note: N}, a record holding {light: B} and a change of note to M, the
    // result is {light: B, note: M}.
    Json components = merged;
    if (previous.is_object()) {
        for (const auto& [name, value] : previous.items()) components[name] = value;
    }
    components[path.name] = effective;
    record["components"] = std::move(components);
}

void apply_target(Json& state, std::string_view target, const Json& old_record, const Json& new_record) {
    const Json& document = member_or_null(state, "document");
    const Json& object = member_or_null(member_or_null(document, "objects"), target);
    // The object is gone from the document, so its runtime record and its animations go too and no
    // fields are compared.
    if (object.is_null()) {
        // Looks through a const view first and asks for the writable member only when there is an
        // entry to erase.
        if (const Json* runtime = find_member(std::as_const(state), "runtime_objects");
            runtime != nullptr && runtime->is_object() && runtime->contains(target)) {
            session_detail::writable_lent_member(state, "runtime_objects").erase(std::string(target));
        }
        if (Json* animations = find_member(state, "animations"); animations && animations->is_object()) {
            drop_object_animations(*animations, target);
        }
        return;
    }
    const std::vector<FieldPath> paths = changed_fields(old_record, new_record);
    // Equal records end here, so an edit that changes none of the compared fields leaves running
    // animations alone.
    if (paths.empty()) return;

    // Components as the object's own scene shows them: the object's values, overlaid by that
    // scene's override. With object {light: A, note: N} and override {light: C}, this gives
    // {light: C, note: N}.
    Json merged = member_or_null(object, "components");
    if (!merged.is_object()) merged = Json::object();
    const std::string scene(as_text(member_or_null(object, "scene_id")).value_or(""));
    const Json& override_components = member_or_null(
        member_or_null(member_or_null(member_or_null(member_or_null(document, "scene_presets"), scene),
                                      "object_overrides"),
                       target),
        "components");
    if (override_components.is_object()) {
        for (const auto& [name, value] : override_components.items()) merged[name] = value;
    }

    bool drops_motion = false;
    for (const FieldPath& path : paths) {
        Json effective;
        if (!path.component) {
            effective = member_or_null(new_record, path.name);
            // A field cleared in the new record falls back to the object's own. When a preset
            // override loses its transform, for instance, the runtime record gets the transform
            // stored on the object.
            if (effective.is_null()) effective = member_or_null(object, path.name);
        } else {
            const Json& new_components = member_or_null(new_record, "components");
            const Json* value = find_member(new_components, path.name);
            // A null description is taken as a real value, matching the presence test in
            // changed_fields. For other components null means "not set" and the object's own
            // component is used.
            if (path.name == "description" && value != nullptr) {
                effective = *value;
            } else if (value != nullptr && !value->is_null()) {
                effective = *value;
            } else {
                effective = member_or_null(member_or_null(object, "components"), path.name);
            }
        }
        apply_runtime_field(session_detail::writable_runtime_object(state, target), path, effective, merged);
        // Saved scene states get the same change, but only where they already hold a record for
        // the target; none is created here.
        if (Json* scene_states = find_member(state, "scene_states"); scene_states && scene_states->is_object()) {
            for (auto& [scene_id, scene_state] : scene_states->items()) {
                Json* runtime = find_member(scene_state, "runtime_objects");
                if (runtime == nullptr) continue;
                Json* record = find_member(*runtime, target);
                if (record == nullptr || record->is_null()) continue;
                apply_runtime_field(*record, path, effective, merged);
            }
        }
        // A change of visible or scene_id alone keeps the object's animations; a transform, parent
        // or component change drops them, as they would go on driving the object from values it no
        // longer has.
        if (path.component || path.name == "transform" || path.name == "parent_id") drops_motion = true;
    }
    if (drops_motion) {
        if (Json* animations = find_member(state, "animations"); animations && animations->is_object()) {
            drop_object_animations(*animations, target);
        }
        clear_item_drop_state(state, target);
    }
}

}  // namespace

void apply_object_changes(Json& state, std::string_view collection, std::string_view id,
                          const Json& before, const Json& after, const EditingServices& services) {
    if (collection == "handouts") {
        services.apply_document_handout_change(state, id, after);
        return;
    }
    if (collection != "objects" && collection != "scene_presets") return;
    // Without a runtime_objects object there is no running state to update, and the document alone
    // carries the edit.
    if (!member_or_null(state, "runtime_objects").is_object()) return;
    if (collection == "objects") {
        apply_target(state, id, before, after);
        return;
    }
    const Json& before_overrides = member_or_null(before, "object_overrides");
    const Json& after_overrides = member_or_null(after, "object_overrides");
    // Targets come from both versions of the preset, so an override that was added or removed is
    // handled too; its missing side is then compared as null.
    IdSet targets;
    for (const Json* overrides : {&before_overrides, &after_overrides}) {
        if (!overrides->is_object()) continue;
        for (const auto& [target, record] : overrides->items()) targets.insert(target);
    }
    for (const std::string& target : targets) {
        apply_target(state, target, member_or_null(before_overrides, target), member_or_null(after_overrides, target));
    }
}

}  // namespace corvalen::domain
