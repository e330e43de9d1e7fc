#pragma once
// The limits of the audio check as one value, so that tests can reach the
// time, length and packet limits with small fixtures.

#include "corvalen/asset_validation/audio.h"

namespace corvalen::asset_validation {

struct AudioLimits {
    std::uint32_t min_sample_rate = kMinAudioSampleRate;
    std::uint32_t max_sample_rate = kMaxAudioSampleRate;
    std::uint32_t max_channels = kMaxAudioChannels;
    double max_seconds = kMaxAudioSeconds;
    std::uint64_t max_packets = kMaxAudioPackets;
    std::chrono::steady_clock::duration budget = kAudioDecodeBudget;
};

std::expected<Json, AssetError> validate_audio_with_limits(std::span<const std::uint8_t> bytes,
                                                           const AudioLimits& limits);

}  // namespace corvalen::asset_validation
