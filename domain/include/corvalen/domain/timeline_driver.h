#pragma once
// The timeline pass of the automation tick: brings every run up to date
// with its receipt and runs its due steps through the timeline step
// dispatch, within a step budget and a time budget. A same-time group of a
// performance runs as a unit; each group works on its own copy of the whole
// state, so a failing step leaves nothing of its group behind: the run is
// ended, its receipt terminated and "timeline.failed" logged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/domain/automation_run.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Steps executed per pass over all runs; a group is never split.
inline constexpr std::size_t kTimelineStepBudget = 128;
// The pass stops starting work after this; within a group, every step after
// the first must start within it.
inline constexpr std::chrono::milliseconds kTimelinePassBudget{100};

namespace timeline_status {
struct Idle {};
struct Terminated {};
struct CatchUp {
    std::size_t next_index;
};
struct Due {
    std::size_t next_index;
    std::int64_t due_at;
    std::string run_id;
};
}  // namespace timeline_status
using TimelineRunStatus =
    std::variant<timeline_status::Idle, timeline_status::Terminated, timeline_status::CatchUp, timeline_status::Due>;

// What the pass must do with a run (a copy of the stored run, null when
// absent). Fails only for a run without a text "run_id".
std::expected<TimelineRunStatus, DomainError> timeline_run_status(const Json& state, const Json& run,
                                                                 std::int64_t now);

// For the tick's quick check: a completed run, or one that is not Idle.
bool timeline_run_needs_attention(const Json& state, std::int64_t now, const Json& run);

// Moves the run to step `index` and recomputes its "remaining_ms" and
// "due_at"; past the last step the run is completed.
void advance_timeline_run(Json& state, std::string_view timeline_id, std::size_t index, std::int64_t now);

// Records that step `index` of run `run_id` ran: the run moves on when it is
// still that run, and the receipt's "next_index" becomes index + 1.
void record_timeline_receipt(Json& state, std::string_view timeline_id, std::string_view run_id, std::size_t index,
                             std::int64_t now);

// The pass. The stopwatches read `clock` (the steady clock when empty).
std::expected<ChangeLevel, DomainError> advance_timelines(Json& state, std::int64_t now, PerformanceHold hold,
                                                          MonotonicClock clock = {});

}  // namespace corvalen::domain
