/*
 * Reads the preference, avatar and motion payloads by handing constexpr layouts to read_record,
 * and answers which position a key has in each layout. Reader and lookup share the same table, so
 * a key added to a layout becomes known to both at once. The functions depend only on their
 * argument and these constants.
 */
#include "corvalen/protocol/payloads_avatar.h"

namespace corvalen::protocol {
namespace {

// The five sections are taken as JSON objects without naming the keys inside them, so checking a
// section's contents is left to whoever consumes the struct.
constexpr auto kPreferencesUpdateLayout = record<PreferencesUpdate>(
    "PreferencesUpdate", field<kind::JsonObject>("audio", &PreferencesUpdate::audio),
    field<kind::JsonObject>("locomotion", &PreferencesUpdate::locomotion),
    field<kind::JsonObject>("ui", &PreferencesUpdate::ui), field<kind::JsonObject>("chat", &PreferencesUpdate::chat),
    field<kind::JsonObject>("accessibility", &PreferencesUpdate::accessibility));

constexpr auto kAvatarSetLayout = record<AvatarSet>(
    "AvatarSet", field<kind::Text>("asset_id", &AvatarSet::asset_id), field<kind::Text>("preset", &AvatarSet::preset),
    field<kind::F64>("height", &AvatarSet::height), field<kind::Text>("set_id", &AvatarSet::set_id),
    field<kind::U64>("set_revision", &AvatarSet::set_revision),
    field<kind::JsonObject>("motions", &AvatarSet::motions), field<kind::F64>("rotation_y", &AvatarSet::rotation_y),
    field<kind::F64>("eye_height", &AvatarSet::eye_height));

// avatar_asset_id is the one field in these layouts given an explicit Presence; dropping that
// argument would put it under the same rule as its neighbours.
constexpr auto kMotionPlayLayout = record<MotionPlay>(
    "MotionPlay", field<kind::Text>("motion_asset_id", &MotionPlay::motion_asset_id),
    field<kind::Boolean>("loop", &MotionPlay::loop),
    field<kind::Text>("motion_target_generation", &MotionPlay::motion_target_generation),
    field<kind::Text>("avatar_asset_id", &MotionPlay::avatar_asset_id, Presence::OptionalElementNeeded),
    field<kind::U64>("intent_seq", &MotionPlay::intent_seq),
    field<kind::Text>("possession_character_id", &MotionPlay::possession_character_id));

constexpr auto kMotionStopLayout =
    record<MotionStop>("MotionStop", field<kind::Text>("motion_target_generation", &MotionStop::motion_target_generation),
                       field<kind::U64>("intent_seq", &MotionStop::intent_seq),
                       field<kind::Text>("playback_id", &MotionStop::playback_id));

}  // namespace

// A failed read comes back as the error half of the ReadResult, so test the result before using
// the struct.
ReadResult<PreferencesUpdate> read_preferences_update(const InputValue& v) {
    return read_record(v, kPreferencesUpdateLayout);
}
ReadResult<AvatarSet> read_avatar_set(const InputValue& v) { return read_record(v, kAvatarSetLayout); }
ReadResult<MotionPlay> read_motion_play(const InputValue& v) { return read_record(v, kMotionPlayLayout); }
ReadResult<MotionStop> read_motion_stop(const InputValue& v) { return read_record(v, kMotionStopLayout); }

// Positions follow the order of the fields in the layout, so inserting one in the middle shifts
// those after it. For example, "motion_target_generation" is 2 in MotionPlay and 0 in MotionStop.
std::optional<std::size_t> identify_preferences_update_field(std::string_view key) {
    return kPreferencesUpdateLayout.keys.find(key);
}
std::optional<std::size_t> identify_avatar_set_field(std::string_view key) { return kAvatarSetLayout.keys.find(key); }
std::optional<std::size_t> identify_motion_play_field(std::string_view key) {
    return kMotionPlayLayout.keys.find(key);
}
std::optional<std::size_t> identify_motion_stop_field(std::string_view key) {
    return kMotionStopLayout.keys.find(key);
}

}  // namespace corvalen::protocol
