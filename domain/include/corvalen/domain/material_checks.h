#pragma once
// Image assets used as materials: a scene's panorama background, the depth
// background of an "interior_mapping" material and the nine PBR textures.
//
// The checks refuse only references to assets that an asset source table
// lists with a kind other than an image kind; an id the table does not know
// is acceptable here (whether it may be used at all is the asset-use check's
// question). A refusal is one of the fixed messages below; the caller picks
// the error code that carries it. Nothing here changes anything.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Longest panorama asset id, in bytes.
inline constexpr std::size_t kMaxPanoramaAssetIdBytes = 200;
// Panorama angles and brightness, both bounds inclusive.
inline constexpr double kMaxPanoramaRotationDeg = 360.0;
inline constexpr double kMaxPanoramaIntensity = 10.0;

// The parameter keys of a PBR material that name texture assets, in the
// order they are checked.
inline constexpr std::array<std::string_view, 9> kPbrTextureKeys = {
    "base_color_asset_id", "normal_asset_id",   "height_asset_id", "roughness_asset_id",   "metalness_asset_id",
    "ao_asset_id",         "emissive_asset_id", "alpha_asset_id",  "environment_asset_id",
};

// The panorama of a scene environment: its asset id (none without a
// panorama) or a refusal message. The table is the state's
// `_asset_use_sources` (none when it is no object: then no asset is
// refused for its kind).
std::expected<std::optional<std::string>, std::string_view> check_panorama_background(const Json& environment,
                                                                                      const Json& state);
std::expected<std::optional<std::string>, std::string_view> check_panorama_background_with_sources(
    const Json& environment, const Json* sources);

// The refusal of a material component value's depth background or PBR
// textures, or none.
std::optional<std::string_view> check_material_textures(const Json& material, const Json* sources);

// One of the PBR texture keys of `parameters` names a refused asset.
bool any_non_image_texture(const Json& parameters, const Json* sources);

// `value` is a string naming an asset the table lists with a non-image kind.
bool is_non_image_asset(const Json* sources, const Json& value);

}  // namespace corvalen::domain
