/*
 * Reads the scene, teleport and voice payloads from untyped input values. Each record has one
 * compile-time layout that lists its keys, the kind of each value and the member that receives it.
 * The read function passes that layout to read_record, and the identify function searches the key
 * table of the same layout, so the two cannot disagree about which keys exist. No state is shared
 * between records.
 */
#include "corvalen/protocol/payloads_scene.h"

namespace corvalen::protocol {
namespace {

// List<Text> nests one kind in another: the outer one walks the list, the inner one converts each
// element.
constexpr auto kSceneActivateLayout = record<SceneActivate>(
    "SceneActivate", field<kind::Text>("scene_id", &SceneActivate::scene_id),
    field<kind::Boolean>("reset", &SceneActivate::reset), field<kind::Boolean>("skip_audio", &SceneActivate::skip_audio),
    field<kind::Boolean>("move_participants", &SceneActivate::move_participants),
    field<kind::List<kind::Text>>("participant_ids", &SceneActivate::participant_ids),
    field<kind::Text>("spawn_object_id", &SceneActivate::spawn_object_id));

// The expected revision is only read and stored at this point; comparing it with a current
// revision is left to the code that receives the record.
constexpr auto kSceneReorderLayout =
    record<SceneReorder>("SceneReorder", field<kind::List<kind::Text>>("scene_ids", &SceneReorder::scene_ids),
                         field<kind::U64>("expected_revision", &SceneReorder::expected_revision));

constexpr auto kTeleportLayout = record<Teleport>("Teleport", field<kind::Vec3>("position", &Teleport::position),
                                                  field<kind::Vec4>("rotation", &Teleport::rotation));

constexpr auto kVoiceGroupCreateLayout = record<VoiceGroupCreate>(
    "VoiceGroupCreate", field<kind::Text>("name", &VoiceGroupCreate::name),
    field<kind::List<kind::Text>>("participant_ids", &VoiceGroupCreate::participant_ids));

// Repeats the two fields of the create layout and adds channel_id. The layouts are independent, so
// a field meant for both must be added to both.
constexpr auto kVoiceGroupUpdateLayout = record<VoiceGroupUpdate>(
    "VoiceGroupUpdate", field<kind::Text>("channel_id", &VoiceGroupUpdate::channel_id),
    field<kind::Text>("name", &VoiceGroupUpdate::name),
    field<kind::List<kind::Text>>("participant_ids", &VoiceGroupUpdate::participant_ids));

constexpr auto kVoiceMuteLayout =
    record<VoiceMute>("VoiceMute", field<kind::Text>("participant_id", &VoiceMute::participant_id),
                      field<kind::Boolean>("muted", &VoiceMute::muted));

}  // namespace

// The readers hold no checks of their own. Whatever read_record reports for a bad value reaches
// the caller unchanged in the ReadResult.
ReadResult<SceneActivate> read_scene_activate(const InputValue& v) { return read_record(v, kSceneActivateLayout); }
ReadResult<SceneReorder> read_scene_reorder(const InputValue& v) { return read_record(v, kSceneReorderLayout); }
ReadResult<Teleport> read_teleport(const InputValue& v) { return read_record(v, kTeleportLayout); }
ReadResult<VoiceGroupCreate> read_voice_group_create(const InputValue& v) {
    return read_record(v, kVoiceGroupCreateLayout);
}
ReadResult<VoiceGroupUpdate> read_voice_group_update(const InputValue& v) {
    return read_record(v, kVoiceGroupUpdateLayout);
}
ReadResult<VoiceMute> read_voice_mute(const InputValue& v) { return read_record(v, kVoiceMuteLayout); }

// A field number has meaning only together with its own layout. The key "participant_ids", for
// instance, occurs in three layouts here, so numbers from different identify functions must not be
// mixed.
std::optional<std::size_t> identify_scene_activate_field(std::string_view key) {
    return kSceneActivateLayout.keys.find(key);
}
std::optional<std::size_t> identify_scene_reorder_field(std::string_view key) {
    return kSceneReorderLayout.keys.find(key);
}
std::optional<std::size_t> identify_teleport_field(std::string_view key) { return kTeleportLayout.keys.find(key); }
std::optional<std::size_t> identify_voice_group_create_field(std::string_view key) {
    return kVoiceGroupCreateLayout.keys.find(key);
}
std::optional<std::size_t> identify_voice_group_update_field(std::string_view key) {
    return kVoiceGroupUpdateLayout.keys.find(key);
}
std::optional<std::size_t> identify_voice_mute_field(std::string_view key) { return kVoiceMuteLayout.keys.find(key); }

}  // namespace corvalen::protocol
