#pragma once
// Session timers: countdowns a game master starts in a live session, kept in
// the state's `timers` (id -> record), and the clock each record holds.
//
// A timer counts down only while the session is open and someone is in its
// scene (a timer without a scene never waits for one). A game master
// pauses, resumes and cancels it; the game clock and the scene freeze
// suspend and reactivate it; the automation tick fires it once due. Times
// are signed 64-bit milliseconds passed in by the caller, and every sum and
// difference saturates at the ends of that range.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Records a session may hold: a start is refused when, after completed
// timers have been removed, this many remain. A per-session bound that keeps
// the tick's scan of the map short.
inline constexpr std::size_t kMaxTimers = 128;
// Longest countdown a start accepts: 24 hours.
inline constexpr std::int64_t kMaxTimerDurationMs = 86'400'000;

enum class TimerClockState { Running, Waiting, Paused, Finished };

// The clock of one record, as its four keys "due_at", "remaining_ms",
// "paused" and "completed" describe it. Running holds a due time and the
// remaining time it was armed with; Waiting (nobody in the scene, session
// not open, game clock paused) and Paused (by a game master) only the
// remaining time; Finished keeps the four values as they were read.
struct TimerClock {
    TimerClockState state = TimerClockState::Waiting;
    std::optional<std::int64_t> due_at;
    std::int64_t remaining_ms = 0;
    bool paused = false;
    bool completed = false;

    static TimerClock running(std::int64_t due_at, std::int64_t remaining_ms);
    static TimerClock waiting(std::int64_t remaining_ms);
    static TimerClock paused_by_gm(std::int64_t remaining_ms);

    friend bool operator==(const TimerClock&, const TimerClock&) = default;
};

// Pause and Resume come from the game master's commands (Resume carries
// whether the timer's scene may count), Suspend and Activate from the game
// clock and the scene freeze, Tick from the automation tick.
enum class TimerClockEventKind { Pause, Resume, Suspend, Activate, Tick };

struct TimerClockEvent {
    TimerClockEventKind kind = TimerClockEventKind::Tick;
    std::int64_t now = 0;
    bool scene_active = false;
};

struct TimerClockTransition {
    TimerClock before;
    TimerClock after;
    // Only a Tick that finished the timer.
    bool fired = false;
};

// One key of the record whose value the transition changed.
struct TimerClockChange {
    std::string_view key;
    Json value;
};

// "timer.start" {duration_ms, name, scene_id}, "timer.cancel",
// "timer.pause" and "timer.resume" {timer_id} from the participant record
// `actor`. Results: {"timer_id": id} for a start, pause and resume,
// {"cancelled": true} for a cancel. Only a game master may send any of them
// (FORBIDDEN "GM権限が必要です", checked before the command type).
std::expected<Json, DomainError> apply_timer_command(Json& state, const Json& actor, std::string_view command_type,
                                                     const Json& payload, std::int64_t now);

// Stores the record of a new timer under `id`: "id", "name", "due_at",
// "remaining_ms", "paused" false, "epoch", "scene_id", "actor" and
// "context_scene_id" (the starter's scene, else the active scene).
void insert_timer_record(Json& state, const Json& actor, const Json& payload, std::string_view id,
                         const TimerClock& clock);

// INVALID_TIMER "タイマーの状態が不正です" unless the record is an object
// with a null or integer "due_at", an integer "remaining_ms" of 0 or more,
// boolean or absent "paused" and "completed", and no due time while paused.
std::expected<TimerClock, DomainError> read_timer_clock(const Json& record);

TimerClockTransition apply_timer_clock_event(const TimerClock& clock, const TimerClockEvent& event);

// Whether the clock after differs from the clock before.
bool timer_clocks_differ(const TimerClockTransition& transition);
// The changed keys, in the order "due_at", "remaining_ms", "paused",
// "completed".
std::vector<TimerClockChange> diff_timer_clock(const TimerClockTransition& transition);
// Writes those changes into the record; other keys stay as they are.
void write_timer_clock_changes(Json& record, const TimerClockTransition& transition);
// The changes, then "epoch" = `epoch` and "started_at" = `now` when the
// clock after has a due time, else null.
void write_timer_transition(Json& record, const TimerClockTransition& transition, std::int64_t now,
                            const Json& epoch);

// The game clock's and the scene freeze's stop: a running timer waits with
// the time it had left, and the stretch since "started_at" is added to
// "elapsed_ms". Other clocks are left alone.
std::expected<void, DomainError> pause_timer(Json& record, std::int64_t now);
// Their restart: a waiting timer runs again from `now`, with "started_at"
// `now` and "epoch" a copy of `epoch`. Other clocks are left alone.
std::expected<void, DomainError> resume_timer(Json& record, std::int64_t now, const Json& epoch);

// The shape check of the whole map: INVALID_TIMER "タイマーの一覧が不正です"
// unless `timers` is an object, then the first record read_timer_clock
// refuses, in id order.
std::expected<void, DomainError> read_timers(const Json& state);

// Removes every object entry whose "completed" is true from `timers`,
// "animations", "effects", "presentations" and "timelines"; whether any
// was removed.
bool prune_completed_runtime_entries(Json& state);

// An integer "due_at" not later than `now`, not completed, not paused, and
// someone in the record's scene (or no scene).
bool timer_is_due(const Json& state, std::int64_t now, const Json& record);
// The same for an animation, effect or presentation, which has no pause.
bool runtime_entry_is_due(const Json& state, std::int64_t now, const Json& entry);

}  // namespace corvalen::domain
