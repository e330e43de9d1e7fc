/*
 * Sets up and switches the scene part of a session state, a JSON object edited in place. The
 * active scene has its live values in `audio` and `variables.scene`, while `scene_states` keeps a
 * copy per scene. Switching saves the live values under the old id before it loads the new ones.
 * Migration fills in the per-scene entries from an earlier layout and stamps a version so that it
 * runs once.
 */
#include "corvalen/domain/scene_setup.h"

#include <optional>
#include <string>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/scene_order.h"
#include "corvalen/domain/scene_state.h"
#include "session/lent_members.h"

namespace corvalen::domain {

// Without presets the state stays untouched. Otherwise the first preset in sorted order replaces
// `runtime_objects` and the scene variables whole, and a member that is no object counts as empty.
void init_session_scenes(Json& state, const Json& document) {
    if (!state.is_object()) return;
    const auto first = sorted_scene_presets(document);
    if (!first || first->empty()) return;
    const Json* preset = find_member(member_or_null(document, "scene_presets"), *first);
    if (preset == nullptr) return;
    state["active_scene_id"] = *first;
    const Json& overrides = member_or_null(*preset, "object_overrides");
    session_detail::writable_lent_member(state, "runtime_objects") = overrides.is_object() ? overrides : Json::object();
    const Json& variables = member_or_null(*preset, "variables");
    writable_object_member(state, "variables")["scene"] = variables.is_object() ? variables : Json::object();
}

void switch_active_scene(Json& state, std::string_view scene_id) {
    if (!state.is_object()) return;
    const std::optional<std::string> previous =
        as_text(member_or_null(state, "active_scene_id")).transform([](std::string_view id) { return std::string(id); });
    // The live values are saved before the writes below replace them, so switching to the scene
    // that is already active loads back what was just saved.
    const Json audio = member_or_null(state, "audio");
    scene_audio_state_mut(state, previous, audio);
    const Json variables = member_or_null(member_or_null(state, "variables"), "scene");
    set_scene_variables(state, previous, variables);

    state["active_scene_id"] = std::string(scene_id);
    const Json& stored = member_or_null(member_or_null(state, "scene_states"), scene_id);
    // A scene without a stored entry yields null for both, so the live audio and variables become
    // null, not empty objects.
    Json next_audio = member_or_null(stored, "audio");
    Json next_variables = member_or_null(stored, "variables");
    state["audio"] = std::move(next_audio);
    writable_object_member(state, "variables")["scene"] = std::move(next_variables);
}

void migrate_scene_runtime_state(Json& state) {
    if (!state.is_object()) return;
    if (as_unsigned(member_or_null(state, "scene_runtime_version")) == std::optional<std::uint64_t>(1)) return;
    const Json active = member_or_null(state, "active_scene_id");
    const auto active_id = as_text(active).transform([](std::string_view id) { return std::string(id); });

    // A `participants` of another kind holds no participant records; it is
    // left as it is rather than replaced.
    Json& participants = state["participants"];
    if (participants.is_null()) participants = Json::object();
    if (participants.is_object()) {
        for (Json& record : participants) {
            // A `scene_id` that is present but null is kept; only a record without the member
            // takes the active one.
            if (record.is_object() && !record.contains("scene_id")) record["scene_id"] = active;
        }
    }

    // A copy, because the loop writes to `scene_states` while it walks the entries.
    const Json stored = member_or_null(state, "scene_states");
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const Json& legacy = member_or_null(it.value(), "runtime_objects");
            if (legacy.is_object()) {
                for (auto object = legacy.begin(); object != legacy.end(); ++object) {
                    Json& overrides = writable_object(session_detail::writable_lent_member(state, "runtime_objects"));
                    const Json* existing = find_member(overrides, object.key());
                    // The objects of all scenes merge into one map, where a non-null value already
                    // there wins. If scenes `a` and `b` both hold `x`, the one visited first
                    // supplies it.
                    if (existing == nullptr || existing->is_null()) overrides[object.key()] = object.value();
                }
            }
            Json& scene_state = writable_object_member(writable_object_member(state, "scene_states"), it.key());
            scene_state["initialized"] = true;
            scene_state["running"] = active_id && *active_id == it.key();
            if (!member_or_null(scene_state, "audio").is_object()) scene_state["audio"] = Json::object();
        }
    }

    // Filled after the loop, so that the live values win over the audio and variables stored for
    // this scene. It also creates the entry when the scene had none.
    Json& current = writable_object_member(writable_object_member(state, "scene_states"), active_id.value_or(""));
    current["initialized"] = true;
    current["running"] = true;
    current["audio"] = member_or_null(state, "audio");
    current["variables"] = member_or_null(member_or_null(state, "variables"), "scene");
    state["scene_runtime_version"] = std::uint64_t{1};
}

}  // namespace corvalen::domain
