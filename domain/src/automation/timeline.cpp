// Timeline runs: their start and stop, and the gimmick check that guards
// the start and every step.
#include <utility>

#include "corvalen/automation/action_checks.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/performance.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/timeline.h"
#include "corvalen/validation/timeline.h"
#include "corvalen/domain/manual_controls.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

DomainError gimmick_revoked() { return domain_error("FORBIDDEN", "timelineの仕掛けが失効しています"); }

DomainError timeline_not_authorized_error(std::string message) {
    return domain_error("NOT_AUTHORIZED", std::move(message));
}

// Takes the first of title and name that holds text, cut to 120 characters, and falls back to the
// automation's id so that the message always has something to point at.
std::string gimmick_label(const Json& gimmick, std::string_view automation_id) {
    for (std::string_view key : {"title", "name"}) {
        if (auto text = as_text(member_or_null(gimmick, key))) return take_chars(*text, 120);
    }
    return std::string(automation_id);
}

// A trigger tied to an object is usable only while that object still resolves and the participant
// can see it. A trigger that names no object passes.
std::expected<void, DomainError> check_trigger_object(const Json& state, const Json& participant,
                                                      const Json& trigger) {
    const auto object_id = as_text(member_or_null(trigger, "object_id"));
    if (!object_id) return {};
    auto object = resolve_object(state, *object_id);
    if (!object) return std::unexpected(std::move(object.error()));
    if (!resource_visible_to(state, "object", visibility_copy(*object), participant)) {
        return std::unexpected(domain_error("FORBIDDEN", "仕掛けの利用権が失効しています"));
    }
    return {};
}

// Looks for the exact text "timeline.start" in the capability list. A missing list, or one that is
// not an array, grants nothing.
bool declares_timeline_start(const Json& capabilities) {
    const Json& actions = member_or_null(capabilities, "actions");
    if (!actions.is_array()) return false;
    for (const Json& action : actions) {
        if (as_text(action) == "timeline.start") return true;
    }
    return false;
}

// A run without a completed member counts as running, which is how start_timeline stores new runs.
bool is_running(const Json& run) { return !is_true(member_or_null(run, "completed")); }

bool flag(const Json& action, std::string_view key) { return is_true(member_or_null(action, key)); }

Json copy_or_null(const Json& value, std::string_view key) { return member_or_null(value, key); }

// The steps as stored: no context key survives in a step's action.
Json stored_steps(const Json& steps) {
    // Works on a copy, so the caller's action keeps its context keys.
    Json copy = steps;
    for (Json& step : copy) {
        if (Json* action = find_member(step, "action")) *action = without_context_keys(*action);
    }
    return copy;
}

// A scene named in the action wins. The context scene is used only when the action carries the
// manual scope flag; otherwise the timeline belongs to no scene.
std::optional<std::string> timeline_scene_id(const Json& action, std::optional<std::string_view> context_scene) {
    if (auto scene = as_text(member_or_null(action, "scene_id"))) return std::string(*scene);
    if (flag(action, "_manual_scene_scope") && context_scene) return std::string(*context_scene);
    return std::nullopt;
}


}  // namespace

// Decides from the current state whether this gimmick may still run timelines for this
// participant. Nothing is remembered between calls, so disabling the gimmick, hiding its object or
// changing the participant's role takes effect at the next check. The cheap lookups come first,
// and the action itself is parsed last.
std::expected<void, DomainError> check_timeline_gimmick(const Json& state, const Json& participant,
                                                        const Json& action,
                                                        std::optional<std::string_view> automation_id) {
    if (!automation_id) return std::unexpected(DomainError{"invalid_timeline", "開始元のギミックが必要です"});
    if (!is_gm_or_player(participant)) return std::unexpected(domain_error("FORBIDDEN", "観戦者は状態変更できません"));
    const Json& document = member_or_null(state, "document");
    const Json& gimmick = member_or_null(member_or_null(document, "automations"), *automation_id);
    if (!gimmick.is_object()) return std::unexpected(gimmick_revoked());
    // Only an explicit false disables a gimmick; a missing or non-boolean value leaves it enabled.
    if (const Json& enabled = member_or_null(gimmick, "enabled"); enabled.is_boolean() && !enabled.get<bool>()) {
        return std::unexpected(gimmick_revoked());
    }
    const Json& trigger = member_or_null(gimmick, "trigger");
    // A manual trigger needs both the GM role and the right to run this particular gimmick.
    if (as_text(member_or_null(trigger, "type")) == "manual.triggered") {
        if (auto gm = require_gm(participant); !gm) return std::unexpected(std::move(gm.error()));
        if (!can_run_manual_automation(state, gimmick, participant)) {
            return std::unexpected(domain_error("FORBIDDEN", "手動の仕掛けの利用権が失効しています"));
        }
    }
    if (auto object = check_trigger_object(state, participant, trigger); !object) return object;
    if (const Json& actions = member_or_null(gimmick, "actions");
        actions.is_array() && actions.size() > kMaxTimelineGimmickActions) {
        // The gimmick's name and the limit are shown only to GMs and source editors. Others get a
        // general message asking them to contact the GM.
        const bool detailed = participant_has_capability(participant, "source_editor") || is_gm_participant(participant);
        std::string message = detailed ? "ギミック「" + gimmick_label(gimmick, *automation_id) +
                                             "」: ギミックの処理上限を超えました（実行する処理数: " +
                                             std::to_string(kMaxTimelineGimmickActions) + "）"
                                       : "ギミックを安全に実行できませんでした。GMに確認してください";
        return std::unexpected(domain_error("AUTOMATION_LIMIT", std::move(message)));
    }
    // Derived from the gimmick as it now stands in the document, not from the action, so the
    // action cannot widen its own rights.
    const Json capabilities = automation::automation_capabilities(gimmick);
    if (!declares_timeline_start(capabilities)) {
        return std::unexpected(domain_error("FORBIDDEN", "timeline開始権が失効しています"));
    }
    // The right to start a timeline does not cover whatever the timeline contains, so the action
    // is also parsed against the same capabilities.
    if (auto accepted = automation::parse_automation_actions(action, capabilities, document); !accepted) {
        return std::unexpected(timeline_not_authorized_error(std::move(accepted.error())));
    }
    return {};
}

// Checks the request in full, then stores a run and its receipt and returns the timeline id. Every
// refusal comes before remove_timeline_entries, the first step that changes the state, so a failed
// start leaves an earlier run of the same id as it was.
std::expected<std::string, DomainError> start_timeline(Json& state, const Json& participant, const Json& action,
                                                       std::int64_t now) {
    const auto automation_id = as_text(member_or_null(action, "_automation_id"));
    if (auto checked = check_timeline_gimmick(state, participant, action, automation_id); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    const Json& steps = member_or_null(action, "steps");
    if (!steps.is_array()) return std::unexpected(DomainError{"invalid_timeline", "stepsが必要です"});
    if (auto valid = validation::validate_timeline(action); !valid) {
        return std::unexpected(DomainError{"invalid_timeline", std::move(valid.error().message)});
    }
    // The scene is optional, but a named one must have a preset in the document.
    if (auto scene = as_text(member_or_null(action, "scene_id"))) {
        const Json& preset = member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), *scene);
        if (preset.is_null()) return std::unexpected(domain_error("NOT_FOUND", "場面がありません"));
    }
    const auto given_id = as_text(member_or_null(action, "id"));
    const std::string id = given_id ? std::string(*given_id) : new_prefixed_id("timeline");
    // The limit is in bytes, not characters, so an id in Japanese reaches it sooner: each kana
    // takes three bytes in UTF-8.
    if (id.empty() || id.size() > kMaxTimelineIdBytes) {
        return std::unexpected(DomainError{"invalid_id", "timeline IDは1〜160bytesです"});
    }
    const Json& timelines = member_or_null(state, "timelines");
    // Only a run still in progress blocks the id. A completed one is replaced by the new run.
    if (const Json& existing = member_or_null(timelines, id); existing.is_object() && is_running(existing)) {
        return std::unexpected(domain_error("CONFLICT", "同じtimelineが実行中です"));
    }
    if (timelines.is_object()) {
        std::size_t running = 0;
        // Completed runs may still be in the map, so they are left out of the count instead of
        // using the map's size.
        for (const Json& run : timelines) running += is_running(run) ? 1 : 0;
        if (running >= kMaxRunningTimelines) {
            return std::unexpected(domain_error("LIMIT_EXCEEDED", "実行中timelineは128件までです"));
        }
    }

    Json copied_steps = stored_steps(steps);
    // The run first waits for the at_ms of its first step. An at_ms of 1500 at now 10000 gives
    // remaining_ms 1500 and, if the run is counting, due_at 11500. Without steps the delay is 0.
    const std::int64_t first_delay = copied_steps.empty() ? 0 : as_int64(member_or_null(copied_steps[0], "at_ms")).value_or(0);
    const auto context_scene = context_scene_id(state, participant, action);
    const Json context_scene_value = context_scene ? Json(*context_scene) : Json();
    const std::optional<std::string> scene = timeline_scene_id(action, context_scene);
    // With nobody in the scene the run is stored without started_at and due_at, and the first
    // delay is held in remaining_ms.
    const bool counting = any_participant_in_scene(state, scene);
    // Clears what an earlier run of this id left behind. It must come before the new run is stored
    // under the same id.
    remove_timeline_entries(state, id);

    // The timeline id can be used again, so each run gets an id of its own, and receipts are kept
    // under that one.
    const std::string run_id = new_prefixed_id("timeline_run");
    Json run = Json::object();
    run["id"] = id;
    run["name"] = copy_or_null(action, "name");
    run["run_id"] = run_id;
    run["actor"] = copy_or_null(participant, "identity_id");
    run["actor_role"] = copy_or_null(participant, "role");
    run["owner"] = copy_or_null(participant, "identity_id");
    run["automation_id"] = automation_id ? Json(*automation_id) : Json();
    // The steps are moved out here, so first_delay has to be read from them beforehand.
    run["steps"] = std::move(copied_steps);
    run["next_index"] = 0;
    run["started_at"] = counting ? Json(now) : Json();
    run["elapsed_ms"] = 0;
    run["remaining_ms"] = first_delay;
    run["due_at"] = counting ? Json(detail::saturating_add(now, first_delay)) : Json();
    run["scene_id"] = scene ? Json(*scene) : Json();
    run["manual_scene_scope"] = flag(action, "_manual_scene_scope");
    run["epoch"] = copy_or_null(state, "state_epoch");
    // This flag is read from the starting action alone; stored_steps has removed the context keys
    // from the steps' own actions.
    run["secret_release_authorized"] = flag(action, "_secret_release_authorized");
    const Json* audience = find_member(action, "audience");
    // The default applies only when the member is absent. An audience given as null is stored as
    // null.
    run["audience"] = audience != nullptr ? *audience : default_audience();
    run["context_scene_id"] = context_scene_value;
    run["skip_audio"] = flag(action, "_skip_audio");
    run["diagnostic_source_message_id"] = copy_or_null(action, "_diagnostic_source_message_id");
    writable_object_member(state, "timelines")[id] = std::move(run);
    // The receipt starts at the same next_index as the run and lives in a separate map, so it
    // remains after stop_timeline erases the run.
    writable_object_member(state, "timeline_receipts")[run_id] =
        Json::object({{"next_index", 0}, {"terminated", false}});
    return id;
}

// Removes the run and marks its receipt as terminated. Stopping a timeline that does not exist
// succeeds, so the call can be repeated.
std::expected<void, DomainError> stop_timeline(Json& state, std::string_view timeline_id) {
    remove_timeline_entries(state, timeline_id);
    Json* timelines = find_member(state, "timelines");
    if (timelines == nullptr || !timelines->is_object()) return {};
    auto entry = timelines->find(timeline_id);
    if (entry == timelines->end()) return {};
    auto run_id = required_string_field(*entry, "run_id");
    if (!run_id) return std::unexpected(std::move(run_id.error()));
    // Copied before the erase below, which destroys the record the id was read from.
    const std::string key(*run_id);
    timelines->erase(entry);
    // The receipt is kept and marked, not erased, so the state still shows that this run was
    // ended. If there was none, one is created here.
    writable_object_member(writable_object_member(state, "timeline_receipts"), key)["terminated"] = true;
    return {};
}

// Only a GM may stop a timeline by command. The answer is the same whether or not a run with that
// id was there.
std::expected<Json, DomainError> apply_timeline_stop_command(Json& state, const Json& actor, const Json& payload) {
    if (auto gm = require_gm(actor); !gm) return std::unexpected(std::move(gm.error()));
    auto id = required_string_field(payload, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto stopped = stop_timeline(state, *id); !stopped) return std::unexpected(std::move(stopped.error()));
    return Json::object({{"stopped", true}});
}

}  // namespace corvalen::domain
