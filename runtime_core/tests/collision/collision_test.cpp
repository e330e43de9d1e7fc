#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "corvalen/runtime_core/collision.h"

namespace corvalen::runtime_core {
namespace {

// ---- a brute-force oracle: dense samples of each solid's surface ---------

struct P {
    double x, y, z;
};

P to_world(const Pose& pose, P local) {
    const Vec3f r = quat_rotate(pose.rotation, {float(local.x), float(local.y), float(local.z)});
    return {r[0] + double(pose.position[0]), r[1] + double(pose.position[1]), r[2] + double(pose.position[2])};
}

P to_local(const Pose& pose, P world) {
    const Vec3f d{float(world.x - pose.position[0]), float(world.y - pose.position[1]),
                  float(world.z - pose.position[2])};
    const Vec3f r = quat_rotate(quat_conjugate(pose.rotation), d);
    return {r[0], r[1], r[2]};
}

// Signed distance of a world point to the solid (negative inside), each
// shape by its own textbook formula.
double signed_distance(const Shape& shape, const Pose& pose, P world) {
    const P p = to_local(pose, world);
    if (const auto* ball = std::get_if<Ball>(&shape)) {
        return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - ball->radius;
    }
    if (const auto* c = std::get_if<Capsule>(&shape)) {
        const double ax = c->a[0], ay = c->a[1], az = c->a[2];
        const double dx = c->b[0] - ax, dy = c->b[1] - ay, dz = c->b[2] - az;
        const double len2 = dx * dx + dy * dy + dz * dz;
        double t = len2 > 0 ? ((p.x - ax) * dx + (p.y - ay) * dy + (p.z - az) * dz) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = p.x - (ax + dx * t), ey = p.y - (ay + dy * t), ez = p.z - (az + dz * t);
        return std::sqrt(ex * ex + ey * ey + ez * ez) - c->radius;
    }
    const auto& h = std::get<Box>(shape).half_extents;
    const double qx = std::abs(p.x) - h[0], qy = std::abs(p.y) - h[1], qz = std::abs(p.z) - h[2];
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0), oz = std::max(qz, 0.0);
    return std::sqrt(ox * ox + oy * oy + oz * oz) + std::min(std::max({qx, qy, qz}), 0.0);
}

// Points on the surface no farther apart than about `spacing`.
std::vector<P> surface_samples(const Shape& shape, const Pose& pose, double spacing) {
    std::vector<P> out;
    auto sphere = [&](P centre, double r, int n) {
        for (int i = 0; i < n; ++i) {  // Fibonacci lattice
            const double y = 1 - 2 * (i + 0.5) / n, rr = std::sqrt(1 - y * y), phi = i * 2.399963229728653;
            out.push_back({centre.x + r * rr * std::cos(phi), centre.y + r * y, centre.z + r * rr * std::sin(phi)});
        }
    };
    if (const auto* ball = std::get_if<Ball>(&shape)) {
        const int n = std::max(64, int(4 * M_PI * ball->radius * ball->radius / (spacing * spacing) * 2));
        sphere({0, 0, 0}, ball->radius, n);
    } else if (const auto* c = std::get_if<Capsule>(&shape)) {
        const double r = c->radius;
        const int n = std::max(64, int(4 * M_PI * r * r / (spacing * spacing) * 2));
        sphere({c->a[0], c->a[1], c->a[2]}, r, n);
        sphere({c->b[0], c->b[1], c->b[2]}, r, n);
        // The tube between them (the capsules here run along y or z).
        const P a{c->a[0], c->a[1], c->a[2]}, b{c->b[0], c->b[1], c->b[2]};
        const double len = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
        const bool along_z = std::abs(b.z - a.z) > std::abs(b.y - a.y);
        const int rings = std::max(2, int(len / spacing) + 1), around = std::max(16, int(2 * M_PI * r / spacing) + 1);
        for (int i = 0; i <= rings; ++i) {
            const double t = double(i) / rings;
            const P m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
            for (int j = 0; j < around; ++j) {
                const double phi = 2 * M_PI * j / around, u = r * std::cos(phi), v = r * std::sin(phi);
                out.push_back(along_z ? P{m.x + u, m.y + v, m.z} : P{m.x + u, m.y, m.z + v});
            }
        }
    } else {
        const auto& h = std::get<Box>(shape).half_extents;
        for (int axis = 0; axis < 3; ++axis) {
            const int u_axis = (axis + 1) % 3, v_axis = (axis + 2) % 3;
            const int nu = int(2 * h[u_axis] / spacing) + 1, nv = int(2 * h[v_axis] / spacing) + 1;
            for (int side = -1; side <= 1; side += 2) {
                for (int i = 0; i <= nu; ++i) {
                    for (int j = 0; j <= nv; ++j) {
                        double q[3];
                        q[axis] = side * h[axis];
                        q[u_axis] = -h[u_axis] + 2 * h[u_axis] * i / nu;
                        q[v_axis] = -h[v_axis] + 2 * h[v_axis] * j / nv;
                        out.push_back({q[0], q[1], q[2]});
                    }
                }
            }
        }
    }
    for (P& p : out) p = to_world(pose, p);
    return out;
}

// The oracle's gap: the smallest signed distance of either surface's
// samples to the other solid. Negative: some sample lies that deep inside.
double oracle_gap(const Shape& a, const Pose& pa, const Shape& b, const Pose& pb, double spacing) {
    double best = INFINITY;
    for (const P& p : surface_samples(a, pa, spacing)) best = std::min(best, signed_distance(b, pb, p));
    for (const P& p : surface_samples(b, pb, spacing)) best = std::min(best, signed_distance(a, pa, p));
    return best;
}

Shape random_shape(std::mt19937& rng) {
    std::uniform_real_distribution<float> size(0.1f, 1.2f);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0: return Ball{size(rng)};
        case 1: return capsule_along_y(size(rng), size(rng) * 0.6f);
        case 2: return Capsule{{0, 0, -0.5f}, {0, 0, 0.5f}, 0.25f};  // the prone participant
        default: return Box{{size(rng), size(rng), size(rng)}};
    }
}

Pose random_pose(std::mt19937& rng, float extent) {
    std::normal_distribution<float> n(0, 1);
    std::uniform_real_distribution<float> u(-extent, extent);
    return Pose{quat_normalize({n(rng), n(rng), n(rng), n(rng)}), {u(rng), u(rng), u(rng)}};
}

// Pairs within this band of touching are left out: the samples cannot tell
// them apart.
constexpr double kBand = 0.05;
constexpr double kSpacing = 0.02;

TEST(ShapesOverlap, AgreesWithTheSampledSurfacesOnRandomPairs) {
    std::mt19937 rng(46);
    int decided = 0, overlapping = 0;
    for (int i = 0; i < 400; ++i) {
        const Shape a = random_shape(rng), b = random_shape(rng);
        const Pose pa = random_pose(rng, 1.5f), pb = random_pose(rng, 1.5f);
        const double oracle = oracle_gap(a, pa, b, pb, kSpacing);
        // Sampling only ever overestimates a positive gap, by at most the
        // spacing.
        const bool clearly_apart = oracle - kSpacing > kBand;
        const bool clearly_inside = oracle < -kBand;
        if (!clearly_apart && !clearly_inside) continue;
        ++decided;
        overlapping += clearly_inside;
        EXPECT_EQ(shapes_overlap(relative_pose(pa, pb), a, b), clearly_inside) << "pair " << i << " oracle " << oracle;
        const double distance = shape_distance(pa, a, pb, b);
        if (clearly_inside) {
            EXPECT_EQ(distance, 0.0) << "pair " << i;
        } else {
            EXPECT_LE(distance, oracle + 1e-5) << "pair " << i;
            EXPECT_GE(distance, oracle - kSpacing) << "pair " << i;
        }
    }
    // Both answers are exercised, many times.
    EXPECT_GT(decided, 250);
    EXPECT_GT(overlapping, 50);
    EXPECT_GT(decided - overlapping, 50);
}

TEST(ShapesOverlap, TouchingCountsAndAHairApartDoesNot) {
    struct Case {
        const char* name;
        Shape a, b;
        Vec3f offset;  // b's position, a at the origin, no rotation
        bool overlap;
    };
    const Box unit{{0.5f, 0.5f, 0.5f}};
    const Case cases[] = {
        {"balls touching", Ball{1}, Ball{1}, {2, 0, 0}, true},
        {"balls 1 mm apart", Ball{1}, Ball{1}, {2.001f, 0, 0}, false},
        {"box faces flush", unit, unit, {1, 0, 0}, true},
        {"box faces 1 mm apart", unit, unit, {1.001f, 0, 0}, false},
        {"box corners meeting", unit, unit, {1, 1, 1}, true},
        {"capsule on a box top", unit, capsule_along_y(0.6f, 0.28f), {0, 0.5f + 0.88f, 0}, true},
        {"capsule 1 mm above a box", unit, capsule_along_y(0.6f, 0.28f), {0, 0.5f + 0.881f, 0}, false},
        {"capsule through a box", unit, capsule_along_y(5, 0.01f), {0.2f, 0, 0.2f}, true},
        {"ball inside a box", Box{{3, 3, 3}}, Ball{0.1f}, {1, 1, 1}, true},
        {"box inside a capsule", capsule_along_y(2, 2), Box{{0.1f, 0.1f, 0.1f}}, {0, 1, 0}, true},
        {"parallel capsules", capsule_along_y(1, 0.5f), capsule_along_y(1, 0.5f), {1, 0.5f, 0}, true},
        {"parallel capsules apart", capsule_along_y(1, 0.5f), capsule_along_y(1, 0.5f), {1.01f, 0.5f, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shapes_overlap(Pose{kIdentityQuatf, c.offset}, c.a, c.b), c.overlap) << c.name;
        EXPECT_EQ(shapes_overlap(Pose{kIdentityQuatf, {-c.offset[0], -c.offset[1], -c.offset[2]}}, c.b, c.a),
                  c.overlap)
            << c.name << " (swapped)";
    }
}

TEST(ShapesOverlap, RotatedBoxesMeetEdgeOnEdge) {
    // Two unit boxes turned 45° about different axes so that their edges
    // cross: separated by 1 mm along the line between them, then touching.
    const Quatf about_y{0, std::sin(float(M_PI / 8)), 0, std::cos(float(M_PI / 8))};
    const Quatf about_z{0, 0, std::sin(float(M_PI / 8)), std::cos(float(M_PI / 8))};
    const Box unit{{0.5f, 0.5f, 0.5f}};
    const Pose a{about_z, {0, 0, 0}};
    const double touching = shape_distance(a, unit, Pose{about_y, {2.0f, 0, 0}}, unit);
    ASSERT_GT(touching, 0.1);
    // Walk b towards a until they touch, then check the overlap test's edge.
    const float x = 2.0f - float(touching);
    EXPECT_TRUE(shapes_overlap(relative_pose(a, Pose{about_y, {x, 0, 0}}), unit, unit));
    EXPECT_FALSE(shapes_overlap(relative_pose(a, Pose{about_y, {x + 0.001f, 0, 0}}), unit, unit));
}

TEST(CastShapes, FindsTheFirstContactOnRandomSweeps) {
    std::mt19937 rng(4646);
    std::uniform_real_distribution<float> u(-2, 2);
    int hits = 0, misses = 0;
    for (int i = 0; i < 200; ++i) {
        const Shape a = random_shape(rng), b = random_shape(rng);
        const Pose pa = random_pose(rng, 0.5f);
        Pose pb = random_pose(rng, 3.0f);
        // Half of the sweeps head for a, so that hits and misses both come.
        const float aim = (i % 2 == 0) ? 1.5f : 0.0f;
        const Vec3f velocity{(pa.position[0] - pb.position[0]) * aim + u(rng),
                             (pa.position[1] - pb.position[1]) * aim + u(rng),
                             (pa.position[2] - pb.position[2]) * aim + u(rng)};
        const auto hit = cast_shapes(pa, {0, 0, 0}, a, pb, velocity, b, CastOptions{});
        // The oracle walks the sweep in small steps with the exact distance.
        constexpr int kSteps = 4000;
        std::optional<double> first;
        double smallest = INFINITY;
        for (int s = 0; s <= kSteps; ++s) {
            const double t = double(s) / kSteps;
            const Pose at{pb.rotation,
                          {pb.position[0] + float(velocity[0] * t), pb.position[1] + float(velocity[1] * t),
                           pb.position[2] + float(velocity[2] * t)}};
            const double d = shape_distance(pa, a, at, b);
            smallest = std::min(smallest, d);
            if (!first && d <= kTouchTolerance) first = t;
        }
        const double speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
        // Pairs that only graze within the step's reach are left out.
        if (!first && smallest < speed / kSteps + 1e-3) continue;
        if (first) {
            ++hits;
            ASSERT_TRUE(hit.has_value()) << "sweep " << i;
            EXPECT_LE(*hit, *first + 1e-6) << "sweep " << i;
            EXPECT_GE(*hit, *first - 1.0 / kSteps - 1e-6) << "sweep " << i;
            EXPECT_LE(*hit, 1.0f);
        } else {
            ++misses;
            EXPECT_FALSE(hit.has_value()) << "sweep " << i << " at " << *hit;
        }
    }
    EXPECT_GT(hits, 30);
    EXPECT_GT(misses, 30);
}

TEST(CastShapes, OverlapAtTheStartHitsAtZero) {
    const Box area{{1, 1, 1}};
    const Pose origin{};
    EXPECT_EQ(cast_shapes(origin, {0, 0, 0}, area, Pose{kIdentityQuatf, {0.5f, 0, 0}}, {9, 0, 0}, Ball{0.1f},
                          CastOptions{}),
              0.0f);
    CastOptions keep_going;
    keep_going.stop_at_penetration = false;
    EXPECT_FALSE(cast_shapes(origin, {0, 0, 0}, area, Pose{kIdentityQuatf, {0.5f, 0, 0}}, {9, 0, 0}, Ball{0.1f},
                             keep_going)
                     .has_value());
}

TEST(CastShapes, PassingThroughAThinAreaHitsNeverBeyondTheMaximumTime) {
    const Box thin{{0.01f, 2, 2}};
    const Pose origin{};
    const Pose start{kIdentityQuatf, {-3, 0, 0}};
    // Ends 3 m past the area: the path crosses it at t ≈ 0.49.
    const auto through = cast_shapes(origin, {0, 0, 0}, thin, start, {6, 0, 0}, Ball{0.05f}, CastOptions{});
    ASSERT_TRUE(through.has_value());
    // Contact counts from a gap of kTouchTolerance on.
    EXPECT_NEAR(*through, (3.0 - 0.06 - kTouchTolerance) / 6, 1e-6);
    // Stops short of the area.
    EXPECT_FALSE(cast_shapes(origin, {0, 0, 0}, thin, start, {2.9f, 0, 0}, Ball{0.05f}, CastOptions{}).has_value());
    // Contact exactly at the end of the sweep still counts.
    const auto at_end = cast_shapes(origin, {0, 0, 0}, thin, start, {2.94f, 0, 0}, Ball{0.05f}, CastOptions{});
    ASSERT_TRUE(at_end.has_value());
    EXPECT_LE(*at_end, 1.0f);
    // Moving alongside at a constant gap never hits.
    EXPECT_FALSE(cast_shapes(origin, {0, 0, 0}, thin, Pose{kIdentityQuatf, {0.5f, -3, 0}}, {0, 6, 0}, Ball{0.05f},
                             CastOptions{})
                     .has_value());
    // Both moving: only the relative velocity counts.
    EXPECT_FALSE(cast_shapes(origin, {6, 0, 0}, thin, start, {6, 0, 0}, Ball{0.05f}, CastOptions{}).has_value());
}

TEST(CastShapes, AGrazingPathIsSettledWithinTheStepBound) {
    // A long sweep that passes a box corner within the tolerance: conservative
    // advancement alone would creep; the result still comes, and is a hit.
    const Box box{{1, 1, 1}};
    const Pose origin{};
    const Pose start{kIdentityQuatf, {-50, 1.15f + 0.00005f, 0}};
    const auto hit = cast_shapes(origin, {0, 0, 0}, box, start, {100, 0, 0}, Ball{0.15f}, CastOptions{});
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(*hit, 0.49, 0.011);
}

}  // namespace
}  // namespace corvalen::runtime_core
