#pragma once
// Physically based materials of document objects and the panorama
// background of scene presets.
//
// Asset ids are only checked for their form (a text of 1 to 200 bytes);
// whether the asset exists and is an image is the project layer's concern.

#include <array>
#include <string_view>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// The texture slots of a PBR material, in the order they are checked.
inline constexpr std::array<std::string_view, 9> kPbrTextureSlots = {
    "base_color_asset_id", "normal_asset_id", "height_asset_id",   "roughness_asset_id",  "metalness_asset_id",
    "ao_asset_id",         "emissive_asset_id", "alpha_asset_id", "environment_asset_id",
};

// The material component of one object: height map, environment reflection,
// texture slots, alpha settings and UV transform. `kind` and `components` are
// the object's (null when missing); `material` is components.material (null
// when absent).
ValidationResult validate_pbr_material(const Json& kind, const Json& components, const Json& material);

// The alpha settings of a material's parameters.
ValidationResult validate_pbr_alpha(const Json& parameters);

// A `uv_transform` value: `repeat`, `offset` and `rotation_deg` only.
ValidationResult validate_pbr_uv_transform(const Json& uv_transform);

// True for null, an empty object, or a geometry without a model asset whose
// shape (`primitive`, else `shape`) is absent or one of the primitive shapes.
bool is_primitive_geometry(const Json& geometry);

// True when a present texture slot holds anything but a 1 to 200 byte text.
bool has_invalid_texture_id(const Json& parameters);

// An array of exactly two numbers, each within [low, high].
bool is_number_pair_in_range(const Json& value, double low, double high);

// The panorama fields of a scene preset's `environment` (null when missing).
ValidationResult validate_panorama_background(const Json& environment);

}  // namespace corvalen::validation
