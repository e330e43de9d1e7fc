/*
 * Gives scene, teleport and voice-group requests a typed form that the readers fill and the
 * writers in payload_writers.h turn back into JSON. Id lists are vectors, so order and repeats are
 * part of the value and count in equality. Where a list or flag is optional, none is a third state
 * beside empty or false, and code that copies or merges these records has to keep it.
 */
#pragma once
// Scene, teleport and voice-group payloads. `SceneActivate` is also the
// payload of the action "scene.activate".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {

struct SceneActivate {
    std::string scene_id;
    std::optional<bool> reset;
    std::optional<bool> skip_audio;
    std::optional<bool> move_participants;
    // None leaves the key out, while an empty list is written as [], so do not fold one into the
    // other.
    std::optional<std::vector<std::string>> participant_ids;
    std::optional<std::string> spawn_object_id;
    friend bool operator==(const SceneActivate&, const SceneActivate&) = default;
};

struct SceneReorder {
    // The order is the content here: a, b and b, a are two different requests.
    std::vector<std::string> scene_ids;
    std::uint64_t expected_revision = 0;
    friend bool operator==(const SceneReorder&, const SceneReorder&) = default;
};

// player.teleport (the action of that name carries ActionTeleport instead).
struct Teleport {
    // The braces zero the three numbers; without them a default-built Teleport would hold
    // indeterminate values.
    std::array<double, 3> position{};
    // A rotation of 0, 0, 0, 2 keeps its length and compares unequal to 0, 0, 0, 1.
    std::optional<std::array<double, 4>> rotation;  // kept as given, not normalised
    friend bool operator==(const Teleport&, const Teleport&) = default;
};

// voice.channel.create
struct VoiceGroupCreate {
    std::string name;
    // Not optional, unlike in VoiceGroupUpdate, so an empty list is written as [] and cannot be
    // told from one never set.
    std::vector<std::string> participant_ids;
    friend bool operator==(const VoiceGroupCreate&, const VoiceGroupCreate&) = default;
};

// voice.channel.update
struct VoiceGroupUpdate {
    std::string channel_id;
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> participant_ids;
    friend bool operator==(const VoiceGroupUpdate&, const VoiceGroupUpdate&) = default;
};

struct VoiceMute {
    std::string participant_id;
    // Check that a value is present before reading it; none is not the same as false.
    std::optional<bool> muted;
    friend bool operator==(const VoiceMute&, const VoiceMute&) = default;
};

ReadResult<SceneActivate> read_scene_activate(const InputValue& v);
ReadResult<SceneReorder> read_scene_reorder(const InputValue& v);
ReadResult<Teleport> read_teleport(const InputValue& v);
ReadResult<VoiceGroupCreate> read_voice_group_create(const InputValue& v);
ReadResult<VoiceGroupUpdate> read_voice_group_update(const InputValue& v);
ReadResult<VoiceMute> read_voice_mute(const InputValue& v);

std::optional<std::size_t> identify_scene_activate_field(std::string_view key);
std::optional<std::size_t> identify_scene_reorder_field(std::string_view key);
std::optional<std::size_t> identify_teleport_field(std::string_view key);
std::optional<std::size_t> identify_voice_group_create_field(std::string_view key);
std::optional<std::size_t> identify_voice_group_update_field(std::string_view key);
std::optional<std::size_t> identify_voice_mute_field(std::string_view key);

}  // namespace corvalen::protocol
