#pragma once
// Writers of the payload records: each turns one typed record into its one
// canonical JSON object. Session dispatch hashes the compact text of what
// these produce, so the output is part of the wire contract:
//  - an optional field that holds nothing is left out (the one exception is
//    MotionPlay's `avatar_asset_id`, written as null);
//  - float fields are float numbers even when whole (3 is written 3.0), and a
//    NaN or infinite float is null; unsigned fields are unsigned integers, and
//    signed fields are unsigned when non-negative;
//  - enumerations are their tag strings, audiences the object of
//    write_audience, JSON objects are copied unchanged.
// Keys end up in byte order (the JSON value sorts them), so insertion order
// never shows. No writer checks, clamps or normalises a value, and none can
// fail.

#include <string_view>

#include "corvalen/protocol/action_payloads.h"
#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/draft_operation.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/payloads_audio.h"
#include "corvalen/protocol/payloads_avatar.h"
#include "corvalen/protocol/payloads_character.h"
#include "corvalen/protocol/payloads_character_sheet.h"
#include "corvalen/protocol/payloads_chat.h"
#include "corvalen/protocol/payloads_handout.h"
#include "corvalen/protocol/payloads_scene.h"
#include "corvalen/protocol/presentation.h"
#include "corvalen/protocol/session_payloads.h"
#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {

// ---- Session command payloads ----

Json write_ready(const Ready& r);
Json write_teleport_ready(const TeleportReady& r);
Json write_empty(const Empty& r);  // always {}
Json write_block(const Block& r);
Json write_participant_update(const ParticipantUpdate& r);
Json write_participant_ref(const ParticipantRef& r);
Json write_session_settings(const SessionSettings& r);
Json write_preferences_update(const PreferencesUpdate& r);
Json write_avatar_set(const AvatarSet& r);
Json write_motion_play(const MotionPlay& r);
Json write_motion_stop(const MotionStop& r);
Json write_teleport(const Teleport& r);
Json write_id_ref(const IdRef& r);
Json write_timer_start(const TimerStart& r);
Json write_timer_ref(const TimerRef& r);
Json write_character_avatar_place(const CharacterAvatarPlace& r);
Json write_character_body_command(const CharacterBodyCommand& r);
Json write_character_release(const CharacterRelease& r);
Json write_character_ref(const CharacterRef& r);
Json write_character_status(const CharacterStatus& r);
Json write_handout_publish(const HandoutPublish& r);
Json write_scene_activate(const SceneActivate& r);
Json write_scene_reorder(const SceneReorder& r);
Json write_audio_play(const AudioPlay& r);
Json write_audio_stop(const AudioStop& r);
Json write_audio_volume(const AudioVolume& r);
Json write_audio_loop(const AudioLoop& r);
Json write_presentation(const Presentation& r);
Json write_object_grab_move(const ObjectGrabMove& r);
Json write_interaction_use(const InteractionUse& r);
Json write_interaction_place(const InteractionPlace& r);
Json write_item_store(const ItemStore& r);
Json write_item_retrieve(const ItemRetrieve& r);
Json write_automation_run(const AutomationRun& r);
Json write_voice_group_create(const VoiceGroupCreate& r);
Json write_voice_group_update(const VoiceGroupUpdate& r);
Json write_channel_ref(const ChannelRef& r);
Json write_voice_mute(const VoiceMute& r);
Json write_channel_create(const ChannelCreate& r);
Json write_channel_update(const ChannelUpdate& r);
Json write_chat_send(const ChatSend& r);
Json write_chat_edit(const ChatEdit& r);
Json write_message_ref(const MessageRef& r);
Json write_chat_reveal(const ChatReveal& r);
Json write_lease_acquire(const LeaseAcquire& r);
Json write_lease_token(const LeaseToken& r);

// ---- Tagged forms: the record's keys plus `tag_key` holding `tag` ----

Json write_presentation_variant(const Presentation& r, std::string_view tag_key, std::string_view tag);
Json write_id_ref(const IdRef& r, std::string_view tag_key, std::string_view tag);

// ---- Nested records ----

Json write_pose_transform(const PoseTransform& r);
Json write_lease_resource(const LeaseResource& r);
Json write_expression(const Expression& r);
Json write_palette_entry(const PaletteEntry& r);
// `type` is an ordinary text key here, not a union tag.
Json write_automation_event(const AutomationEvent& r);

// ---- Per-viewer projection: the GM's list of items ----

enum class ItemLocation : std::uint8_t { World, Stored, OutOfBounds };
template <>
struct UnitEnumTags<ItemLocation> {
    static constexpr auto tags = make_name_table("world", "stored", "out_of_bounds");
};
Json write_item_location(ItemLocation v);

struct GmItem {
    std::string object_id;
    std::string name;
    ItemLocation location = ItemLocation::World;
    bool can_reset = false;
    std::optional<std::string> owner_participant_id;
    friend bool operator==(const GmItem&, const GmItem&) = default;
};
Json write_gm_item(const GmItem& r);

}  // namespace corvalen::protocol
