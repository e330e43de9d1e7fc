#pragma once
// Collision mesh extraction: one static triangle mesh in scene space from a
// GLB, or from a glTF JSON whose buffers are base64 data URIs.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation {

// Limits of the extraction; each is checked before the work it bounds.
inline constexpr std::uint64_t kMaxCollisionModelBytes = 100'663'296;      // 96 MiB, the largest asset
inline constexpr std::size_t kMaxCollisionNodes = 10'000;
// Base64 text of 64 MiB of data, rounded up to whole groups of four.
inline constexpr std::uint64_t kMaxCollisionDataUriChars = 89'478'489;
inline constexpr std::uint64_t kMaxCollisionBufferBytes = 67'108'864;      // 64 MiB, all buffers together
inline constexpr std::uint64_t kMaxCollisionAccessorElements = 3'000'000;
inline constexpr std::size_t kMaxCollisionDepth = 127;                     // roots are depth 0
inline constexpr std::uint64_t kMinCollisionPrimitiveVertices = 3;
inline constexpr std::uint64_t kMaxCollisionVertices = 100'000;
inline constexpr std::uint64_t kMaxCollisionIndexElements = 900'000;
inline constexpr std::uint64_t kMaxCollisionTriangles = 300'000;
inline constexpr float kMaxCollisionCoordinate = 100'000.0f;
inline constexpr float kMinCollisionDeterminant = 1e-10f;

// Returns {"indices": [...], "shape": "mesh", "vertices": [x, y, z, ...]}
// with every vertex a 32-bit float written as that float's exact value, or
// a plain Japanese message (no code, no final "。"). Pure and thread-safe.
std::expected<Json, std::string> extract_collision_mesh(std::span<const std::uint8_t> bytes);

}  // namespace corvalen::asset_validation
