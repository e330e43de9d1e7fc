// The objects of one scene as they stand now.

#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"

namespace corvalen::domain {
namespace {

// Members of the override replace the object's; its components replace the
// object's components of the same name, one by one.
void apply_override(Json& object, const Json& override_record) {
    for (const auto& [name, value] : override_record.items()) {
        if (name != "components") {
            object[name] = value;
            continue;
        }
        if (!value.is_object()) continue;
        Json& components = writable_object_member(object, "components");
        for (const auto& [component, body] : value.items()) components[component] = body;
    }
}

}  // namespace

ObjectList effective_objects(const Json& state, std::optional<std::string_view> scene) {
    ObjectList list;
    const Json& document = member_or_null(state, "document");
    const Json* overrides = nullptr;
    if (scene) {
        const Json& preset = member_or_null(member_or_null(document, "scene_presets"), *scene);
        if (const Json& found = member_or_null(preset, "object_overrides"); found.is_object()) overrides = &found;
    }
    const Json& runtime = member_or_null(state, "runtime_objects");
    for (const Json* source : {&member_or_null(document, "objects"), &member_or_null(state, "runtime_spawned")}) {
        if (!source->is_object()) continue;
        for (const auto& [id, record] : source->items()) {
            // Decided on the state as it is, before any override could move
            // the object into or out of the scene.
            if (!is_free_scene_object(state, id, scene)) continue;
            Json object = record;
            // An object that is no JSON object takes no members; it is kept
            // as it stands.
            if (object.is_object()) {
                if (overrides != nullptr) {
                    if (const Json& found = member_or_null(*overrides, id); found.is_object()) {
                        apply_override(object, found);
                    }
                }
                if (const Json& entry = member_or_null(runtime, id); entry.is_object()) {
                    for (const auto& [name, value] : entry.items()) object[name] = value;
                }
                if (is_true(member_or_null(object, "deleted"))) continue;
            }
            list.insert_or_assign(id, std::move(object));
        }
    }
    return list;
}

}  // namespace corvalen::domain
