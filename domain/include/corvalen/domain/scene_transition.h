#pragma once
// Scene transitions: activating a scene (its participants released from
// their possessions and cues, then teleported in), starting it (its
// preset's "enter_actions", all "presentation.show", shown in order), and
// the "scene.activated" event that lets the world's gimmicks react.
//
// Everything changes the state it is given in place and a failing step
// leaves the earlier steps' changes there: callers that must not keep a
// half-done transition (a refused command) work on a copy.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/chat/commands.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Shows one prepared enter action.
using EnterActionRunner = std::function<std::expected<void, DomainError>(Json& state, const Json& enter_action)>;

// {"type": "scene.activated", "payload": {"scene_id"}, "_scene_id",
// "_skip_audio"}.
Json scene_activated_event(const Json& request);

// The activation itself, the participant moves and the runtime freeze.
// Returns the activation result {"scene_id", "changed", "scene_entry",
// "participant_ids"?}.
std::expected<Json, DomainError> apply_scene_activation(Json& state, const Json& request, std::int64_t now);

// apply_scene_activation for a GM who can see the scene.
std::expected<Json, DomainError> activate_scene_as_gm(Json& state, const Json& actor, const Json& request,
                                                      std::int64_t now);

// Runs the preset's enter actions through `runner`, each with
// "_skip_audio", "_secret_release_authorized" and "_scene_id" set; stops at
// the first that is not a "presentation.show".
std::expected<void, DomainError> start_scene(Json& state, const Json& request, bool secret_release_authorized,
                                             const EnterActionRunner& runner);

// The scene start session dispatch lends the executor: each enter action
// shown with play_cutin for `actor`.
std::expected<void, DomainError> start_scene_directly(Json& state, const Json& actor, const Json& request,
                                                      std::int64_t now, bool secret_release_authorized);

// What the chat rules ask of the automation runtime ("/scene <id>" and the
// events of chat), answered for one actor at `now`: a scene request
// activates the scene as GM and, on a scene entry, starts it through
// `start_scene_hook` and raises "scene.activated"; an event is raised as
// it is. The raised events collect in `raised`.
class SceneRequestHook final : public ChatAutomationHook {
public:
    SceneRequestHook(Json& state, const Json& actor, std::int64_t now, SceneStartHook start_scene_hook,
                     std::vector<Json>& raised);
    std::expected<Json, DomainError> enter_scene(std::string_view scene_id) override;
    std::expected<Json, DomainError> dispatch_event(const Json& event) override;

private:
    Json& state_;
    const Json& actor_;
    std::int64_t now_;
    SceneStartHook start_scene_;
    std::vector<Json>& raised_;
};

}  // namespace corvalen::domain
