#pragma once
// glTF and GLB model check: decides whether a model is self-contained and
// within the limits below, and describes it (counts, texture memory,
// animation clips and length, and either the VRM licence or the collision
// mesh).

#include <cstdint>
#include <expected>
#include <span>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation {

// What a scene of the viewer can hold without stalling; each is checked
// before the data it bounds is read.
inline constexpr std::size_t kMaxModelNodes = 10'000;
inline constexpr std::size_t kMaxModelAnimations = 256;
inline constexpr std::size_t kMaxModelSkinJoints = 256;
inline constexpr std::uint64_t kMaxModelAccessorElements = 3'000'000;
inline constexpr std::uint64_t kMaxModelVertices = 3'000'000;
inline constexpr std::uint64_t kMaxModelTriangles = 1'000'000;
inline constexpr std::uint64_t kMaxModelDecodedImageBytes = 268'435'456;  // 256 MiB
inline constexpr float kMaxModelCoordinate = 1'000'000.0f;

// `max_buffer_bytes` bounds the loaded buffers together, `max_data_uri_chars`
// the base64 text of one data URI. Pure and thread-safe.
std::expected<Json, AssetError> validate_model(std::span<const std::uint8_t> bytes, std::uint64_t max_buffer_bytes,
                                               std::uint64_t max_data_uri_chars);

}  // namespace corvalen::asset_validation
