/*
 * Validates automations, which link a trigger and an optional condition to a list of actions, and
 * the Lua scripts of a document. For an automation the condition, granted objects, trigger, script
 * and granted references are checked before the actions. Each entry of the action list is expanded
 * by validate_timeline, and every resulting action goes through check_action. An action must be of
 * a known type, be granted by the capabilities and refer only to things that exist. The first
 * failure ends the validation.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "../json_access.h"
#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/character_rules.h"
#include "corvalen/validation/condition.h"
#include "corvalen/validation/document.h"
#include "corvalen/validation/pbr.h"
#include "corvalen/validation/soundproof.h"
#include "corvalen/validation/timeline.h"
#include "corvalen/validation/transform_audience.h"

namespace corvalen::validation {
namespace {

using detail::is_present;
using detail::lookup;

// Sorted for a binary search; any type beginning with "custom." is accepted
// besides these.
constexpr std::array<std::string_view, 15> kTriggerTypes = {
    "animation.finished",   "area.entered",       "area.exited",        "chat.label_matched",
    "dice.resolved",        "interaction.grabbed", "interaction.placed", "interaction.released",
    "interaction.used",     "manual.triggered",   "scene.activated",    "socket.inserted",
    "socket.removed",       "state.changed",      "timer.elapsed",
};
// The binary search gives wrong answers on an unsorted table, so an entry added in the wrong place
// stops the build.
static_assert(std::ranges::is_sorted(kTriggerTypes));

// The prefix test comes first and accepts whatever follows it, so custom.door_opened needs no
// entry in the table.
bool is_known_trigger(std::string_view type) {
    return type.starts_with("custom.") || std::ranges::binary_search(kTriggerTypes, type);
}

// Known types are those for which action_capabilities has an entry. Accepting event.emit by name
// makes it valid without depending on that lookup.
bool is_known_action(std::string_view type) { return type == "event.emit" || action_capabilities(type).has_value(); }

// Used for capability lists. Without an array the answer is false, so nothing is granted by
// default.
bool lists_text(const Json& list, std::string_view text) {
    if (!list.is_array()) return false;
    return std::ranges::any_of(list, [&](const Json& entry) { return detail::is_text(entry, text); });
}

// Extra rules for automations started by hand: they name an existing scene, and their trigger
// carries nothing besides its type.
ValidationResult check_manual_trigger(const Json& automation, const Json& document) {
    const Json& scene_id = lookup(automation, "scene_id");
    if (!scene_id.is_string()) return validation_failure("手動実行の対象シーンが必要です");
    if (!lookup(lookup(document, "scene_presets"), scene_id.get_ref<const std::string&>()).is_object()) {
        return validation_failure("手動実行の対象シーンがありません");
    }
    const Json& trigger = lookup(automation, "trigger");
    // The caller has already found a string type in the trigger, so a size of 1 means that type is
    // its only member.
    if (trigger.size() != 1) {
        return validation_failure("手動実行の起動方法には対象物体やイベント条件を指定できません");
    }
    for (const char* key : {"confirm_before_run", "enabled"}) {
        if (is_present(automation, key) && !lookup(automation, key).is_boolean()) {
            return validation_failure(std::string("手動実行の") + key + "は真偽値です");
        }
    }
    return validation_ok();
}

// Checks that granted scenes, cut-ins and assets exist, even if no action uses them. Granted
// objects are checked in validate_automation, against the objects it is passed.
ValidationResult check_granted_refs(const Json& capabilities, const Json& document) {
    for (const char* collection : {"scenes", "cutins", "assets"}) {
        if (!is_present(capabilities, collection)) continue;
        const Json& ids = lookup(capabilities, collection);
        if (!ids.is_array()) return validation_failure("許可対象はID配列です");
        for (const Json& id : ids) {
            if (!id.is_string()) return validation_failure("許可対象IDが不正です");
            if (auto r = check_action_refs(collection, id.get_ref<const std::string&>(), document); !r) return r;
        }
    }
    return validation_ok();
}

// Covers fields that only certain action types require. Types not named here pass.
ValidationResult check_type_fields(const std::string& type, const Json& action, const Json& document) {
    if (type == "item.reclaim" && !lookup(action, "target_object_id").is_string()) {
        return validation_failure("回収するObjectを指定してください");
    }
    if (type == "scene.activate") {
        const Json& scene_id = lookup(action, "scene_id");
        if (!scene_id.is_string()) return validation_failure("移動先のシーンを指定してください");
        const Json& spawn = lookup(action, "spawn_object_id");
        // The start point is optional. If given, it is judged together with the target scene, not
        // on its own.
        if (spawn.is_null()) return validation_ok();
        if (!spawn.is_string()) return validation_failure("開始地点には出現地点のIDを指定してください");
        return validate_start_point(document, scene_id.get_ref<const std::string&>(),
                                    spawn.get_ref<const std::string&>());
    }
    return validation_ok();
}

// Checks one expanded action. The type must be a string before anything else, since every later
// step branches on it or looks it up.
ValidationResult check_action(const Json& action, const Json& capabilities, const Json& document,
                              const Json& objects) {
    const Json& type_value = lookup(action, "type");
    if (!type_value.is_string()) return validation_failure("Action typeが必要です");
    const auto& type = type_value.get_ref<const std::string&>();
    if (type == "effect.play" || type == "animation.play" || type == "presentation.show") {
        if (auto r = validate_effect_timing(action); !r) return r;
    }
    if (!is_known_action(type)) return validation_failure("未知のAction: " + type);
    if (auto r = check_type_fields(type, action, document); !r) return r;
    // Being a known type is not enough: the automation must also list it. This includes
    // event.emit.
    if (!lists_text(lookup(capabilities, "actions"), type)) return validation_failure("Action能力が不足しています: " + type);
    // Each of these fields is optional, but a string id has to pass two tests: the object exists,
    // and the automation is granted access to it. An existing object that is not granted is
    // refused with its own message.
    for (const char* key : {"target_object_id", "template_object_id", "parent_id"}) {
        const Json& id = lookup(action, key);
        if (!id.is_string()) continue;
        if (!objects.contains(id.get_ref<const std::string&>())) return validation_failure("Action参照がありません");
        if (!lists_text(lookup(capabilities, "objects"), id.get_ref<const std::string&>())) {
            return validation_failure("Action対象Objectの許可がありません");
        }
    }
    if (type == "object.set_material") {
        // Without a target id the material is checked against no object.
        const Json& target_id = lookup(action, "target_object_id");
        const Json& object =
            target_id.is_string() ? lookup(objects, target_id.get_ref<const std::string&>()) : detail::null_json();
        if (auto r = validate_pbr_material(lookup(object, "kind"), lookup(object, "components"),
                                           lookup(action, "material"));
            !r) {
            return r;
        }
    }
    // Setting and animating a transform share one check, so an animation cannot end in a transform
    // that a direct set would refuse.
    if (type == "object.set_transform" || type == "object.animate_transform") {
        if (auto r = validate_transform(lookup(action, "transform")); !r) return r;
    }
    // References to other collections, gathered from the action, only have to exist. Whether they
    // are granted is not tested in this loop.
    for (const auto& ref : collect_action_refs(action)) {
        if (auto r = check_action_refs(ref.collection, ref.id, document); !r) return r;
    }
    return validation_ok();
}

}  // namespace

// Object ids are looked up in objects, other references in document. Both must describe the same
// state, or an id could pass one check and fail another.
ValidationResult validate_automation(const Json& automation, const Json& document, const Json& objects) {
    const Json& capabilities = lookup(automation, "capabilities");
    // Starts from zero for each automation, so the node limit applies to one condition and not to
    // the whole document.
    std::size_t node_count = 0;
    if (auto r = validate_condition(lookup(automation, "condition"), document, capabilities, 0, node_count); !r) {
        return r;
    }
    const Json& granted_objects = lookup(capabilities, "objects");
    if (granted_objects.is_array()) {
        for (const Json& id : granted_objects) {
            // The string test has to come first, because get_ref throws on another type.
            if (!id.is_string() || !objects.contains(id.get_ref<const std::string&>())) {
                return validation_failure("許可対象Objectがありません");
            }
        }
    }
    const Json& trigger_type = lookup(lookup(automation, "trigger"), "type");
    if (!trigger_type.is_string()) return validation_failure("Automation triggerが必要です");
    const auto& trigger = trigger_type.get_ref<const std::string&>();
    if (!is_known_trigger(trigger)) return validation_failure("未知のtriggerです");
    // Must follow the check of the trigger type, on which check_manual_trigger relies when it
    // counts the trigger's members.
    if (trigger == "manual.triggered") {
        if (auto r = check_manual_trigger(automation, document); !r) return r;
    }
    const Json& object_id = lookup(lookup(automation, "trigger"), "object_id");
    if (object_id.is_string() && !objects.contains(object_id.get_ref<const std::string&>())) {
        return validation_failure("trigger対象がありません");
    }
    const Json& script_id = lookup(automation, "script_id");
    if (script_id.is_string() &&
        lookup(lookup(document, "lua_scripts"), script_id.get_ref<const std::string&>()).is_null()) {
        return validation_failure("Lua script参照がありません");
    }
    // The list is mandatory even if the automation has no actions. It may be empty, but then an
    // action of any type is refused later.
    if (!lookup(capabilities, "actions").is_array()) return validation_failure("Automationの許可Actionを指定してください");
    if (auto r = check_granted_refs(capabilities, document); !r) return r;
    const Json& actions = lookup(automation, "actions");
    if (!actions.is_array()) return validation_ok();
    for (const Json& element : actions) {
        // One entry can stand for several actions, so the checks run on the expanded list and not
        // on the entry itself.
        auto expanded = validate_timeline(element);
        // The expansion has a different success type from this function, so its error is moved
        // into a new result.
        if (!expanded) return std::unexpected(std::move(expanded.error()));
        for (const Json* action : *expanded) {
            if (auto r = check_action(*action, capabilities, document, objects); !r) return r;
        }
    }
    return validation_ok();
}

// Checks the scripts on their own, apart from the automations that use them. Missing scripts pass.
ValidationResult validate_lua_scripts(const Json& document) {
    const Json& scripts = lookup(document, "lua_scripts");
    if (!scripts.is_object()) return validation_ok();
    for (const Json& script : scripts) {
        const Json& source = lookup(script, "source");
        // The size is measured in bytes, so comments and multi-byte characters count in full.
        if (source.is_string() && source.get_ref<const std::string&>().size() > kMaxLuaSourceBytes) {
            return validation_failure("Lua source上限超過");
        }
        const Json& allowed = lookup(script, "allowed_actions");
        if (!allowed.is_array()) continue;
        for (const Json& entry : allowed) {
            // Uses the same test as automation actions, so a type accepted there can also be
            // declared by a script. A single unknown entry fails the whole document.
            if (!entry.is_string() || !is_known_action(entry.get_ref<const std::string&>())) {
                return validation_failure("Luaの未対応Action宣言です");
            }
        }
    }
    return validation_ok();
}

}  // namespace corvalen::validation
