/*
 * Lists the automations a GM can start by hand and answers whether a given one may be run. Both
 * questions go through `manual_control_entry`, so the list and the permission to run cannot drift
 * apart; a new condition belongs there. The remaining helper only shapes an automation that has
 * already passed.
 */
#include "corvalen/domain/manual_controls.h"

#include <cmath>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

Json control_of(const Json& state, const std::string& key, const Json& gimmick) {
    Json control = Json::object();
    control["id"] = key;
    // The title wins over the name, and the map key stands when neither is text.
    if (const auto title = as_text(member_or_null(gimmick, "title"))) {
        control["title"] = std::string(*title);
    } else if (const auto name = as_text(member_or_null(gimmick, "name"))) {
        control["title"] = std::string(*name);
    } else {
        control["title"] = key;
    }
    control["scene_id"] = member_or_null(gimmick, "scene_id");
    const Json& enabled = member_or_null(gimmick, "enabled");
    // A missing or non-boolean flag counts as enabled, while the confirmation below counts as not
    // asked for.
    control["enabled"] = enabled.is_boolean() ? enabled.get<bool>() : true;
    const Json& confirm = member_or_null(gimmick, "confirm_before_run");
    control["confirm_before_run"] = confirm.is_boolean() ? confirm.get<bool>() : false;
    const Json& order = member_or_null(gimmick, "order");
    const double value = order.is_number() ? order.get<double>() : 0.0;
    control["order"] = std::isfinite(value) ? value : 0.0;
    // The revision is kept in the state's "entity_revisions" and not in the automation; one
    // without an entry has revision 0.
    control["revision"] =
        as_unsigned(member_or_null(member_or_null(state, "entity_revisions"), resource_key("automation", key)))
            .value_or(0);
    return control;
}

}  // namespace

std::optional<RunnableScene> manual_control_entry(const Json& state, const Json& gimmick, const Json& viewer,
                                                  std::string_view id) {
    if (!is_gm_participant(viewer)) return std::nullopt;
    const Json& trigger = member_or_null(gimmick, "trigger");
    // "enabled" is not part of these conditions, so a disabled automation is still listed, with
    // its flag in the view.
    if (!trigger.is_object() || member_or_null(trigger, "type") != kManualTrigger) return std::nullopt;
    if (!resource_visible_to(state, "automation", gimmick, viewer)) return std::nullopt;
    const auto scene_id = as_text(member_or_null(gimmick, "scene_id"));
    if (!scene_id) return std::nullopt;
    const Json& preset = member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), *scene_id);
    // The automation's scene must exist as a preset and be visible to the viewer too, not just the
    // automation itself.
    if (!preset.is_object() || !resource_visible_to(state, "scene", preset, viewer)) return std::nullopt;
    return RunnableScene{std::string(id), std::string(*scene_id)};
}

bool can_run_manual_automation(const Json& state, const Json& gimmick, const Json& viewer) {
    // Only the presence of an entry matters here, so a missing id does no harm.
    return manual_control_entry(state, gimmick, viewer, as_text(member_or_null(gimmick, "id")).value_or(""))
        .has_value();
}

Json manual_controls_view(const Json& state, const Json& viewer) {
    Json view = Json::object();
    const Json& automations = member_or_null(member_or_null(state, "document"), "automations");
    if (!automations.is_object()) return view;
    for (const auto& [key, gimmick] : automations.items()) {
        const std::string_view id = as_text(member_or_null(gimmick, "id")).value_or("");
        if (!manual_control_entry(state, gimmick, viewer, id)) continue;
        // The view is keyed by the map's key, not by the "id" inside the record.
        view[key] = control_of(state, key, gimmick);
    }
    return view;
}

}  // namespace corvalen::domain
