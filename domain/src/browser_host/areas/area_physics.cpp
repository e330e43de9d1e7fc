#include "corvalen/domain/areas/area_physics.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "corvalen/domain/areas/area_membership.h"
#include "corvalen/domain/areas/transform_animation.h"
#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/protocol/json_digest.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::domain {
namespace {

using runtime_core::Ball;
using runtime_core::Box;

// Bytes of signature text hashed at a time.
constexpr std::size_t kSignatureChunk = 64 * 1024;

bool any_value(const Json& collection, bool (*test)(const Json&)) {
    if (!collection.is_object()) return false;
    return std::any_of(collection.begin(), collection.end(), test);
}

bool areas_present(const Json& state) {
    const Json& document = member_or_null(state, "document");
    return any_value(member_or_null(document, "automations"), is_area_automation) ||
           any_value(member_or_null(document, "objects"), is_area_object) ||
           any_value(member_or_null(state, "runtime_spawned"), is_area_object) ||
           any_value(member_or_null(state, "runtime_objects"), is_area_object);
}

std::optional<AreaBody> area_body(const std::string& id, const Json& object, const AreaObjectMap& objects,
                                  AreaWorldCache& cache) {
    const Json& components = member_or_null(object, "components");
    const Json& collision = member_or_null(components, "collision");
    if (collision.is_null()) return std::nullopt;
    if (const Json& enabled = member_or_null(collision, "enabled"); enabled.is_boolean() && !enabled.get<bool>()) {
        return std::nullopt;
    }
    if (!has_supported_collision_shape(object)) return std::nullopt;
    AreaChain chain;
    const auto world = area_object_world_matrix(id, objects, cache, chain);
    if (!world) return std::nullopt;
    const runtime_core::Decomposition parts = runtime_core::mat4_decompose(*world);
    const Vec3f& scale = parts.scale;

    const Json& geometry = member_or_null(components, "geometry");
    static const Json kUnitSize = Json::array({1, 1, 1});
    const Json* size_value = &kUnitSize;
    if (collision.is_object() && collision.contains("size")) {
        size_value = &collision["size"];
    } else if (geometry.is_object() && geometry.contains("size")) {
        size_value = &geometry["size"];
    }
    const auto size = read_area_position(*size_value);
    if (!size) return std::nullopt;
    const Vec3f scaled{(*size)[0] * scale[0], (*size)[1] * scale[1], (*size)[2] * scale[2]};
    float radius = 0.0f;
    if (const auto r = area_number(member_or_null(collision, "radius"))) {
        radius = static_cast<float>(*r);
    } else if (const auto g = area_number(member_or_null(geometry, "radius"))) {
        radius = static_cast<float>(*g);
    } else {
        radius = scaled[0] / scale[0] * 0.5f;
    }
    if (std::min({scaled[0], scaled[1], scaled[2]}) <= 0.0f) return std::nullopt;
    const float r = radius * std::max(scale[0], scale[2]);
    if (!std::isfinite(r) || r <= 0.0f) return std::nullopt;

    AreaBody body;
    const auto shape = as_text(member_or_null(collision, "shape"));
    if (shape && *shape == "sphere") {
        body.shape = Ball{r};
    } else if (shape && *shape == "capsule") {
        body.shape = runtime_core::capsule_along_y(std::max(scaled[1] * 0.5f - r, 0.01f), r);
    } else {
        body.shape = Box{{scaled[0] * 0.5f, scaled[1] * 0.5f, scaled[2] * 0.5f}};
    }
    body.pose = runtime_core::Pose{runtime_core::quat_normalize(parts.rotation), parts.translation};
    return body;
}

}  // namespace

std::string area_signature(const Json& state, const AreaObjectMap& objects) {
    Sha256 hash;
    JsonWriter writer(JsonStyle::Compact, [&hash](std::string_view piece) { hash.update(piece); }, kSignatureChunk);
    writer.begin_object();
    writer.key("browser").unsigned_integer(1);
    writer.member("epoch", member_or_null(state, "state_epoch"));
    writer.member("leases", member_or_null(state, "leases"));
    writer.key("objects").begin_object();
    for (const auto& [id, object] : objects) writer.member(id, object);
    writer.end_object();
    writer.member("participants", member_or_null(state, "participants"));
    writer.member("rules", member_or_null(member_or_null(state, "document"), "automations"));
    writer.end_object();
    writer.flush();
    return hash.hex_digest();
}

AreaColliderSet build_area_colliders(AreaObjectMap objects) {
    AreaColliderSet set;
    set.objects = std::move(objects);
    AreaWorldCache cache;
    for (const auto& [id, object] : set.objects) {
        if (auto body = area_body(id, object, set.objects, cache)) set.bodies.emplace(id, std::move(*body));
    }
    return set;
}

bool step_area_physics(Json& state, std::int64_t now) {
    if (const auto status = as_text(member_or_null(state, "status")); !status || *status != "open") return false;
    if (!areas_present(state)) return false;

    std::set<std::optional<std::string>> scenes;
    if (const Json& participants = member_or_null(state, "participants"); participants.is_object()) {
        for (const Json& p : participants) {
            if (is_true(member_or_null(p, "removed")) || is_true(member_or_null(p, "banned"))) continue;
            const auto scene = participant_scene_id(state, p);
            scenes.emplace(scene ? std::optional<std::string>(*scene) : std::nullopt);
        }
    }

    bool changed = false;
    for (const std::optional<std::string>& scene_id : scenes) {
        const std::optional<std::string_view> scene =
            scene_id ? std::optional<std::string_view>(*scene_id) : std::nullopt;
        AreaObjectMap objects = effective_objects(state, scene);
        apply_transform_animations(state, scene, objects, now);
        if (area_object_ids(member_or_null(state, "document"), objects).empty()) continue;
        const std::string key = area_signature_key(scene);
        const std::string signature = area_signature(state, objects);
        if (const auto stored = as_text(member_or_null(member_or_null(state, "_physics_area_signatures"), key));
            stored && *stored == signature) {
            continue;
        }
        const Json before = member_or_null(member_or_null(state, "area_membership"), key);
        const AreaColliderSet colliders = build_area_colliders(std::move(objects));
        Json diagnostics = Json::object();
        const bool membership_changed = evaluate_area_membership(state, scene, colliders, now, diagnostics);
        const bool settled = json_equal(member_or_null(member_or_null(state, "area_membership"), key), before);
        writable_object_member(state, "_physics_area_signatures")[key] = settled ? Json(signature) : Json();
        if (!diagnostics.empty()) {
            state["physics_diagnostics"] = std::move(diagnostics);
            changed = true;
        } else if (membership_changed) {
            changed = true;
        }
    }
    return changed;
}

}  // namespace corvalen::domain
