#pragma once
// What the executor hands its handlers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/document_rules.h"

namespace corvalen::domain::actions {

struct ActionCall {
    Json& state;
    const Json& actor;
    const Json& action;
    std::int64_t now;
    // The scene the action runs in, and the scene it is scoped to.
    std::optional<std::string> context_scene;
    std::optional<std::string> scene_scope;
    const DocumentRules& rules;
    std::vector<Json>& events;
};

using ActionResult = std::expected<void, DomainError>;

// The object's entry of "runtime_objects", created when missing.
Json& override_of(Json& state, std::string_view id);

// Object hierarchy.
ActionResult spawn_object(ActionCall& call);
ActionResult despawn_object(ActionCall& call);
ActionResult attach_object(ActionCall& call);
ActionResult detach_object(ActionCall& call);
// Object properties.
ActionResult set_object_transform(ActionCall& call);
ActionResult animate_object_transform(ActionCall& call);
ActionResult set_object_visible(ActionCall& call);
ActionResult set_object_physics(ActionCall& call);
ActionResult set_object_collision(ActionCall& call);
ActionResult set_object_material(ActionCall& call);
// State variables.
ActionResult set_state_variable(ActionCall& call);
ActionResult increment_state_variable(ActionCall& call);
// Audio: "audio.play", "audio.stop", "audio.set_volume".
ActionResult play_audio_action(ActionCall& call);

}  // namespace corvalen::domain::actions
