#pragma once
// Preference, avatar and motion payloads. The JSON objects they hold
// (preference groups, avatar motions) are taken whole and not looked into.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

// Each group is any JSON object; an empty object is a value, not none.
struct PreferencesUpdate {
    std::optional<Json> audio;
    std::optional<Json> locomotion;
    std::optional<Json> ui;
    std::optional<Json> chat;
    std::optional<Json> accessibility;
};

struct AvatarSet {
    std::optional<std::string> asset_id;
    std::optional<std::string> preset;
    std::optional<double> height;
    std::optional<std::string> set_id;
    std::optional<std::uint64_t> set_revision;
    std::optional<Json> motions;
    std::optional<double> rotation_y;
    std::optional<double> eye_height;
};

struct MotionPlay {
    std::string motion_asset_id;
    bool loop = false;
    std::string motion_target_generation;
    // May be null, but the array form must carry its element.
    std::optional<std::string> avatar_asset_id;
    std::uint64_t intent_seq = 0;
    std::optional<std::string> possession_character_id;
    friend bool operator==(const MotionPlay&, const MotionPlay&) = default;
};

struct MotionStop {
    std::string motion_target_generation;
    std::uint64_t intent_seq = 0;
    std::optional<std::string> playback_id;
    friend bool operator==(const MotionStop&, const MotionStop&) = default;
};

ReadResult<PreferencesUpdate> read_preferences_update(const InputValue& v);
ReadResult<AvatarSet> read_avatar_set(const InputValue& v);
ReadResult<MotionPlay> read_motion_play(const InputValue& v);
ReadResult<MotionStop> read_motion_stop(const InputValue& v);

std::optional<std::size_t> identify_preferences_update_field(std::string_view key);
std::optional<std::size_t> identify_avatar_set_field(std::string_view key);
std::optional<std::size_t> identify_motion_play_field(std::string_view key);
std::optional<std::size_t> identify_motion_stop_field(std::string_view key);

}  // namespace corvalen::protocol
