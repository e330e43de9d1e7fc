/*
 * Validates the vertices and triangle indices of a collision shape. The coordinates are checked
 * first, for count and range, because the geometric tests read them as numbers without checking
 * again. A convex shape must then span a volume, and a mesh must supply triangles that point at
 * existing vertices and have an area. Vertices stay in the flat JSON array and are read out one at
 * a time when needed.
 */
#include "corvalen/validation/collision_shape.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::lookup;
using Vec3 = std::array<double, 3>;

// Thresholds on squared or unnormalised quantities, chosen well below any
// geometry an author means, so that only true degeneracies are refused.
constexpr double kCoincidentSquared = 1e-16;
// Compared with the squared length of a cross product, so the product itself must be longer than
// 1e-8.
constexpr double kCollinearSquared = 1e-16;
// Compared with a dot product against a normal that is not scaled to unit length, so the value
// grows with the size of the shape and is not a plain distance.
constexpr double kCoplanarDot = 1e-12;
// A cross product is twice the triangle's area, so this refuses areas of 5e-11 or less.
constexpr double kDegenerateTriangleSquared = 1e-20;

// Coordinates lie as x, y, z in sequence: vertex 2 reads entries 6, 7 and 8. The caller must keep
// the vertex below the vertex count, since nothing is checked here.
Vec3 vertex_at(const Json& coords, std::size_t vertex) {
    return {detail::number_of(coords[3 * vertex]), detail::number_of(coords[3 * vertex + 1]),
            detail::number_of(coords[3 * vertex + 2])};
}

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Looks in turn for a point away from p0, one off the line through both, and one off the plane of
// all three. For (0,0,0), (1,0,0), (0,1,0), (0,0,1) the line is (1,0,0), the normal (0,0,1) and
// the last dot product 1, so the hull passes. With (1,1,0) as the last point that product is 0 and
// the shape is flat.
ValidationResult check_convex_hull(const Json& coords, std::size_t vertex_count) {
    const Vec3 p0 = vertex_at(coords, 0);
    std::size_t i1 = 0;
    for (; i1 < vertex_count; ++i1) {
        const Vec3 d = sub(vertex_at(coords, i1), p0);
        if (dot(d, d) > kCoincidentSquared) break;
    }
    if (i1 == vertex_count) return validation_failure("凸形状の頂点が重複しています");
    const Vec3 d1 = sub(vertex_at(coords, i1), p0);

    Vec3 normal{};
    bool found = false;
    for (std::size_t i = 0; i < vertex_count && !found; ++i) {
        const Vec3 n = cross(d1, sub(vertex_at(coords, i), p0));
        if (dot(n, n) > kCollinearSquared) {
            normal = n;
            found = true;
        }
    }
    if (!found) return validation_failure("凸形状に面がありません");

    for (std::size_t i = 0; i < vertex_count; ++i) {
        // The normal may point to either side depending on the order of the vertices, hence the
        // absolute value.
        if (std::fabs(dot(normal, sub(vertex_at(coords, i), p0))) > kCoplanarDot) return validation_ok();
    }
    return validation_failure("凸形状に体積がありません");
}

bool index_in_range(const Json& entry, std::size_t vertex_count, std::size_t& index) {
    if (!detail::is_non_negative_integer(entry)) return false;
    const auto value = entry.get<std::uint64_t>();
    // Compared at full 64-bit width before the cast, so a huge index cannot be shortened into a
    // valid one.
    if (value >= vertex_count) return false;
    index = static_cast<std::size_t>(value);
    return true;
}

}  // namespace

ValidationResult validate_collision_shape(const Json& collision) {
    const Json& coords = lookup(collision, "vertices");
    if (!coords.is_array() || coords.size() < kMinCollisionCoordinates ||
        coords.size() > kMaxCollisionCoordinates || coords.size() % 3 != 0) {
        return validation_failure("衝突メッシュは3頂点以上・100000頂点以下が必要です");
    }
    for (const auto& entry : coords) {
        if (!detail::is_number_within(entry, -kMaxCollisionCoordinate, kMaxCollisionCoordinate)) {
            return validation_failure("衝突メッシュの座標が不正です");
        }
    }
    const std::size_t vertex_count = coords.size() / 3;

    const Json& shape = lookup(collision, "shape");
    if (detail::is_text(shape, "convex")) {
        if (auto r = check_convex_hull(coords, vertex_count); !r) return r;
    }

    const Json& indices = lookup(collision, "indices");
    // Only a mesh must have indices. Another shape may leave them out, but if it has them they go
    // through the same checks.
    if (!detail::is_text(shape, "mesh") && indices.is_null()) return validation_ok();
    if (!indices.is_array() || indices.size() < kMinCollisionIndices || indices.size() > kMaxCollisionIndices ||
        indices.size() % 3 != 0) {
        return validation_failure("衝突メッシュは三角形indexの配列が必要です");
    }
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        std::array<std::size_t, 3> corner{};
        for (std::size_t k = 0; k < 3; ++k) {
            // All three corners are checked before a vertex is read, as vertex_at would otherwise
            // index past the array.
            if (!index_in_range(indices[t + k], vertex_count, corner[k])) {
                return validation_failure("衝突メッシュのindexが範囲外です");
            }
        }
        const Vec3 a = vertex_at(coords, corner[0]);
        const Vec3 n = cross(sub(vertex_at(coords, corner[1]), a), sub(vertex_at(coords, corner[2]), a));
        // Written as a negated comparison so that a NaN result is refused too. A triangle that
        // repeats a corner, such as 0, 0, 1, gives a zero vector and fails here.
        if (!(dot(n, n) > kDegenerateTriangleSquared)) {
            return validation_failure("衝突メッシュに面積のない三角形があります");
        }
    }
    return validation_ok();
}

}  // namespace corvalen::validation
