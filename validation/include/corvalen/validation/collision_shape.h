#pragma once
// Explicit geometry of a "convex" or "mesh" collision component: a flat list
// of vertex coordinates and, for meshes, of triangle indices.

#include <cstddef>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// Bounds of explicit collision geometry. A physics engine builds its shape
// from these lists on every load, so they are capped to keep that bounded.
inline constexpr std::size_t kMinCollisionCoordinates = 9;        // 3 vertices
inline constexpr std::size_t kMaxCollisionCoordinates = 300000;   // 100000 vertices
inline constexpr std::size_t kMinCollisionIndices = 3;            // 1 triangle
inline constexpr std::size_t kMaxCollisionIndices = 900000;       // 300000 triangles
// Largest absolute coordinate; beyond it float precision in the engine breaks down.
inline constexpr double kMaxCollisionCoordinate = 100000;

// Refuses geometry from which no physics shape can be built: bad vertex or
// index lists, a convex hull without volume, triangles without area.
ValidationResult validate_collision_shape(const Json& collision);

}  // namespace corvalen::validation
