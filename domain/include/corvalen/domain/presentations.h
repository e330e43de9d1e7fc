#pragma once
// Presentations and cut-ins: captions, title cards, pictures and the
// author's prepared cut-ins ("document"."cutins") shown on top of the scene,
// kept in the session's "presentations" (id -> record); and the stop of a
// presentation or screen effect, with its fade-out and the tidying of the
// effect's performance cues.
//
// A gimmick may reveal a private cut-in only when its run was started by
// an explicit act of a GM who can see the cut-in: the runtime sets
// "_secret_release_authorized" for such runs, and that key never comes from
// a client's payload (the record never stores it).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Shown for this long when neither the payload nor the cut-in says.
inline constexpr std::int64_t kDefaultPresentationMs = 3000;

// Builds and stores the record of a show under `id` (replacing one there).
// Nothing is written on a refusal.
std::expected<void, DomainError> show_presentation(Json& state, const Json& actor, const Json& payload,
                                                   const Json& content, std::string_view id, std::int64_t now);

// The action form of "presentation.show", for gimmicks and scene entries.
std::expected<void, DomainError> play_cutin(Json& state, const Json& actor, const Json& payload, std::int64_t now);

// FORBIDDEN "このシーンの演出ではありません" for a record bound to a scene
// other than the actor's.
std::expected<void, DomainError> check_presentation_scene(const Json& state, const Json& actor, const Json& record);

// Stops `collection`[id] ("effects" or "presentations"): with a fade-out it
// keeps playing as "stopping" until the fade ends, else it goes at once.
// Stopping an effect first drops its cues of other runs than `run_id`.
std::expected<void, DomainError> stop_performance_cues(Json& state, std::string_view collection, std::string_view id,
                                                       std::int64_t now, std::optional<std::string_view> run_id);

// Drops the cues of effect `effect_id` whose run is not `run_id`.
void prune_effect_cues(Json& state, std::string_view effect_id, std::optional<std::string_view> run_id);
void remove_effect_cues(Json& cues, std::string_view effect_id, std::optional<std::string_view> run_id);

// The session commands: "presentation.show" {"id": id}, "presentation.hide"
// {"id": id} and "effect.stop" {"id": id}; GM only.
std::expected<Json, DomainError> apply_presentation_show_command(Json& state, const Json& actor, const Json& payload,
                                                                 std::int64_t now);
std::expected<Json, DomainError> apply_presentation_stop_command(Json& state, const Json& actor,
                                                                 std::string_view command_type, const Json& payload,
                                                                 std::int64_t now);

}  // namespace corvalen::domain
