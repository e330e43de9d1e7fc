#pragma once
// Where the session's transform animations have their objects at a given
// time, written into a working copy of one scene's object list so that the
// trigger-area evaluation sees the objects where they are now. The stored
// animations and objects stay as they are.

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvalen/domain/areas/area_geometry.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Play time a missing or unusable `duration_ms` stands for.
inline constexpr std::int64_t kDefaultAnimationDurationMs = 1000;

// Progress in [0, 1] of an animation entry at `now`: (`elapsed_ms` + the
// current run since `started_at`, both saturating) over `duration_ms`, eased
// by smoothstep for `easing` "smooth".
float transform_animation_progress(const Json& entry, std::int64_t now);

// {"position", "rotation", "scale"} between the entry's `from` and `to`
// transforms at its progress, or none when either cannot be read.
std::optional<Json> sample_transform_animation(const Json& entry, std::int64_t now);

// Replaces the `transform` of every object of `objects` that a transform
// animation of `scene` (or of no particular scene) targets; later entry ids
// win.
void apply_transform_animations(const Json& state, std::optional<std::string_view> scene, AreaObjectMap& objects,
                                std::int64_t now);

}  // namespace corvalen::domain
