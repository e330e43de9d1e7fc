// The timeline pass: receipts, due steps, performance groups and failures.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/performance.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/timeline.h"
#include "corvalen/domain/timeline_driver.h"
#include "lib/saturating.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using detail::saturating_add;
using detail::saturating_sub;

// Relies on ChangeLevel's enumerators standing in ascending order of weight, because std::max
// compares their values.
ChangeLevel raise(ChangeLevel level, ChangeLevel other) { return std::max(level, other); }

// The result refers into the state, so it must not be held across a write to the receipts.
const Json& receipt_of(const Json& state, std::string_view run_id) {
    return member_or_null(member_or_null(state, "timeline_receipts"), run_id);
}

Json& writable_receipt(Json& state, std::string_view run_id) {
    return writable_object_member(writable_object_member(state, "timeline_receipts"), run_id);
}

// Holds the clock by reference, so the clock must outlive it. Exactly kTimelinePassBudget elapsed
// is not yet over.
struct Stopwatch {
    const MonotonicClock& clock;
    std::chrono::nanoseconds started;
    bool over() const { return clock() - started > kTimelinePassBudget; }
};

// The step's action with the context keys the run hands it.
Json step_action(const Json& run, const Json& state, const Json& participant, std::size_t index) {
    const Json& steps = member_or_null(run, "steps");
    // An index past the end, or an action that is no object, ends as an empty object that still
    // receives the context keys below.
    Json action = steps.is_array() && index < steps.size() ? member_or_null(steps[index], "action") : Json();
    if (!action.is_object()) action = Json::object();
    const Json& manual = member_or_null(run, "manual_scene_scope");
    const Json& skip = member_or_null(run, "skip_audio");
    action["_manual_scene_scope"] = manual.is_boolean() && manual.get<bool>();
    // Needs both the run's flag and a participant who is a GM now. The participant is looked up
    // again for each step, so a role lost in the middle of a run withdraws the authorization from
    // the next step on.
    action["_secret_release_authorized"] =
        is_true(member_or_null(run, "secret_release_authorized")) && is_gm_participant(participant);
    action["_skip_audio"] = skip.is_boolean() && skip.get<bool>();
    action["_diagnostic_source_message_id"] = member_or_null(run, "diagnostic_source_message_id");
    action["_diagnostic_automation_id"] = member_or_null(run, "automation_id");
    // The run's own scene wins when it is not null. Next comes context_scene_id, taken as found
    // without a null test, and last the scene the participant is in.
    if (const Json& scene = member_or_null(run, "scene_id"); !scene.is_null()) {
        action["_scene_id"] = scene;
    } else if (const Json* context = find_member(run, "context_scene_id")) {
        action["_scene_id"] = *context;
    } else {
        const auto own = participant_scene_id(state, participant);
        action["_scene_id"] = own ? Json(*own) : Json();
    }
    return action;
}

// step_index counts from the start of the run's steps, not from the start of the group: the second
// step of a group that begins at 4 is reported as 5.
struct GroupFailure {
    std::size_t step_index;
    DomainError error;
};

struct Pass {
    Json& state;
    std::int64_t now;
    PerformanceHold hold;
    const MonotonicClock& clock;
    // Shared by all timelines of one pass and only counted down, so a timeline early in the order
    // can use up what later ones would need.
    std::size_t budget = kTimelineStepBudget;
    ChangeLevel level = ChangeLevel::Unchanged;
};

// Runs steps i0.. of the group on `working`; the level of the steps run.
std::expected<ChangeLevel, GroupFailure> run_group_steps(Pass& pass, Json& working, const Json& run,
                                                        std::string_view id, std::string_view run_id,
                                                        std::size_t i0, std::size_t size, std::int64_t action_time,
                                                        const std::optional<PerformanceGroup>& group) {
    ChangeLevel level = ChangeLevel::Unchanged;
    // The group has a stopwatch of its own, started here, apart from the one advance_timelines
    // keeps for the whole pass.
    const Stopwatch watch{pass.clock, pass.clock()};
    for (std::size_t i = i0; i < i0 + size; ++i) {
        // Read afresh before each step, because the step before may have removed the timeline,
        // started another run in it or terminated this one. Stopping for that is no failure: the
        // steps already run are kept and their level returned.
        const Json& current = member_or_null(member_or_null(working, "timelines"), id);
        if (as_text(member_or_null(current, "run_id")) != run_id ||
            is_true(member_or_null(receipt_of(working, run_id), "terminated"))) {
            break;
        }
        const auto fail = [i](DomainError error) { return std::unexpected(GroupFailure{i, std::move(error)}); };
        // The first step is exempt, so a single step never fails here. In a group of three
        // starting at 4 the time is tested before steps 5 and 6.
        if (i > i0 && watch.over()) {
            return fail(domain_error("AUTOMATION_LIMIT", "表示を合わせる同時刻の処理が実行時間の上限を超えました"));
        }
        auto stored_run_id = required_string_field(run, "run_id");
        if (!stored_run_id) return fail(std::move(stored_run_id.error()));
        auto actor = required_string_field(run, "actor");
        if (!actor) return fail(std::move(actor.error()));
        auto found = find_participant(working, *actor);
        if (!found) return fail(std::move(found.error()));
        // A copy, because the dispatch below writes to the working state that the found
        // participant lies in.
        const Json participant = **found;
        // Tested at each step and not just at the start: a run begun as GM fails at the first step
        // after its starter has lost that role.
        if (as_text(member_or_null(run, "actor_role")) == "gm" && !is_gm_participant(participant)) {
            return fail(domain_error("FORBIDDEN", "開始者のGM権限が失効しています"));
        }
        const Json& steps = member_or_null(run, "steps");
        // The action as stored, without the context keys that step_action adds, is what the
        // gimmick check gets to see.
        const Json plain = steps.is_array() && i < steps.size() ? member_or_null(steps[i], "action") : Json();
        if (auto checked = check_timeline_gimmick(working, participant, plain,
                                                  as_text(member_or_null(run, "automation_id")));
            !checked) {
            return fail(std::move(checked.error()));
        }
        Json action = step_action(run, working, participant, i);
        if (group) annotate_performance_action(*group, action, i);
        const std::string timeline_id(id);
        const std::string run_key(run_id);
        const std::int64_t now = pass.now;
        // The receipt is written to the state the dispatch hands to the hook. It is timed by the
        // pass's now, which can be later than the action_time the action itself runs at.
        const ActionHook hook = [&, i](Json& state) { record_timeline_receipt(state, timeline_id, run_key, i, now); };
        auto dispatched = dispatch_automation_action(working, participant, action, action_time, hook, pass.clock);
        if (!dispatched) return fail(std::move(dispatched.error()));
        level = raise(level, *dispatched);
    }
    return level;
}

// Must run after the group's trial has ended, since it writes to the pass's own state. Marking the
// run completed makes it idle, and marking the receipt terminated stops a run with the same run_id
// should it be stored again uncompleted.
void record_group_failure(Pass& pass, std::string_view id, std::string_view run_id, const GroupFailure& failure) {
    remove_timeline_entries(pass.state, id);
    writable_object_member(writable_object_member(pass.state, "timelines"), id)["completed"] = true;
    writable_receipt(pass.state, run_id)["terminated"] = true;
    Json entry = Json::object();
    entry["event"] = "timeline.failed";
    entry["timeline_id"] = id;
    entry["step_index"] = static_cast<std::uint64_t>(failure.step_index);
    entry["code"] = failure.error.code;
    entry["message"] = failure.error.message;
    entry["at"] = pass.now;
    entry["audience"] = Json::object({{"scope", "gm"}});
    append_automation_log(pass.state, std::move(entry));
    pass.level = ChangeLevel::Changed;
}

// Ran alone lets the timeline be looked at again in the same pass; the other two end its turn.
enum class GroupOutcome { Ran, Failed, Deferred };

GroupOutcome run_group(Pass& pass, std::string_view id, const Json& run, const timeline_status::Due& due) {
    const std::optional<PerformanceGroup> group = find_performance_group(run, due.next_index);
    const std::size_t size = group ? group->count : 1;
    // A group is never split. With 2 steps of budget left, a group of 3 is deferred and the 2 stay
    // available for a smaller group of a later timeline.
    if (pass.budget < size) return GroupOutcome::Deferred;
    pass.budget -= size;
    // Steps of a group share the pass's time. A single step keeps its own due time even when it
    // runs late: due at 1000 in a pass at 1250, it acts at 1000.
    const std::int64_t action_time = group ? pass.now : due.due_at;

    // The group runs on a working copy lent the state, so that a failing
    // step leaves nothing of the group but the failure's record.
    std::optional<GroupFailure> failure;
    {
        session_detail::LentMembers trial(pass.state, session_detail::LendMessages::Yes);
        Json& working = trial.working();
        auto ran = run_group_steps(pass, working, run, id, due.run_id, due.next_index, size, action_time, group);
        if (ran) {
            pass.level = raise(pass.level, *ran);
            if (group) {
                // Handed the state from before the group as well as the working one, so it has to
                // come after the steps and before the commit.
                run_performance_timeline(*group, trial.before(), working, id, pass.now, pass.hold);
                pass.level = ChangeLevel::Changed;
            }
            if (auto committed = trial.commit(); !committed) {
                // A refused commit belongs to no single step, so the group's first index stands
                // for it.
                failure = GroupFailure{due.next_index, std::move(committed.error())};
            }
        } else {
            failure = std::move(ran.error());
        }
    }
    if (failure) {
        record_group_failure(pass, id, due.run_id, *failure);
        return GroupOutcome::Failed;
    }
    return GroupOutcome::Ran;
}

}  // namespace

std::expected<TimelineRunStatus, DomainError> timeline_run_status(const Json& state, const Json& run,
                                                                 std::int64_t now) {
    using namespace timeline_status;
    // Tested before the receipt, so a completed run stays idle even when its receipt is terminated
    // or ahead.
    if (run.is_null() || is_true(member_or_null(run, "completed"))) return Idle{};
    auto run_id = required_string_field(run, "run_id");
    if (!run_id) return std::unexpected(std::move(run_id.error()));
    const Json& receipt = receipt_of(state, *run_id);
    if (is_true(member_or_null(receipt, "terminated"))) return Terminated{};
    const std::uint64_t next = as_unsigned(member_or_null(run, "next_index")).value_or(0);
    // The receipt is the record of what has run. With next_index 2 in the run and 3 in the
    // receipt, step 2 has already run under this run_id, and the run is moved on to 3 instead of
    // repeating it.
    if (auto ahead = as_unsigned(member_or_null(receipt, "next_index")); ahead && *ahead > next) {
        return CatchUp{static_cast<std::size_t>(*ahead)};
    }
    if (is_true(member_or_null(run, "_performance_pending"))) return Idle{};
    if (!any_participant_in_scene(state, as_text(member_or_null(run, "scene_id")))) return Idle{};
    if (!json_equal(member_or_null(run, "epoch"), member_or_null(state, "state_epoch"))) return Idle{};
    const auto due_at = as_int64(member_or_null(run, "due_at"));
    // Without a readable due_at the run never comes due; a due_at equal to now is due.
    if (!due_at || *due_at > now) return Idle{};
    return Due{static_cast<std::size_t>(next), *due_at, std::string(*run_id)};
}

// A completed run counts here although timeline_run_status calls it idle, and so does a run whose
// status cannot be read.
bool timeline_run_needs_attention(const Json& state, std::int64_t now, const Json& run) {
    if (is_true(member_or_null(run, "completed"))) return true;
    auto status = timeline_run_status(state, run, now);
    return !status || !std::holds_alternative<timeline_status::Idle>(*status);
}

void advance_timeline_run(Json& state, std::string_view timeline_id, std::size_t index, std::int64_t now) {
    Json& run = writable_object_member(state, "timelines")[std::string(timeline_id)];
    writable_object(run)["next_index"] = static_cast<std::uint64_t>(index);
    const Json& steps = member_or_null(run, "steps");
    // With three steps, index 3 means that the last one is done.
    if (!steps.is_array() || index >= steps.size()) {
        run["completed"] = true;
        return;
    }
    const auto at_ms = as_int64(member_or_null(steps[index], "at_ms"));
    if (!at_ms) {
        // Stored steps are validated at start; a run that holds another
        // cannot be timed and ends.
        run["completed"] = true;
        return;
    }
    const std::int64_t elapsed = as_int64(member_or_null(run, "elapsed_ms")).value_or(0);
    const auto started = as_int64(member_or_null(run, "started_at"));
    // Example: at_ms 5000, elapsed_ms 2000 and started_at 10000 give a delay of 3000 and due_at
    // 13000. At now 11000 the remaining time is 2000; at 14000 it would be -1000 and is stored as
    // 0.
    const std::int64_t delay = saturating_sub(*at_ms, elapsed);
    // A run without started_at gets a null due_at, which keeps it idle, while remaining_ms holds
    // the full delay.
    run["due_at"] = started ? Json(saturating_add(*started, delay)) : Json();
    const std::int64_t remaining = started ? saturating_add(delay, saturating_sub(*started, now)) : delay;
    run["remaining_ms"] = std::max<std::int64_t>(remaining, 0);
}

void record_timeline_receipt(Json& state, std::string_view timeline_id, std::string_view run_id, std::size_t index,
                             std::int64_t now) {
    const Json& run = member_or_null(member_or_null(state, "timelines"), timeline_id);
    // The step's own action may have replaced the run under this timeline. The new run is then
    // left alone, and the receipt below is still written for the old run_id.
    if (run.is_object() && as_text(member_or_null(run, "run_id")) == run_id) {
        advance_timeline_run(state, timeline_id, index + 1, now);
    }
    writable_receipt(state, run_id)["next_index"] = static_cast<std::uint64_t>(index + 1);
}

std::expected<ChangeLevel, DomainError> advance_timelines(Json& state, std::int64_t now, PerformanceHold hold,
                                                          MonotonicClock clock) {
    if (!clock) clock = steady_monotonic_clock();
    // The ids are copied because steps can add or remove timelines. One added during the pass
    // waits for the next pass, and one removed reads as null and is idle.
    std::vector<std::string> ids;
    if (const Json& timelines = member_or_null(state, "timelines"); timelines.is_object()) {
        for (const auto& [id, run] : timelines.items()) ids.push_back(id);
    }
    Pass pass{state, now, hold, clock};
    const Stopwatch watch{clock, clock()};
    for (const std::string& id : ids) {
        if (pass.budget == 0) continue;
        bool again = true;
        while (again) {
            again = false;
            // Tested between groups, so a group under way is not cut short by this limit. What was
            // done so far stands and its level is returned.
            if (watch.over()) return pass.level;
            const Json& stored = member_or_null(member_or_null(state, "timelines"), id);
            auto status = timeline_run_status(state, stored, now);
            if (!status) return std::unexpected(std::move(status.error()));
            if (auto* catch_up = std::get_if<timeline_status::CatchUp>(&*status)) {
                // Costs no step budget. It sets the run's index to the receipt's, so the next
                // round no longer finds the receipt ahead and goes on to the following step.
                advance_timeline_run(state, id, catch_up->next_index, now);
                pass.level = ChangeLevel::Changed;
                again = true;
            } else if (std::holds_alternative<timeline_status::Terminated>(*status)) {
                writable_object_member(writable_object_member(state, "timelines"), id)["completed"] = true;
                pass.level = ChangeLevel::Changed;
            } else if (auto* due = std::get_if<timeline_status::Due>(&*status)) {
                // The group reads its steps from a copy: its own steps may
                // replace or remove the stored run.
                const Json run = stored;
                // Several overdue steps can run in one pass: with steps due at 100, 200 and 300
                // and now at 250, the first two run and the third leaves the run idle.
                again = run_group(pass, id, run, *due) == GroupOutcome::Ran && pass.budget > 0;
            }
        }
    }
    return pass.level;
}

}  // namespace corvalen::domain
