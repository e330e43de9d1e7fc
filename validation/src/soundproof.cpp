/*
 * Finds the objects whose audience must be public because they or a descendant carry a soundproof
 * component, and separately checks that a start point fits its scene. The collection step takes
 * seed ids from objects and preset overrides and climbs from them to their parents. The audience
 * check then tests that set against base objects and overrides alike. The start point check shares
 * nothing with this and makes its own climb.
 */
#include "corvalen/validation/soundproof.h"

#include <vector>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::lookup;

// Tests for the key, not its value, so a soundproof entry set to null still counts.
bool has_soundproof(const Json& object) {
    const Json& components = lookup(object, "components");
    return components.is_object() && components.contains("soundproof");
}

// A null audience passes as public; otherwise it must be an object whose scope is all.
bool audience_is_public(const Json& object) {
    const Json& audience = lookup(lookup(lookup(object, "components"), "visibility"), "audience");
    return audience.is_null() || (audience.is_object() && detail::is_text(lookup(audience, "scope"), "all"));
}

}  // namespace

ObjectIdSet collect_soundproof_objects(const Json& document) {
    ObjectIdSet seeds;
    const Json& objects = lookup(document, "objects");
    if (objects.is_object()) {
        for (const auto& [id, object] : objects.items()) {
            if (has_soundproof(object)) seeds.insert(id);
        }
    }
    const Json& presets = lookup(document, "scene_presets");
    if (presets.is_object()) {
        for (const Json& preset : presets) {
            const Json& overrides = lookup(preset, "object_overrides");
            if (!overrides.is_object()) continue;
            for (const auto& [id, override_value] : overrides.items()) {
                // An override can make an object soundproof in one preset even if its base entry
                // is not, so its parents have to be climbed as well.
                if (has_soundproof(override_value)) seeds.insert(id);
            }
        }
    }
    // Each climb stops at the first id already in the result, so every
    // object is climbed through at most once.
    ObjectIdSet result;
    for (const auto& seed : seeds) {
        std::string current = seed;
        while (result.insert(current).second) {
            // The id is already in the result before its object is looked up, so an unknown parent
            // id is kept too. A parent cycle also ends here: from seed a with a under b and b
            // under a, the loop adds a and b, then fails to insert a again.
            const Json& parent = lookup(lookup(objects, current), "parent_id");
            if (!parent.is_string()) break;
            current = parent.get<std::string>();
        }
    }
    return result;
}

ValidationResult validate_soundproof_audiences(const Json& document) {
    const ObjectIdSet subject = collect_soundproof_objects(document);
    if (subject.empty()) return validation_ok();
    // The message names only the object, so it does not matter where its
    // audience fails: first find every override that fails (one pass over
    // all overrides), then report the first failing id in byte order.
    ObjectIdSet failing_overrides;
    const Json& presets = lookup(document, "scene_presets");
    if (presets.is_object()) {
        for (const Json& preset : presets) {
            const Json& overrides = lookup(preset, "object_overrides");
            if (!overrides.is_object()) continue;
            for (const auto& [id, override_value] : overrides.items()) {
                // Overrides of objects outside the subject set may restrict their audience freely.
                if (subject.contains(id) && !audience_is_public(override_value)) failing_overrides.insert(id);
            }
        }
    }
    const Json& objects = lookup(document, "objects");
    for (const auto& id : subject) {
        if (!audience_is_public(lookup(objects, id)) || failing_overrides.contains(id)) {
            return validation_failure("遮音空間と親の公開範囲は全員にしてください: " + id);
        }
    }
    return validation_ok();
}

ValidationResult validate_start_point(const Json& document, std::string_view scene_id,
                                      std::string_view start_point_id) {
    if (start_point_id.empty()) return validation_failure("開始地点のIDを指定してください");
    const Json& objects = lookup(document, "objects");
    if (!objects.is_object()) return validation_failure("ID辞書が必要です");
    const auto start = objects.find(start_point_id);
    if (start == objects.end()) return validation_failure("開始地点が存在しません");
    if (!detail::is_text(lookup(*start, "kind"), "spawn")) {
        return validation_failure("開始地点には出現地点を指定してください");
    }
    ObjectIdSet visited;
    std::string current(start_point_id);
    while (true) {
        // A missing parent_id is the sole way to succeed, so a cycle would loop forever without
        // this test.
        if (!visited.insert(current).second) return validation_failure("開始地点の親階層が循環しています");
        const auto it = objects.find(current);
        if (it == objects.end()) return validation_failure("開始地点の親が存在しません");
        const Json& object_scene = lookup(*it, "scene_id");
        // This runs for the start point itself and for each ancestor. An object whose scene_id is
        // not a string counts as shared space and fits any scene.
        if (object_scene.is_string() && object_scene.get_ref<const std::string&>() != scene_id) {
            return validation_failure("開始地点は移動先のシーンまたは共通空間に配置してください");
        }
        const Json& parent = lookup(*it, "parent_id");
        // The top of the hierarchy is reached and every object on the way has passed.
        if (!parent.is_string()) return validation_ok();
        current = parent.get<std::string>();
    }
}

}  // namespace corvalen::validation
