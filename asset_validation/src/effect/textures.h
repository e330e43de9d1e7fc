#pragma once
// Images inside effect packages: the textures of screen effects and the
// images of Effekseer packages, and the decoded total they share.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"
#include "effect/archive.h"

namespace corvalen::asset_validation::effect {

// All images of one package together, decoded to 8-bit RGBA: the front end
// keeps every texture of a playing effect in memory at once.
inline constexpr std::uint64_t kMaxDecodedTextureBytes = 268'435'456;  // 256 MiB

// The image check the effect checks run. The package check passes the real
// one; tests may pass a stand-in that only reads a header.
using ImageCheck = std::expected<Json, AssetError> (*)(std::span<const std::uint8_t>);

// Adds the image metadata's `decoded_bytes` to `total`; a value that is not
// a non-negative integer counts as over the limit. On failure `total` is
// left as it was.
std::expected<void, AssetError> add_decoded_texture_bytes(const Json& image_metadata, std::uint64_t& total);

// One texture of a screen effect: an accepted image whose name extension
// (after the last ".", else the whole name; ASCII case-folded) agrees with
// its content, counted toward `total`.
std::expected<void, AssetError> validate_effect_textures(std::string_view name, ByteView bytes, std::uint64_t& total,
                                                         ImageCheck check_image);

}  // namespace corvalen::asset_validation::effect
