#pragma once
// Sound of a live session: per scene, four channels ("bgm1", "bgm2",
// "environment", "se"), each recording which asset plays, since when, how
// loud, whether it loops and which fade runs. Clients render the sound;
// this only keeps the record. Nothing here reads a clock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The fade an audio command gets without "fade_ms", and the longest one.
inline constexpr std::int64_t kDefaultAudioFadeMs = 50;
inline constexpr std::int64_t kMaxAudioFadeMs = 60000;

// Runs "audio.play", "audio.stop", "audio.set_volume" or "audio.set_loop"
// on the audio map of `scene` (none: the active scene's) and returns
// {"channel"}. Every check runs before the state is written.
std::expected<Json, DomainError> play_audio(Json& state, std::string_view type, const Json& payload,
                                            std::int64_t now, std::optional<std::string_view> scene);

// A JSON number from 0 to 1; anything else INVALID_VOLUME "音量は0から1です".
// Without a value, `fallback`.
std::expected<double, DomainError> parse_volume(const Json* value, std::expected<double, DomainError> fallback);

}  // namespace corvalen::domain
