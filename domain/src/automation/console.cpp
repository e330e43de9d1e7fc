#include <array>
#include <optional>
#include <set>
#include <string>

#include "corvalen/automation/evaluation.h"
#include "corvalen/domain/automation_console.h"
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/manual_automation.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/session_projection.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// The collections of the author's view compared, in this order.
constexpr std::array<std::string_view, 10> kViewCollections = {
    "objects", "items", "characters", "handouts", "audio", "animations", "effects", "presentations",
    "timelines", "participants"};
constexpr std::array<std::string_view, 2> kSessionMembers = {"active_scene_id", "status"};

std::size_t list_length(const Json& value) { return value.is_array() ? value.size() : 0; }
std::size_t map_size(const Json& value) { return value.is_object() ? value.size() : 0; }

Json change(std::string_view collection, std::string_view id, const Json& before, const Json& after) {
    return Json::object({{"after", after}, {"before", before}, {"collection", collection}, {"id", id}});
}

void compare_collection(std::string_view name, const Json& before_view, const Json& after_view, Json& changes) {
    const Json& before = member_or_null(before_view, name);
    const Json& after = member_or_null(after_view, name);
    std::set<std::string, std::less<>> ids;
    for (const Json* side : {&before, &after}) {
        if (!side->is_object()) continue;
        for (const auto& [id, entry] : side->items()) ids.insert(id);
    }
    for (const std::string& id : ids) {
        const Json& old_entry = member_or_null(before, id);
        const Json& new_entry = member_or_null(after, id);
        if (!json_equal(old_entry, new_entry)) changes.push_back(change(name, id, old_entry, new_entry));
    }
}

std::expected<void, DomainError> check_console_rights(const Json& participant) {
    if (auto gm = require_authoring_edit(participant); !gm) return gm;
    if (!participant_has_capability(participant, "source_editor")) {
        return std::unexpected(domain_error("FORBIDDEN", "制作ソースの読取権限が必要です"));
    }
    return {};
}

// Names beginning with "_" are the runtime's own markers on events.
Json author_event(const Json& event) {
    Json copy = event;
    if (!copy.is_object()) return copy;
    for (auto it = copy.begin(); it != copy.end();) {
        it = it.key().starts_with("_") ? copy.erase(it) : std::next(it);
    }
    return copy;
}

// The scene the value names, when the document has a preset of that id.
std::optional<std::string> preset_scene(const Json& document, const Json& value) {
    const auto id = as_text(value);
    if (!id || member_or_null(member_or_null(document, "scene_presets"), *id).is_null()) return std::nullopt;
    return std::string(*id);
}

// The scene a document object belongs to: its own, else its nearest
// ancestor's.
std::optional<std::string> object_scene(const Json& document, std::string_view id) {
    const Json& objects = member_or_null(document, "objects");
    std::set<std::string, std::less<>> visited;
    std::string current(id);
    while (visited.insert(current).second) {
        const Json& object = member_or_null(objects, current);
        if (!object.is_object()) return std::nullopt;
        if (auto scene = preset_scene(document, member_or_null(object, "scene_id"))) return scene;
        const auto parent = as_text(member_or_null(object, "parent_id"));
        if (!parent) return std::nullopt;
        current = std::string(*parent);
    }
    return std::nullopt;
}

// Where the author stands to try the event: a gimmick meets its event in
// its own scene, as a participant there would raise it, so its scripts see
// that scene's objects and variables. That is the scene of the manual
// gimmick, else the one scene the gimmicks the event starts belong to, else
// the scene of the event's object; none leaves the author where it is.
std::optional<std::string> trial_scene(const Json& state, const Json& event) {
    const Json& document = member_or_null(state, "document");
    if (as_text(member_or_null(event, "type")) == "manual.triggered") {
        const auto id = as_text(member_or_null(member_or_null(event, "payload"), "automation_id"));
        if (!id) return std::nullopt;
        return preset_scene(document,
                            member_or_null(member_or_null(member_or_null(document, "automations"), *id), "scene_id"));
    }
    automation::RunBudget scratch;
    if (auto candidates = automation::evaluate_automations(document, event, std::nullopt, 0, scratch)) {
        std::optional<std::string> shared;
        bool one = true;
        for (const auto& candidate : *candidates) {
            auto scene = preset_scene(document, member_or_null(candidate.automation, "scene_id"));
            if (!scene) continue;
            one = one && (!shared || *shared == *scene);
            shared = std::move(scene);
        }
        if (shared && one) return shared;
    }
    if (const auto object = as_text(member_or_null(event, "object_id"))) return object_scene(document, *object);
    return std::nullopt;
}

// The author enters the scene on the working copy, as the play would have
// it arrive: the scene is set up when nobody was there yet.
void step_into_scene(Json& working, Json& participant, const std::string& scene, std::int64_t now) {
    if (participant_scene_id(working, participant) == std::optional<std::string_view>(scene)) return;
    (void)ensure_scene_initialized(working, scene, now);
    participant["scene_id"] = scene;
    const auto id = as_text(member_or_null(participant, "id"));
    if (!id) return;
    if (Json* stored = find_member(writable_object_member(working, "participants"), *id); stored && stored->is_object()) {
        (*stored)["scene_id"] = scene;
    }
}

std::expected<void, DomainError> run_event(Json& working, const Json& participant, const Json& event,
                                           std::int64_t now) {
    if (as_text(member_or_null(event, "type")) == "manual.triggered") {
        const Json payload = Json::object(
            {{"automation_id", member_or_null(member_or_null(event, "payload"), "automation_id")}, {"confirmed", true}});
        auto ran = run_manual_automation(working, participant, payload, now);
        if (!ran) return std::unexpected(ran.error());
        return {};
    }
    auto ran = dispatch_automation_event(working, participant, event, now, std::nullopt, false);
    if (!ran) return std::unexpected(ran.error());
    return {};
}

std::expected<Json, DomainError> run_console(Json& state, std::string_view identity, const Json& event,
                                             std::int64_t now) {
    auto found = find_participant(state, identity);
    if (!found) return std::unexpected(found.error());
    if (auto allowed = check_console_rights(**found); !allowed) return std::unexpected(allowed.error());
    Json participant = **found;
    const Json run = author_event(event);
    const std::optional<std::string> scene = trial_scene(state, run);

    // The event runs on the working copy an operation runs on, lent the
    // world rather than given a copy of it, and never committed: once the
    // views before and after the run are taken, the state is put back as it
    // was. The view before is that of the author standing where the event
    // runs, so that both views show the same scene.
    std::expected<Json, DomainError> before_view;
    std::expected<Json, DomainError> after_view;
    Json variables_before;
    Json variables_after;
    std::size_t logs_added = 0;
    std::size_t dice_before = 0;
    std::size_t dice_after = 0;
    {
        session_detail::LentMembers trial(state, session_detail::LendMessages::Yes);
        Json& working = trial.working();
        if (scene) step_into_scene(working, participant, *scene, now);
        before_view = project_session(working, identity);
        if (!before_view) return std::unexpected(before_view.error());
        variables_before = member_or_null(working, "variables");
        dice_before = map_size(member_or_null(working, "dice_jobs"));
        // The working copy starts with none of the gimmick log: what it
        // holds at the end is the run's own.
        const std::size_t logs_before = list_length(member_or_null(working, "automation_logs"));
        if (auto ran = run_event(working, participant, run, now); !ran) {
            return Json::object({{"changes", Json::array()},
                                 {"error", error_detail_json(ran.error())},
                                 {"logs", Json::array()},
                                 {"ok", false}});
        }
        after_view = project_session(working, identity);
        if (!after_view) return std::unexpected(after_view.error());
        variables_after = member_or_null(working, "variables");
        const std::size_t logs_after = list_length(member_or_null(working, "automation_logs"));
        logs_added = logs_after > logs_before ? logs_after - logs_before : 0;
        dice_after = map_size(member_or_null(working, "dice_jobs"));
        // Nothing of the run is kept, but an answer built past a rule's
        // mistake would show the author what the run did not do.
        if (auto checked = trial.check(); !checked) return std::unexpected(checked.error());
    }

    Json changes = Json::array();
    for (std::string_view collection : kViewCollections) compare_collection(collection, *before_view, *after_view, changes);
    for (std::string_view member : kSessionMembers) {
        const Json& old_value = member_or_null(*before_view, member);
        const Json& new_value = member_or_null(*after_view, member);
        if (!json_equal(old_value, new_value)) changes.push_back(change("session", member, old_value, new_value));
    }
    auto again = find_participant(state, identity);
    if (!again) return std::unexpected(again.error());
    // Variables are compared on the raw states: the view may not show them.
    if (participant_has_capability(**again, "source_editor") && !json_equal(variables_before, variables_after)) {
        changes.push_back(change("state", "variables", variables_before, variables_after));
    }

    // The view lists the entries newest first, at most 100 of them.
    Json logs = Json::array();
    if (const Json& shown = member_or_null(*after_view, "automation_logs"); shown.is_array()) {
        for (std::size_t i = 0; i < logs_added && i < shown.size(); ++i) logs.push_back(shown[i]);
    }
    return Json::object({{"changes", std::move(changes)},
                         {"logs", std::move(logs)},
                         {"ok", true},
                         {"pending_dice_count", dice_after > dice_before ? dice_after - dice_before : 0}});
}

}  // namespace

Json error_detail_json(const DomainError& error) {
    return Json::object({{"code", error.code}, {"message", error.message}});
}

std::expected<Json, DomainError> automation_console(Json& state, std::string_view identity, const Json& event,
                                                    std::int64_t now) {
    return session_detail::refuse_on_fault([&] { return run_console(state, identity, event, now); });
}

}  // namespace corvalen::domain
