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
#include <string_view>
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

// Runs `action` for `actor`: objects, state variables, audio, effects and
// animations, presentations, timelines, scene activation (starting the
// scene through `start_scene`), dice requests, item reclaims and
// teleports. Any other type, "event.emit" among them (the dispatch carries
// it out itself), fails with "unsupported_action" "未対応Action: {type}".
std::expected<std::vector<Json>, DomainError> execute_action(Json& state, const Json& actor, const Json& action,
                                                             std::int64_t now, const SceneStartHook& start_scene);

// A session command carried out as the action of the same type
// ("player.teleport"): the payload without its context keys, which only the
// runtime sets, and the scene started directly for the actor.
std::expected<std::vector<Json>, DomainError> execute_command_action(Json& state, const Json& actor,
                                                                     std::string_view type, const Json& payload,
                                                                     std::int64_t now);

}  // namespace corvalen::domain
