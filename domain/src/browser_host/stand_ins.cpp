#include "browser_host/stand_ins.h"

#include <array>
#include <string>

#include "automation/execution/stand_ins.h"
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/item_view.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

// Newest entries of the log the view shows.
constexpr std::size_t kViewLogEntries = 100;
// Receipts are swept at most this often.
constexpr std::int64_t kReceiptSweepIntervalMs = 60000;

constexpr std::array<std::string_view, 5> kSessionMembers = {"active_scene_id", "id", "state_epoch",
                                                              "state_revision", "status"};
constexpr std::array<std::string_view, 5> kStoredCollections = {"animations", "audio", "effects", "presentations",
                                                                 "timelines"};

std::string stand_in_operation_key(const Json& participant, const Json& command) {
    const auto id = as_text(member_or_null(participant, "id")).value_or("");
    const auto operation = as_text(member_or_null(command, "operation_id")).value_or("");
    return std::string(id) + ":" + std::string(operation);
}

}  // namespace

std::expected<Json, DomainError> admit_operation(Json& state, std::string_view identity, const Json& command,
                                                 std::int64_t) {
    auto participant = find_participant(state, identity);
    if (!participant) return std::unexpected(participant.error());
    const Json& record = member_or_null(member_or_null(state, "operations"), stand_in_operation_key(**participant, command));
    if (!json_equal(member_or_null(record, "command"), command)) {
        return std::unexpected(domain_error("operation_mismatch", "操作IDが再利用されています"));
    }
    return member_or_null(record, "ack");
}

std::expected<Json, DomainError> admit_operation_with_areas(Json& state, std::string_view identity,
                                                            const Json& command, std::int64_t, AreaCheck) {
    auto participant = find_participant(state, identity);
    if (!participant) return std::unexpected(participant.error());
    const std::string key = stand_in_operation_key(**participant, command);
    const std::string participant_id(as_text(member_or_null(**participant, "id")).value_or(""));
    if (as_text(member_or_null(command, "type")) == "participant.ready") {
        Json& record = writable_object_member(writable_object_member(state, "participants"), participant_id);
        record["ready"] = true;
        if (session_status(state) == SessionStatus::Paused) state["status"] = "open";
    }
    const std::uint64_t revision = increment_counter(state, "state_revision");
    Json ack = Json::object({{"operation_id", member_or_null(command, "operation_id")},
                             {"operation_revision", revision},
                             {"result", nullptr},
                             {"state_epoch", member_or_null(state, "state_epoch")}});
    writable_object_member(state, "operations")[key] = Json::object({{"ack", ack}, {"command", command}});
    return ack;
}

std::expected<Json, DomainError> project_session(const Json& state, std::string_view identity) {
    auto viewer = find_participant(state, identity);
    if (!viewer) return std::unexpected(viewer.error());
    auto view = project_session_for_scripts(state, **viewer);
    if (!view) return std::unexpected(view.error());
    for (std::string_view member : kSessionMembers) (*view)[std::string(member)] = member_or_null(state, member);
    for (std::string_view member : kStoredCollections) {
        const Json& stored = member_or_null(state, member);
        (*view)[std::string(member)] = stored.is_object() ? stored : Json::object();
    }
    (*view)["items"] = project_items(state, **viewer);
    Json logs = Json::array();
    if (const Json& stored = member_or_null(state, "automation_logs"); stored.is_array()) {
        for (auto it = stored.rbegin(); it != stored.rend() && logs.size() < kViewLogEntries; ++it) logs.push_back(*it);
    }
    (*view)["automation_logs"] = std::move(logs);
    return view;
}

std::expected<void, DomainError> run_manual_automation(Json& state, const Json& participant, const Json& payload,
                                                       std::int64_t now) {
    auto automation_id = required_string_field(payload, "automation_id");
    if (!automation_id) return std::unexpected(automation_id.error());
    const std::string id(*automation_id);
    if (find_member(member_or_null(member_or_null(state, "document"), "automations"), id) == nullptr) {
        return std::unexpected(domain_error("NOT_FOUND", "仕掛けがありません"));
    }
    const Json event = Json::object({{"payload", Json::object({{"automation_id", id}})}, {"type", "manual.triggered"}});
    auto ran = dispatch_automation_event(state, participant, event, now, id, true);
    if (!ran) return std::unexpected(ran.error());
    return {};
}

// FIXME: replace with the host tick once it lands; it adds the presence
// stances and the trigger-area physics step. The stand-in sweeps chat
// receipts at most once a minute, runs the automation tick, raises the
// physics revision and refreshes the authorities.
std::expected<bool, DomainError> host_tick(BrowserHost& host, std::int64_t now) {
    const Json before = snapshot_physics_inputs(*host.state);
    bool receipts_changed = false;
    if (now >= host.next_receipt_sweep_at) {
        host.next_receipt_sweep_at = detail::saturating_add(now, kReceiptSweepIntervalMs);
        receipts_changed = expire_chat_receipts(writable_host_state(host), now);
    }
    if (receipts_changed) mark_host_changed(host);
    auto outcome = advance_automation_tick(writable_host_state(host), now, PerformanceHold::No);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == ChangeLevel::Changed) mark_host_changed(host);
    bump_physics_revision_if_changed(writable_host_state(host), before);
    const bool authorities_changed = refresh_physics_authorities(host.physics, *host.state, now, host.rules);
    if (*outcome != ChangeLevel::Unchanged) return true;
    return authorities_changed || receipts_changed;
}

}  // namespace corvalen::domain
