/*
 * Decides whether a participant or an object stands in an area or has passed through one, and
 * which objects count as areas or can move. Callers first compare the padded boxes from
 * area_bounds and swept_bounds with bounds_overlap, then ask object_inside_area or
 * swept_inside_area for the exact answer. Participants enter these tests as a capsule chosen by
 * stance, and earlier positions as poses read back from JSON. The functions at the end go through
 * document and state to pick areas and to tell whether their collision shapes are supported.
 * Nothing is kept between calls.
 */
#include "corvalen/domain/areas/area_colliders.h"

#include <algorithm>
#include <cmath>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

using runtime_core::Capsule;
using runtime_core::Pose;

bool is_text(const Json& value, std::string_view text) {
    const auto found = as_text(value);
    return found && *found == text;
}

}  // namespace

// The box may be larger than the shape but must not be smaller, since a pair whose boxes do not
// meet is never tested exactly.
AreaBounds area_bounds(const AreaBody& body) {
    // The shape's centre and half extents in its own frame.
    std::array<double, 3> centre{0, 0, 0};
    // A shape that is none of the three below keeps zero extents and is bounded as a point with
    // the padding.
    std::array<double, 3> half{0, 0, 0};
    if (const auto* ball = std::get_if<runtime_core::Ball>(&body.shape)) {
        // The rotation below is applied to a ball as well, which can widen its box: turned 45
        // degrees about one axis, a radius of 1 reaches about 1.41 along the other two. That costs
        // an extra exact test at most.
        half = {ball->radius, ball->radius, ball->radius};
    } else if (const auto* capsule = std::get_if<Capsule>(&body.shape)) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Example: ends at y -0.6 and 0.6 with radius 0.28 give centre 0 and half extents
            // 0.28, 0.88 and 0.28.
            centre[i] = (static_cast<double>(capsule->a[i]) + capsule->b[i]) / 2;
            half[i] = std::fabs(static_cast<double>(capsule->a[i]) - capsule->b[i]) / 2 + capsule->radius;
        }
    } else if (const auto* box = std::get_if<runtime_core::Box>(&body.shape)) {
        half = {box->half_extents[0], box->half_extents[1], box->half_extents[2]};
    }
    // The rotation as a matrix: each world axis's extent is the sum of the
    // local extents along the rotated axes.
    const double x = body.pose.rotation[0], y = body.pose.rotation[1], z = body.pose.rotation[2],
                 w = body.pose.rotation[3];
    // The formula holds for a unit quaternion in the order x, y, z, w; another length would scale
    // the box.
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    AreaBounds bounds;
    double largest = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        largest = std::max({largest, std::fabs(static_cast<double>(body.pose.position[i])), half[i]});
    }
    // Well beyond the touch tolerance and the 32-bit rounding of a pose
    // anywhere in the world.
    const double pad = 1e-3 + 1e-6 * largest;
    for (std::size_t i = 0; i < 3; ++i) {
        double at = body.pose.position[i];
        double reach = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            at += m[i][j] * centre[j];
            // The absolute value lets each local extent add to the reach whichever way its axis
            // points. A quarter turn about z makes half extents 0.28, 0.88, 0.28 into 0.88, 0.28,
            // 0.28.
            reach += std::fabs(m[i][j]) * half[j];
        }
        bounds.low[i] = at - reach - pad;
        bounds.high[i] = at + reach + pad;
    }
    return bounds;
}

// Covers the box at both ends of a straight path. An interval from 1 to 2 with offset -3 becomes
// -2 to 2, so the far end is kept whichever sign the offset has.
AreaBounds swept_bounds(const AreaBounds& bounds, const Vec3f& offset) {
    AreaBounds out = bounds;
    for (std::size_t i = 0; i < 3; ++i) {
        out.low[i] = std::min(bounds.low[i], bounds.low[i] + offset[i]);
        out.high[i] = std::max(bounds.high[i], bounds.high[i] + offset[i]);
    }
    return out;
}

bool bounds_overlap(const AreaBounds& a, const AreaBounds& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        // Boxes that just touch overlap. A NaN bound makes both comparisons false, so such a pair
        // goes on to the exact test.
        if (a.high[i] < b.low[i] || b.high[i] < a.low[i]) return false;
    }
    return true;
}

// Any stance other than these two texts, or none, is standing. In all three the lowest point lies
// 0.02 above the body position: 0.9 - 0.6 - 0.28 standing, 0.57 - 0.27 - 0.28 crouching and 0.27 -
// 0.25 prone, where the capsule lies along z.
StanceCapsule stance_capsule(const Json& stance) {
    if (is_text(stance, "crouching")) return {Capsule{{0, -0.27f, 0}, {0, 0.27f, 0}, 0.28f}, 0.57f};
    if (is_text(stance, "prone")) return {Capsule{{0, 0, -0.5f}, {0, 0, 0.5f}, 0.25f}, 0.27f};
    return {Capsule{{0, -0.6f, 0}, {0, 0.6f, 0}, 0.28f}, 0.9f};
}

// A participant with a pending teleport has no body for areas until that entry is gone, so the
// position left behind triggers nothing.
std::optional<AreaBody> participant_area_body(const Json& participant) {
    if (!is_true(member_or_null(participant, "connected")) || !is_true(member_or_null(participant, "ready")) ||
        is_true(member_or_null(participant, "removed")) || is_true(member_or_null(participant, "banned")) ||
        is_text(member_or_null(participant, "role"), "spectator") ||
        member_or_null(participant, "pending_teleport").is_object()) {
        return std::nullopt;
    }
    const auto body = read_area_position(member_or_null(participant, "body_position"));
    // The identity is required here because evaluate_scene_areas reads it from a participant with
    // a body without testing it again.
    if (!body || !as_text(member_or_null(participant, "identity_id"))) return std::nullopt;
    const StanceCapsule stance = stance_capsule(member_or_null(participant, "_stance"));
    // An unreadable rotation falls back to the identity, while an unreadable position means no
    // body at all. The centre height is added along the world's y axis, whatever the rotation.
    return AreaBody{stance.capsule,
                    Pose{read_area_rotation(member_or_null(participant, "body_rotation"))
                             .value_or(runtime_core::kIdentityQuatf),
                         {(*body)[0], (*body)[1] + stance.centre_height, (*body)[2]}}};
}

bool participant_inside_area(const AreaBody& area, const Json& participant) {
    const auto body = participant_area_body(participant);
    return body && object_inside_area(area, *body);
}

bool object_inside_area(const AreaBody& area, const AreaBody& object) {
    return runtime_core::shapes_overlap(runtime_core::relative_pose(area.pose, object.pose), area.shape, object.shape);
}

std::optional<Pose> read_stored_pose(const Json& stored_pose) {
    const auto position = read_area_position(member_or_null(stored_pose, "position"));
    if (!position) return std::nullopt;
    const auto rotation = read_area_rotation(member_or_null(stored_pose, "rotation"));
    if (!rotation) return std::nullopt;
    return Pose{*rotation, *position};
}

bool swept_inside_area(const AreaBody& area, const AreaBody& object, const Json& stored_pose) {
    const auto stored = read_stored_pose(stored_pose);
    return stored && swept_inside_area(area, object, *stored);
}

bool swept_inside_area(const AreaBody& area, const AreaBody& object, const Pose& stored) {
    const Vec3f d{object.pose.position[0] - stored.position[0], object.pose.position[1] - stored.position[1],
                  object.pose.position[2] - stored.position[2]};
    // Too short a move has no path to test, and the test at the present pose has to answer alone.
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < kMinSweptDisplacementSquared) return false;
    runtime_core::CastOptions options;
    // The displacement serves as the velocity, so time 0 is the stored position and time 1 the
    // present one.
    options.max_time_of_impact = 1.0f;
    options.target_distance = 0.0f;
    options.stop_at_penetration = true;
    // The stored rotation is kept for the whole path.
    return runtime_core::cast_shapes(area.pose, {0, 0, 0}, area.shape, stored, d, object.shape, options).has_value();
}

bool is_movable_object(const Json& object) {
    const Json& components = member_or_null(object, "components");
    const Json& body_type = member_or_null(member_or_null(components, "physics"), "body_type");
    return is_text(body_type, "dynamic") || is_text(body_type, "kinematic") ||
           is_true(member_or_null(member_or_null(components, "interaction"), "grabbable"));
}

// An automation's target counts only when an object with that id exists, and an object that is
// both target and area by itself is listed once.
AreaIdSet area_object_ids(const Json& document, const AreaObjectMap& objects) {
    AreaIdSet ids;
    const Json& automations = member_or_null(document, "automations");
    if (automations.is_object()) {
        for (const Json& automation : automations) {
            if (!is_area_automation(automation)) continue;
            const auto target = as_text(member_or_null(member_or_null(automation, "trigger"), "object_id"));
            if (target && objects.contains(*target)) ids.emplace(*target);
        }
    }
    for (const auto& [id, object] : objects) {
        if (is_area_object(object)) ids.emplace(id);
    }
    return ids;
}

bool has_supported_collision_shape(const Json& object) {
    const Json& collision = member_or_null(member_or_null(object, "components"), "collision");
    if (collision.is_null()) return true;
    const auto shape = as_text(member_or_null(collision, "shape"));
    // A collision without a shape text passes; only a named shape other than these three is
    // refused.
    if (!shape) return true;
    return *shape == "box" || *shape == "sphere" || *shape == "capsule";
}

bool local_area_checks_supported(const Json& state) {
    const Json& document = member_or_null(state, "document");
    // The views point into the state, which is not written while they are in use.
    std::set<std::string_view, std::less<>> area_ids;
    const Json& automations = member_or_null(document, "automations");
    if (automations.is_object()) {
        for (const Json& automation : automations) {
            if (!is_area_automation(automation)) continue;
            if (const auto target = as_text(member_or_null(member_or_null(automation, "trigger"), "object_id"))) {
                area_ids.emplace(*target);
            }
        }
    }
    const Json& objects = member_or_null(document, "objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");
    for (const Json* source : {&objects, &spawned}) {
        if (!source->is_object()) continue;
        for (const auto& [id, object] : source->items()) {
            if (is_area_object(object)) area_ids.emplace(id);
        }
    }
    // A partial entry (an override or a run-time entry) replaces whole
    // members, so its own collision decides when it has components.
    const auto supported_in = [&](const Json& entries) {
        if (!entries.is_object()) return true;
        for (const auto& [id, entry] : entries.items()) {
            if (!entry.is_object()) continue;
            // An entry is checked when its id is an area's anywhere in the state or when the entry
            // alone makes it one. An override naming the shape "mesh" for an automation's target
            // therefore gives false, even if the object itself is a box.
            if ((area_ids.contains(id) || is_area_object(entry)) && !has_supported_collision_shape(entry)) return false;
        }
        return true;
    };
    if (!supported_in(objects) || !supported_in(spawned)) return false;
    const Json& presets = member_or_null(document, "scene_presets");
    if (presets.is_object()) {
        for (const Json& preset : presets) {
            if (!supported_in(member_or_null(preset, "object_overrides"))) return false;
        }
    }
    return supported_in(member_or_null(state, "runtime_objects"));
}

}  // namespace corvalen::domain
