#pragma once
// The colliders of one scene's trigger-area evaluation and the three
// inside tests run against them: a participant's body capsule, a tracked
// object's collider, and a tracked object's path since the last evaluation.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvalen/domain/areas/area_geometry.h"
#include "corvalen/protocol/json.h"
#include "corvalen/runtime_core/collision.h"

namespace corvalen::domain {

// A collider: its shape and its world pose (rotation and translation only;
// the scale is already in the shape's size).
struct AreaBody {
    runtime_core::Shape shape;
    runtime_core::Pose pose;
};

using AreaIdSet = std::set<std::string, std::less<>>;

// What the evaluation of one scene sees: its objects (animated transforms
// applied) and the colliders of those that have a usable collision. Every
// key of `bodies` is a key of `objects`. Beside them, found in `objects`
// as they were listed, the objects that are areas (is_area_object) and
// those that are tracked whatever the leases and animations say (a dynamic
// or kinematic body, a grabbable object): the evaluation reads these two
// instead of walking every object of the scene.
struct AreaColliderSet {
    AreaObjectMap objects;
    std::map<std::string, AreaBody, std::less<>> bodies;
    AreaIdSet area_ids;
    AreaIdSet movable_ids;
};

// Whether the object is tracked by its components alone: its physics
// `body_type` is "dynamic" or "kinematic", or it is grabbable.
bool is_movable_object(const Json& object);

// An axis-aligned box in world space that holds a collider, widened by
// more than the touch tolerance and the rounding of its pose: two colliders
// whose bounds do not meet are not inside one another, so the evaluation
// tests only the pairs whose bounds do.
struct AreaBounds {
    std::array<double, 3> low{};
    std::array<double, 3> high{};
};
AreaBounds area_bounds(const AreaBody& body);
// The bounds moved by `offset`, joined with themselves where they were: a
// collider's path along a straight move.
AreaBounds swept_bounds(const AreaBounds& bounds, const Vec3f& offset);
bool bounds_overlap(const AreaBounds& a, const AreaBounds& b);

// A participant's body as a capsule for its `_stance`: "crouching",
// "prone", or standing for anything else; its frame is centred
// `centre_height` above `body_position`.
struct StanceCapsule {
    runtime_core::Capsule capsule;
    float centre_height = 0.0f;
};
StanceCapsule stance_capsule(const Json& stance);

// Moves smaller than this (squared metres) are not swept.
inline constexpr float kMinSweptDisplacementSquared = 1e-8f;

// The participant's capsule at its pose (`body_rotation`, the identity
// when unreadable), or none when it cannot be inside any area: not
// connected, not ready, removed, banned, a spectator, teleporting, without
// a readable `body_position` or without a text `identity_id`.
std::optional<AreaBody> participant_area_body(const Json& participant);
// participant_area_body touches the area.
bool participant_inside_area(const AreaBody& area, const Json& participant);
// Whether the tracked object's collider touches the area.
bool object_inside_area(const AreaBody& area, const AreaBody& object);
// Whether the object's path from its stored pose ({"position", "rotation"})
// to its current position, without turning, touches the area. False when
// the stored pose cannot be read or the object moved less than
// kMinSweptDisplacementSquared.
bool swept_inside_area(const AreaBody& area, const AreaBody& object, const Json& stored_pose);
// The stored pose as read for the swept test, or none when unreadable.
std::optional<runtime_core::Pose> read_stored_pose(const Json& stored_pose);
// The swept test from a pose already read.
bool swept_inside_area(const AreaBody& area, const AreaBody& object, const runtime_core::Pose& stored);

// The objects of `objects` that are areas, and those an area automation of
// `document` names as its trigger object.
AreaIdSet area_object_ids(const Json& document, const AreaObjectMap& objects);
// No collision, a collision without a text `shape`, or one of "box",
// "sphere" and "capsule": the shapes the evaluation builds bodies for.
bool has_supported_collision_shape(const Json& object);

// Whether the local host can evaluate every trigger area of the state: each
// area object, and each object an enabled area automation names as its
// trigger, has a supported collision shape in the document, the spawned
// objects, every scene preset's overrides and the run-time entries. A state
// with no such object is supported. Reads the state in place.
bool local_area_checks_supported(const Json& state);

}  // namespace corvalen::domain
