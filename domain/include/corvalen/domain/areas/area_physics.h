#pragma once
// The trigger-area step of one host tick: every scene with participants
// whose area inputs changed since its last evaluation gets colliders built
// from its effective objects (animated transforms applied) and a membership
// evaluation. A digest of those inputs, the area signature, is kept per
// scene under `_physics_area_signatures` → area key, so an unchanged scene
// costs one object list, one animation sampling and one digest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/areas/area_colliders.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// json_sha256 of {"browser": 1, "epoch", "leases", "objects" (the list as an
// object), "participants", "rules" (document → automations)}, streamed so
// that the list is never copied into one value.
std::string area_signature(const Json& state, const AreaObjectMap& objects);

// The collider of every object of the list with a usable collision (ascending
// ids, one world-matrix cache for the list); objects whose matrix, size or
// radius cannot be used get none.
AreaColliderSet build_area_colliders(AreaObjectMap objects);

// Runs the step on an open session; true when some scene's membership
// changed or its evaluation left diagnostics (then `physics_diagnostics`).
bool step_area_physics(Json& state, std::int64_t now);

}  // namespace corvalen::domain
