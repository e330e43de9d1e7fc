#pragma once
// Helpers shared by the files of the run machinery.

#include "corvalen/automation/run_budget.h"
#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/automation_run.h"
#include "corvalen/domain/scene_transition.h"

namespace corvalen::domain {

// The hook an action that starts a scene runs through, within the run's
// budget and timing.
SceneStartHook scene_start_within_run(automation::RunBudget& budget, RunTiming& timing);

// Shows one enter action of a scene start for `actor`, charged to the run's
// budget and timed.
EnterActionRunner enter_action_within_run(automation::RunBudget& budget, RunTiming& timing, const Json& actor,
                                          std::int64_t now);

// Clamped to 0..10^12 and rounded to three decimals (halves away from
// zero); NaN and infinities give 0.
double clamped_milliseconds(double value);

}  // namespace corvalen::domain
