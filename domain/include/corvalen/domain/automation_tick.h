#pragma once
// The automation tick: moves the time-driven parts of one live session to
// `now`. Due timers fire and raise "timer.elapsed"; due animations, effects
// and presentations complete, and animations raise "animation.finished";
// the raised events are dispatched to the world's gimmicks; the timeline
// pass runs; the performance clock advances and expired cues go; finished
// entries and ended motion playbacks are pruned.
//
// The tick reads no clock. When nothing is due it only reads the state (a
// quick check, no copy); otherwise it works on a copy and puts the copy in
// place at the end, so a failure leaves the state exactly as it was.

#include <cstdint>
#include <expected>
#include <functional>

#include "corvalen/domain/before_operation.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What a tick (or a timeline pass) changed. At StateSteps and Changed
// "state_revision" has risen by one; the host rebuilds its access view
// after either and clears its cached outputs after Changed.
enum class ChangeLevel : std::uint8_t {
    Unchanged = 0,
    // Only timeline steps that set or increment state variables.
    StateSteps = 1,
    Changed = 2,
};

// Whether the performance clock is held: its advance and its pending work
// are then left out of the tick. The trial-play host never holds it.
enum class PerformanceHold : bool { No, Yes };

// The phases of the tick that belong to other rules, passed in so that
// each can be replaced where it is built and by tests.
struct AutomationTickServices {
    // Performance clock and cues.
    std::function<bool(const Json& state, std::int64_t now)> any_cue_expired;
    std::function<bool(const Json& state)> has_pending_performance;
    std::function<bool(Json& state, std::int64_t now)> advance_performance_clock;
    std::function<bool(Json& state, std::int64_t now)> expire_performance_cues;
    // Timeline runs: whether one needs the pass, and the pass itself.
    std::function<bool(const Json& state, std::int64_t now, const Json& run)> timeline_run_needs_attention;
    std::function<std::expected<ChangeLevel, DomainError>(Json& state, std::int64_t now, PerformanceHold hold)>
        advance_timelines;
    // Avatar motion playbacks and targets.
    std::function<bool(const Json& state, std::int64_t now)> motion_playbacks_need_prune;
    std::function<bool(Json& state, std::int64_t now)> prune_motion_playbacks;
    std::function<void(const BeforeOperation& before, Json& working)> refresh_motion_targets;
    // Runs the gimmicks of one event for the participant, in place on the
    // trial copy it is given.
    std::function<std::expected<void, DomainError>(Json& state, const Json& participant, const Json& event,
                                                   std::int64_t now)>
        dispatch_automation_event;
};

// The performance clock and cue expiry, the timeline pass on the steady
// clock, the motion rules' playback prune and target refresh, and the event
// dispatch that runs the world's gimmicks (dispatch_automation_event).
AutomationTickServices default_automation_tick_services();

// The tick. A session whose "status" is not "open" is not touched. A timer
// record that cannot be read is skipped and left as it is, with one
// "automation_logs" entry {"at", "code": "invalid_timer", "message",
// "timer_id"} per full pass, so that one broken record does not stop the
// session's automation. Fails, with the state unchanged, when a finished
// transform animation names no target object ("invalid_command"
// "target_object_idが必要です") and when the timeline pass fails.
std::expected<ChangeLevel, DomainError> advance_automation_tick(Json& state, std::int64_t now, PerformanceHold hold,
                                                                const AutomationTickServices& services);
std::expected<ChangeLevel, DomainError> advance_automation_tick(Json& state, std::int64_t now, PerformanceHold hold);

}  // namespace corvalen::domain
