/*
 * Runs the gimmicks an event starts, breadth first. The root event enters a queue, its candidates
 * are evaluated into actions, the actions change the state, and the events they raise join the
 * back of the queue until it is empty. One budget and one timing record are passed through the
 * whole run, including the cut-ins played by a scene start, so nested work is charged to the same
 * limits. The state is changed in place and nothing here rolls it back on failure; that is left to
 * the caller.
 */
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/automation/evaluation.h"
#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/audit.h"
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/lua_script_context.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/scene_transition.h"
#include "execution_internal.h"

namespace corvalen::domain {
namespace {

using automation::BudgetCharge;

// Copies the text, because `as_text` gives a view into the JSON value and the run context outlives
// some of the values it is read from.
std::optional<std::string> owned_text(const Json& value) {
    auto text = as_text(value);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}


// Two families match by prefix, so a type such as `custom.bell` qualifies, while the other two
// names must match exactly. The type alone grants nothing: the run context also requires the actor
// to be a GM.
bool grants_secret_release(std::string_view type) {
    return type.starts_with("interaction.") || type.starts_with("custom.") || type == "chat.label_matched" ||
           type == "scene.activated";
}

// One entry of the run queue. The root event is borrowed, raised events
// are owned.
struct QueuedEvent {
    // Set for the root event, which the caller must keep alive for the whole run; null means the
    // event is in `owned`. A pointer to `owned` itself would dangle when the entry is moved out of
    // the queue, so `event()` chooses at the time of the call.
    const Json* borrowed = nullptr;
    Json owned;
    std::uint64_t depth = 0;
    const Json& event() const { return borrowed != nullptr ? *borrowed : owned; }
};

// An area event that names no participant cannot decide whom an untargeted
// teleport moves.
bool untargeted_area_teleport(const Json& event, const Json& action) {
    const auto type = as_text(member_or_null(event, "type"));
    if (type != std::optional<std::string_view>("area.entered") && type != std::optional<std::string_view>("area.exited")) {
        return false;
    }
    // An explicit null counts as missing. A participant named by either the event or the action is
    // enough to let the teleport through.
    return member_or_null(member_or_null(event, "payload"), "participant_id").is_null() &&
           as_text(member_or_null(action, "type")) == std::optional<std::string_view>("player.teleport") &&
           member_or_null(action, "participant_id").is_null();
}

// Writes the run's markers onto an action before it is executed. The underscore markers for scope,
// release, scene and audio are overwritten whatever the action carried, while `source_message_id`
// is replaced only when the run has one.
void stamp_action(Json& action, const RunContext& context, const Json& event,
                  std::optional<std::string_view> scene) {
    if (context.source_message_id) action["source_message_id"] = *context.source_message_id;
    if (context.diagnostic_source_message_id) {
        action["_diagnostic_source_message_id"] = *context.diagnostic_source_message_id;
    }
    action["_manual_scene_scope"] = context.manual_scene_scope;
    action["_secret_release_authorized"] = context.secret_release_authorized;
    action["_scene_id"] = text_or_null(scene);
    const Json& event_skip = member_or_null(event, "_skip_audio");
    // The run's flag comes from the root event and so holds for everything raised later; an
    // event's own flag silences the actions of that event alone.
    action["_skip_audio"] = context.skip_audio || (event_skip.is_boolean() && event_skip.get<bool>());
}

// The gimmicks one dispatch met, in the order it met them, by id (kept
// cheap: only a failure reads them). A failure takes the whole dispatch
// back, so every one of them but the failing gimmick is named in the
// failure: none is dropped without a word.
class MetGimmicks {
public:
    void add_all(const std::vector<automation::AutomationCandidate>& candidates) {
        for (const auto& candidate : candidates) {
            ids_.emplace_back(as_text(member_or_null(candidate.automation, "id")).value_or(""));
        }
    }

    // `error` with a last line naming the gimmicks that did not run, by
    // their names in `document`. The failing gimmick is the first whose
    // name the message leads with; a failure shown only as the generic
    // text names nothing.
    DomainError named_in(DomainError error, const Json& document) const {
        if (error.message == kGenericAutomationFailure) return error;
        const Json& automations = member_or_null(document, "automations");
        std::set<std::string_view> seen;
        std::string names;
        bool failing_found = false;
        for (const std::string& id : ids_) {
            // A gimmick met through several events is named once.
            if (!seen.insert(id).second) continue;
            const std::string name = gimmick_name(member_or_null(automations, id));
            // Gimmicks are told apart by name here, and one match is left out: if two share the
            // failing one's name, the second is still listed as not run.
            if (!failing_found && error.message.starts_with("ギミック「" + name + "」: ")) {
                failing_found = true;
                continue;
            }
            names += "「" + name + "」";
        }
        if (!names.empty()) error.message += "\n" + std::string(kGimmicksNotRunLead) + names;
        return error;
    }

private:
    static std::string gimmick_name(const Json& automation) {
        for (std::string_view key : {"title", "name", "id"}) {
            if (auto text = as_text(member_or_null(automation, key))) {
                // The match in `named_in` works only while failure messages cut the name to this
                // same length and choose it in this same order.
                return take_chars(*text, automation::kAutomationNameChars);
            }
        }
        return "名前のないギミック";
    }

    std::vector<std::string> ids_;
};

}  // namespace

// The hook borrows the budget and timing, so both must outlive it. Cut-ins played while an action
// starts a scene are thereby charged to the run that executed the action.
SceneStartHook scene_start_within_run(automation::RunBudget& budget, RunTiming& timing) {
    return [&budget, &timing](Json& state, const Json& actor, const Json& request, std::int64_t now,
                              bool secret_release_authorized) {
        return start_scene(state, request, secret_release_authorized,
                           enter_action_within_run(budget, timing, actor, now));
    };
}

// The runner also borrows the actor, so it must not be kept beyond the actor's lifetime.
EnterActionRunner enter_action_within_run(automation::RunBudget& budget, RunTiming& timing, const Json& actor,
                                          std::int64_t now) {
    return [&budget, &timing, &actor, now](Json& state, const Json& action) -> std::expected<void, DomainError> {
        // Charged before the cut-in plays, so one over the limit is refused without touching the
        // state.
        if (auto charged = automation::charge_run_budget(budget, BudgetCharge::Action); !charged) {
            return std::unexpected(automation_failure_error(actor, std::move(charged.error()), true));
        }
        const auto before = timing.clock();
        auto shown = play_cutin(state, actor, action, now);
        // Recorded before the result is returned, so a cut-in that failed is timed as well.
        record_action_timing(timing, timed_action_type(action), elapsed_between(before, timing.clock()));
        return shown;
    };
}

// Derives the run-wide settings once from the actor and the root event. Events raised later reuse
// them and are not judged afresh.
RunContext automation_run_context(const Json& actor, const Json& event,
                                  std::optional<std::string_view> only_automation_id, bool manual_scene_scope) {
    RunContext context;
    if (only_automation_id) context.only_automation_id = std::string(*only_automation_id);
    context.manual_scene_scope = manual_scene_scope;
    const Json& skip = member_or_null(event, "_skip_audio");
    context.skip_audio = skip.is_boolean() && skip.get<bool>();

    const bool is_gm = is_gm_participant(actor);
    const auto type = as_text(member_or_null(event, "type"));
    // A GM who asks for one particular gimmick is authorised whatever the event type; otherwise
    // the type decides. For any other actor this is false, even for a `custom.` event.
    context.secret_release_authorized =
        is_gm && (only_automation_id.has_value() || (type && grants_secret_release(*type)));

    context.source_message_id = owned_text(member_or_null(event, "source_message_id"));
    context.diagnostic_source_message_id = context.source_message_id;
    // For these two types the message id sits in the payload. It is used for diagnostics alone:
    // `source_message_id` stays empty, so the log entries of the run are not stamped with it.
    if (!context.diagnostic_source_message_id && (type == std::optional<std::string_view>("dice.resolved") ||
                                                  type == std::optional<std::string_view>("chat.label_matched"))) {
        context.diagnostic_source_message_id =
            owned_text(member_or_null(member_or_null(event, "payload"), "message_id"));
    }
    return context;
}

std::expected<DispatchOutcome, DomainError> run_automations_for_event(Json& state, const Json& actor,
                                                                      const Json& root, std::uint64_t depth,
                                                                      std::int64_t now, const RunContext& context,
                                                                      automation::RunBudget& budget,
                                                                      RunTiming& timing) {
    // The root is charged like a raised event, because the loop calls `take_pending_event` for
    // each entry it pops, the root included.
    if (auto queued = automation::charge_run_budget(budget, BudgetCharge::QueueEvent, depth); !queued) {
        return std::unexpected(automation_failure_error(actor, std::move(queued.error()), true));
    }
    std::deque<QueuedEvent> queue;
    queue.push_back(QueuedEvent{&root, Json(), depth});
    DispatchOutcome outcome;
    const SceneStartHook start_scene = scene_start_within_run(budget, timing);
    MetGimmicks met;
    // The failure, naming the gimmicks the dispatch met and those the
    // events still queued would have started: none of them runs now.
    const auto dropped = [&](DomainError error) {
        // A separate budget keeps this listing from spending the run's own, which may already be
        // exhausted. A waiting event whose candidates cannot be worked out adds no names.
        automation::RunBudget scratch;
        for (const QueuedEvent& waiting : queue) {
            auto waiting_candidates = automation::evaluate_automations(member_or_null(state, "document"),
                                                                       waiting.event(), std::nullopt, waiting.depth,
                                                                       scratch);
            if (waiting_candidates) met.add_all(*waiting_candidates);
        }
        return std::unexpected(met.named_in(std::move(error), member_or_null(state, "document")));
    };

    while (!queue.empty()) {
        // Moved out before the pop destroys the queue's entry. `event` below then refers to this
        // local, so it stays valid while raised events are pushed.
        QueuedEvent current = std::move(queue.front());
        queue.pop_front();
        automation::take_pending_event(budget);
        const Json& event = current.event();

        // Looked up again for each event, since the actions of an earlier one may have changed the
        // state.
        const Json& document = member_or_null(state, "document");
        // The restriction to one gimmick covers the root event alone. Events it raises have a
        // depth of at least 1 and may start any gimmick that matches them.
        const std::optional<std::string_view> only =
            current.depth == 0 && context.only_automation_id ? std::optional<std::string_view>(*context.only_automation_id)
                                                             : std::nullopt;
        auto candidates = automation::evaluate_automations(document, event, only, current.depth, budget);
        if (!candidates) return dropped(automation_failure_error(actor, std::move(candidates.error()), budget.limit_hit));
        if (candidates->empty()) continue;
        met.add_all(*candidates);

        // Having candidates is enough, even if none of them fires; it is what lets the diagnostic
        // be written.
        timing.ran = true;
        // Copied into a string, because the actions below change the state that the found id may
        // point into.
        const std::optional<std::string> scene = [&]() -> std::optional<std::string> {
            auto found = context_scene_id(state, actor, event);
            return found ? std::optional<std::string>(*found) : std::nullopt;
        }();
        // The provider borrows `request` and does its work when the evaluator calls it. `request`
        // has to outlive the evaluation, as its `error` is read afterwards to build the failure.
        LuaContextRequest request{state, actor, scene, timing, std::nullopt};
        const automation::LuaContextBuilder provider = [&request] { return build_lua_context_timed(request); };
        auto result = automation::evaluate_event_automations(document, event, std::move(*candidates), current.depth,
                                                             budget, provider);
        if (!result) {
            return dropped(
                evaluation_failure_error(std::move(request.error), actor, budget, std::move(result.error())));
        }
        for (const std::string& id : result->fired) {
            // Keeps the ids in the order they first fired, without empty ones or repeats.
            if (!id.empty() && std::find(timing.acted.begin(), timing.acted.end(), id) == timing.acted.end()) timing.acted.push_back(id);
        }
        // Decided by the root event: the requested gimmick firing later through a raised event
        // does not count.
        if (current.depth == 0 && context.only_automation_id) {
            outcome.requested_ran = false;
            for (const std::string& id : result->fired) {
                if (id == *context.only_automation_id) outcome.requested_ran = true;
            }
        }

        const Json event_type = as_text(member_or_null(event, "type")) ? member_or_null(event, "type") : Json();
        // These entries are appended before the actions run, so anything the actions log
        // themselves comes after them.
        for (Json& entry : result->logs) {
            entry["at"] = now;
            entry["event"] = event_type;
            if (context.source_message_id) entry["source_message_id"] = *context.source_message_id;
            append_automation_log(state, std::move(entry));
        }

        for (std::size_t i = 0; i < result->actions.size(); ++i) {
            Json& action = result->actions[i];
            // The evaluator reports a depth for each action; the event's own depth stands in where
            // the list is shorter.
            const std::uint64_t action_depth = i < result->depths.size() ? result->depths[i] : current.depth;
            stamp_action(action, context, event, scene);
            // Checked before execution, so the refused teleport moves nobody, though earlier
            // actions of the run have already changed the state.
            if (untargeted_area_teleport(event, action)) {
                return dropped(action_failure_error(
                    state, actor, action,
                    domain_error("INVALID_TARGET", "物体の範囲イベントでは移動対象を明示してください"),
                    budget.limit_hit));
            }
            const auto before = timing.clock();
            auto raised = execute_action(state, actor, action, now, start_scene);
            record_action_timing(timing, timed_action_type(action), elapsed_between(before, timing.clock()));
            if (!raised) {
                return dropped(action_failure_error(state, actor, action, std::move(raised.error()), budget.limit_hit));
            }
            for (Json& next : *raised) {
                // A raised event inherits the scene its action ran in, unless it already carries
                // the marker; a marker present as null is kept.
                if (!next.contains("_scene_id")) next["_scene_id"] = text_or_null(scene);
                // Depth grows by one with each generation, which lets the budget bound gimmicks
                // that keep triggering one another: an action at depth 2 raises events at depth 3.
                if (auto queued = automation::charge_run_budget(budget, BudgetCharge::QueueEvent, action_depth + 1);
                    !queued) {
                    // Wrapped twice: first as a limit failure of the run, then as a failure of the
                    // action whose event did not fit.
                    DomainError limit = automation_failure_error(actor, std::move(queued.error()), true);
                    return dropped(action_failure_error(state, actor, action, std::move(limit), true));
                }
                queue.push_back(QueuedEvent{nullptr, std::move(next), action_depth + 1});
            }
        }
        outcome.action_count += result->actions.size();
    }

    Json data = Json::object();
    data["type"] = as_text(member_or_null(root, "type")) ? member_or_null(root, "type") : Json();
    // One audit record per run, written once the queue is empty. A run that matched no gimmick
    // still gets one, while a failed run returns earlier and gets none.
    append_audit(state, actor, "automation.event", std::move(data), now);
    return outcome;
}

std::expected<DispatchOutcome, DomainError> dispatch_automation_event(
    Json& state, const Json& actor, const Json& event, std::int64_t now,
    std::optional<std::string_view> only_automation_id, bool manual_scene_scope, MonotonicClock clock) {
    // The run stamps its markers on the event; a list, text, number or
    // boolean sent as an event (the author's console passes what it is
    // given) is refused instead. Null stays an event without members.
    if (!event.is_object() && !event.is_null()) {
        return std::unexpected(domain_error("INVALID_COMMAND", "イベントはオブジェクトで指定してください"));
    }
    Json root = event;
    // Assigning a member turns a null event into an object, which is why null may pass the check
    // above; a list or a scalar would throw here. The work is done on a copy, leaving the caller's
    // event without the marker.
    root["_scene_id"] = text_or_null(context_scene_id(state, actor, event));
    automation::RunBudget budget;
    RunTiming timing = start_run_timing(std::move(clock));
    const RunContext context = automation_run_context(actor, root, only_automation_id, manual_scene_scope);
    auto outcome = run_automations_for_event(state, actor, root, 0, now, context, budget, timing);
    if (!outcome) return outcome;
    // Written after the run so that the counters and timings are final. A failed run has already
    // returned and leaves no diagnostic.
    automation_diagnostic(timing, state, root, now, context.diagnostic_source_message_id, budget);
    return outcome;
}

std::expected<Json, DomainError> run_scene_entry_automations(Json& state, const Json& actor, const Json& payload,
                                                             std::int64_t now, MonotonicClock clock) {
    // Removes top-level underscore keys, so a payload cannot supply runtime markers such as
    // `_skip_audio` to the event built from it below.
    const Json request = without_context_keys(payload);
    auto result = activate_scene_as_gm(state, actor, request, now);
    // A failed activation, or one that is not marked as a scene entry, ends here: neither the
    // scene start nor any gimmick runs.
    if (!result || !is_true(member_or_null(*result, "scene_entry"))) return result;
    const bool is_gm = as_text(member_or_null(actor, "role")) == "gm";
    automation::RunBudget budget;
    RunTiming timing = start_run_timing(std::move(clock));
    const Json event = scene_activated_event(request);
    const RunContext context = automation_run_context(actor, event, std::nullopt, false);
    // The scene is started before its gimmicks are evaluated, so they see the state it leaves.
    // Both draw on one budget: if the start plays three cut-ins, three actions are already spent
    // when the gimmicks begin.
    if (auto started = start_scene(state, request, is_gm, enter_action_within_run(budget, timing, actor, now));
        !started) {
        return std::unexpected(
            action_failure_error(state, actor, Json::object(), std::move(started.error()), budget.limit_hit));
    }
    auto ran = run_automations_for_event(state, actor, event, 0, now, context, budget, timing);
    if (!ran) return std::unexpected(std::move(ran.error()));
    automation_diagnostic(timing, state, event, now, context.diagnostic_source_message_id, budget);
    // The caller gets the result of the activation; the outcome of the gimmicks is used only to
    // detect failure.
    return result;
}

// Shorthand for an ordinary event: no single gimmick is requested and manual scene scope is off.
std::expected<DispatchOutcome, DomainError> trigger_automations(Json& state, const Json& actor, const Json& event,
                                                                std::int64_t now) {
    return dispatch_automation_event(state, actor, event, now, std::nullopt, false);
}

}  // namespace corvalen::domain
