/*
 * Applies one audio command to a channel record of a scene and describes volume changes as fades
 * in data. play_audio edits a copy of the scene's audio state and stores it at the end, so a
 * rejected command does not store a half-made change. Each fade keeps its target, its starting
 * level and its start time.
 */
#include <array>
#include <string>

#include "corvalen/domain/audio_playback.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/scene_state.h"

namespace corvalen::domain {
namespace {

struct Channel {
    std::string_view name;
    std::string_view kind;
    bool loops;
};

constexpr std::array<Channel, 4> kChannels = {{
    {"bgm1", "bgm", true},
    {"bgm2", "bgm", true},
    {"environment", "ambient", true},
    {"se", "se", false},
}};

// A channel that cannot be read as text falls back to bgm1, but a text that matches no table entry
// is an error. The pointer stays valid because the table has static storage.
std::expected<const Channel*, DomainError> channel_of(const Json& payload) {
    auto name = as_text(member_or_null(payload, "channel"));
    if (!name) return &kChannels[0];
    for (const Channel& channel : kChannels) {
        if (channel.name == *name) return &channel;
    }
    return std::unexpected(DomainError{"invalid_channel", "不正な音楽チャンネルです"});
}

// An absent fade takes the default, whereas a value that is unreadable, negative or above the
// maximum fails instead of being clamped.
std::expected<std::int64_t, DomainError> fade_of(const Json& payload) {
    const Json* fade = find_member(payload, "fade_ms");
    if (fade == nullptr) return kDefaultAudioFadeMs;
    auto value = as_int64(*fade);
    if (!value || *value < 0 || *value > kMaxAudioFadeMs) {
        return std::unexpected(DomainError{"invalid_duration", "フェード時間は0〜60000msの整数です"});
    }
    return *value;
}

bool loop_of(const Json& entry, const Channel& channel) {
    const Json& loop = member_or_null(entry, "loop");
    return loop.is_boolean() ? loop.get<bool>() : channel.loops;
}

void start_fade(Json& entry, double volume, std::int64_t fade, double from, std::int64_t now) {
    entry["volume"] = volume;
    entry["fade_ms"] = fade;
    entry["fade_from_volume"] = from;
    entry["fade_started_at"] = now;
}

}  // namespace

// The fallback is itself an expected, so the caller decides what a missing volume means:
// audio.play passes 1.0, audio.set_volume passes an error.
std::expected<double, DomainError> parse_volume(const Json* value, std::expected<double, DomainError> fallback) {
    if (value == nullptr) return fallback;
    if (value->is_number()) {
        const double volume = value->get<double>();
        // NaN fails both comparisons and so ends in the error below.
        if (volume >= 0.0 && volume <= 1.0) return volume;
    }
    return std::unexpected(domain_error("INVALID_VOLUME", "音量は0から1です"));
}

std::expected<Json, DomainError> play_audio(Json& state, std::string_view type, const Json& payload,
                                            std::int64_t now, std::optional<std::string_view> scene) {
    Json audio = scene_audio_state(state, scene);
    if (!audio.is_object()) audio = Json::object();
    auto channel = channel_of(payload);
    if (!channel) return std::unexpected(channel.error());
    auto fade = fade_of(payload);
    if (!fade) return std::unexpected(fade.error());
    const std::string name((*channel)->name);
    Json result = Json::object({{"channel", name}});
    // Read before any branch calls start_fade, which overwrites the fade fields. If this gives 0.4
    // partway through a fade, audio.stop records a fade from 0.4 to 0 and the level does not jump.
    const double current = current_audio_volume(member_or_null(audio, name), now);

    if (type == "audio.play") {
        auto asset = required_string_field(payload, "asset_id");
        if (!asset) return std::unexpected(asset.error());
        auto volume = parse_volume(find_member(payload, "volume"), 1.0);
        if (!volume) return std::unexpected(volume.error());
        const Json& loop = member_or_null(payload, "loop");
        Json entry = Json::object();
        entry["id"] = name;
        entry["event_id"] = new_prefixed_id("audio");
        entry["kind"] = (*channel)->kind;
        entry["asset_id"] = *asset;
        // The payload's boolean wins, then the loop setting of the record being replaced, then the
        // channel default. The old record must still be in place here.
        entry["loop"] = loop.is_boolean() ? loop.get<bool>() : loop_of(member_or_null(audio, name), **channel);
        entry["started_at"] = now;
        entry["offset_ms"] = 0;
        entry["playing"] = true;
        entry["audience"] = default_audience();
        start_fade(entry, *volume, *fade, 0.0, now);
        audio[name] = std::move(entry);
    } else if (type == "audio.stop") {
        // Stopping a channel without a record succeeds and writes nothing.
        if (member_or_null(audio, name).is_null()) return result;
        Json& entry = writable_object(audio[name]);
        entry["playing"] = false;
        start_fade(entry, 0.0, *fade, current, now);
    } else if (type == "audio.set_volume") {
        auto volume = parse_volume(find_member(payload, "volume"),
                                   std::unexpected(domain_error("INVALID_VOLUME", "音量は0から1です")));
        if (!volume) return std::unexpected(volume.error());
        start_fade(writable_object(audio[name]), *volume, *fade, current, now);
    } else if (type == "audio.set_loop") {
        const Json& loop = member_or_null(payload, "loop");
        if (!loop.is_boolean()) {
            return std::unexpected(domain_error("INVALID_VALUE", "ループはtrue/falseで指定してください"));
        }
        const bool wanted = loop.get<bool>();
        if (member_or_null(audio, name).is_null()) {
            // A silent record keeps the loop choice, so a later audio.play without its own loop
            // value picks it up.
            audio[name] = Json::object({{"id", name}, {"playing", false}, {"audience", default_audience()}});
        }
        Json& entry = writable_object(audio[name]);
        // Read before the new value is stored. Turning the loop off twice therefore keeps the
        // first loop_disabled_at, because the second call finds it already off.
        const bool looped = loop_of(entry, **channel);
        if (wanted) {
            entry.erase("loop_disabled_at");
        } else if (looped && is_true(member_or_null(entry, "playing"))) {
            entry["loop_disabled_at"] = now;
        }
        entry["loop"] = wanted;
    }
    scene_audio_state_mut(state, scene, audio);
    return result;
}

}  // namespace corvalen::domain
