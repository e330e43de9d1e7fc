/*
 * Decides whether a stored avatar motion playback still holds, prunes those that have ended, and
 * builds the playbacks and render refs that go into a viewer's view. A playback holds while the
 * participant's current presence, motion target, possessed character, scene, motion asset and
 * avatar still match what the playback recorded. The prune check and the prune itself share one
 * test, which adds played time to that comparison. The projection takes no clock and goes by the
 * comparison alone, then narrows the result to the viewer's scene.
 */
#include <limits>
#include <vector>

#include "corvalen/domain/avatar_motions.h"
#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/participant_scene.h"

namespace corvalen::domain {

namespace {

// A sum can overflow only when both operands have the same sign, so the sign of b tells which end
// was passed: the maximum plus 1 stays the maximum, the minimum plus -1 stays the minimum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The sign test is reversed from saturating_add, because taking away a negative b moves the result
// up: 0 minus the minimum gives the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

const Json& participant_entry(const Json& state, std::string_view participant_id) {
    return member_or_null(member_or_null(state, "participants"), participant_id);
}

// A playback that no longer matches its participant has ended whatever its time, and a looping one
// ends in no other way. With elapsed_ms 400, started_at 1000 and duration_ms 1500, a playback
// without loop has played 1499 at time 2099 and goes on, and has played 1500 at 2100 and has
// ended.
bool ended(const Json& state, std::string_view participant_id, const Json& playback, std::int64_t now) {
    if (!motion_playback_valid(state, participant_id, playback)) return true;
    const MotionPlaybackTiming timing = read_motion_playback_timing(playback);
    return !timing.loop && played_motion_time(timing, now) >= timing.duration_ms;
}

}  // namespace

// Members that cannot be read do not fail the read: started_at stays empty, which
// played_motion_time takes as standing still, and the two lengths become 0.
MotionPlaybackTiming read_motion_playback_timing(const Json& playback) {
    MotionPlaybackTiming timing;
    if (!playback.is_object()) return timing;
    timing.started_at = as_int64(member_or_null(playback, "started_at"));
    timing.elapsed_ms = as_int64(member_or_null(playback, "elapsed_ms")).value_or(0);
    timing.duration_ms = as_int64(member_or_null(playback, "duration_ms")).value_or(0);
    timing.loop = is_true(member_or_null(playback, "loop"));
    return timing;
}

// Without a start the playback is paused at elapsed_ms. A start later than now adds nothing
// instead of a negative span: with started_at 5000 and now 4000 the result is elapsed_ms alone.
std::int64_t played_motion_time(const MotionPlaybackTiming& timing, std::int64_t now) {
    if (!timing.started_at) return timing.elapsed_ms;
    const std::int64_t since = std::max<std::int64_t>(0, saturating_sub(now, *timing.started_at));
    return saturating_add(timing.elapsed_ms, since);
}

// Compares what the playback recorded with what the state says now, and the first difference makes
// it invalid. A participant missing from the state is refused by the presence test, so the steps
// below it work on a record that is an object.
bool motion_playback_valid(const Json& state, std::string_view participant_id, const Json& playback) {
    const Json& participant = participant_entry(state, participant_id);
    const auto presence = read_participant_presence_flags(participant);
    if (!presence.is_object || !presence.connected || !presence.ready || presence.removed || presence.banned ||
        presence.pending_teleport)
        return false;
    // The playback must hold the joined text of participant_motion_target, not the bare
    // generation. Renewing the target or changing the presence generation therefore invalidates a
    // playback without touching it.
    if (as_text(member_or_null(playback, "motion_target_generation")) !=
        std::optional<std::string_view>(participant_motion_target(participant)))
        return false;
    // Both sides read as null when absent, so a playback recorded without a possessed character
    // matches a participant who possesses none.
    if (!json_equal(member_or_null(playback, "possession_character_id"),
                    member_or_null(member_or_null(participant, "possession"), "character_id")))
        return false;
    if (as_text(member_or_null(playback, "scene_id")) != participant_scene_id(state, participant)) return false;
    const auto motion_asset_id = as_text(member_or_null(playback, "motion_asset_id"));
    if (!motion_asset_id) return false;
    const auto source = usable_motion_source(state, participant, *motion_asset_id);
    // The asset id alone is not enough: if the same id now leads to content with another hash, the
    // playback no longer holds.
    if (!source || as_text(member_or_null(playback, "asset_content_hash")) != source->asset_content_hash) return false;
    const Json avatar = effective_avatar_value(state, participant);
    if (!motion_avatar_asset(avatar).usable) return false;
    // Compared with the effective avatar and not the participant's own member, so a change of
    // avatar that comes through a possessed character counts too.
    return json_equal(member_or_null(playback, "avatar_asset_id"), member_or_null(avatar, "asset_id"));
}

std::optional<std::string> ended_motion_playback_id(const Json& state, std::string_view participant_id,
                                                    const Json& playback, std::int64_t now) {
    if (ended(state, participant_id, playback, now)) return std::string(participant_id);
    return std::nullopt;
}

// Reads without writing and stops at the first ended entry. It uses the same test as
// prune_motion_playbacks, so for the same state and time it is true exactly when the prune would
// erase something.
bool motion_playbacks_need_prune(const Json& state, std::int64_t now) {
    const Json& playbacks = member_or_null(state, "avatar_motion_playbacks");
    if (!playbacks.is_object()) return false;
    for (const auto& [participant_id, playback] : playbacks.items())
        if (ended(state, participant_id, playback, now)) return true;
    return false;
}

bool prune_motion_playbacks(Json& state, std::int64_t now) {
    const Json& playbacks = member_or_null(state, "avatar_motion_playbacks");
    if (!playbacks.is_object()) return false;
    // Ids are copied out first and erased after the loop, since erasing an entry would break the
    // iteration over the same object and destroy the key being read.
    std::vector<std::string> ended_ids;
    for (const auto& [participant_id, playback] : playbacks.items())
        if (auto id = ended_motion_playback_id(state, participant_id, playback, now)) ended_ids.push_back(std::move(*id));
    for (const std::string& id : ended_ids) state["avatar_motion_playbacks"].erase(id);
    return !ended_ids.empty();
}

void project_motion_playbacks(const Json& state, const Json& viewer, Json& out) {
    Json& view = writable_object(out);
    Json shown = Json::object();
    Json refs = Json::object();
    const std::string_view viewer_text_id = as_text(member_or_null(viewer, "id")).value_or(std::string_view());
    const Json& playbacks = member_or_null(state, "avatar_motion_playbacks");
    if (playbacks.is_object()) {
        for (const auto& [participant_id, playback] : playbacks.items()) {
            if (!motion_playback_valid(state, participant_id, playback)) continue;
            const Json& participant = participant_entry(state, participant_id);
            // Two missing scenes compare equal here, so a viewer without a scene is shown
            // playbacks of participants who have none either.
            if (!participants_share_scene(state, participant, viewer)) continue;
            Json copy = playback;
            // Other viewers learn the possessed character only if the avatar projected for them
            // names one; otherwise the id is nulled in the copy. The participant's own view keeps
            // it as stored.
            if (viewer_text_id != participant_id) {
                const Json possessed = project_effective_avatar(state, participant, viewer);
                if (member_or_null(possessed, "character_id").is_null()) copy["possession_character_id"] = nullptr;
            }
            // Indexing and get_ref need a string member to be there; motion_playback_valid has
            // already refused a playback whose motion_asset_id is not text.
            const std::string& motion_asset_id = playback["motion_asset_id"].get_ref<const std::string&>();
            shown[participant_id] = std::move(copy);
            refs[participant_id][motion_asset_id] = Json{{"motion_asset_id", motion_asset_id},
                                                        {"operator_participant_id", participant_id},
                                                        {"permission", "render_only"}};
        }
    }
    const std::string viewer_id(required_string_field(viewer, "id").value_or(std::string_view()));
    const Json& own = member_or_null(member_or_null(state, "avatar_motion_render_refs"), viewer_id);
    // The viewer's own stored refs are filtered by whether the motion source is still usable. They
    // are written after the loop, so for the same asset a stored ref replaces the render_only one
    // made for the viewer's own playback.
    if (own.is_object())
        for (const auto& [motion_asset_id, ref] : own.items())
            if (usable_motion_source(state, viewer, motion_asset_id)) refs[viewer_id][motion_asset_id] = ref;
    // Both members are replaced whole, even by empty objects, so nothing that out held under these
    // names remains.
    view["avatar_motion_playbacks"] = std::move(shown);
    view["avatar_motion_render_refs"] = std::move(refs);
}

}  // namespace corvalen::domain
