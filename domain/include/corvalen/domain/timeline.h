#pragma once
// Timeline runs: a gimmick's "timeline.start" schedules a list of actions at
// fixed offsets from its start. The runs live in the session's "timelines"
// (timeline id -> run) and every run has a receipt in "timeline_receipts"
// (run id -> {"next_index", "terminated"}) that outlives it. The timeline
// driver advances the runs on every tick.
//
// Every run belongs to the gimmick that started it and may only do what
// that gimmick may still do: check_timeline_gimmick guards the start and
// every later step, so a gimmick that is removed, disabled or stripped of
// its rights stops its timelines at their next step.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Runs that may be running at once.
inline constexpr std::size_t kMaxRunningTimelines = 128;
// A gimmick of more actions never runs a timeline step.
inline constexpr std::size_t kMaxTimelineGimmickActions = 128;
inline constexpr std::size_t kMaxTimelineIdBytes = 160;

// Whether the gimmick `automation_id` and the participant may run `action`
// now. Reads the state, changes nothing.
std::expected<void, DomainError> check_timeline_gimmick(const Json& state, const Json& participant,
                                                        const Json& action,
                                                        std::optional<std::string_view> automation_id);

// Starts the run of a "timeline.start" action (with the context keys of the
// gimmick run that produced it) and returns its timeline id. Nothing is
// written before every check has passed.
std::expected<std::string, DomainError> start_timeline(Json& state, const Json& participant, const Json& action,
                                                       std::int64_t now);

// Removes the run and its performance entries and marks its receipt
// terminated. A timeline id without a run is no error.
std::expected<void, DomainError> stop_timeline(Json& state, std::string_view timeline_id);

// The GM command "action.timeline.stop" {"id"}: {"stopped": true}.
std::expected<Json, DomainError> apply_timeline_stop_command(Json& state, const Json& actor, const Json& payload);

}  // namespace corvalen::domain
