#pragma once
// VRM avatar metadata check: the licence metadata and the humanoid skeleton
// of a model carrying the VRMC_vrm extension (VRM 1.0 only).

#include <cstddef>
#include <expected>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation {

inline constexpr std::size_t kMaxVrmTextBytes = 2048;         // meta.name, meta.licenseUrl
inline constexpr std::size_t kMaxVrmAuthors = 100;
inline constexpr std::size_t kMaxVrmAuthorBytes = 500;

// `gltf` is the model's glTF JSON, `node_count` the length of its nodes
// array. Pure.
std::expected<void, AssetError> validate_vrm_meta(const Json& gltf, std::size_t node_count);

}  // namespace corvalen::asset_validation
