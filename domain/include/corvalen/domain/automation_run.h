#pragma once
// What every run of gimmicks (one dispatch) shares besides its RunBudget:
// the timing record, the reports that turn a failure inside the run into
// the error its caller sees, and the diagnostic record a successful run
// leaves in "automation_logs".
//
// Who sees the details of a failure: a GM with the "source_editor"
// capability sees everything; a GM without it sees run-limit failures
// only; everybody else gets the generic text. World scripts come from
// imported worlds, and their failure texts must not tell players about
// the world's inner workings.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/automation/run_budget.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// A monotonic clock: time since some fixed instant. Injected so that tests
// can step it.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
// The steady clock of the process.
MonotonicClock steady_monotonic_clock();

// Action types timed separately in one run; the rest share "other".
inline constexpr std::size_t kMaxTimedActionTypes = 31;
inline constexpr std::size_t kTimedActionTypeChars = 64;
// A run that took longer than this is marked as a warning.
inline constexpr double kDiagnosticWarnMs = 100.0;
inline constexpr std::size_t kDiagnosticTextChars = 160;

struct ActionTiming {
    std::uint64_t count = 0;
    double elapsed_ms = 0.0;
};

struct RunTiming {
    MonotonicClock clock;
    std::chrono::nanoseconds started{0};
    // Time spent building Lua script contexts, and how many were built.
    double context_ms = 0.0;
    std::uint64_t context_count = 0;
    std::map<std::string, ActionTiming, std::less<>> action_timings;
    // True once a gimmick matched an event of the run or an action was timed.
    bool ran = false;
    // The gimmicks whose conditions passed on an event of the run, each once,
    // in the order they first did: the ones that acted, which the run's
    // diagnostic record names.
    std::vector<std::string> acted;
};

// A timing record started now on `clock`.
RunTiming start_run_timing(MonotonicClock clock);

// Milliseconds from `before` to `after`, 0 when the clock went backwards.
double elapsed_between(std::chrono::nanoseconds before, std::chrono::nanoseconds after);

// Counts one execution of `action_type` and adds `elapsed_ms`, clamped to
// 0..10^12 and rounded to three decimals (NaN and infinities add 0). Sets
// `ran`.
void record_action_timing(RunTiming& timing, std::string_view action_type, double elapsed_ms);

// The type an action is timed under: its "type" text, else "unknown".
std::string_view timed_action_type(const Json& action);

inline constexpr std::string_view kGenericAutomationFailure =
    "ギミックを安全に実行できませんでした。GMに確認してください";

// The lead of a failure's last line, which names (each in 「」) the other
// gimmicks of the dispatch that did not run because of the failure.
inline constexpr std::string_view kGimmicksNotRunLead = "この失敗のため実行されなかったギミック: ";

// Whether `actor` is shown the details of a failure (see above).
bool failure_shown_in_detail(const Json& actor, bool limit_hit);

// AUTOMATION_LIMIT when limit_hit, else AUTOMATION_ERROR; `text` when shown
// in detail, else the generic text.
DomainError automation_failure_error(const Json& actor, std::string text, bool limit_hit);

// The error of a failed action: "ギミック「{title}」: {message}" with the
// error's own code when shown in detail, the title being that of the
// gimmick the action came from ("シーン開始" when none is named).
DomainError action_failure_error(const Json& state, const Json& actor, const Json& action, DomainError error,
                                 bool limit_hit);

// The error of a failed evaluation: a DomainError the Lua context provider
// left is passed on unchanged to a GM with "source_editor" only.
DomainError evaluation_failure_error(std::optional<DomainError> context_error, const Json& actor,
                                     const automation::RunBudget& budget, std::string text);

// Appends the run's diagnostic record to "automation_logs" unless nothing
// ran or the source message id is longer than 160 bytes.
void automation_diagnostic(const RunTiming& timing, Json& state, const Json& event, std::int64_t now,
                           std::optional<std::string_view> source_message_id, const automation::RunBudget& budget);

}  // namespace corvalen::domain
