#pragma once
// Audio check: decides whether bytes are an Ogg (Vorbis), WAV (PCM) or MP3
// file that plays to its end, and describes it. The container is recognised
// from the leading bytes, only that container's demultiplexer is used, and
// every packet of the default track is decoded.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation {

inline constexpr std::uint32_t kMinAudioSampleRate = 8'000;
inline constexpr std::uint32_t kMaxAudioSampleRate = 192'000;
inline constexpr std::uint32_t kMaxAudioChannels = 8;
inline constexpr double kMaxAudioSeconds = 14'400.0;  // four hours
// Bounds the work of one call however small the packets are.
inline constexpr std::uint64_t kMaxAudioPackets = 2'000'000;
// Wall-clock budget of the decoding loop, checked before each packet read.
inline constexpr std::chrono::seconds kAudioDecodeBudget{15};
inline constexpr std::size_t kAudioReadBufferBytes = 65'536;

// Returns {"channels", "decoded": true, "duration_ms", "frames",
// "mime_type": "audio/ogg" | "audio/wav" | "audio/mpeg", "sample_rate"} or
// an "invalid_request" AssetError. Thread-safe; reads the monotonic clock.
std::expected<Json, AssetError> validate_audio(std::span<const std::uint8_t> bytes);

inline std::expected<Json, AssetError> validate_audio(std::string_view bytes) {
    return validate_audio(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                        bytes.size()));
}

}  // namespace corvalen::asset_validation
