#pragma once
// Overlap and linear shape cast for the three convex shapes of the
// trigger-area evaluation: balls, capsules and boxes, each at a pose of
// 32-bit floats.
//
// Every query is exact up to one tolerance: two solids whose gap is at most
// kTouchTolerance count as touching, and touching counts as overlapping.
// Distances are computed in double precision from the 32-bit inputs, by
// closed forms (point, segment and box features) rather than iteration, so
// the answer does not depend on a step size.

#include <optional>
#include <variant>

#include "corvalen/runtime_core/geometry_f32.h"

namespace corvalen::runtime_core {

// Largest gap, in metres, at which two solids still touch. A tenth of a
// millimetre is far below anything a trigger area is meant to tell apart
// and far above the rounding of 32-bit coordinates near the origin, so a
// body placed flush against an area counts as touching it.
inline constexpr double kTouchTolerance = 1e-4;

struct Ball {
    float radius = 0.0f;
};

// Every point within `radius` of the segment a → b (in the shape's frame).
struct Capsule {
    Vec3f a{};
    Vec3f b{};
    float radius = 0.0f;
};

// A capsule along the local y axis: the segment from −half_height to
// +half_height.
Capsule capsule_along_y(float half_height, float radius);

struct Box {
    Vec3f half_extents{};
};

using Shape = std::variant<Ball, Capsule, Box>;

struct Pose {
    Quatf rotation = kIdentityQuatf;
    Vec3f position{};
};

// The pose of b in the frame of a: rotation conj(qa) · qb, position
// conj(qa) applied to (pb − pa).
Pose relative_pose(const Pose& a, const Pose& b);

// Whether shape b at `b_in_a` (its pose in a's frame) shares a point with
// shape a at the origin of its own frame, touching counted.
bool shapes_overlap(const Pose& b_in_a, const Shape& a, const Shape& b);

// Gap between the two solids at their world poses; 0 when they overlap.
double shape_distance(const Pose& pose_a, const Shape& a, const Pose& pose_b, const Shape& b);

struct CastOptions {
    float max_time_of_impact = 1.0f;
    float target_distance = 0.0f;
    // A pair that already overlaps at time 0 hits at 0; with this off such
    // a pair gives no hit.
    bool stop_at_penetration = true;
};

// Most advancement steps of one cast before it settles on the exact
// first-contact search (the distance along a straight translation is convex
// in time, so that search is a bisection).
inline constexpr int kMaxCastSteps = 64;

// Both shapes move with their constant velocities, without turning, from
// time 0 to options.max_time_of_impact. The first time at which their gap
// is at most target_distance (touching tolerance included), or none. Never
// beyond the maximum time.
std::optional<float> cast_shapes(const Pose& pose_a, const Vec3f& velocity_a, const Shape& a, const Pose& pose_b,
                                 const Vec3f& velocity_b, const Shape& b, const CastOptions& options);

}  // namespace corvalen::runtime_core
