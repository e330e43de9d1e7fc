#include "corvalen/runtime_core/collision.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvalen::runtime_core {
namespace {

// ---- double-precision vectors ------------------------------------------

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 v) { return std::sqrt(dot(v, v)); }
V3 widen(const Vec3f& v) { return {v[0], v[1], v[2]}; }
double at(V3 v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// A rigid placement in double precision: the columns of its rotation.
struct Frame {
    std::array<V3, 3> axis{V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}};
    V3 origin;
    V3 apply(V3 p) const { return origin + axis[0] * p.x + axis[1] * p.y + axis[2] * p.z; }
};

Frame frame_of(const Pose& pose) {
    double x = pose.rotation[0], y = pose.rotation[1], z = pose.rotation[2], w = pose.rotation[3];
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    if (n > 0) {
        x /= n, y /= n, z /= n, w /= n;
    } else {
        x = y = z = 0, w = 1;
    }
    Frame f;
    f.axis[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
    f.axis[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
    f.axis[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
    f.origin = widen(pose.position);
    return f;
}

// ---- cores: the shape without its rounding radius -------------------------

// A ball is a point core, a capsule a segment core, a box a box core; the
// solid is every point within `radius` of the core.
struct Core {
    enum class Kind { Point, Segment, Box } kind = Kind::Point;
    V3 p0, p1;                      // point, or segment ends
    Frame box;                      // box placement
    std::array<double, 3> half{};   // box half extents
    double radius = 0;
};

Core core_of(const Shape& shape, const Frame& frame) {
    Core c;
    if (const auto* ball = std::get_if<Ball>(&shape)) {
        c.kind = Core::Kind::Point;
        c.p0 = c.p1 = frame.origin;
        c.radius = ball->radius;
    } else if (const auto* capsule = std::get_if<Capsule>(&shape)) {
        c.kind = Core::Kind::Segment;
        c.p0 = frame.apply(widen(capsule->a));
        c.p1 = frame.apply(widen(capsule->b));
        c.radius = capsule->radius;
    } else {
        const auto& box = std::get<Box>(shape);
        c.kind = Core::Kind::Box;
        c.box = frame;
        c.half = {box.half_extents[0], box.half_extents[1], box.half_extents[2]};
    }
    return c;
}

void translate(Core& c, V3 by) {
    c.p0 = c.p0 + by;
    c.p1 = c.p1 + by;
    c.box.origin = c.box.origin + by;
}

// Centre and radius of a sphere around the whole solid, for the early out.
double bounding_radius(const Core& c) {
    switch (c.kind) {
        case Core::Kind::Point: return c.radius;
        case Core::Kind::Segment: return length(c.p1 - c.p0) * 0.5 + c.radius;
        case Core::Kind::Box: return std::sqrt(c.half[0] * c.half[0] + c.half[1] * c.half[1] + c.half[2] * c.half[2]);
    }
    return 0;
}
V3 bounding_centre(const Core& c) {
    if (c.kind == Core::Kind::Box) return c.box.origin;
    return (c.p0 + c.p1) * 0.5;
}

// ---- distances between features ---------------------------------------

double point_segment(V3 p, V3 a, V3 b) {
    const V3 ab = b - a;
    const double len2 = dot(ab, ab);
    double t = len2 > 0 ? dot(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return length(p - (a + ab * t));
}

// Closest points of two segments (the clamped closed form of the two
// parameters), their distance.
double segment_segment(V3 p1, V3 q1, V3 p2, V3 q2) {
    const V3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    double s = 0, t = 0;
    if (a <= 0 && e <= 0) return length(r);
    if (a <= 0) {
        t = std::clamp(f / e, 0.0, 1.0);
    } else {
        const double c = dot(d1, r);
        if (e <= 0) {
            s = std::clamp(-c / a, 0.0, 1.0);
        } else {
            const double b = dot(d1, d2);
            const double denom = a * e - b * b;
            s = denom > 0 ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
            t = (b * s + f) / e;
            if (t < 0) {
                t = 0;
                s = std::clamp(-c / a, 0.0, 1.0);
            } else if (t > 1) {
                t = 1;
                s = std::clamp((b - c) / a, 0.0, 1.0);
            }
        }
    }
    return length((p1 + d1 * s) - (p2 + d2 * t));
}

// Coordinates of a world point in the box's frame.
V3 to_box(const Frame& box, V3 p) {
    const V3 d = p - box.origin;
    return {dot(d, box.axis[0]), dot(d, box.axis[1]), dot(d, box.axis[2])};
}

double point_aabb(V3 p, const std::array<double, 3>& h) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const double v = at(p, i);
        const double excess = std::max(std::abs(v) - h[i], 0.0);
        sum += excess * excess;
    }
    return std::sqrt(sum);
}

// Whether the segment a → b meets the box [-h, h] (slab clipping).
bool segment_meets_aabb(V3 a, V3 b, const std::array<double, 3>& h) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 3; ++i) {
        const double start = at(a, i), delta = at(b, i) - start;
        if (delta == 0) {
            if (std::abs(start) > h[i]) return false;
            continue;
        }
        double t0 = (-h[i] - start) / delta, t1 = (h[i] - start) / delta;
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
        if (lo > hi) return false;
    }
    return true;
}

std::array<V3, 8> aabb_corners(const std::array<double, 3>& h) {
    std::array<V3, 8> out{};
    for (int i = 0; i < 8; ++i) {
        out[i] = {(i & 1) ? h[0] : -h[0], (i & 2) ? h[1] : -h[1], (i & 4) ? h[2] : -h[2]};
    }
    return out;
}

// The twelve edges as pairs of corner indices (corners differing in one bit).
constexpr std::array<std::array<int, 2>, 12> kBoxEdges{{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};

// Segment (in box coordinates) to the box: zero when they meet, else the
// nearest of its ends to the box and of it to the box's edges; for two
// disjoint convex solids the closest pair is always among these features.
double segment_aabb(V3 a, V3 b, const std::array<double, 3>& h) {
    if (segment_meets_aabb(a, b, h)) return 0;
    double best = std::min(point_aabb(a, h), point_aabb(b, h));
    const auto corners = aabb_corners(h);
    for (const auto& [i, j] : kBoxEdges) best = std::min(best, segment_segment(a, b, corners[i], corners[j]));
    return best;
}

// Two boxes, the second given in the first one's coordinates (centre and
// axes). Separating axes decide overlap; disjoint boxes are measured
// feature to feature (corners to the other box, edges to edges).
double box_box(const std::array<double, 3>& ha, const Frame& b, const std::array<double, 3>& hb) {
    const std::array<V3, 3> a_axes{V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}};
    auto separated_on = [&](V3 axis) {
        const double len = length(axis);
        if (len < 1e-12) return false;  // parallel edges: a face axis decides
        const V3 n = axis * (1 / len);
        const double ra = ha[0] * std::abs(n.x) + ha[1] * std::abs(n.y) + ha[2] * std::abs(n.z);
        double rb = 0;
        for (int i = 0; i < 3; ++i) rb += hb[i] * std::abs(dot(b.axis[i], n));
        return std::abs(dot(b.origin, n)) > ra + rb;
    };
    bool separated = false;
    for (int i = 0; i < 3 && !separated; ++i) separated = separated_on(a_axes[i]) || separated_on(b.axis[i]);
    for (int i = 0; i < 3 && !separated; ++i) {
        for (int j = 0; j < 3 && !separated; ++j) separated = separated_on(cross(a_axes[i], b.axis[j]));
    }
    if (!separated) return 0;

    const auto local_a = aabb_corners(ha);
    std::array<V3, 8> corners_b{};
    const auto local_b = aabb_corners(hb);
    for (int i = 0; i < 8; ++i) corners_b[i] = b.apply(local_b[i]);
    double best = INFINITY;
    for (const V3& c : corners_b) best = std::min(best, point_aabb(c, ha));
    // Corners of a in b's coordinates.
    for (const V3& c : local_a) best = std::min(best, point_aabb(to_box(b, c), hb));
    for (const auto& [i, j] : kBoxEdges) {
        for (const auto& [k, l] : kBoxEdges) {
            best = std::min(best, segment_segment(local_a[i], local_a[j], corners_b[k], corners_b[l]));
        }
    }
    return best;
}

// Distance between two cores (radii not subtracted).
double core_distance(const Core& a, const Core& b) {
    using K = Core::Kind;
    if (a.kind != K::Box && b.kind != K::Box) {
        if (a.kind == K::Point && b.kind == K::Point) return length(a.p0 - b.p0);
        if (a.kind == K::Point) return point_segment(a.p0, b.p0, b.p1);
        if (b.kind == K::Point) return point_segment(b.p0, a.p0, a.p1);
        return segment_segment(a.p0, a.p1, b.p0, b.p1);
    }
    if (a.kind != K::Box) return core_distance(b, a);
    // a is a box; measure in its coordinates.
    if (b.kind == K::Point) return point_aabb(to_box(a.box, b.p0), a.half);
    if (b.kind == K::Segment) return segment_aabb(to_box(a.box, b.p0), to_box(a.box, b.p1), a.half);
    Frame local;
    local.origin = to_box(a.box, b.box.origin);
    for (int i = 0; i < 3; ++i) {
        const V3& axis = b.box.axis[i];
        local.axis[i] = {dot(axis, a.box.axis[0]), dot(axis, a.box.axis[1]), dot(axis, a.box.axis[2])};
    }
    return box_box(a.half, local, b.half);
}

double gap(const Core& a, const Core& b) { return std::max(core_distance(a, b) - a.radius - b.radius, 0.0); }

}  // namespace

Capsule capsule_along_y(float half_height, float radius) {
    return Capsule{{0.0f, -half_height, 0.0f}, {0.0f, half_height, 0.0f}, radius};
}

Pose relative_pose(const Pose& a, const Pose& b) {
    const Quatf inverse = quat_conjugate(a.rotation);
    const Vec3f offset{b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
    return Pose{quat_mul(inverse, b.rotation), quat_rotate(inverse, offset)};
}

double shape_distance(const Pose& pose_a, const Shape& a, const Pose& pose_b, const Shape& b) {
    return gap(core_of(a, frame_of(pose_a)), core_of(b, frame_of(pose_b)));
}

bool shapes_overlap(const Pose& b_in_a, const Shape& a, const Shape& b) {
    const Core ca = core_of(a, Frame{});
    const Core cb = core_of(b, frame_of(b_in_a));
    // Spheres around both solids that do not touch rule the pair out cheaply.
    if (length(bounding_centre(ca) - bounding_centre(cb)) > bounding_radius(ca) + bounding_radius(cb) + kTouchTolerance) {
        return false;
    }
    return gap(ca, cb) <= kTouchTolerance;
}

std::optional<float> cast_shapes(const Pose& pose_a, const Vec3f& velocity_a, const Shape& a, const Pose& pose_b,
                                 const Vec3f& velocity_b, const Shape& b, const CastOptions& options) {
    const Core ca = core_of(a, frame_of(pose_a));
    const Core start_b = core_of(b, frame_of(pose_b));
    // b's motion as seen from a.
    const V3 v = widen(velocity_b) - widen(velocity_a);
    const double t_max = std::max<double>(options.max_time_of_impact, 0.0);
    const double hit_gap = std::max<double>(options.target_distance, 0.0) + kTouchTolerance;
    auto gap_at = [&](double t) {
        Core moved = start_b;
        translate(moved, v * t);
        return gap(ca, moved);
    };

    // The bounding sphere of b sweeps a capsule: when that misses a's
    // bounding sphere, so do the solids.
    const double reach = bounding_radius(ca) + bounding_radius(start_b) + hit_gap;
    const V3 centre_b = bounding_centre(start_b);
    if (point_segment(bounding_centre(ca), centre_b, centre_b + v * t_max) > reach) return std::nullopt;

    const double g0 = gap_at(0);
    if (g0 <= hit_gap) {
        if (g0 <= kTouchTolerance && !options.stop_at_penetration) return std::nullopt;
        return 0.0f;
    }
    const double speed = length(v);
    if (!(speed > 0) || !std::isfinite(speed)) return std::nullopt;

    // Conservative advancement: the gap shrinks at most by `speed` per unit
    // of time, so a step of (gap − hit_gap) / speed cannot pass the first
    // time the gap reaches hit_gap.
    double t = 0, g = g0;
    for (int step = 0; step < kMaxCastSteps; ++step) {
        const double next = t + (g - hit_gap) / speed;
        if (next > t_max) return std::nullopt;
        const double g_next = gap_at(next);
        // Within a millionth of the tolerance of contact: this is the time.
        if (g_next <= hit_gap + kTouchTolerance * 1e-6) return static_cast<float>(std::min(next, t_max));
        // The gap along a straight translation is convex in time: once it
        // grows it never comes back down.
        if (g_next >= g) return std::nullopt;
        t = next;
        g = g_next;
    }

    // A grazing approach that advancement only creeps along: find the
    // smallest gap left in [t, t_max] by golden-section search, then the
    // first contact before it by bisection.
    constexpr int kSearchSteps = 80;
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double lo = t, hi = t_max;
    for (int i = 0; i < kSearchSteps; ++i) {
        const double m1 = hi - ratio * (hi - lo), m2 = lo + ratio * (hi - lo);
        if (gap_at(m1) <= gap_at(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    const double t_min = (lo + hi) / 2;
    if (gap_at(t_min) > hit_gap) return std::nullopt;
    lo = t;
    hi = t_min;
    for (int i = 0; i < kSearchSteps; ++i) {
        const double mid = (lo + hi) / 2;
        (gap_at(mid) <= hit_gap ? hi : lo) = mid;
    }
    return static_cast<float>(std::min(hi, t_max));
}

}  // namespace corvalen::runtime_core
