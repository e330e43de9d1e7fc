/*
 * Writes projection records, and string-keyed maps of them, as JSON objects. The record writers
 * fill their objects with put(), and the public map functions hand one of those writers to
 * write_map(), which applies it to each value. The functions keep no state.
 */
#include "corvalen/protocol/projection_records.h"

#include "writers/write_fields.h"

namespace corvalen::protocol {

using write::put;

namespace {

// The map key becomes the JSON key and the value goes through write_one. Keys of a std::map are
// unique, so no entry overwrites another, and an empty map gives {} rather than null.
template <class T, class Write>
Json write_map(const std::map<std::string, T>& map, Write write_one) {
    Json o = Json::object();
    for (const auto& [key, value] : map) o[key] = write_one(value);
    return o;
}

}  // namespace

Json write_avatar_motion_playback(const AvatarMotionPlayback& r) {
    Json o = Json::object();
    put(o, "playback_id", r.playback_id);
    put(o, "motion_asset_id", r.motion_asset_id);
    put(o, "asset_content_hash", r.asset_content_hash);
    put(o, "participant_id", r.participant_id);
    put(o, "motion_target_generation", r.motion_target_generation);
    put(o, "intent_seq", r.intent_seq);
    // Set without put() so that a missing avatar shows as null instead of leaving no key, as in
    // write_motion_play.
    o["avatar_asset_id"] = r.avatar_asset_id ? Json(*r.avatar_asset_id) : Json(nullptr);
    put(o, "state_epoch", r.state_epoch);
    put(o, "elapsed_ms", r.elapsed_ms);
    put(o, "duration_ms", r.duration_ms);
    put(o, "loop", r.loop);
    put(o, "playing", r.playing);
    put(o, "scene_id", r.scene_id);
    put(o, "presence_generation", r.presence_generation);
    put(o, "possession_character_id", r.possession_character_id);
    put(o, "started_at", r.started_at);
    return o;
}

Json write_avatar_motion_render_ref(const AvatarMotionRenderRef& r) {
    Json o = Json::object();
    put(o, "motion_asset_id", r.motion_asset_id);
    put(o, "operator_participant_id", r.operator_participant_id);
    put(o, "permission", r.permission);
    return o;
}

Json write_projected_item(const ProjectedItem& r) {
    Json o = Json::object();
    put(o, "object_id", r.object_id);
    put(o, "owner_participant_id", r.owner_participant_id);
    put(o, "name", r.name);
    put(o, "description", r.description);
    put(o, "stored_at", r.stored_at);
    return o;
}

Json write_projected_item_map(const std::map<std::string, ProjectedItem>& items) {
    return write_map(items, write_projected_item);
}

Json write_avatar_motion_playback_map(const std::map<std::string, AvatarMotionPlayback>& playbacks) {
    return write_map(playbacks, write_avatar_motion_playback);
}

Json write_avatar_motion_render_ref_maps(
    const std::map<std::string, std::map<std::string, AvatarMotionRenderRef>>& refs) {
    // Two levels of maps need two passes of write_map(). The lambda writes one inner map, because
    // a template name cannot be passed as a writer by itself. An outer key with an empty inner map
    // is kept as "key":{}.
    return write_map(refs, [](const std::map<std::string, AvatarMotionRenderRef>& inner) {
        return write_map(inner, write_avatar_motion_render_ref);
    });
}

}  // namespace corvalen::protocol
