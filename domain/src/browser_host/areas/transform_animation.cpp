/*
 * Works out where animated objects stand at a given time and writes that into the object map. Each
 * transform entry that fits the scene and has its target in the map is turned into a progress from
 * 0 to 1, which blends its `from` and `to` poses. The session state is only read. Because progress
 * stops at 1, an entry still listed after its end keeps its object at the `to` pose.
 */
#include "corvalen/domain/areas/transform_animation.h"

#include <algorithm>
#include <limits>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// a − b and a + b clamped to the 64-bit range: clocks far apart must not
// wrap round into a plausible time.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Subtracting a negative number can only overflow upwards, so the sign of `b` picks the limit:
    // 0 − kMin gives kMax.
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
    return out;
}
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
    return out;
}

Json float_array(const float* values, std::size_t n) {
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>(values[i]));
    return out;
}

}  // namespace

// With elapsed_ms 200, started_at 1000, now 1300 and duration_ms 2000, progress is (200 + 300) /
// 2000 = 0.25; smooth easing turns that into 0.0625 × 2.5 = 0.15625.
float transform_animation_progress(const Json& entry, std::int64_t now) {
    const std::int64_t elapsed = as_int64(member_or_null(entry, "elapsed_ms")).value_or(0);
    std::int64_t running = 0;
    if (const auto started = as_int64(member_or_null(entry, "started_at"))) {
        const Json& playing = member_or_null(entry, "playing");
        // Only an explicit false pauses; a missing `playing` counts as running. While paused,
        // progress rests on `elapsed_ms` alone, and a start in the future adds nothing.
        const bool paused = playing.is_boolean() && !playing.get<bool>();
        running = paused ? 0 : std::max<std::int64_t>(saturating_sub(now, *started), 0);
    }
    // At least 1 ms, so a zero or negative duration can't divide by zero or reverse the progress.
    const std::int64_t duration =
        std::max<std::int64_t>(as_int64(member_or_null(entry, "duration_ms")).value_or(kDefaultAnimationDurationMs), 1);
    float p = static_cast<float>(saturating_add(elapsed, running)) / static_cast<float>(duration);
    p = std::clamp(p, 0.0f, 1.0f);
    if (const auto easing = as_text(member_or_null(entry, "easing")); easing && *easing == "smooth") {
        p = p * p * (3.0f - 2.0f * p);
    }
    return p;
}

std::optional<Json> sample_transform_animation(const Json& entry, std::int64_t now) {
    const Json& from = member_or_null(entry, "from");
    const Json& to = member_or_null(entry, "to");
    // All six parts must be readable. One bad part yields no sample, and the object keeps the
    // transform it had rather than a half-blended one.
    const auto from_position = read_area_position(member_or_null(from, "position"));
    if (!from_position) return std::nullopt;
    const auto to_position = read_area_position(member_or_null(to, "position"));
    if (!to_position) return std::nullopt;
    const auto from_scale = read_area_position(member_or_null(from, "scale"));
    if (!from_scale) return std::nullopt;
    const auto to_scale = read_area_position(member_or_null(to, "scale"));
    if (!to_scale) return std::nullopt;
    const auto from_rotation = read_area_rotation(member_or_null(from, "rotation"));
    if (!from_rotation) return std::nullopt;
    const auto to_rotation = read_area_rotation(member_or_null(to, "rotation"));
    if (!to_rotation) return std::nullopt;

    const float p = transform_animation_progress(entry, now);
    const Vec3f position = runtime_core::lerp_vec3(*from_position, *to_position, p);
    const Vec3f scale = runtime_core::lerp_vec3(*from_scale, *to_scale, p);
    const Quatf rotation = runtime_core::slerp(*from_rotation, *to_rotation, p);
    return Json{{"position", float_array(position.data(), 3)},
                {"rotation", float_array(rotation.data(), 4)},
                {"scale", float_array(scale.data(), 3)}};
}

void apply_transform_animations(const Json& state, std::optional<std::string_view> scene, AreaObjectMap& objects,
                                std::int64_t now) {
    const Json& animations = member_or_null(state, "animations");
    if (!animations.is_object()) return;
    for (const Json& entry : animations) {
        if (!entry.is_object()) continue;
        if (const auto kind = as_text(member_or_null(entry, "kind")); !kind || *kind != "transform") continue;
        // An entry without a text `scene_id` applies to whichever scene is asked for; one that
        // names a scene is skipped when `scene` is empty.
        if (const auto only = as_text(member_or_null(entry, "scene_id")); only && (!scene || *scene != *only)) {
            continue;
        }
        const auto target = as_text(member_or_null(entry, "target_object_id"));
        if (!target) continue;
        const auto object = objects.find(*target);
        if (object == objects.end()) continue;
        if (auto sampled = sample_transform_animation(entry, now)) {
            // Replaces the transform whole, so members other than position, rotation and scale are
            // dropped. If several entries share a target, the last one sampled wins.
            writable_object(object->second)["transform"] = std::move(*sampled);
        }
    }
}

}  // namespace corvalen::domain
