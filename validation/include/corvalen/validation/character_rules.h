#pragma once
// Rules on records written by hand: the privacy fields of a character or
// character template, its sort key, and the look and timing of an effect or
// a presentation (cut-ins, "effect.play" and "presentation.show" actions).

#include <cstddef>
#include <cstdint>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

inline constexpr std::size_t kMaxSecretProfileBytes = 65536;
inline constexpr std::uint64_t kMaxFadeMs = 60000;
inline constexpr std::uint64_t kMaxEffectDurationMs = 86400000;  // one day
inline constexpr double kMinEffectScale = 0.001;
inline constexpr double kMaxEffectScale = 1000;

ValidationResult validate_character_fields(const Json& character);
ValidationResult validate_sort_status_id(const Json& character);
ValidationResult validate_effect_timing(const Json& effect);

}  // namespace corvalen::validation
