// The four timer commands, the game clock's and the freeze's pause and
// resume, the map check, the prune and the due tests.
#include <algorithm>
#include <array>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/session_timers.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

using detail::saturating_add;
using detail::saturating_sub;

// The maps of time-based entries the prune clears, in the order it visits.
constexpr std::array<std::string_view, 5> kRuntimeEntryMaps = {"timers", "animations", "effects", "presentations",
                                                               "timelines"};

DomainError invalid_timer_list() { return domain_error("INVALID_TIMER", "タイマーの一覧が不正です"); }

std::optional<std::string_view> clock_entry_scene(const Json& entry) { return as_text(member_or_null(entry, "scene_id")); }

bool session_open(const Json& state) { return session_status(state) == SessionStatus::Open; }

Json state_epoch(const Json& state) { return member_or_null(state, "state_epoch"); }

Json timer_ref_result(std::string_view id) {
    Json result = Json::object();
    result["timer_id"] = id;
    return result;
}

// The `timers` map a command writes: created when the session has none.
// A value of another kind is refused rather than overwritten, since the
// host's shape check never lets such a state in.
std::expected<Json*, DomainError> writable_timers(Json& state) {
    // Indexing inserts a null for a missing key, so a missing map and a null one take the same
    // path.
    Json& timers = state["timers"];
    if (timers.is_null()) timers = Json::object();
    if (!timers.is_object()) return std::unexpected(invalid_timer_list());
    return &timers;
}

// Builds the clock from the payload's duration and stores it under a new id. The prune comes
// before any check, so a refused start may still have removed completed entries.
std::expected<Json, DomainError> start_timer(Json& state, const Json& actor, const Json& payload, std::int64_t now) {
    // Completed timers would otherwise count towards kMaxTimers in the size check below.
    prune_completed_runtime_entries(state);
    const auto scene = as_text(member_or_null(payload, "scene_id"));
    // The scene is optional, but one that is named must exist among the document's presets.
    if (scene) {
        const Json& preset = member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), *scene);
        if (preset.is_null()) return std::unexpected(domain_error("NOT_FOUND", "timerのシーンがありません"));
    }
    auto timers = writable_timers(state);
    if (!timers) return std::unexpected(std::move(timers.error()));
    if ((*timers)->size() >= kMaxTimers) return std::unexpected(domain_error("LIMIT_EXCEEDED", "timer数上限です"));
    const auto duration = as_int64(member_or_null(payload, "duration_ms"));
    if (!duration || *duration < 1 || *duration > kMaxTimerDurationMs) {
        return std::unexpected(domain_error("INVALID_DURATION", "timerは1msから24時間です"));
    }
    const std::string id = new_prefixed_id("timer");
    // The countdown begins at once only in an open session with a participant in the scene. A
    // duration of 60000 at now 1000 then gives due_at 61000; otherwise due_at stays empty and the
    // 60000 is held as remaining time.
    const bool counting = session_open(state) && any_participant_in_scene(state, scene);
    const TimerClock clock =
        counting ? TimerClock::running(saturating_add(now, *duration), *duration) : TimerClock::waiting(*duration);
    insert_timer_record(state, actor, payload, id, clock);
    return timer_ref_result(id);
}

std::expected<Json, DomainError> cancel_timer(Json& state, const Json& payload) {
    auto id = required_string_field(payload, "timer_id");
    if (!id) return std::unexpected(std::move(id.error()));
    // Erasing an unknown id does nothing, so cancelling a timer twice, or one that has already
    // gone, still reports success.
    if (Json* timers = find_member(state, "timers"); timers != nullptr && timers->is_object()) timers->erase(std::string(*id));
    Json result = Json::object();
    result["cancelled"] = true;
    return result;
}

// Both commands share one path and differ only in the event kind passed to
// apply_timer_clock_event. A command that has no effect in the current state, such as resuming a
// running timer, still succeeds with the timer's id.
std::expected<Json, DomainError> pause_or_resume(Json& state, TimerClockEventKind kind, const Json& payload,
                                                 std::int64_t now) {
    auto id = required_string_field(payload, "timer_id");
    if (!id) return std::unexpected(std::move(id.error()));
    Json* timers = find_member(state, "timers");
    Json* record = timers != nullptr && timers->is_object() ? find_member(*timers, *id) : nullptr;
    if (record == nullptr || !record->is_object()) {
        return std::unexpected(domain_error("NOT_FOUND", "タイマーがありません"));
    }
    // Only Resume looks at this value, to choose between running and waiting; Pause ignores it.
    const bool scene_active = session_open(state) && any_participant_in_scene(state, clock_entry_scene(*record));
    auto clock = read_timer_clock(*record);
    if (!clock) return std::unexpected(std::move(clock.error()));
    const auto transition = apply_timer_clock_event(*clock, TimerClockEvent{kind, now, scene_active});
    // Without this test a command with no effect would still restamp started_at and epoch, and the
    // stretch already run would be lost from a later elapsed_ms.
    if (timer_clocks_differ(transition)) write_timer_transition(*record, transition, now, state_epoch(state));
    return timer_ref_result(*id);
}

// An integer due time not later than `now`, not completed, someone in the
// entry's scene; `pausable` entries must also not be paused.
bool entry_is_due(const Json& state, std::int64_t now, const Json& entry, bool pausable) {
    const auto due_at = as_int64(member_or_null(entry, "due_at"));
    // The bound is inclusive, as it is for Tick: an entry due at 5000 is due when now is 5000.
    if (!due_at || now < *due_at) return false;
    if (is_true(member_or_null(entry, "completed"))) return false;
    if (pausable && is_true(member_or_null(entry, "paused"))) return false;
    return any_participant_in_scene(state, clock_entry_scene(entry));
}

}  // namespace

std::expected<Json, DomainError> apply_timer_command(Json& state, const Json& actor, std::string_view command_type,
                                                     const Json& payload, std::int64_t now) {
    // The role is checked before the command name, so a participant who is not a GM gets the same
    // refusal for known and unknown commands.
    if (auto gm = require_gm(actor); !gm) return std::unexpected(std::move(gm.error()));
    if (command_type == "timer.start") return start_timer(state, actor, payload, now);
    if (command_type == "timer.cancel") return cancel_timer(state, payload);
    if (command_type == "timer.pause") return pause_or_resume(state, TimerClockEventKind::Pause, payload, now);
    if (command_type == "timer.resume") return pause_or_resume(state, TimerClockEventKind::Resume, payload, now);
    return std::unexpected(domain_error("INVALID_COMMAND", "タイマー操作が不正です"));
}

// Stores a new record from a clock that is running or waiting. The paused flag is written as false
// whatever the clock holds, so a paused clock must not be passed in. The completed member is left
// out, which read_timer_clock takes as false.
void insert_timer_record(Json& state, const Json& actor, const Json& payload, std::string_view id,
                         const TimerClock& clock) {
    Json record = Json::object();
    record["id"] = id;
    record["name"] = member_or_null(payload, "name");
    record["due_at"] = clock.due_at ? Json(*clock.due_at) : Json(nullptr);
    record["remaining_ms"] = clock.remaining_ms;
    record["paused"] = false;
    record["epoch"] = state_epoch(state);
    record["scene_id"] = member_or_null(payload, "scene_id");
    record["actor"] = member_or_null(actor, "identity_id");
    // This is the scene of the actor at the moment of starting, kept apart from scene_id, which
    // comes from the payload and decides whether the timer counts.
    const auto context_scene = participant_scene_id(state, actor);
    record["context_scene_id"] = context_scene ? Json(*context_scene) : Json(nullptr);
    writable_object_member(state, "timers")[std::string(id)] = std::move(record);
}

// Suspends a running timer and adds the stretch it just ran to elapsed_ms. The GM's paused flag is
// not set, so resume_timer can start the timer again without a Resume command.
std::expected<void, DomainError> pause_timer(Json& record, std::int64_t now) {
    auto clock = read_timer_clock(record);
    if (!clock) return std::unexpected(std::move(clock.error()));
    const auto transition = apply_timer_clock_event(*clock, TimerClockEvent{TimerClockEventKind::Suspend, now});
    write_timer_clock_changes(record, transition);
    // Suspending a running clock always clears its due time, so no difference means it was not
    // running and there is no stretch to add.
    if (!timer_clocks_differ(transition)) return {};
    const auto started_at = as_int64(member_or_null(record, "started_at"));
    if (!started_at) return {};
    const std::int64_t elapsed = as_int64(member_or_null(record, "elapsed_ms")).value_or(0);
    // A now earlier than started_at counts as 0, so elapsed_ms cannot shrink. With elapsed_ms
    // 2000, started_at 10000 and now 13000, the stretch is 3000 and the new total 5000.
    const std::int64_t stretch = std::max<std::int64_t>(saturating_sub(now, *started_at), 0);
    record["elapsed_ms"] = saturating_add(elapsed, stretch);
    // Clearing the start marks the stretch as counted; the next one begins when resume_timer sets
    // it again.
    record["started_at"] = nullptr;
    return {};
}

// Activate moves only waiting clocks, so a timer the GM paused stays paused and a finished one
// stays finished.
std::expected<void, DomainError> resume_timer(Json& record, std::int64_t now, const Json& epoch) {
    auto clock = read_timer_clock(record);
    if (!clock) return std::unexpected(std::move(clock.error()));
    const auto transition = apply_timer_clock_event(*clock, TimerClockEvent{TimerClockEventKind::Activate, now});
    write_timer_clock_changes(record, transition);
    if (timer_clocks_differ(transition)) {
        // Stamped only on a real start, because a timer already running must keep the start from
        // which its elapsed time is measured.
        record["started_at"] = now;
        record["epoch"] = epoch;
    }
    return {};
}

// Checks that every timer record can be read and discards the clocks. A missing map is an error
// here, while writable_timers creates one; an empty map passes. The first unreadable record ends
// the check with its error.
std::expected<void, DomainError> read_timers(const Json& state) {
    const Json* timers = find_member(state, "timers");
    if (timers == nullptr || !timers->is_object()) return std::unexpected(invalid_timer_list());
    for (const Json& record : *timers) {
        if (auto clock = read_timer_clock(record); !clock) return std::unexpected(std::move(clock.error()));
    }
    return {};
}

// Drops completed entries from all the runtime maps and tells the caller whether the state
// changed. Entries that are not objects are left in place.
bool prune_completed_runtime_entries(Json& state) {
    bool removed = false;
    for (std::string_view key : kRuntimeEntryMaps) {
        Json* entries = find_member(state, key);
        if (entries == nullptr || !entries->is_object()) continue;
        for (auto it = entries->begin(); it != entries->end();) {
            if (it->is_object() && is_true(member_or_null(*it, "completed"))) {
                // Erasing invalidates the iterator, so the loop goes on from the one erase returns
                // and steps forward itself only when an entry is kept.
                it = entries->erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

bool timer_is_due(const Json& state, std::int64_t now, const Json& record) {
    return entry_is_due(state, now, record, true);
}

// A paused flag does not hold back these entries, unlike timers.
bool runtime_entry_is_due(const Json& state, std::int64_t now, const Json& entry) {
    return entry_is_due(state, now, entry, false);
}

}  // namespace corvalen::domain
