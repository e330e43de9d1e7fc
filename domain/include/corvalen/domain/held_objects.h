#pragma once
// Objects held through grab leases: moving a held object within the speed
// limit, and telling whether somebody else holds an object, one of its
// ancestors or one of its descendants.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// A held object moves at most this many distance units per second...
inline constexpr double kGrabMoveUnitsPerSecond = 20.0;
// ...plus this much slack per move, for jitter of the client's pointer.
inline constexpr double kGrabMoveSlack = 0.5;
// Moves closer together than this many milliseconds (one frame at 60 Hz)
// count as this far apart, so a burst of moves still gets a usable limit.
inline constexpr std::int64_t kGrabMoveMinIntervalMs = 16;

// "object.grab_move" ({object_id, token, generation, transform}): the
// holder's valid grab lease must cover the object, the actor must be a GM
// or player, the object visible, free in the actor's scene and grabbable,
// the transform well formed and the move within the speed limit since the
// lease's `last_update`. Then the run-time transform, the lease's
// `last_update` and the object's revision. Nothing is written before every
// check passed. {"object_id"}.
std::expected<Json, DomainError> apply_grab_move(Json& state, const Json& actor, const Json& payload,
                                                 std::int64_t now);

// Whether a live lease of another participant (any mode; malformed and
// expired leases never count) holds `target_id`, an ancestor or a
// descendant of it in the session's run-time hierarchy (the spawned
// objects and the overrides included). It walks the parent chains of the
// target and of the held objects only, so it costs the same on any world.
bool object_held_by_other(const Json& state, const Json& actor, std::int64_t now, std::string_view target_id);

// The squared distance from the current transform's `position` (missing or
// non-number elements count as 0) to the payload's `transform.position`.
double move_distance_squared(const Json& payload, const Json& current_transform);

}  // namespace corvalen::domain
