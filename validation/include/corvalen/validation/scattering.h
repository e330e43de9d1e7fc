#pragma once
// Rendering components of document objects: subsurface scattering
// (`subsurface`), a box of volumetric fog (`volumetric_fog`) and a box of
// rain (`rain`).

#include <cstddef>
#include <string_view>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// Subsurface entries address materials by a one-byte number, so there are at
// most 256 distinct ones; 64 is the renderer's per-object budget.
inline constexpr std::size_t kMaxSubsurfaceMaterials = 64;
inline constexpr std::size_t kSubsurfaceIndexCount = 256;
// Largest edge of a fog or rain box, in metres.
inline constexpr double kMaxVolumeEdgeMetres = 1000;

// The values of the three components in one object's `components`.
ValidationResult validate_scattering(const Json& components);

// Which object kinds may carry the three components.
ValidationResult validate_rendering_component_kinds(const Json& kind, const Json& components);

// Fog and rain need an object of their own: no shape, model, light,
// soundproof space, effect, enabled collision or dynamic physics.
ValidationResult check_volume_component_exclusive(const Json& components, std::string_view label);

}  // namespace corvalen::validation
