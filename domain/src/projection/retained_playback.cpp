/*
 * Picks the performance cues a viewer may still play back from the state and writes trimmed copies
 * of them into the viewer's projection. One pass over the cues gathers candidates and notes which
 * runs had an effect shown; a second keeps just the candidates of those runs, so a cue without an
 * effect stays only beside a shown one. Without a `shows_object` callback the object check reads
 * `projection["objects"]`, which must then be filled beforehand.
 */
#include "corvalen/domain/retained_playback.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

// A cue's run; none stands for the missing run id, which counts as a run of
// its own.
using RunId = std::optional<std::string>;

RunId run_of(const Json& cue) {
    if (const auto id = as_text(member_or_null(cue, "run_id"))) return std::string(*id);
    return std::nullopt;
}

// The cue's effect may be shown to the viewer in this projection.
bool effect_reaches(const Json& state, const Json& viewer, const std::function<bool(std::string_view)>& shows_object,
                    const Json& effect) {
    if (!resource_visible_to(state, "effects", effect, viewer)) return false;
    if (!source_message_visible(state, effect, viewer)) return false;
    if (const auto target = as_text(member_or_null(effect, "target_object_id"))) {
        return shows_object(*target);
    }
    return true;
}

}  // namespace

// The value stored under the viewer's id is the scene the cue was meant for. Text must equal the
// viewer's current scene, so an entry "s1" stops matching once the viewer is in "s2"; a value that
// is no text matches only a viewer without a scene.
bool is_current_recipient(const Json& entry, const Json& state, const Json& viewer) {
    const auto id = as_text(member_or_null(viewer, "id"));
    if (!id) return false;
    const Json* recipient = find_member(member_or_null(entry, "recipients"), *id);
    if (recipient == nullptr) return false;
    const auto scene = participant_scene_id(state, viewer);
    if (const auto wanted = as_text(*recipient)) return scene && *scene == *wanted;
    return !scene;
}

void retained_playback_view(const Json& state, const Json& viewer, Json& projection,
                            const std::function<bool(std::string_view)>& shows_object) {
    const Json& cues = member_or_null(state, "performance_cues");
    if (!cues.is_array()) return;
    const Json& epoch = member_or_null(state, "state_epoch");
    // Only a viewer with a text `id` can be a recipient.
    const auto viewer_id = as_text(member_or_null(viewer, "id"));
    if (!viewer_id) return;

    std::vector<std::pair<RunId, Json>> retained;
    std::set<RunId> shown_runs;
    for (const Json& cue : cues) {
        if (!json_equal(member_or_null(cue, "epoch"), epoch)) continue;
        if (!is_current_recipient(cue, state, viewer)) continue;
        Json kept = Json::object();
        for (std::string_view key : {"run_id", "at_ms", "step_index"}) kept[std::string(key)] = member_or_null(cue, key);
        if (const Json* effect = find_member(cue, "effect")) {
            const auto shown_in_projection = [&](std::string_view id) {
                return !member_or_null(member_or_null(projection, "objects"), id).is_null();
            };
            // A hidden effect drops the whole cue, and does so before its run is marked as shown.
            if (!effect_reaches(state, viewer, shows_object ? shows_object : shown_in_projection, *effect)) continue;
            shown_runs.insert(run_of(cue));
            kept["effect"] = project_playback_entry(*effect);
            if (const Json* next = find_member(cue, "next_at_ms")) kept["next_at_ms"] = *next;
        }
        // Only the viewer's own arrival is read, so other participants' destinations stay out of
        // the copy.
        const Json& arrival = member_or_null(member_or_null(cue, "arrivals"), *viewer_id);
        for (std::string_view key : {"scene_id", "teleport_id"}) {
            if (const Json& value = member_or_null(arrival, key); value.is_string()) kept[std::string(key)] = value;
        }
        retained.emplace_back(run_of(cue), std::move(kept));
    }

    Json shown = Json::array();
    for (auto& [run, cue] : retained) {
        // If run "a" has one shown effect and one cue without an effect, both stay; if run "b" has
        // only hidden effects, its cues without an effect go too.
        if (shown_runs.contains(run)) shown.push_back(std::move(cue));
    }
    if (!shown.empty()) projection["performance_cues"] = std::move(shown);
}

}  // namespace corvalen::domain
