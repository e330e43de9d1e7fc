#pragma once
// Records of the per-viewer projection that are written and never read: a
// participant's motion playbacks, who may render which motion, and the
// stored items. Their writers follow payload_writers.h; the empty maps of
// them are the schema defaults of the projection's properties.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

struct AvatarMotionPlayback {
    std::string playback_id;
    std::string motion_asset_id;
    std::string asset_content_hash;
    std::string participant_id;
    std::string motion_target_generation;
    std::uint64_t intent_seq = 0;
    std::optional<std::string> avatar_asset_id;  // written as null when none
    std::uint64_t state_epoch = 0;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t duration_ms = 0;
    bool loop = false;
    bool playing = false;
    std::optional<std::string> scene_id;
    std::optional<std::string> presence_generation;
    std::optional<std::string> possession_character_id;
    std::optional<std::int64_t> started_at;
    friend bool operator==(const AvatarMotionPlayback&, const AvatarMotionPlayback&) = default;
};

struct AvatarMotionRenderRef {
    std::string motion_asset_id;
    std::string operator_participant_id;
    std::string permission;
    friend bool operator==(const AvatarMotionRenderRef&, const AvatarMotionRenderRef&) = default;
};

struct ProjectedItem {
    std::string object_id;
    std::optional<std::string> owner_participant_id;
    std::string name;
    std::string description;
    std::optional<std::int64_t> stored_at;
    friend bool operator==(const ProjectedItem&, const ProjectedItem&) = default;
};

Json write_avatar_motion_playback(const AvatarMotionPlayback& r);
Json write_avatar_motion_render_ref(const AvatarMotionRenderRef& r);
Json write_projected_item(const ProjectedItem& r);

// Maps by key, one member per entry (the schema defaults are the empty maps,
// written as {}).
Json write_projected_item_map(const std::map<std::string, ProjectedItem>& items);
Json write_avatar_motion_playback_map(const std::map<std::string, AvatarMotionPlayback>& playbacks);
Json write_avatar_motion_render_ref_maps(
    const std::map<std::string, std::map<std::string, AvatarMotionRenderRef>>& refs);

}  // namespace corvalen::protocol
