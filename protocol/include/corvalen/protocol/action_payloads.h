#pragma once
// The payload records of the automation actions that act on objects and
// players, play performances and emit events. The Action reader (action.h)
// takes the action's "type" out and hands the rest to these readers; IdRef
// is also the payload of a few session commands.
//
// The readers check shape and JSON types only: a play time of 0, an opacity
// of 7.5 or an event type no automation waits for are read as given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::protocol {

// ---- Objects and players ----

// "object.set_visible"
struct ObjectVisibility {
    std::string target_object_id;
    bool visible = false;
    friend bool operator==(const ObjectVisibility&, const ObjectVisibility&) = default;
};

// "object.set_collision", "object.set_physics", "object.set_material": the
// settings are a JSON object held whole.
struct ObjectCollision {
    std::string target_object_id;
    Json collision;
    friend bool operator==(const ObjectCollision&, const ObjectCollision&) = default;
};
struct ObjectPhysics {
    std::string target_object_id;
    Json physics;
    friend bool operator==(const ObjectPhysics&, const ObjectPhysics&) = default;
};
struct ObjectMaterial {
    std::string target_object_id;
    Json material;
    friend bool operator==(const ObjectMaterial&, const ObjectMaterial&) = default;
};

// "object.spawn"
struct ObjectSpawn {
    std::string template_object_id;
    std::optional<std::string> parent_id;
    std::optional<runtime_core::Transform> transform;
    friend bool operator==(const ObjectSpawn&, const ObjectSpawn&) = default;
};

// "player.teleport"
struct ActionTeleport {
    std::array<double, 3> position{};
    std::optional<std::string> participant_id;
    std::optional<bool> fade;
    std::optional<std::array<double, 4>> rotation;
    friend bool operator==(const ActionTeleport&, const ActionTeleport&) = default;
};

ReadResult<ObjectVisibility> read_object_visibility(const InputValue& v);
ReadResult<ObjectCollision> read_object_collision(const InputValue& v);
ReadResult<ObjectPhysics> read_object_physics(const InputValue& v);
ReadResult<ObjectMaterial> read_object_material(const InputValue& v);
ReadResult<ObjectSpawn> read_object_spawn(const InputValue& v);
ReadResult<ActionTeleport> read_action_teleport(const InputValue& v);

// ---- Performances and events ----

// "effect.play", "animation.play". Every field is optional, so `{}` and `[]`
// are valid performances.
struct Performance {
    std::optional<std::string> id;
    std::optional<std::string> target_object_id;
    std::optional<std::string> asset_id;
    std::optional<std::string> clip;
    std::optional<std::string> preset;
    std::optional<std::string> kind;
    std::optional<Json> parameters;  // a JSON object
    std::optional<runtime_core::Transform> transform;
    std::optional<std::uint64_t> duration_ms;
    std::optional<bool> loop;
    std::optional<std::string> scene_id;
    std::optional<StateScope> scope;
    std::optional<double> opacity;
    std::optional<std::uint64_t> fade_in_ms;
    std::optional<std::uint64_t> fade_out_ms;
    std::optional<double> scale;
    std::optional<Audience> audience;
    friend bool operator==(const Performance&, const Performance&) = default;
};

// "effect.stop", "animation.stop", "presentation.hide", "timeline.stop";
// also the payload of session commands that name something running.
struct IdRef {
    std::string id;
    friend bool operator==(const IdRef&, const IdRef&) = default;
};

// The event of "event.emit". Its `type` is an ordinary text field (the name
// automation triggers match), not a tag.
struct AutomationEvent {
    std::string type;
    std::optional<std::string> id;
    std::optional<std::string> object_id;
    std::optional<Json> payload;  // a JSON object
    std::optional<Audience> audience;
    friend bool operator==(const AutomationEvent&, const AutomationEvent&) = default;
};

// "event.emit"
struct EventEmit {
    AutomationEvent event;
    friend bool operator==(const EventEmit&, const EventEmit&) = default;
};

ReadResult<Performance> read_performance(const InputValue& v);
ReadResult<IdRef> read_id_ref(const InputValue& v);
ReadResult<AutomationEvent> read_automation_event(const InputValue& v);
ReadResult<EventEmit> read_event_emit(const InputValue& v);

// ---- Key identification: field index, or nullopt for a skipped key ----

std::optional<std::size_t> identify_object_visibility_field(std::string_view key);
std::optional<std::size_t> identify_object_collision_field(std::string_view key);
std::optional<std::size_t> identify_object_physics_field(std::string_view key);
std::optional<std::size_t> identify_object_material_field(std::string_view key);
std::optional<std::size_t> identify_object_spawn_field(std::string_view key);
std::optional<std::size_t> identify_action_teleport_field(std::string_view key);
std::optional<std::size_t> identify_performance_field(std::string_view key);
std::optional<std::size_t> identify_id_ref_field(std::string_view key);
std::optional<std::size_t> identify_automation_event_field(std::string_view key);
std::optional<std::size_t> identify_event_emit_field(std::string_view key);

}  // namespace corvalen::protocol
