#pragma once
// Writers of automation actions and of the authoring resources that hold
// them. An action is one object: its tag under "type" beside the keys of its
// payload record (no wrapping key). The records actions share with session
// commands are written exactly as payload_writers.h writes them; the object
// records shared with edit operations take the caller's tag. The rules of
// payload_writers.h hold here too.

#include <string_view>

#include "corvalen/protocol/action.h"
#include "corvalen/protocol/action_payloads.h"
#include "corvalen/protocol/authoring_resource.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/object_edits.h"
#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {

Json write_action(const Action& action);
Json write_timeline_step(const TimelineStep& step);
// The one scene-enter action, "presentation.show": the same object as the
// action of that name holding the same presentation.
Json write_scene_enter_action(const SceneEnterAction& action);
Json write_scene_enter_action_list(const std::vector<SceneEnterAction>& actions);

// Plain form: the nine named keys, then every entry of `extra` at the top
// level (an extra entry named like a named key replaces it).
Json write_authoring_resource(const AuthoringResource& resource);

// The value of a state entry: a float number (3 is 3.0, NaN is null), a
// string or a boolean, with nothing marking which.
Json write_scalar(const Scalar& value);

// Tagged record writers: the record's keys plus `tag_key` holding `tag`.
Json write_object_transform(const ObjectTransform& r, std::string_view tag_key, std::string_view tag);
Json write_object_parent(const ObjectParent& r, std::string_view tag_key, std::string_view tag);
Json write_object_target(const ObjectTarget& r, std::string_view tag_key, std::string_view tag);
Json write_state_set(const StateSet& r, std::string_view tag_key, std::string_view tag);
Json write_performance(const Performance& r, std::string_view tag_key, std::string_view tag);

// Plain record writers of the action-only payloads.
Json write_object_visibility(const ObjectVisibility& r);
Json write_object_collision(const ObjectCollision& r);
Json write_object_physics(const ObjectPhysics& r);
Json write_object_material(const ObjectMaterial& r);
Json write_object_spawn(const ObjectSpawn& r);
Json write_action_teleport(const ActionTeleport& r);
Json write_event_emit(const EventEmit& r);
Json write_timeline_start(const TimelineStart& r);

}  // namespace corvalen::protocol
