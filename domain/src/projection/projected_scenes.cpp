// Timers, cut-ins, scene presets and the playback of the viewer's scene.

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/material_checks.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/spawn_points.h"
#include "projection/projection_internal.h"

namespace corvalen::domain::projection_detail {
namespace {

constexpr std::array<std::string_view, 3> kEnvironmentNumbers = {"ambient_intensity", "sun_intensity", "fog_density"};
constexpr std::array<std::string_view, 4> kEnvironmentColours = {"ambient_color", "ground_color", "background",
                                                                 "fog_color"};
// The sections of scene playback, each with the resource kind its entries
// are judged as.
constexpr std::array<std::string_view, 4> kPlaybackSections = {"audio", "animations", "effects", "presentations"};

// Accepts exactly '#' and six hex digits of either case: "#1a2B3c" passes, while "#fff" fails on
// its size of 4. The size test comes first, so reading index 0 and starting at begin() + 1 stay in
// range.
bool is_hex_colour(const Json& value) {
    const auto text = as_text(value);
    if (!text || text->size() != 7 || (*text)[0] != '#') return false;
    return std::all_of(text->begin() + 1, text->end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Built from a fixed list of members, so whatever else the state keeps in a timer does not reach
// the viewer. The id is the timer's key in the map, not a member of the timer.
Json projected_timer(const std::string& key, const Json& timer) {
    Json out = Json::object();
    out["id"] = key;
    for (std::string_view member : {"name", "remaining_ms", "due_at", "scene_id"}) {
        out[std::string(member)] = member_or_null(timer, member);
    }
    const Json& paused = member_or_null(timer, "paused");
    out["paused"] = paused.is_boolean() ? paused.get<bool>() : false;
    return out;
}

// Two levels of detail: the numbers and colours go to whoever sees the preset, the panorama only
// to a viewer standing in that scene or to a source editor.
Json projected_environment(const ProjectionContext& context, std::string_view scene_key, const Json& environment) {
    Json out = Json::object();
    const bool own_scene = context.scene() && *context.scene() == scene_key;
    if (own_scene || context.viewer().is_source_editor) {
        // The result is tested on both of its levels before the asset id is read. Rotation and
        // intensity are copied only together with an asset id.
        const auto panorama = check_panorama_background(environment, context.state());
        if (panorama && *panorama) {
            out["panorama_asset_id"] = **panorama;
            for (std::string_view key : {"panorama_rotation_deg", "panorama_intensity"}) {
                if (const Json* value = find_member(environment, key)) out[std::string(key)] = *value;
            }
        }
    }
    for (std::string_view key : kEnvironmentNumbers) {
        if (const Json& value = member_or_null(environment, key); value.is_number()) out[std::string(key)] = value;
    }
    for (std::string_view key : kEnvironmentColours) {
        if (const Json& value = member_or_null(environment, key); is_hex_colour(value)) out[std::string(key)] = value;
    }
    return out;
}

// The ids are sorted, so the array's order does not depend on how the candidates were gathered. An
// id without an entry for this viewer is skipped, so the array can be shorter than the id list, or
// empty.
Json spawn_points_of(ProjectionContext& context, const std::string& scene_key) {
    Json points = Json::array();
    std::vector<std::string> ids = scene_spawn_points(context.state(), scene_key, context.spawn_candidates());
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
        if (auto entry = spawn_point_entry(context.state(), context.record(), id)) points.push_back(std::move(*entry));
    }
    return points;
}

void project_scene_presets(ProjectionContext& context, Json& projection) {
    const Json& presets = member_or_null(member_or_null(context.state(), "document"), "scene_presets");
    if (!presets.is_object()) return;
    // This reference is held while the loop adds "scene_spawn_points" to the same projection, so
    // it relies on object members staying in place across inserts, as they do in a std::map.
    Json& shown = projection["scene_presets"];
    for (const auto& [key, preset] : presets.items()) {
        // Tested before anything is written: a hidden preset leaves neither an entry nor spawn
        // points.
        if (!resource_visible_to(context.state(), "scene", preset, context.record())) continue;
        Json entry = Json::object();
        entry["id"] = key;
        for (std::string_view member : {"title", "thumbnail_asset_id", "order"}) {
            entry[std::string(member)] = member_or_null(preset, member);
        }
        if (context.viewer().is_gm) projection["scene_spawn_points"][key] = spawn_points_of(context, key);
        if (const Json& environment = member_or_null(preset, "environment"); environment.is_object()) {
            entry["environment"] = projected_environment(context, key, environment);
        }
        // The id is passed on only when the object is itself in this view and is of kind "spawn".
        // Otherwise the member is left out, not set to null.
        if (const auto spawn = as_text(member_or_null(preset, "spawn_object_id"))) {
            if (const Json* object = context.shown_object(projection, *spawn);
                object != nullptr && member_or_null(*object, "kind") == "spawn") {
                entry["spawn_object_id"] = std::string(*spawn);
            }
        }
        shown[key] = std::move(entry);
    }
}

// Audio is looked up for the viewer's scene; the other sections are read straight from the state's
// member of that name.
const Json& section_source(const ProjectionContext& context, std::string_view section) {
    if (section == "audio") return scene_audio_state(context.state(), context.scene());
    return member_or_null(context.state(), section);
}

// Each test can only hide the entry. With a scene_id of "s2", a viewer in "s1" or in no scene does
// not get it, and here the game master has no exception, unlike in project_timers. An entry
// without target and scene skips those two tests.
bool playback_shown(ProjectionContext& context, std::string_view kind, const Json& entry, const Json& projection) {
    if (is_true(member_or_null(entry, "completed"))) return false;
    if (!resource_visible_to(context.state(), kind, entry, context.record())) return false;
    if (!context.source_message_visible(entry)) return false;
    if (const auto target = as_text(member_or_null(entry, "target_object_id"))) {
        if (const Json* object = context.shown_object(projection, *target); object == nullptr || object->is_null()) {
            return false;
        }
    }
    if (const auto scene = as_text(member_or_null(entry, "scene_id"))) {
        if (!context.scene() || *context.scene() != *scene) return false;
    }
    return true;
}

void project_playback(ProjectionContext& context, Json& projection) {
    for (std::string_view section : kPlaybackSections) {
        const Json& source = section_source(context, section);
        // Checked before the projection is indexed below, because indexing would add the section
        // to a view that has nothing to play.
        if (!source.is_object() || source.empty()) continue;
        Json& shown = projection[std::string(section)];
        for (const auto& [key, entry] : source.items()) {
            // The section's name doubles as the resource kind for the visibility check.
            if (playback_shown(context, section, entry, projection)) shown[key] = project_playback_entry(entry);
        }
    }
}

}  // namespace

// The game master gets every timer that is not completed, whatever its scene. Other viewers get
// those of their own scene and those of none.
void project_timers(ProjectionContext& context, Json& projection) {
    const Json& timers = member_or_null(context.state(), "timers");
    if (!timers.is_object()) return;
    Json& shown = projection["timers"];
    for (const auto& [key, timer] : timers.items()) {
        if (is_true(member_or_null(timer, "completed"))) continue;
        if (!context.viewer().is_gm) {
            // A timer of no scene runs for everybody.
            const auto scene = as_text(member_or_null(timer, "scene_id"));
            // Compares two optionals: for a viewer without a scene the right side is empty, so a
            // timer bound to any scene is skipped.
            if (scene && scene != context.scene()) continue;
        }
        shown[key] = projected_timer(key, timer);
    }
}

// A visible cut-in is copied whole, with no choice of members as for timers and presets.
void project_cutins(ProjectionContext& context, Json& projection) {
    const Json& cutins = member_or_null(member_or_null(context.state(), "document"), "cutins");
    if (!cutins.is_object()) return;
    Json& shown = projection["cutins"];
    for (const auto& [key, cutin] : cutins.items()) {
        if (resource_visible_to(context.state(), "cutin", cutin, context.record())) shown[key] = cutin;
    }
}

// Both steps look up projected objects through shown_object, so they must run after
// project_objects_and_handouts. Run earlier, presets would lose their spawn ids and playback
// entries with a target would be dropped.
void project_scenes_and_playback(ProjectionContext& context, Json& projection) {
    project_scene_presets(context, projection);
    project_playback(context, projection);
}

}  // namespace corvalen::domain::projection_detail
