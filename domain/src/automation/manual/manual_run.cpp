/*
 * Runs one automation by hand on behalf of a GM. The request is checked first: role, payload
 * shape, the actor's control entry, the enabled flag, then the confirmation. A manual.triggered
 * event is then dispatched against a trial state, which is committed only if the requested
 * automation ran and the runtime state could be frozen afterwards. The audit entry goes to the
 * real state once the trial is over, and the result reports either "executed" or
 * "condition_not_met".
 */
#include <optional>

#include "corvalen/domain/audit.h"
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/manual_automation.h"
#include "corvalen/domain/manual_controls.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/runtime_freeze.h"
#include "corvalen/domain/scene_state.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

DomainError invalid_parameters() { return DomainError{"invalid_command", "仕掛けの実行パラメーターが不正です"}; }

// Accepts an object whose members are automation_id and a boolean confirmed. The type of
// automation_id is not judged here, since required_string_field does that next; {"confirmed":
// "yes"} or an extra key is refused.
bool well_formed_payload(const Json& payload) {
    if (!payload.is_object()) return false;
    for (const auto& [key, value] : payload.items()) {
        if (key == "automation_id") continue;
        if (key == "confirmed" && value.is_boolean()) continue;
        return false;
    }
    return true;
}

// A member that is a boolean, else `fallback`.
bool flag_or(const Json& record, std::string_view name, bool fallback) {
    const Json& value = member_or_null(record, name);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

}  // namespace

std::expected<Json, DomainError> run_manual_automation(Json& state, const Json& actor, const Json& payload,
                                                       std::int64_t now) {
    if (!is_gm_participant(actor)) return std::unexpected(domain_error("FORBIDDEN", "GM権限が必要です"));
    if (!well_formed_payload(payload)) return std::unexpected(invalid_parameters());
    auto id_view = required_string_field(payload, "automation_id");
    if (!id_view) return std::unexpected(id_view.error());
    const std::string automation_id(*id_view);

    const Json& gimmick =
        member_or_null(member_or_null(member_or_null(state, "document"), "automations"), automation_id);
    const auto entry = manual_control_entry(state, gimmick, actor, automation_id);
    if (!entry) return std::unexpected(domain_error("FORBIDDEN", "この手動の仕掛けを実行できません"));
    if (!flag_or(gimmick, "enabled", true)) return std::unexpected(domain_error("FORBIDDEN", "この仕掛けは無効です"));
    // A gimmick without the flag needs no confirmation, just as one without "enabled" counts as
    // enabled. The caller confirms by sending the same command again with confirmed set to true.
    if (flag_or(gimmick, "confirm_before_run", false) && !is_true(member_or_null(payload, "confirmed"))) {
        return std::unexpected(DomainError{"confirmation_required", "実行内容を確認してください"});
    }
    if (entry->scene_id.empty()) return std::unexpected(DomainError{"invalid_command", "scene_idが必要です"});

    Json event = Json::object();
    event["type"] = "manual.triggered";
    event["_scene_id"] = entry->scene_id;
    Json event_payload = Json::object();
    event_payload["automation_id"] = automation_id;
    event_payload["participant_id"] = member_or_null(actor, "id");
    event["payload"] = std::move(event_payload);
    event["audience"] = Json::object({{"scope", "all"}});

    // The run works on a copy lent the state rather than a copy of it: a
    // refusal, or a gimmick whose condition does not hold, leaves the state
    // as it was, and neither costs a copy of the world.
    std::optional<DispatchOutcome> ran;
    {
        session_detail::LentMembers trial(state, session_detail::LendMessages::Yes);
        Json& working = trial.working();
        // The returns inside this block leave the trial uncommitted, so scene initialisation done
        // here is dropped along with everything else.
        if (!ensure_scene_initialized(working, entry->scene_id, now)) {
            return std::unexpected(domain_error("INVALID_COMMAND", "scene_idが必要です"));
        }
        auto outcome = dispatch_automation_event(working, actor, event, now, automation_id, true);
        if (!outcome) return std::unexpected(outcome.error());
        if (outcome->requested_ran) {
            // With no participant in the scene, its running flag is set explicitly, and only after
            // the automation really ran.
            if (!any_participant_in_scene(working, entry->scene_id)) {
                writable_object(writable_object_member(working, "scene_states")[entry->scene_id])["running"] = true;
            }
            // Freezing comes before the commit so that its failure can still refuse the whole run.
            if (auto frozen = freeze_runtime_state(working, now); !frozen) return std::unexpected(frozen.error());
            if (auto committed = trial.commit(); !committed) return std::unexpected(committed.error());
        }
        ran = std::move(*outcome);
    }

    // Placed after the trial's scope because it writes to the state itself. A run whose condition
    // did not hold is audited too.
    Json data = Json::object();
    data["automation_id"] = automation_id;
    data["action_count"] = ran->action_count;
    append_audit(state, actor, "automation.run", std::move(data), now);

    Json result = Json::object();
    result["automation_id"] = automation_id;
    result["status"] = ran->requested_ran ? "executed" : "condition_not_met";
    result["action_count"] = ran->action_count;
    return result;
}

}  // namespace corvalen::domain
