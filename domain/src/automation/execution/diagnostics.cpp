/*
 * Summarises a finished automation run as one log record: wall time, time per action type, the
 * work counted by the budget and the gimmicks that acted. It reads the timing and budget that the
 * run filled in, so it has to be called after the run ends.
 */
#include <cmath>

#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/automation_run.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "execution_internal.h"

namespace corvalen::domain {
namespace {

// The run's wall time: capped at 10^12 and rounded; an infinite reading
// gives 0.
double wall_time_ms(const RunTiming& timing) {
    // Without a clock the end is taken to be the start, so no time is measured.
    const auto now = timing.clock ? timing.clock() : timing.started;
    const double value = elapsed_between(timing.started, now);
    // Tested before the cap, since `std::min` would turn infinity into 10^12 and raise the
    // slow-run warning. The rounding below keeps three decimals: 1234.5678 becomes 1234.568.
    if (std::isinf(value)) return 0.0;
    return std::round(std::min(value, 1e12) * 1000.0) / 1000.0;
}

Json work_counters(const automation::RunBudget& budget) {
    Json work = Json::object();
    work["events"] = budget.events;
    work["pending"] = budget.pending;
    work["peak_pending"] = budget.peak_pending;
    work["rule_scans"] = budget.rule_scans;
    work["condition_nodes"] = budget.condition_nodes;
    work["actions"] = budget.actions;
    work["lua_calls"] = budget.lua_calls;
    return work;
}

}  // namespace

void automation_diagnostic(const RunTiming& timing, Json& state, const Json& event, std::int64_t now,
                           std::optional<std::string_view> source_message_id, const automation::RunBudget& budget) {
    // `ran` is set once an event finds a candidate gimmick, so an event that concerns no gimmick
    // leaves no record.
    if (!timing.ran) return;
    // An overlong message id drops the whole record instead of being shortened. The length is
    // compared in bytes.
    if (source_message_id && source_message_id->size() > kDiagnosticTextChars) return;
    const double elapsed = wall_time_ms(timing);
    const bool warning = elapsed > kDiagnosticWarnMs;

    Json actions = Json::object();
    for (const auto& [type, figures] : timing.action_timings) {
        Json entry = Json::object();
        entry["count"] = figures.count;
        entry["elapsed_ms"] = clamped_milliseconds(figures.elapsed_ms);
        actions[type] = std::move(entry);
    }
    Json metrics = Json::object();
    metrics["elapsed_ms"] = elapsed;
    metrics["context_ms"] = clamped_milliseconds(timing.context_ms);
    metrics["context_count"] = timing.context_count;
    metrics["actions"] = std::move(actions);
    metrics["work"] = work_counters(budget);
    metrics["wall_time_warning"] = warning;

    Json record = Json::object();
    record["event"] = "automation.diagnostic";
    // A missing or non-text type is recorded as an empty trigger.
    record["trigger"] = take_chars(as_text(member_or_null(event, "type")).value_or(""), kDiagnosticTextChars);
    record["at"] = now;
    record["audience"] = Json::object({{"scope", "gm"}});
    record["level"] = warning ? "warn" : "info";
    record["message"] = warning ? "ギミックの実行に100ms以上かかりました" : "ギミックの実行診断";
    record["metrics"] = std::move(metrics);
    // Which gimmicks acted: the log names these, never one that only shares
    // the trigger's type.
    Json acted = Json::array();
    for (const std::string& id : timing.acted) acted.push_back(id);
    record["automation_ids"] = std::move(acted);
    if (source_message_id) record["source_message_id"] = *source_message_id;
    // The record shares the capped log with the gimmicks' own entries, so adding it can push out
    // the oldest one.
    append_automation_log(state, std::move(record));
}

}  // namespace corvalen::domain
