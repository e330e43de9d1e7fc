/*
 * Times a run's actions and turns its failures into the error its actor may read. start_run_timing
 * fixes the clock; two readings of it go through elapsed_between to record_action_timing, which
 * sums them per action type. The error builders ask failure_shown_in_detail first and swap the
 * text for kGenericAutomationFailure when it says no. The limit flag matters twice there: it
 * widens who reads the text and picks the error code.
 */
#include <cmath>
#include <utility>

#include "corvalen/domain/automation_run.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "execution_internal.h"

namespace corvalen::domain {

MonotonicClock steady_monotonic_clock() {
    return [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()); };
}

RunTiming start_run_timing(MonotonicClock clock) {
    RunTiming timing;
    // An empty clock is replaced here, so holders of this timing can call timing.clock()
    // unchecked, as the next line does.
    timing.clock = clock ? std::move(clock) : steady_monotonic_clock();
    timing.started = timing.clock();
    return timing;
}

double elapsed_between(std::chrono::nanoseconds before, std::chrono::nanoseconds after) {
    if (after < before) return 0.0;
    const auto difference = after - before;
    // Whole seconds and the remainder are converted apart: 1,500,000,000 ns gives 1 s and
    // 500,000,000 ns, then (1 + 0.5) * 1000 = 1500 ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(difference);
    const auto nanos = (difference - seconds).count();
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

double clamped_milliseconds(double value) {
    // Has to come first: std::max and std::min would let NaN through and turn positive infinity
    // into 1e12. Of finite values, 1.23456 becomes round(1234.56) / 1000 = 1.235 and -3 becomes 0.
    if (!std::isfinite(value)) return 0.0;
    const double clamped = std::min(std::max(value, 0.0), 1e12);
    return std::round(clamped * 1000.0) / 1000.0;
}

void record_action_timing(RunTiming& timing, std::string_view action_type, double elapsed_ms) {
    timing.ran = true;
    std::string key = take_chars(action_type, kTimedActionTypeChars);
    // Once the map holds kMaxTimedActionTypes keys, a new type is counted under "other", while
    // types already present keep their own entries. "other" can itself be one key beyond that
    // number.
    if (timing.action_timings.size() >= kMaxTimedActionTypes && !timing.action_timings.contains(key)) key = "other";
    ActionTiming& entry = timing.action_timings[key];
    entry.count += 1;
    entry.elapsed_ms += clamped_milliseconds(elapsed_ms);
}

std::string_view timed_action_type(const Json& action) {
    return as_text(member_or_null(action, "type")).value_or("unknown");
}

// A GM reads limit messages without further rights; the text of other failures also needs the
// "source_editor" capability.
bool failure_shown_in_detail(const Json& actor, bool limit_hit) {
    if (!is_gm_participant(actor)) return false;
    if (limit_hit) return true;
    const Json& capabilities = member_or_null(actor, "capabilities");
    if (!capabilities.is_array()) return false;
    for (const Json& capability : capabilities) {
        if (as_text(capability) == "source_editor") return true;
    }
    return false;
}

namespace {

std::string_view failure_code(bool limit_hit) { return limit_hit ? "AUTOMATION_LIMIT" : "AUTOMATION_ERROR"; }

// The title a failed action's gimmick is named by.
std::string gimmick_title(const Json& state, const Json& action) {
    auto id = as_text(member_or_null(action, "_automation_id"));
    if (!id) id = as_text(member_or_null(action, "_diagnostic_automation_id"));
    const Json& gimmick =
        member_or_null(member_or_null(member_or_null(state, "document"), "automations"), id.value_or(""));
    for (std::string_view key : {"title", "name", "id"}) {
        if (auto text = as_text(member_or_null(gimmick, key))) return take_chars(*text, 120);
    }
    return "シーン開始";
}

}  // namespace

DomainError automation_failure_error(const Json& actor, std::string text, bool limit_hit) {
    if (!failure_shown_in_detail(actor, limit_hit)) text = std::string(kGenericAutomationFailure);
    return domain_error(failure_code(limit_hit), std::move(text));
}

// An actor entitled to detail gets the original error with its own code, the gimmick's title put
// before the message. Other actors get a new error, so neither the original message nor its code
// reaches them.
DomainError action_failure_error(const Json& state, const Json& actor, const Json& action, DomainError error,
                                 bool limit_hit) {
    if (!failure_shown_in_detail(actor, limit_hit)) {
        return domain_error(failure_code(limit_hit), std::string(kGenericAutomationFailure));
    }
    error.message = "ギミック「" + gimmick_title(state, action) + "」: " + error.message;
    return error;
}

DomainError evaluation_failure_error(std::optional<DomainError> context_error, const Json& actor,
                                     const automation::RunBudget& budget, std::string text) {
    if (context_error) {
        // Only the source-editor check: limits play no part here.
        if (failure_shown_in_detail(actor, false)) return std::move(*context_error);
        return domain_error("AUTOMATION_ERROR", std::string(kGenericAutomationFailure));
    }
    return automation_failure_error(actor, std::move(text), budget.limit_hit);
}

}  // namespace corvalen::domain
