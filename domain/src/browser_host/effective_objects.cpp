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

const Json& null_json() {
    static const Json null;
    return null;
}

}  // namespace

const Json& EffectiveObject::member(std::string_view key) const {
    if (!record_->is_object()) return null_json();
    if (runtime_ != nullptr) {
        if (const Json* value = find_member(*runtime_, key)) return *value;
    }
    if (override_ != nullptr) {
        if (const Json* value = find_member(*override_, key)) return *value;
    }
    return member_or_null(*record_, key);
}

const Json& EffectiveObject::component(std::string_view name) const {
    if (!record_->is_object()) return null_json();
    if (runtime_ != nullptr) {
        if (const Json* components = find_member(*runtime_, "components")) return member_or_null(*components, name);
    }
    if (override_ != nullptr) {
        const Json& components = member_or_null(*override_, "components");
        if (const Json* value = components.is_object() ? find_member(components, name) : nullptr) return *value;
    }
    return member_or_null(member_or_null(*record_, "components"), name);
}

Json EffectiveObject::merged() const {
    Json object = *record_;
    if (!object.is_object()) return object;
    if (override_ != nullptr) apply_override(object, *override_);
    if (runtime_ != nullptr) {
        for (const auto& [name, value] : runtime_->items()) object[name] = value;
    }
    return object;
}

namespace {

// The scene preset's object overrides (none without a scene).
const Json* scene_overrides_of(const Json& state, std::optional<std::string_view> scene) {
    if (!scene) return nullptr;
    const Json& found = member_or_null(
        member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), *scene), "object_overrides");
    return found.is_object() ? &found : nullptr;
}

// The record with the layers laid over it, or none when they delete it. A
// record that is no JSON object takes no layers and is kept as it stands.
std::optional<EffectiveObject> layered(const Json& record, std::string_view id, const Json* scene_overrides,
                                       const Json& runtime) {
    if (!record.is_object()) return EffectiveObject(record, nullptr, nullptr);
    const Json* scene_override = nullptr;
    if (scene_overrides != nullptr) {
        if (const Json& found = member_or_null(*scene_overrides, id); found.is_object()) scene_override = &found;
    }
    const Json& entry = member_or_null(runtime, id);
    const EffectiveObject object(record, scene_override, entry.is_object() ? &entry : nullptr);
    if (is_true(object.member("deleted"))) return std::nullopt;
    return object;
}

}  // namespace

EffectiveObjectViews effective_object_views(const Json& state, std::optional<std::string_view> scene) {
    EffectiveObjectViews list;
    const Json* overrides = scene_overrides_of(state, scene);
    const Json& runtime = member_or_null(state, "runtime_objects");
    FreeSceneObjects free(state, scene);
    for (const Json* source : {&member_or_null(member_or_null(state, "document"), "objects"),
                               &member_or_null(state, "runtime_spawned")}) {
        if (!source->is_object()) continue;
        for (const auto& [id, record] : source->items()) {
            // Decided on the state as it is, before any override could move
            // the object into or out of the scene.
            if (!free.contains(id)) continue;
            if (const auto object = layered(record, id, overrides, runtime)) list.insert_or_assign(id, *object);
        }
    }
    return list;
}

std::optional<EffectiveObject> effective_object(const Json& state, std::optional<std::string_view> scene,
                                                std::string_view id) {
    const Json* record = find_member(member_or_null(state, "runtime_spawned"), id);
    if (record == nullptr) record = find_member(member_or_null(member_or_null(state, "document"), "objects"), id);
    if (record == nullptr) return std::nullopt;
    return layered(*record, id, scene_overrides_of(state, scene), member_or_null(state, "runtime_objects"));
}

ObjectList effective_objects(const Json& state, std::optional<std::string_view> scene) {
    ObjectList list;
    for (const auto& [id, object] : effective_object_views(state, scene)) list.emplace(std::string(id), object.merged());
    return list;
}

}  // namespace corvalen::domain
