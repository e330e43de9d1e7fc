/*
 * Finds where a participant appears in a scene. Ids of possible spawn objects are gathered from
 * the authored and spawned objects, checked against their full records and the scene, and ranked.
 * The best one, or a requested one from that list, has its world matrix turned into a position and
 * an upright rotation. A scene without spawn objects falls back to a fixed point, unless a certain
 * object was asked for.
 */
#include "corvalen/domain/spawn_points.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"

namespace corvalen::domain {
namespace {

constexpr const char* kNoSpawnInScene = "移動先のシーンにある出現地点を指定してください";

// The object's effective `kind` without building its merged record: the
// override's when it sets one, else the record's own.
bool may_be_spawn_object(const Json& record, const Json& overrides) {
    // An override that has `kind` settles the matter even when its value is null or no text; the
    // record's own is then not consulted.
    const Json* kind = find_member(overrides, "kind");
    if (kind == nullptr || !overrides.is_object()) kind = find_member(record, "kind");
    return kind != nullptr && as_text(*kind) == std::optional<std::string_view>("spawn");
}

}  // namespace

// The rotation is the identity quaternion in x, y, z, w order. There is no `spawn_object_id`,
// which sets this point apart from one taken from an object.
Json default_spawn_point() {
    Json point = Json::object();
    point["position"] = Json::array({std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{2}});
    point["rotation"] = Json::array({std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{1}});
    return point;
}

// Does not depend on a scene, so one result can serve the ranking of several scenes while the
// state stays the same. The set lists an id found in both places once.
std::vector<std::string> spawn_point_candidates(const Json& state) {
    const Json& overrides = member_or_null(state, "runtime_objects");
    std::set<std::string, std::less<>> ids;
    for (const Json* objects : {&member_or_null(member_or_null(state, "document"), "objects"),
                                &member_or_null(state, "runtime_spawned")}) {
        if (!objects->is_object()) continue;
        for (auto it = objects->begin(); it != objects->end(); ++it) {
            if (may_be_spawn_object(it.value(), member_or_null(overrides, it.key()))) ids.insert(it.key());
        }
    }
    return {ids.begin(), ids.end()};
}

std::vector<std::string> scene_spawn_points(const Json& state, std::optional<std::string_view> scene_id) {
    return scene_spawn_points(state, scene_id, spawn_point_candidates(state));
}

std::vector<std::string> scene_spawn_points(const Json& state, std::optional<std::string_view> scene_id,
                                            const std::vector<std::string>& candidates) {
    const Json& presets = member_or_null(member_or_null(state, "document"), "scene_presets");
    const auto preferred = as_text(member_or_null(member_or_null(presets, scene_id.value_or("")), "spawn_object_id"));
    std::vector<std::tuple<int, std::string>> ranked;
    // Only spawn objects can qualify; the full record is built for those alone.
    for (const std::string& id : candidates) {
        const auto object = resolve_object(state, id);
        if (!object) continue;
        // Checked again on the full record, because a candidate may have passed on a record that
        // is not the effective one.
        if (as_text(member_or_null(*object, "kind")) != std::optional<std::string_view>("spawn")) continue;
        if (!is_free_scene_object(state, id, scene_id)) continue;
        const auto own_scene = as_text(member_or_null(*object, "scene_id"));
        // Rank 0 is the preset's preferred object, 1 an object that names exactly this scene (or
        // none, when there is no scene), 2 the rest. For scene `s1` with `c` preferred, `b` in
        // `s1` and `a` without a scene, the order is c, b, a.
        int rank = 2;
        if (preferred && *preferred == id) {
            rank = 0;
        } else if ((own_scene && scene_id && *own_scene == *scene_id) || (!own_scene && !scene_id)) {
            rank = 1;
        }
        ranked.emplace_back(rank, id);
    }
    // Equal ranks fall back to id order, so the same state gives the same first choice each time.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> ids;
    ids.reserve(ranked.size());
    for (auto& [rank, id] : ranked) ids.push_back(std::move(id));
    return ids;
}

std::expected<Json, DomainError> resolve_spawn_point(const Json& state,
                                                     std::optional<std::string_view> scene_id,
                                                     std::optional<std::string_view> spawn_object_id,
                                                     const DocumentRules& rules) {
    const std::vector<std::string> candidates = scene_spawn_points(state, scene_id);
    if (candidates.empty()) {
        // A request for a certain object is refused here; only a caller without a wish gets the
        // default point.
        if (spawn_object_id) return std::unexpected(domain_error("FORBIDDEN", kNoSpawnInScene));
        return default_spawn_point();
    }
    std::string chosen = candidates.front();
    if (spawn_object_id) {
        if (std::find(candidates.begin(), candidates.end(), *spawn_object_id) == candidates.end()) {
            return std::unexpected(domain_error("FORBIDDEN", kNoSpawnInScene));
        }
        chosen = std::string(*spawn_object_id);
    }
    const auto world = compute_object_world_matrix(state, chosen, 0, rules);
    if (!world) return std::unexpected(world.error());
    const Matrix4& m = *world;
    // The full product with (0, 0, 0, 1), so that a non-finite rotation or
    // scale element makes the position non-finite too.
    const double px = m[0] * 0.0 + m[4] * 0.0 + m[8] * 0.0 + m[12];
    const double py = m[1] * 0.0 + m[5] * 0.0 + m[9] * 0.0 + m[13];
    const double pz = m[2] * 0.0 + m[6] * 0.0 + m[10] * 0.0 + m[14];
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz)) {
        return std::unexpected(domain_error("FORBIDDEN", "開始地点の座標が不正です"));
    }
    // The object looks along its negative z axis, the third matrix column negated; its right side
    // is the first column.
    const double fx = -m[8], fy = -m[9], fz = -m[10];
    const double rx = m[0], ry = m[1], rz = m[2];
    double yaw = 0.0;
    // The horizontal part is measured against the largest component, so the scale of the object
    // does not matter. Looking straight up or down leaves no usable heading.
    if (std::hypot(fx, fz) > 1e-9 * std::max({std::abs(fx), std::abs(fy), std::abs(fz)})) {
        // Turning by yaw about y takes (0, 0, -1) to (-sin yaw, 0, -cos yaw), which this inverts.
        // Looking along +x gives a yaw of -90 degrees.
        yaw = std::atan2(-fx, -fz);
    } else if (std::hypot(rx, rz) > 1e-9 * std::max({std::abs(rx), std::abs(ry), std::abs(rz)})) {
        // With no heading in the view direction, the right side supplies it: yaw takes (1, 0, 0)
        // to (cos yaw, 0, -sin yaw).
        yaw = std::atan2(-rz, rx);
    } else {
        return std::unexpected(domain_error("INVALID_TRANSFORM", "出現地点の向きを水平にできません"));
    }
    Json point = Json::object();
    point["position"] = Json::array({px, py, pz});
    // A quaternion about the y axis uses half the angle. Pitch and roll are left out, so the
    // arrival stands upright.
    point["rotation"] = Json::array({0.0, std::sin(yaw / 2), 0.0, std::cos(yaw / 2)});
    point["spawn_object_id"] = chosen;
    return point;
}

std::expected<Json, DomainError> spawn_point_position(const Json& state,
                                                      std::optional<std::string_view> scene_id,
                                                      const DocumentRules& rules) {
    // Asks for no certain object, so a scene without spawn points gives the default position, not
    // an error.
    auto point = resolve_spawn_point(state, scene_id, std::nullopt, rules);
    if (!point) return std::unexpected(std::move(point.error()));
    return member_or_null(*point, "position");
}

}  // namespace corvalen::domain
