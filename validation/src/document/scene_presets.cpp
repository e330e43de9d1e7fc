/*
 * Checks each scene preset against the objects and entries it names, not just by its own shape.
 * validate_scene_presets settles the first scene's type and the two maps, then check_preset takes
 * the presets one by one and passes their enter actions and object overrides to the helpers.
 * Because of these lookups, an edit elsewhere can break an untouched preset, so
 * validate_edited_world_document runs the rule over all presets when objects or cut-ins change in
 * ways it reads. The first failure ends the run.
 */
#include <string>

#include "../json_access.h"
#include "corvalen/protocol/action.h"
#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/character_rules.h"
#include "corvalen/validation/component_rules.h"
#include "corvalen/validation/document.h"
#include "corvalen/validation/pbr.h"
#include "corvalen/validation/soundproof.h"
#include "corvalen/validation/transform_audience.h"

namespace corvalen::validation {
namespace {

using detail::is_present;
using detail::lookup;

ValidationResult check_enter_actions(const Json& actions, const Json& document) {
    // A list of exactly kMaxSceneEnterActions passes. The message spells the limit out as text, so
    // changing the constant means changing the message too.
    if (!actions.is_array() || actions.size() > kMaxSceneEnterActions) {
        return validation_failure("場面開始Actionは128件以内の配列です");
    }
    for (const Json& action : actions) {
        // Tested before the typed read, so an action of another type gets this message and not a
        // type error.
        if (!detail::is_text(lookup(action, "type"), "presentation.show")) {
            return validation_failure("場面開始には提示Actionを指定してください");
        }
        if (auto read = protocol::read_scene_enter_action_value(action); !read) {
            return validation_failure("場面開始Actionの型が不正です: " + read.error().message);
        }
        if (auto r = validate_effect_timing(action); !r) return r;
        for (const auto& ref : collect_action_refs(action)) {
            if (auto r = check_action_refs(ref.collection, ref.id, document); !r) return r;
        }
    }
    return validation_ok();
}

ValidationResult check_override(const Json& preset, const std::string& object_id, const Json& override_value,
                                const Json& objects) {
    const auto it = objects.find(object_id);
    if (it == objects.end()) return validation_failure("場面のObject参照がありません");
    const Json& object = *it;
    // The object's scene is compared with the preset's `id` member, not with its key in the map. A
    // preset with id "s1" may override an object whose scene_id is "s1"; one in "s2", or in no
    // scene, is refused.
    if (!json_equal(lookup(object, "scene_id"), lookup(preset, "id"))) {
        return validation_failure("ScenePresetはその場面が管理するObjectだけを初期化できます");
    }
    const Json& transform = lookup(override_value, "transform");
    if (!transform.is_null()) {
        if (auto r = validate_transform(transform); !r) return r;
    }
    const Json& replaced = lookup(override_value, "components");
    if (replaced.is_object()) {
        // Replaced components are checked together with the object's other
        // components, since some component rules look at their siblings.
        const Json& own = lookup(object, "components");
        Json merged = own.is_object() ? own : Json::object();
        // The merge is one level deep: a replaced component takes the place of the whole old one.
        // Own components {visibility: A, soundproof: S} with {visibility: B} give {visibility: B,
        // soundproof: S}. `merged` is a copy, so the document stays as it was.
        for (const auto& [key, value] : replaced.items()) merged[key] = value;
        if (auto r = validate_component_rules(lookup(object, "kind"), merged); !r) return r;
    }
    if (override_value.is_object()) {
        for (const auto& [key, value] : override_value.items()) {
            if (key != "transform" && key != "components" && key != "visible") {
                return validation_failure("不正な場面管理項目です");
            }
        }
    }
    return validation_ok();
}

ValidationResult check_preset(const std::string& scene_id, const Json& preset, const Json& document,
                              const Json& objects) {
    if (auto r = validate_panorama_background(lookup(preset, "environment")); !r) return r;
    const Json& spawn = lookup(preset, "spawn_object_id");
    if (!spawn.is_null() && !spawn.is_string()) {
        return validation_failure("場面の開始地点には出現地点のIDを指定してください");
    }
    // An empty string counts as no start point, like null, and skips the lookup; any other string
    // must pass validate_start_point for this scene.
    if (spawn.is_string() && !spawn.get_ref<const std::string&>().empty()) {
        if (auto r = validate_start_point(document, scene_id, spawn.get_ref<const std::string&>()); !r) return r;
    }
    if (is_present(preset, "enter_actions")) {
        if (auto r = check_enter_actions(lookup(preset, "enter_actions"), document); !r) return r;
    }
    const Json& overrides = lookup(preset, "object_overrides");
    if (overrides.is_object()) {
        for (const auto& [object_id, override_value] : overrides.items()) {
            if (auto r = check_override(preset, object_id, override_value, objects); !r) return r;
        }
    }
    return validation_ok();
}

}  // namespace

ValidationResult validate_scene_presets(const Json& document, const Json& objects) {
    // Stands ahead of the loop so that it is tested even with no presets. An edit that writes just
    // this member brings the check after an edit here for this test.
    const Json& initial = lookup(document, "initial_scene_id");
    if (!initial.is_null() && !initial.is_string()) {
        return validation_failure("最初のシーンには場面IDを指定してください");
    }
    const Json& presets = lookup(document, "scene_presets");
    // Within the whole-document check these hold already; a caller that runs
    // this rule on its own gets the same messages as there.
    if (!presets.is_object()) return validation_failure("scene_presetsはID辞書です");
    if (!objects.is_object()) return validation_failure("ID辞書が必要です");
    for (const auto& [scene_id, preset] : presets.items()) {
        if (auto r = check_preset(scene_id, preset, document, objects); !r) return r;
    }
    return validation_ok();
}

}  // namespace corvalen::validation
