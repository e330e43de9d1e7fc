#pragma once
// Effect packages (.cveffect): a ZIP of a manifest, an optional licence and
// exactly the image, fragment shader with textures, or Effekseer package
// that the manifest names.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/asset_kinds.h"

namespace corvalen::asset_validation {

inline constexpr std::string_view kEffectMimeType = validation::kEffectPackageMime;

// Reads the archive under the package limits, checks the manifest and every
// file it references, and returns
//   {"decoded_texture_bytes", "effect": {"default_duration_ms"?, "name"?,
//    "parameters", "renderer", "target"}, "expanded_bytes", "mime_type"}
// or an "invalid_request" AssetError whose message starts with
// "エフェクト素材: " (image check failures pass through unprefixed).
// Pure: only the given bytes are read.
std::expected<Json, AssetError> validate_effect_package(std::span<const std::uint8_t> bytes);

}  // namespace corvalen::asset_validation
