#pragma once
// The one JSON value through which a world's Lua predicates and scripts
// read the live session: the session as an anonymous spectator standing in
// the run's scene would see it.
//
// World scripts come from imported and pulled worlds, so the context is
// built from an allow-list (`kScriptContextKeys`) rather than from a copy of
// the whole state minus some keys: participants, document objects,
// characters, handouts and those allowed keys a projection shows (playback,
// timers, timelines, cues, the status and revisions) come from the
// spectator's projection, leases lose their "token", and the other allowed
// runtime keys scripts rely on (variables, scene states) are copied. Everything else (the audit log, operations,
// access lists, preferences, notes, messages, dice jobs, every key
// beginning with "_") never reaches a script. The session state itself is
// never changed.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/automation_run.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Keys of the session state copied into the context unchanged.
inline constexpr std::array<std::string_view, 12> kScriptContextKeys = {
    "animations",   "effects",       "performance_cues", "presentations", "scene_states", "session_id",
    "state_epoch",  "state_revision", "status",          "timelines",     "timers",       "variables",
};

// The context of a run in `scene_id` started by `actor`: the allowed keys,
// "participants", "document" (its "objects" projected), "characters",
// "handouts", "leases", "active_scene_id" (the run's scene or null),
// "variables" with "scene" the run's scene variables, "condition_context"
// {"actor_id", "owners"}, "messages" [] and "personal_notes" {}. Fails only
// with the projection's error.
std::expected<Json, DomainError> lua_script_context(const Json& state, const Json& actor,
                                                    std::optional<std::string_view> scene_id);

// What a dispatch lends the context builder for one evaluation.
struct LuaContextRequest {
    const Json& state;
    const Json& actor;
    std::optional<std::string_view> scene_id;
    RunTiming& timing;
    // The projection's error of a failed build, for the dispatcher.
    std::optional<DomainError> error;
};

// lua_script_context, timed on the run's clock: every build counts in
// context_count, its clamped and rounded milliseconds add to context_ms.
// A failure is kept in the request and returned as its message text.
std::expected<Json, std::string> build_lua_context_timed(LuaContextRequest& request);

}  // namespace corvalen::domain
