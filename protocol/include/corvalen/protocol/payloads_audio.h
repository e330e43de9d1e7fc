/*
 * Holds timer and audio requests as plain value structs between the wire and the session rules. An
 * input value goes through the reader of its record, and the writers in payload_writers.h turn the
 * same struct back into JSON. An optional member keeps a field that was not given apart from one
 * given as zero or false, and that difference reaches the text session dispatch hashes.
 */
#pragma once
// Timer and audio payloads. `AudioPlay`, `AudioStop` and `AudioVolume` are
// also the payloads of the actions "audio.play", "audio.stop" and
// "audio.set_volume". The readers bound no number: ranges are the session
// rules' business.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/unit_enums.h"

namespace corvalen::protocol {

struct TimerStart {
    std::int64_t duration_ms = 0;  // signed: zero and negative values are read
    std::optional<std::string> name;
    std::optional<std::string> scene_id;
    friend bool operator==(const TimerStart&, const TimerStart&) = default;
};

// timer.cancel, timer.pause, timer.resume
struct TimerRef {
    std::string timer_id;
    friend bool operator==(const TimerRef&, const TimerRef&) = default;
};

struct AudioPlay {
    std::string asset_id;
    std::optional<AudioChannel> channel;
    std::optional<double> volume;
    // A fade of 0 and no fade are two values: 0 is written as 0, none leaves the key out, and the
    // two records compare unequal.
    std::optional<std::uint64_t> fade_ms;
    std::optional<bool> loop;
    std::optional<Audience> audience;
    friend bool operator==(const AudioPlay&, const AudioPlay&) = default;
};

// With all three members empty this is still a complete record, written as {}.
struct AudioStop {
    std::optional<AudioChannel> channel;
    std::optional<std::uint64_t> fade_ms;
    std::optional<Audience> audience;
    friend bool operator==(const AudioStop&, const AudioStop&) = default;
};

// audio.set_volume
struct AudioVolume {
    // Equality compares the doubles as they are, so a record with a NaN volume is not even equal
    // to itself, and its writer puts null there.
    double volume = 0.0;
    std::optional<AudioChannel> channel;
    std::optional<std::uint64_t> fade_ms;
    std::optional<Audience> audience;
    friend bool operator==(const AudioVolume&, const AudioVolume&) = default;
};

// audio.set_loop
struct AudioLoop {
    bool loop = false;
    std::optional<AudioChannel> channel;
    friend bool operator==(const AudioLoop&, const AudioLoop&) = default;
};

ReadResult<TimerStart> read_timer_start(const InputValue& v);
ReadResult<TimerRef> read_timer_ref(const InputValue& v);
ReadResult<AudioPlay> read_audio_play(const InputValue& v);
ReadResult<AudioStop> read_audio_stop(const InputValue& v);
ReadResult<AudioVolume> read_audio_volume(const InputValue& v);
ReadResult<AudioLoop> read_audio_loop(const InputValue& v);

// Position 0 is a hit like any other, so test the optional and not the number in it.
std::optional<std::size_t> identify_timer_start_field(std::string_view key);
std::optional<std::size_t> identify_timer_ref_field(std::string_view key);
std::optional<std::size_t> identify_audio_play_field(std::string_view key);
std::optional<std::size_t> identify_audio_stop_field(std::string_view key);
std::optional<std::size_t> identify_audio_volume_field(std::string_view key);
std::optional<std::size_t> identify_audio_loop_field(std::string_view key);

}  // namespace corvalen::protocol
