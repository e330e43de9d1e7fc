#pragma once
// The runtime state every scene of a live session keeps in `scene_states`
// (initialised, running, variables, audio), and the audio arithmetic of the
// game clock.
//
// The active scene has two copies: its live audio is the top-level `audio`
// and its live variables the `scene` member of `variables`; its
// `scene_states` entry is only as fresh as the last store through here.
// Readers of the active scene read the live copy; stores write the
// `scene_states` entry and, for the active scene, the live copy too.
//
// A scene id is optional: none addresses the `scene_states` key "". The
// given scene is the active one when both it and `active_scene_id` are
// texts and equal, or when none is given and `active_scene_id` is no text.
//
// Integers are read only from JSON integers that fit a signed 64-bit
// integer. Time differences saturate instead of overflowing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

using SceneRef = std::optional<std::string_view>;

// The scene's audio state, or null.
const Json& scene_audio_state(const Json& state, SceneRef scene);
void scene_audio_state_mut(Json& state, SceneRef scene, const Json& audio);

// The scene's variables, or null.
const Json& active_scene_variables(const Json& state, SceneRef scene);
void set_scene_variables(Json& state, SceneRef scene, const Json& variables);

// An audio entry's volume at `now`: its `volume` (0 without one), or while
// it fades over an integer `fade_ms` above 0, the way from
// `fade_from_volume` to it.
double current_audio_volume(const Json& entry, std::int64_t now);

// Freezes every entry of an audio state at `now` (a finished sound effect
// is dropped first): the fade reached so far goes into `fade_from_volume`
// and the fade time left into `fade_ms`, the play position into
// `offset_ms`, the loop-off interval into `loop_disabled_elapsed_ms`;
// `started_at` and `fade_started_at` become null. Anything but an object is
// left alone, and so is an entry that is not an object.
void pause_scene_audio(Json& audio, std::int64_t now);

// Restarts every entry at `now`: `started_at` and `fade_started_at` become
// `now` and a frozen loop-off interval is laid back before `now`.
void resume_scene_audio(Json& audio, std::int64_t now);

// Whether the object and every ancestor exist (spawned, else authored) and
// each carries `scene` or no scene id; with no scene, whether none of them
// carries one. A cycle answers false.
bool session_object_in_scene(const Json& state, std::string_view object_id, SceneRef scene);

// (Re)initialises the scene from its preset: the preset's overrides of the
// scene's own objects into `runtime_objects`, its variables, its audio
// templates laid over the scene's audio (unless `skip_audio`), then
// `initialized` true and `running` false.
void init_scene_state(Json& state, std::string_view scene_id, bool skip_audio, std::int64_t now);

// Initialises the scene unless it already is; none for the empty id or a
// scene without a preset.
std::optional<std::string> ensure_scene_initialized(Json& state, std::string_view scene_id,
                                                    std::int64_t now);

// The scene an automation works in: the context's `_scene_id` when it has
// that key (none unless a text), else the participant's scene.
std::optional<std::string_view> context_scene_id(const Json& state, const Json& participant,
                                                 const Json& context);

}  // namespace corvalen::domain
