#pragma once
// Moves of scene state as a whole: the scene set-up of a new session, the
// switch of the active scene, and the one-time migration of a state kept in
// the earlier per-scene layout (`scene_runtime_version` 1 marks the
// current layout). None of them fails, whatever kind of value a member of
// the state holds.

#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The first scene of `document` in scene order becomes active, with its
// preset's `object_overrides` as the whole `runtime_objects` and its
// `variables` as the scene variables ({} for anything but an object).
// Writes no `scene_states`: the first activation initialises the scene. A
// world without scenes changes nothing.
void init_session_scenes(Json& state, const Json& document);

// Stores the live audio and variables as those of the active scene (the
// key "" with none), makes `scene_id` active and brings its stored copies
// to the top level (null when it has none). Neither initialises the scene
// nor pauses or resumes audio.
void switch_active_scene(Json& state, std::string_view scene_id);

// Once per state: participants without `scene_id` get the active scene;
// each scene's own `runtime_objects` fill the top-level overrides that are
// missing (scenes in key order: the first wins); every stored scene counts
// as initialised and only the active one as running; the live audio and
// variables are stored as the active scene's. Then `scene_runtime_version`
// is the integer 1.
void migrate_scene_runtime_state(Json& state);

}  // namespace corvalen::domain
