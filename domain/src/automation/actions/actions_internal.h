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
    // Starts the scene of a "scene.activate".
    const SceneStartHook& start_scene;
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
// Playbacks: "effect.play" and "animation.play"; the two stops.
ActionResult play_playback(ActionCall& call);
ActionResult stop_effect(ActionCall& call);
ActionResult stop_animation(ActionCall& call);
// Hand-offs.
ActionResult show_presentation_action(ActionCall& call);
ActionResult hide_presentation_action(ActionCall& call);
ActionResult start_timeline_action(ActionCall& call);
ActionResult stop_timeline_action(ActionCall& call);
ActionResult activate_scene_action(ActionCall& call);
ActionResult request_dice_action(ActionCall& call);
ActionResult reclaim_item_action(ActionCall& call);
ActionResult teleport_player_action(ActionCall& call);

}  // namespace corvalen::domain::actions
