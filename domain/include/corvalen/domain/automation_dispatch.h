#pragma once
// Runs the world's gimmicks for one automation event against the session
// state: the event's scene is fixed, the sandbox says which gimmicks match
// and what they do, their log entries go to "automation_logs", their
// actions run one by one through the action executor, and the events those
// actions raise run after every event queued before them (first in, first
// out). A successful run ends with the audit entry "automation.event" and
// then the diagnostic record.
//
// A failure stops the run where it happened and undoes nothing: callers
// that must not keep a failed run's writes (the tick, a manual run, a
// preview) run it on a copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/automation/run_budget.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/automation_run.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What a whole run hands to every action, derived once from its root event.
struct RunContext {
    std::optional<std::string> only_automation_id;
    std::optional<std::string> source_message_id;
    std::optional<std::string> diagnostic_source_message_id;
    bool manual_scene_scope = false;
    bool secret_release_authorized = false;
    bool skip_audio = false;
};

struct DispatchOutcome {
    // Actions executed over all events of the run.
    std::uint64_t action_count = 0;
    // Whether the one gimmick named for the root event ran.
    bool requested_ran = false;
};

RunContext automation_run_context(const Json& actor, const Json& event,
                                  std::optional<std::string_view> only_automation_id, bool manual_scene_scope);

// The run queue, from `root` at chain depth `depth`.
std::expected<DispatchOutcome, DomainError> run_automations_for_event(Json& state, const Json& actor,
                                                                      const Json& root, std::uint64_t depth,
                                                                      std::int64_t now, const RunContext& context,
                                                                      automation::RunBudget& budget,
                                                                      RunTiming& timing);

// The full form: the event's scene stamped on a copy of it, a fresh budget
// and timing on `clock` (the steady clock when empty), the run queue, and
// on success the diagnostic record.
std::expected<DispatchOutcome, DomainError> dispatch_automation_event(
    Json& state, const Json& actor, const Json& event, std::int64_t now,
    std::optional<std::string_view> only_automation_id, bool manual_scene_scope, MonotonicClock clock = {});

// The plain form: no target gimmick, no manual scene scope.
std::expected<DispatchOutcome, DomainError> trigger_automations(Json& state, const Json& actor, const Json& event,
                                                                std::int64_t now);

// The session command "scene.activate": the GM's activation and, when it
// asks for a scene entry, the scene start (its enter actions shown within
// the run's budget) and the gimmicks of its "scene.activated" event.
// Returns the activation result. Undoes nothing on failure: the caller
// discards its copy.
std::expected<Json, DomainError> run_scene_entry_automations(Json& state, const Json& actor, const Json& request,
                                                             std::int64_t now, MonotonicClock clock = {});

// Lent by the timeline driver: called with the state once a step's action
// has succeeded, before the events it raised run.
using ActionHook = std::function<void(Json& state)>;

// One timeline step's action as a dispatch of its own: a fresh budget and
// timing, "event.emit" raised here (only "custom." events) and every other
// action through the executor, then the raised events' runs and one
// diagnostic record {"trigger": "timeline.step"}. StateSteps when the
// action only set or incremented a variable and no raised event ran an
// action; Changed otherwise. Undoes nothing on failure.
std::expected<ChangeLevel, DomainError> dispatch_automation_action(Json& state, const Json& actor, const Json& action,
                                                                   std::int64_t now, const ActionHook& on_success,
                                                                   MonotonicClock clock = {});

}  // namespace corvalen::domain
