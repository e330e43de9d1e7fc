#pragma once
// The action executor: applies one automation action (a JSON object whose
// "type" names what to do) to the session state and returns the automation
// events it raised. It reads no clock; `now` comes from the caller.
//
// It undoes nothing: a handler that fails after writing, or the soundproof
// check after a handler, leaves the earlier writes in the state. Callers
// that must not keep a failed action's partial writes run it on a copy.

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Lent by the caller for one call: starts a scene from a "scene.activate"
// action (state, actor, the action, now, whether the action may release
// secrets).
using SceneStartHook =
    std::function<std::expected<void, DomainError>(Json& state, const Json& actor, const Json& request,
                                                   std::int64_t now, bool secret_release_authorized)>;

// Runs `action` for `actor`. Types without a handler, "event.emit" among
// them, fail with "unsupported_action" "未対応Action: {type}".
std::expected<std::vector<Json>, DomainError> execute_action(Json& state, const Json& actor, const Json& action,
                                                             std::int64_t now, const SceneStartHook& start_scene);

}  // namespace corvalen::domain
