// The timer clock: reading it from a record, its transitions and writing
// their changes back.
#include <algorithm>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/session_timers.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

using detail::saturating_add;
using detail::saturating_sub;

DomainError invalid_timer() { return domain_error("INVALID_TIMER", "タイマーの状態が不正です"); }

// "paused" and "completed": absent is false, a boolean its value, anything
// else (null included) no reading.
std::optional<bool> read_flag(const Json& record, std::string_view key) {
    const Json* value = find_member(record, key);
    if (value == nullptr) return false;
    if (!value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

Json due_at_value(const std::optional<std::int64_t>& due_at) { return due_at ? Json(*due_at) : Json(nullptr); }

}  // namespace

// While the clock runs, remaining_ms keeps the length it started with. The time really left is
// due_at minus now, worked out only on Pause or Suspend.
TimerClock TimerClock::running(std::int64_t due_at, std::int64_t remaining_ms) {
    return TimerClock{TimerClockState::Running, due_at, remaining_ms, false, false};
}
TimerClock TimerClock::waiting(std::int64_t remaining_ms) {
    return TimerClock{TimerClockState::Waiting, std::nullopt, remaining_ms, false, false};
}
// The paused flag is what tells this clock from a waiting one in a record, since neither has a due
// time.
TimerClock TimerClock::paused_by_gm(std::int64_t remaining_ms) {
    return TimerClock{TimerClockState::Paused, std::nullopt, remaining_ms, true, false};
}

// The state is not read from the record but derived from its four clock fields: completed wins,
// then paused, then a due time means running, and anything else is waiting. For example, due_at
// 5000 with remaining_ms 3000 and no flags reads as running.
std::expected<TimerClock, DomainError> read_timer_clock(const Json& record) {
    if (!record.is_object()) return std::unexpected(invalid_timer());
    std::optional<std::int64_t> due_at;
    // Absent and null both mean no due time; any other value must read as an integer.
    if (const Json* due = find_member(record, "due_at"); due != nullptr && !due->is_null()) {
        due_at = as_int64(*due);
        if (!due_at) return std::unexpected(invalid_timer());
    }
    const auto remaining = as_int64(member_or_null(record, "remaining_ms"));
    if (!remaining || *remaining < 0) return std::unexpected(invalid_timer());
    const auto paused = read_flag(record, "paused");
    const auto completed = read_flag(record, "completed");
    // This tests whether the flags could be read, not whether they are set; a flag that is false
    // passes.
    if (!paused || !completed) return std::unexpected(invalid_timer());
    // Pausing clears the due time, so a record with both contradicts itself. It is refused even
    // when completed.
    if (*paused && due_at) return std::unexpected(invalid_timer());
    // due_at and paused are kept as read, so an event on a finished clock yields no changes to
    // write.
    if (*completed) return TimerClock{TimerClockState::Finished, due_at, *remaining, *paused, true};
    if (*paused) return TimerClock::paused_by_gm(*remaining);
    if (due_at) return TimerClock::running(*due_at, *remaining);
    return TimerClock::waiting(*remaining);
}

// The result starts with after equal to before, so an event the current state does not handle is a
// silent no-op.
TimerClockTransition apply_timer_clock_event(const TimerClock& clock, const TimerClockEvent& event) {
    TimerClockTransition transition{clock, clock, false};
    TimerClock& after = transition.after;
    const std::int64_t now = event.now;
    const std::int64_t remaining = clock.remaining_ms;
    switch (clock.state) {
        case TimerClockState::Running: {
            const std::int64_t due_at = clock.due_at.value_or(now);
            if (event.kind == TimerClockEventKind::Pause) {
                // A timer already at its due time cannot be paused and is left for Tick. With
                // due_at 10000, a pause at 7000 leaves 3000; at 10000 nothing changes.
                if (due_at > now && remaining > 0) after = TimerClock::paused_by_gm(saturating_sub(due_at, now));
            } else if (event.kind == TimerClockEventKind::Suspend) {
                // An overdue timer waits with 0 instead of a negative time, which read_timer_clock
                // would refuse: due_at 10000 at 12000 gives -2000, so 0. The next Activate then
                // makes it due at once.
                after = TimerClock::waiting(remaining == 0 ? 0 : std::max<std::int64_t>(saturating_sub(due_at, now), 0));
            } else if (event.kind == TimerClockEventKind::Tick && now >= due_at) {
                after = TimerClock{TimerClockState::Finished, due_at, remaining, false, true};
                // Set only here. A finished clock ignores further events, so it cannot fire again.
                transition.fired = true;
            }
            break;
        }
        case TimerClockState::Waiting:
            // Resume needs time left too, so a clock paused at 0 could never leave that state.
            if (event.kind == TimerClockEventKind::Pause && remaining > 0) {
                after = TimerClock::paused_by_gm(remaining);
            } else if (event.kind == TimerClockEventKind::Activate) {
                after = TimerClock::running(saturating_add(now, remaining), remaining);
            }
            break;
        case TimerClockState::Paused:
            if (event.kind == TimerClockEventKind::Resume && remaining > 0) {
                // With nobody to count for, the GM's pause is lifted but the clock waits until an
                // Activate event.
                after = event.scene_active ? TimerClock::running(saturating_add(now, remaining), remaining)
                                           : TimerClock::waiting(remaining);
            }
            break;
        case TimerClockState::Finished: break;
    }
    return transition;
}

bool timer_clocks_differ(const TimerClockTransition& transition) { return transition.before != transition.after; }

// The state itself is not compared because it follows from these four fields.
std::vector<TimerClockChange> diff_timer_clock(const TimerClockTransition& transition) {
    const TimerClock& before = transition.before;
    const TimerClock& after = transition.after;
    std::vector<TimerClockChange> changes;
    if (before.due_at != after.due_at) changes.push_back({"due_at", due_at_value(after.due_at)});
    if (before.remaining_ms != after.remaining_ms) changes.push_back({"remaining_ms", Json(after.remaining_ms)});
    if (before.paused != after.paused) changes.push_back({"paused", Json(after.paused)});
    if (before.completed != after.completed) changes.push_back({"completed", Json(after.completed)});
    return changes;
}

void write_timer_clock_changes(Json& record, const TimerClockTransition& transition) {
    Json& fields = writable_object(record);
    for (auto& change : diff_timer_clock(transition)) fields[std::string(change.key)] = std::move(change.value);
}

// Epoch and started_at are written even when the clock did not change, so callers must first check
// timer_clocks_differ.
void write_timer_transition(Json& record, const TimerClockTransition& transition, std::int64_t now,
                            const Json& epoch) {
    write_timer_clock_changes(record, transition);
    record["epoch"] = epoch;
    record["started_at"] = transition.after.due_at ? Json(now) : Json(nullptr);
}

}  // namespace corvalen::domain
