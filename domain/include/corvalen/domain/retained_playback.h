#pragma once
// Performance cues a viewer still has to catch up with: a participant whose
// view is built while a performance runs (one that joins or reconnects)
// receives the current steps that concern it inside its projection.

#include <functional>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Whether the cue (or effect entry) with `recipients` is addressed to the
// viewer in the scene it is in now: a text recipient value must equal the
// viewer's current scene, any other value addresses it while it is in no
// scene.
bool is_current_recipient(const Json& entry, const Json& state, const Json& viewer);

// Sets `performance_cues` of the projection under construction to the cues
// of the current epoch retained for the viewer ({"at_ms", "effect",
// "next_at_ms", "run_id", "scene_id", "step_index", "teleport_id"}), in
// state order; a run counts only when one of its effects reaches the viewer.
// Leaves the projection unchanged when no cue applies. Whether the view
// shows an object is asked of `shows_object`, else of the projection's
// `objects`, which must then be complete.
void retained_playback_view(const Json& state, const Json& viewer, Json& projection,
                            const std::function<bool(std::string_view)>& shows_object = {});

}  // namespace corvalen::domain
