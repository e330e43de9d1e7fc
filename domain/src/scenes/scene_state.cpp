/*
 * Reads and writes the audio, variables and flags of a scene, which live in two places: the active
 * scene's values at the top level of the state, and a copy per scene under `scene_states`. Readers
 * pick the live values for the active scene, and setters write the stored copy as well, so the two
 * agree after each call. Pausing turns audio timestamps into durations and resuming turns them
 * back, so the two belong together. Initialization applies a scene preset through the same
 * setters, using the object layers to tell which objects belong to the scene.
 */
#include "corvalen/domain/scene_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"
#include "scenes/scene_internal.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// An absent `scene` stands for having no scene: it is active exactly when the state names no
// active scene.
bool is_active_scene(const Json& state, SceneRef scene) {
    const auto active = as_text(member_or_null(state, "active_scene_id"));
    if (scene) return active && *active == *scene;
    return !active;
}

std::string_view scene_key(SceneRef scene) { return scene.value_or(""); }

const Json& stored_scene_member(const Json& state, SceneRef scene, std::string_view member) {
    return member_or_null(member_or_null(member_or_null(state, "scene_states"), scene_key(scene)), member);
}

Json& writable_scene_state(Json& state, std::string_view scene) {
    return writable_object_member(writable_object_member(state, "scene_states"), scene);
}

// A sound effect that has played out: not looping and never switched off.
void drop_finished_sound_effect(Json& audio) {
    auto se = audio.find("se");
    if (se == audio.end()) return;
    if (is_true(member_or_null(*se, "loop"))) return;
    // An effect whose loop was switched off is kept, since its remaining sound depends on that
    // time. Pausing leaves `loop_disabled_at` set, so the same check also keeps the effect on
    // resume.
    if (!member_or_null(*se, "loop_disabled_at").is_null()) return;
    audio.erase(se);
}

std::int64_t int_or(const Json& entry, std::string_view key, std::int64_t fallback) {
    return as_int64(member_or_null(entry, key)).value_or(fallback);
}

}  // namespace

namespace scene_detail {

ObjectLayers::ObjectLayers(const Json& state)
    : spawned(member_or_null(state, "runtime_spawned")),
      authored(member_or_null(member_or_null(state, "document"), "objects")) {}

// A spawned object hides an authored one with the same id.
const Json* ObjectLayers::find(std::string_view id) const {
    if (const Json* found = find_member(spawned, id)) return found;
    return find_member(authored, id);
}

// Walks from the object up through `parent_id`, and each `scene_id` met on the way must equal
// `scene`. A chain with no `scene_id` is in every scene and also in none. A chair without one,
// under a table in `s1`, is in `s1` but neither in `s2` nor in no scene. An unknown object or
// parent gives false.
bool ObjectLayers::in_scene(std::string_view object_id, SceneRef scene) const {
    // Chains are short; a flat list is cheaper than a tree until one is not.
    std::vector<std::string_view> visited;
    std::set<std::string_view> visited_long;
    std::string_view current = object_id;
    while (true) {
        if (visited.size() < 32) {
            // Meeting an id twice means the parents form a loop, as in A, B, A; without this check
            // the walk would not end.
            if (std::find(visited.begin(), visited.end(), current) != visited.end()) return false;
            visited.push_back(current);
            // The 32nd id moves the whole list into the set. The list stays at 32 from then on, so
            // later ids are checked against the set alone.
            if (visited.size() == 32) visited_long.insert(visited.begin(), visited.end());
        } else if (!visited_long.insert(current).second) {
            return false;
        }
        const Json* object = find(current);
        if (object == nullptr) return false;
        if (const auto own = as_text(member_or_null(*object, "scene_id"))) {
            if (!scene || *scene != *own) return false;
        }
        const auto parent = as_text(member_or_null(*object, "parent_id"));
        if (!parent) return true;
        current = *parent;
    }
}

}  // namespace scene_detail

using scene_detail::saturating_add;
using scene_detail::saturating_sub;

const Json& scene_audio_state(const Json& state, SceneRef scene) {
    if (is_active_scene(state, scene)) return member_or_null(state, "audio");
    return stored_scene_member(state, scene, "audio");
}

void scene_audio_state_mut(Json& state, SceneRef scene, const Json& audio) {
    const bool active = is_active_scene(state, scene);
    // The stored copy is written for the active scene too, so it does not lag behind the live one.
    writable_scene_state(state, scene_key(scene))["audio"] = audio;
    if (active) state["audio"] = audio;
}

const Json& active_scene_variables(const Json& state, SceneRef scene) {
    if (is_active_scene(state, scene)) return member_or_null(member_or_null(state, "variables"), "scene");
    return stored_scene_member(state, scene, "variables");
}

void set_scene_variables(Json& state, SceneRef scene, const Json& variables) {
    const bool active = is_active_scene(state, scene);
    writable_scene_state(state, scene_key(scene))["variables"] = variables;
    if (active) writable_object_member(state, "variables")["scene"] = variables;
}

// Moves in a straight line from `fade_from_volume` to `volume` over `fade_ms`. From 0.2 to 1.0 in
// 1000 ms, started at 5000, the volume at 5250 is 0.2 + 0.8 * 0.25 = 0.4. Without a positive
// `fade_ms` it is the target at once, and a missing target counts as 0.
double current_audio_volume(const Json& entry, std::int64_t now) {
    const Json& volume = member_or_null(entry, "volume");
    const double target = volume.is_number() ? volume.get<double>() : 0.0;
    const auto fade_ms = as_int64(member_or_null(entry, "fade_ms"));
    if (!fade_ms || *fade_ms <= 0) return target;
    const Json& from_value = member_or_null(entry, "fade_from_volume");
    const double from = from_value.is_number() ? from_value.get<double>() : target;
    // Without a start time the fade stands still at its first volume, which is what a paused entry
    // relies on.
    double elapsed = 0.0;
    if (const auto started = as_int64(member_or_null(entry, "fade_started_at"))) {
        elapsed = static_cast<double>(std::max<std::int64_t>(0, saturating_sub(now, *started)));
    }
    return from + (target - from) * std::min(1.0, elapsed / static_cast<double>(*fade_ms));
}

// Freezes each entry at `now`. With a 500 ms fade from 0 to 1 and both start times at 1000,
// pausing at 1200 stores volume 0.4, 300 ms of fade left and 200 ms more in `offset_ms`.
void pause_scene_audio(Json& audio, std::int64_t now) {
    if (!audio.is_object()) return;
    drop_finished_sound_effect(audio);
    for (Json& entry : audio) {
        if (!entry.is_object()) continue;
        std::int64_t elapsed = 0;
        if (const auto started = as_int64(member_or_null(entry, "fade_started_at"))) {
            elapsed = std::max<std::int64_t>(0, saturating_sub(now, *started));
        }
        const std::int64_t remaining = saturating_sub(int_or(entry, "fade_ms", 0), elapsed);
        // Computed before the writes below, which replace the fade fields it is derived from.
        const double volume = current_audio_volume(entry, now);
        // JSON has no number for NaN or infinity; after a null, the next reading starts from the
        // target volume.
        entry["fade_from_volume"] = std::isfinite(volume) ? Json(volume) : Json();
        entry["fade_ms"] = std::max<std::int64_t>(0, remaining);
        entry["fade_started_at"] = nullptr;
        // A sound with fade time left has moved on even when it is not marked as playing, so its
        // offset advances as well.
        if (remaining > 0 || is_true(member_or_null(entry, "playing"))) {
            // An entry without a start time, such as one already paused, adds nothing to its
            // offset.
            const std::int64_t from = int_or(entry, "started_at", now);
            entry["offset_ms"] = saturating_add(int_or(entry, "offset_ms", 0),
                                                std::max<std::int64_t>(0, saturating_sub(now, from)));
        }
        if (const auto disabled = as_int64(member_or_null(entry, "loop_disabled_at"))) {
            entry["loop_disabled_elapsed_ms"] = std::max<std::int64_t>(0, saturating_sub(now, *disabled));
        }
        entry["started_at"] = nullptr;
    }
}

// Expects audio that was paused before: `offset_ms` already holds the position and `fade_ms` the
// rest of the fade, so both start times can simply be `now`. An entry that was still running would
// lose the time since its start.
void resume_scene_audio(Json& audio, std::int64_t now) {
    if (!audio.is_object()) return;
    drop_finished_sound_effect(audio);
    for (Json& entry : audio) {
        if (!entry.is_object()) continue;
        if (const auto interval = as_int64(member_or_null(entry, "loop_disabled_elapsed_ms"))) {
            // Puts the switch-off as far in the past as it was at the pause: 700 ms before a
            // resume at 9000 gives 8300.
            entry["loop_disabled_at"] = saturating_sub(now, *interval);
            entry.erase("loop_disabled_elapsed_ms");
        }
        entry["started_at"] = now;
        entry["fade_started_at"] = now;
    }
}

bool session_object_in_scene(const Json& state, std::string_view object_id, SceneRef scene) {
    return scene_detail::ObjectLayers(state).in_scene(object_id, scene);
}

// Applies the preset without asking whether the scene was initialized before;
// `ensure_scene_initialized` makes that check. A scene without a preset gets empty variables and
// keeps its audio.
void init_scene_state(Json& state, std::string_view scene_id, bool skip_audio, std::int64_t now) {
    const Json preset =
        member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), scene_id);

    const Json& overrides = member_or_null(preset, "object_overrides");
    if (overrides.is_object()) {
        // Writing overrides inserts into `runtime_objects` only, which
        // leaves the layers' references valid.
        const scene_detail::ObjectLayers layers(state);
        for (const auto& [object_id, value] : overrides.items()) {
            if (is_item_object(state, object_id)) continue;
            // Only objects tied to this scene take the override. One that is also in no scene is
            // shared by all scenes, and setting up one scene must not change it for the others.
            if (!layers.in_scene(object_id, scene_id) || layers.in_scene(object_id, std::nullopt)) continue;
            session_detail::writable_runtime_object(state, object_id) = value;
        }
    }

    const Json* variables = find_member(preset, "variables");
    set_scene_variables(state, scene_id, variables ? *variables : Json::object());

    const Json& current = scene_audio_state(state, scene_id);
    // Starts from the current audio, so channels the preset does not name keep playing as they
    // are.
    Json audio = current.is_object() ? current : Json::object();
    const Json& templates = member_or_null(preset, "audio");
    if (!skip_audio && templates.is_object()) {
        for (const auto& [channel, template_entry] : templates.items()) {
            // A template is an object (or null for an empty one); any other
            // value says nothing to play, so the channel is left as it is.
            if (!template_entry.is_object() && !template_entry.is_null()) continue;
            const Json& template_loop = member_or_null(template_entry, "loop");
            const Json& current_loop = member_or_null(member_or_null(audio, channel), "loop");
            // The template's own flag decides, then the flag the channel has now, and last the
            // default: looping for all channels but `se`.
            bool loop = channel != "se";
            if (template_loop.is_boolean()) {
                loop = template_loop.get<bool>();
            } else if (current_loop.is_boolean()) {
                loop = current_loop.get<bool>();
            }
            Json entry = template_entry.is_null() ? Json::object() : template_entry;
            entry["loop"] = loop;
            entry["started_at"] = now;
            entry["event_id"] = new_prefixed_id("audio");
            audio[channel] = std::move(entry);
        }
    }
    scene_audio_state_mut(state, scene_id, audio);

    Json& scene_state = writable_scene_state(state, scene_id);
    scene_state["initialized"] = true;
    // Setting up a scene does not start it, even when it is the active one.
    scene_state["running"] = false;
}

// Gives no value, and leaves the state alone, for an empty id or one without a preset. A scene
// already initialized keeps its state and just has its id returned.
std::optional<std::string> ensure_scene_initialized(Json& state, std::string_view scene_id,
                                                    std::int64_t now) {
    if (scene_id.empty()) return std::nullopt;
    const Json& preset =
        member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), scene_id);
    if (preset.is_null()) return std::nullopt;
    if (!is_true(stored_scene_member(state, scene_id, "initialized"))) {
        init_scene_state(state, scene_id, false, now);
    }
    return std::string(scene_id);
}

std::optional<std::string_view> context_scene_id(const Json& state, const Json& participant,
                                                 const Json& context) {
    // A `_scene_id` in the context decides even when it is null or no text: the result is then no
    // scene, not the participant's. The view can point into `context`, which must outlive it.
    if (const Json* scene = find_member(context, "_scene_id")) return as_text(*scene);
    return participant_scene_id(state, participant);
}

}  // namespace corvalen::domain
