/*
 * Turns the timer and audio command payloads from an InputValue into typed structs. Each payload
 * has one constexpr layout that ties a wire key to a value kind and a struct member, and both its
 * reader and its key lookup work from that layout, so the two stay in step. A reader returns
 * either the filled struct or the error that read_record reports. Nothing here keeps mutable
 * state, so the calls can come in any order.
 */
#include "corvalen/protocol/payloads_audio.h"

namespace corvalen::protocol {
namespace {

// duration_ms uses the signed 64-bit kind, while the fade_ms fields below use the unsigned one.
constexpr auto kTimerStartLayout =
    record<TimerStart>("TimerStart", field<kind::I64>("duration_ms", &TimerStart::duration_ms),
                       field<kind::Text>("name", &TimerStart::name), field<kind::Text>("scene_id", &TimerStart::scene_id));

constexpr auto kTimerRefLayout = record<TimerRef>("TimerRef", field<kind::Text>("timer_id", &TimerRef::timer_id));

// The audience value is handed to read_audience through a template argument, so the nested reader
// is fixed at compile time.
constexpr auto kAudioPlayLayout = record<AudioPlay>(
    "AudioPlay", field<kind::Text>("asset_id", &AudioPlay::asset_id),
    field<kind::Enum<AudioChannel>>("channel", &AudioPlay::channel), field<kind::F64>("volume", &AudioPlay::volume),
    field<kind::U64>("fade_ms", &AudioPlay::fade_ms), field<kind::Boolean>("loop", &AudioPlay::loop),
    field<kind::With<&read_audience>>("audience", &AudioPlay::audience));

constexpr auto kAudioStopLayout =
    record<AudioStop>("AudioStop", field<kind::Enum<AudioChannel>>("channel", &AudioStop::channel),
                      field<kind::U64>("fade_ms", &AudioStop::fade_ms),
                      field<kind::With<&read_audience>>("audience", &AudioStop::audience));

constexpr auto kAudioVolumeLayout = record<AudioVolume>(
    "AudioVolume", field<kind::F64>("volume", &AudioVolume::volume),
    field<kind::Enum<AudioChannel>>("channel", &AudioVolume::channel),
    field<kind::U64>("fade_ms", &AudioVolume::fade_ms),
    field<kind::With<&read_audience>>("audience", &AudioVolume::audience));

constexpr auto kAudioLoopLayout =
    record<AudioLoop>("AudioLoop", field<kind::Boolean>("loop", &AudioLoop::loop),
                      field<kind::Enum<AudioChannel>>("channel", &AudioLoop::channel));

}  // namespace

// The layout passed here decides which struct comes back; a new payload field needs a new layout
// entry, not a change to these bodies.
ReadResult<TimerStart> read_timer_start(const InputValue& v) { return read_record(v, kTimerStartLayout); }
ReadResult<TimerRef> read_timer_ref(const InputValue& v) { return read_record(v, kTimerRefLayout); }
ReadResult<AudioPlay> read_audio_play(const InputValue& v) { return read_record(v, kAudioPlayLayout); }
ReadResult<AudioStop> read_audio_stop(const InputValue& v) { return read_record(v, kAudioStopLayout); }
ReadResult<AudioVolume> read_audio_volume(const InputValue& v) { return read_record(v, kAudioVolumeLayout); }
ReadResult<AudioLoop> read_audio_loop(const InputValue& v) { return read_record(v, kAudioLoopLayout); }

// The index is the key's place in its own layout, so it has meaning for that payload only:
// "channel" is 1 for AudioPlay but 0 for AudioStop. A key outside the layout gives nullopt.
std::optional<std::size_t> identify_timer_start_field(std::string_view key) {
    return kTimerStartLayout.keys.find(key);
}
std::optional<std::size_t> identify_timer_ref_field(std::string_view key) { return kTimerRefLayout.keys.find(key); }
std::optional<std::size_t> identify_audio_play_field(std::string_view key) { return kAudioPlayLayout.keys.find(key); }
std::optional<std::size_t> identify_audio_stop_field(std::string_view key) { return kAudioStopLayout.keys.find(key); }
std::optional<std::size_t> identify_audio_volume_field(std::string_view key) {
    return kAudioVolumeLayout.keys.find(key);
}
std::optional<std::size_t> identify_audio_loop_field(std::string_view key) { return kAudioLoopLayout.keys.find(key); }

}  // namespace corvalen::protocol
