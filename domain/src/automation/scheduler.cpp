// The automation tick: gate, quick check, and the committed full pass.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/avatar_motions.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/performance.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/session_timers.h"
#include "corvalen/domain/timeline_driver.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// The maps whose due entries complete, in the order the tick visits them.
constexpr std::array<std::string_view, 3> kPlaybackMaps = {"animations", "effects", "presentations"};

std::optional<std::string_view> entry_scene(const Json& entry) { return as_text(member_or_null(entry, "scene_id")); }

// A timer the quick check must act on: completed, or running and due with
// someone in its scene. A record whose clock cannot be read is passed over:
// it cannot fire, and the full pass reports it when it meets it.
// What the quick check reads of every entry, in one walk over the members
// that sort up to "due_at".
struct QuickFields {
    bool completed = false;
    std::optional<std::int64_t> due_at;
};

QuickFields read_quick_fields(const Json& entry) {
    QuickFields fields;
    visit_members_through(entry, "due_at", [&](std::string_view key, const Json& member) {
        if (key == "completed") {
            fields.completed = is_true(member);
        } else if (key == "due_at") {
            fields.due_at = as_int64(member);
        }
    });
    return fields;
}

bool timer_needs_attention(const Json& state, std::int64_t now, const Json& record) {
    if (!record.is_object()) return false;
    const auto [completed, due_at] = read_quick_fields(record);
    if (completed) return true;
    if (!due_at || *due_at > now) return false;
    const auto clock = read_timer_clock(record);
    if (!clock || clock->state != TimerClockState::Running || *clock->due_at > now) return false;
    return any_participant_in_scene(state, entry_scene(record));
}

bool runtime_entry_needs_attention(const Json& state, std::int64_t now, const Json& entry) {
    if (!entry.is_object()) return false;
    const auto [completed, due_at] = read_quick_fields(entry);
    if (completed) return true;
    return due_at && *due_at <= now && any_participant_in_scene(state, entry_scene(entry));
}

template <typename Predicate>
bool any_member(const Json& state, std::string_view key, Predicate&& predicate) {
    const Json& map = member_or_null(state, key);
    if (!map.is_object()) return false;
    for (const Json& entry : map) {
        if (predicate(entry)) return true;
    }
    return false;
}

bool needs_full_pass(const Json& state, std::int64_t now, PerformanceHold hold, const AutomationTickServices& services) {
    if (any_member(state, "timers", [&](const Json& record) { return timer_needs_attention(state, now, record); })) {
        return true;
    }
    for (std::string_view key : kPlaybackMaps) {
        if (any_member(state, key, [&](const Json& entry) { return runtime_entry_needs_attention(state, now, entry); })) {
            return true;
        }
    }
    if (services.any_cue_expired(state, now)) return true;
    if (hold == PerformanceHold::No && services.has_pending_performance(state)) return true;
    return any_member(state, "timelines",
                      [&](const Json& run) { return services.timeline_run_needs_attention(state, now, run); });
}

// The entries of `key` that `is_due`, as (id, copy), taken before any of
// them changes.
template <typename Predicate>
std::vector<std::pair<std::string, Json>> collect_due(const Json& state, std::string_view key, Predicate&& is_due) {
    std::vector<std::pair<std::string, Json>> due;
    const Json& map = member_or_null(state, key);
    if (!map.is_object()) return due;
    for (const auto& [id, entry] : map.items()) {
        if (is_due(entry)) due.emplace_back(id, entry);
    }
    return due;
}

// Entries armed in another epoch complete without an event.
bool in_epoch(const Json& entry, const Json& epoch) {
    const Json* armed = find_member(entry, "epoch");
    return armed == nullptr || armed->is_null() || json_equal(*armed, epoch);
}

struct FullPass {
    Json& working;
    std::int64_t now;
    const Json& epoch;
    std::vector<PendingAutomationEvent>& pending;
    bool changed = false;
};

void log_invalid_timer(FullPass& pass, std::string_view id, const DomainError& error) {
    Json entry = Json::object();
    entry["at"] = pass.now;
    entry["code"] = error.code;
    entry["message"] = error.message;
    entry["timer_id"] = id;
    append_automation_log(pass.working, std::move(entry));
    pass.changed = true;
}

void fire_due_timers(FullPass& pass) {
    const auto due = collect_due(pass.working, "timers",
                                 [&](const Json& record) { return timer_is_due(pass.working, pass.now, record); });
    for (const auto& [id, copy] : due) {
        Json& record = pass.working["timers"][id];
        const auto clock = read_timer_clock(record);
        if (!clock) {
            log_invalid_timer(pass, id, clock.error());
            continue;
        }
        const auto transition = apply_timer_clock_event(*clock, TimerClockEvent{TimerClockEventKind::Tick, pass.now});
        write_timer_clock_changes(record, transition);
        pass.changed = true;
        if (transition.fired && in_epoch(copy, pass.epoch)) {
            pass.pending.push_back(
                emit_automation_event(copy, id, "timer.elapsed", member_or_null(pass.working, "owner")));
        }
    }
}

// The end transform of a finished transform animation goes to its target,
// when the target still exists.
std::expected<void, DomainError> finish_transform(FullPass& pass, const Json& animation) {
    auto object_id = required_string_field(animation, "target_object_id");
    if (!object_id) return std::unexpected(std::move(object_id.error()));
    if (!resolve_object(pass.working, *object_id)) return {};
    Json& overrides = session_detail::writable_runtime_object(pass.working, *object_id);
    overrides["transform"] = member_or_null(animation, "to");
    bump_entity_revisions(pass.working, "object", *object_id);
    return {};
}

std::expected<void, DomainError> complete_due_entries(FullPass& pass) {
    for (std::string_view key : kPlaybackMaps) {
        const auto due = collect_due(pass.working, key, [&](const Json& entry) {
            return runtime_entry_is_due(pass.working, pass.now, entry);
        });
        for (const auto& [id, copy] : due) {
            pass.working[std::string(key)][id]["completed"] = true;
            pass.changed = true;
            if (key != "animations" || !in_epoch(copy, pass.epoch)) continue;
            if (as_text(member_or_null(copy, "kind")) == "transform") {
                if (auto done = finish_transform(pass, copy); !done) return done;
            }
            pass.pending.push_back(
                emit_automation_event(copy, id, "animation.finished", member_or_null(pass.working, "owner")));
        }
    }
    return {};
}

// Each event runs on a working copy lent the pass's state, so a failing
// gimmick leaves only its log entry behind, and none copies the world.
void dispatch_pending(FullPass& pass, const AutomationTickServices& services) {
    for (const auto& [actor, event] : pass.pending) {
        const auto participant = find_participant(pass.working, actor);
        if (!participant) continue;
        const Json participant_copy = **participant;
        std::optional<DomainError> failure;
        {
            session_detail::LentMembers trial(pass.working, session_detail::LendMessages::Yes);
            auto dispatched = services.dispatch_automation_event(trial.working(), participant_copy, event, pass.now);
            if (dispatched) dispatched = trial.commit();
            if (!dispatched) failure = std::move(dispatched.error());
        }
        if (!failure) continue;
        const DomainError& error = *failure;
        Json entry = Json::object();
        entry["at"] = pass.now;
        entry["code"] = error.code;
        entry["event"] = member_or_null(event, "type");
        entry["message"] = error.message;
        append_automation_log(pass.working, std::move(entry));
    }
}

// The pass runs on the working copy an operation runs on: lent the world
// and the logs rather than given a copy of them, so that a pass that fails
// or changes nothing leaves the state exactly as it was, at the cost of what
// it changes, not of the world.
std::expected<ChangeLevel, DomainError> full_pass(Json& state, std::int64_t now, PerformanceHold hold,
                                                  const AutomationTickServices& services) {
    session_detail::LentMembers lent(state, session_detail::LendMessages::Yes);
    Json& working = lent.working();
    bool changed = false;
    if (hold == PerformanceHold::No) changed |= services.advance_performance_clock(working, now);
    changed |= services.expire_performance_cues(working, now);
    changed |= prune_completed_runtime_entries(working);
    changed |= services.prune_motion_playbacks(working, now);

    const Json epoch = member_or_null(working, "state_epoch");
    std::vector<PendingAutomationEvent> pending;
    FullPass pass{working, now, epoch, pending, changed};
    fire_due_timers(pass);
    if (auto completed = complete_due_entries(pass); !completed) return std::unexpected(std::move(completed.error()));
    dispatch_pending(pass, services);

    auto timeline_level = services.advance_timelines(working, now, hold);
    if (!timeline_level) return std::unexpected(std::move(timeline_level.error()));
    services.refresh_motion_targets(lent.before(), working);
    const bool pruned = prune_completed_runtime_entries(working);
    const ChangeLevel level = pruned || pass.changed ? ChangeLevel::Changed : *timeline_level;
    if (level == ChangeLevel::Unchanged) {
        // Nothing to keep, but a rule's mistake is told all the same.
        if (auto checked = lent.check(); !checked) return std::unexpected(std::move(checked.error()));
        return level;
    }
    increment_counter(working, "state_revision");
    if (auto committed = lent.commit(); !committed) return std::unexpected(std::move(committed.error()));
    return level;
}

}  // namespace

AutomationTickServices default_automation_tick_services() {
    AutomationTickServices services;
    services.any_cue_expired = any_cue_expired;
    services.has_pending_performance = has_pending_performance;
    services.advance_performance_clock = advance_performance_clock;
    services.expire_performance_cues = expire_performance_cues;
    services.timeline_run_needs_attention = timeline_run_needs_attention;
    services.advance_timelines = [](Json& state, std::int64_t now, PerformanceHold hold) {
        return advance_timelines(state, now, hold);
    };
    services.motion_playbacks_need_prune = motion_playbacks_need_prune;
    services.prune_motion_playbacks = prune_motion_playbacks;
    services.refresh_motion_targets = refresh_motion_targets;
    // Each event runs on the trial copy the tick gives it, so a failed run
    // leaves nothing behind.
    services.dispatch_automation_event = [](Json& state, const Json& participant, const Json& event,
                                            std::int64_t now) -> std::expected<void, DomainError> {
        auto outcome = dispatch_automation_event(state, participant, event, now, std::nullopt, false);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        return {};
    };
    return services;
}

std::expected<ChangeLevel, DomainError> advance_automation_tick(Json& state, std::int64_t now, PerformanceHold hold,
                                                                const AutomationTickServices& services) {
    if (session_status(state) != SessionStatus::Open) return ChangeLevel::Unchanged;
    if (needs_full_pass(state, now, hold, services)) {
        return session_detail::refuse_on_fault([&] { return full_pass(state, now, hold, services); });
    }
    // Nothing due: ended motion playbacks are the one thing removed in place.
    if (services.motion_playbacks_need_prune(state, now) && services.prune_motion_playbacks(state, now)) {
        increment_counter(state, "state_revision");
        return ChangeLevel::Changed;
    }
    return ChangeLevel::Unchanged;
}

std::expected<ChangeLevel, DomainError> advance_automation_tick(Json& state, std::int64_t now, PerformanceHold hold) {
    static const AutomationTickServices services = default_automation_tick_services();
    return advance_automation_tick(state, now, hold, services);
}

}  // namespace corvalen::domain
