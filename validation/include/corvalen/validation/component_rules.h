#pragma once
// The rules of one object's `components` against its `kind`: description,
// visibility, soundproof space, interaction, collision and its geometry,
// material (PBR and interior mapping), physics, and the rendering components
// of scattering, fog and rain.

#include <cstddef>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// Longest object description, in Unicode scalar values (not bytes).
inline constexpr std::size_t kMaxDescriptionScalars = 4000;
// Largest edge of a soundproof space, in metres.
inline constexpr double kMaxSoundproofEdgeMetres = 1000;
// Largest edge of an explicit collision box, in metres.
inline constexpr double kMaxCollisionSizeMetres = 100000;

// `kind` is the object's kind value (only compared with "mesh" and "volume");
// `components` is normally an object, and null when the object has none.
// Stops at the first failing rule and passes failures of the rules it calls
// on unchanged.
ValidationResult validate_component_rules(const Json& kind, const Json& components);

}  // namespace corvalen::validation
