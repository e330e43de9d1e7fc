// One timeline step's action as a dispatch of its own.
#include <utility>
#include <vector>

#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/lookup.h"
#include "execution_internal.h"

namespace corvalen::domain {
namespace {

// Limits what "event.emit" may raise: "custom.door" passes, while a type without the "custom."
// prefix, or an event that is not an object, is refused by the dispatch.
bool is_custom_event(const Json& event) {
    const auto type = as_text(member_or_null(event, "type"));
    return event.is_object() && type && type->starts_with("custom.");
}

std::optional<std::string> step_diagnostic_source(const Json& action) {
    for (std::string_view key : {"_diagnostic_source_message_id", "source_message_id"}) {
        if (auto text = as_text(member_or_null(action, key))) return std::string(*text);
    }
    return std::nullopt;
}

// An emitted event takes the action's scene even if it names its own, so it cannot pick another
// scene. Events from execute_action keep a "_scene_id" they already carry. Audio is skipped if
// either the action or the event asks for it.
void stamp_raised_event(Json& event, const Json& action, bool emitted) {
    if (emitted || !event.contains("_scene_id")) event["_scene_id"] = member_or_null(action, "_scene_id");
    const Json& own = member_or_null(event, "_skip_audio");
    event["_skip_audio"] = is_true(member_or_null(action, "_skip_audio")) || (own.is_boolean() && own.get<bool>());
}

}  // namespace

std::expected<ChangeLevel, DomainError> dispatch_automation_action(Json& state, const Json& actor, const Json& action,
                                                                   std::int64_t now, const ActionHook& on_success,
                                                                   MonotonicClock clock) {
    automation::RunBudget budget;
    RunTiming timing = start_run_timing(std::move(clock));
    // The step's own action counts against the same budget that the automations it sets off draw
    // on below.
    if (auto charged = automation::charge_run_budget(budget, automation::BudgetCharge::Action); !charged) {
        return std::unexpected(automation_failure_error(actor, std::move(charged.error()), true));
    }
    const auto type = as_text(member_or_null(action, "type"));
    const bool emitted = type == "event.emit";

    const auto before = timing.clock();
    std::expected<std::vector<Json>, DomainError> raised = std::vector<Json>{};
    if (emitted) {
        const Json& event = member_or_null(action, "event");
        if (!is_custom_event(event)) return std::unexpected(domain_error("FORBIDDEN", "組込みイベントを発行できません"));
        raised->push_back(event);
    } else {
        raised = execute_action(state, actor, action, now, scene_start_within_run(budget, timing));
    }
    // Recorded before the result is checked, so an action that fails in execute_action is timed
    // too.
    record_action_timing(timing, timed_action_type(action), elapsed_between(before, timing.clock()));
    if (!raised) return std::unexpected(action_failure_error(state, actor, action, std::move(raised.error()), budget.limit_hit));

    // Runs once the action has succeeded and before any automation reacts to the raised events, so
    // those runs see whatever the hook did to the state.
    if (on_success) on_success(state);
    // The two state actions start at the lower level and rise to Changed once a triggered run
    // performs an action. A "state.set" that sets off nothing stays at StateSteps.
    ChangeLevel level = type == "state.set" || type == "state.increment" ? ChangeLevel::StateSteps : ChangeLevel::Changed;
    const std::optional<std::string> source = step_diagnostic_source(action);
    const bool manual_scope = is_true(member_or_null(action, "_manual_scene_scope"));
    for (Json& event : *raised) {
        stamp_raised_event(event, action, emitted);
        RunContext context = automation_run_context(actor, event, std::nullopt, manual_scope);
        // Without a source on the action, the context keeps what automation_run_context gave it.
        if (source) context.diagnostic_source_message_id = source;
        auto ran = run_automations_for_event(state, actor, event, 1, now, context, budget, timing);
        if (!ran) return std::unexpected(std::move(ran.error()));
        if (ran->action_count > 0) level = ChangeLevel::Changed;
    }
    automation_diagnostic(timing, state, Json::object({{"type", "timeline.step"}}), now, source, budget);
    return level;
}

}  // namespace corvalen::domain
