/*
 * Turns typed records into JSON through free functions that share no state and may be called in
 * any order. A record writer starts from Json::object() and gains its keys through put(), whose
 * overloads choose the JSON form from the member's C++ type, so turning a member into a
 * std::optional changes the output without an edit here. Nested records go through put_with() or
 * put_list() together with another writer from this set. The key strings are the wire names, and
 * the compiler does not compare them with the members, so a misspelt key still builds.
 */
#include "corvalen/protocol/payload_writers.h"

#include "writers/write_fields.h"

namespace corvalen::protocol {

using write::put;
using write::put_list;
using write::put_tag;
using write::put_with;

Json write_ready(const Ready& r) {
    Json o = Json::object();
    // An empty list is still written, as []. put() leaves a key out for an unset std::optional,
    // not for an empty container.
    put(o, "loaded_asset_ids", r.loaded_asset_ids);
    return o;
}

Json write_teleport_ready(const TeleportReady& r) {
    Json o = Json::object();
    put(o, "event_id", r.event_id);
    put(o, "loaded_asset_ids", r.loaded_asset_ids);
    return o;
}

// A payload without fields is the object {}, not null, so it has the same outer JSON kind as the
// other records.
Json write_empty(const Empty&) { return Json::object(); }

Json write_block(const Block& r) {
    Json o = Json::object();
    put(o, "participant_id", r.participant_id);
    put(o, "blocked", r.blocked);
    return o;
}

Json write_participant_update(const ParticipantUpdate& r) {
    Json o = Json::object();
    put(o, "participant_id", r.participant_id);
    put(o, "display_name", r.display_name);
    put(o, "role", r.role);
    return o;
}

Json write_participant_ref(const ParticipantRef& r) {
    Json o = Json::object();
    put(o, "participant_id", r.participant_id);
    return o;
}

Json write_session_settings(const SessionSettings& r) {
    Json o = Json::object();
    put(o, "dice_system", r.dice_system);
    put(o, "voice_mode", r.voice_mode);
    put(o, "show_nameplates", r.show_nameplates);
    return o;
}

Json write_preferences_update(const PreferencesUpdate& r) {
    Json o = Json::object();
    put(o, "audio", r.audio);
    put(o, "locomotion", r.locomotion);
    put(o, "ui", r.ui);
    put(o, "chat", r.chat);
    put(o, "accessibility", r.accessibility);
    return o;
}

Json write_avatar_set(const AvatarSet& r) {
    Json o = Json::object();
    put(o, "asset_id", r.asset_id);
    put(o, "preset", r.preset);
    // A double goes through f64(), so NaN or an infinity leaves the key in place with null. That
    // differs from an unset optional, which leaves no key at all.
    put(o, "height", r.height);
    put(o, "set_id", r.set_id);
    put(o, "set_revision", r.set_revision);
    put(o, "motions", r.motions);
    put(o, "rotation_y", r.rotation_y);
    put(o, "eye_height", r.eye_height);
    return o;
}

// avatar_asset_id is assigned directly because put() on an empty optional would drop the key.
// Without an avatar the object holds "avatar_asset_id":null, while other members that are empty
// optionals leave no trace. write_avatar_motion_playback treats this key the same way, so change
// the two together.
Json write_motion_play(const MotionPlay& r) {
    Json o = Json::object();
    put(o, "motion_asset_id", r.motion_asset_id);
    put(o, "loop", r.loop);
    put(o, "motion_target_generation", r.motion_target_generation);
    // Always present: a motion without an avatar says so with null.
    o["avatar_asset_id"] = r.avatar_asset_id ? Json(*r.avatar_asset_id) : Json(nullptr);
    put(o, "intent_seq", r.intent_seq);
    put(o, "possession_character_id", r.possession_character_id);
    return o;
}

Json write_motion_stop(const MotionStop& r) {
    Json o = Json::object();
    put(o, "motion_target_generation", r.motion_target_generation);
    put(o, "intent_seq", r.intent_seq);
    put(o, "playback_id", r.playback_id);
    return o;
}

Json write_teleport(const Teleport& r) {
    Json o = Json::object();
    // A std::array of doubles becomes a JSON array in index order: {0, 1.5, 0} gives
    // [0.0,1.5,0.0]. A component that is not finite becomes null and keeps its slot, so the ones
    // after it do not shift.
    put(o, "position", r.position);
    put(o, "rotation", r.rotation);
    return o;
}

// Also the base of the tagged overload below, so a key added here appears in both forms.
Json write_id_ref(const IdRef& r) {
    Json o = Json::object();
    put(o, "id", r.id);
    return o;
}

Json write_id_ref(const IdRef& r, std::string_view tag_key, std::string_view tag) {
    Json o = write_id_ref(r);
    // The tag is assigned last, beside the id: tag_key "type" with tag "stop" adds "type":"stop".
    // A tag_key of "id" would replace the id just written, so the caller must pass a key that the
    // record does not use.
    put_tag(o, tag_key, tag);
    return o;
}

Json write_timer_start(const TimerStart& r) {
    Json o = Json::object();
    put(o, "duration_ms", r.duration_ms);
    put(o, "name", r.name);
    put(o, "scene_id", r.scene_id);
    return o;
}

Json write_timer_ref(const TimerRef& r) {
    Json o = Json::object();
    put(o, "timer_id", r.timer_id);
    return o;
}

Json write_character_avatar_place(const CharacterAvatarPlace& r) {
    Json o = Json::object();
    put(o, "character_id", r.character_id);
    put(o, "position", r.position);
    put(o, "rotation", r.rotation);
    return o;
}

Json write_character_body_command(const CharacterBodyCommand& r) {
    Json o = Json::object();
    put(o, "character_id", r.character_id);
    // write_fields.h has no value() overload for PoseTransform, so the body needs put_with() and
    // its own writer. The member is a std::optional: when set it becomes a nested object, when
    // empty the key is left out.
    put_with(o, "body", r.body, write_pose_transform);
    return o;
}

// The body has the same form as in write_character_body_command, but no character_id goes with it.
// With no body set the result is {}.
Json write_character_release(const CharacterRelease& r) {
    Json o = Json::object();
    put_with(o, "body", r.body, write_pose_transform);
    return o;
}

Json write_character_ref(const CharacterRef& r) {
    Json o = Json::object();
    put(o, "character_id", r.character_id);
    return o;
}

Json write_character_status(const CharacterStatus& r) {
    Json o = Json::object();
    put(o, "character_id", r.character_id);
    put(o, "status_id", r.status_id);
    put(o, "value", r.value);
    put(o, "mode", r.mode);
    return o;
}

Json write_handout_publish(const HandoutPublish& r) {
    Json o = Json::object();
    put(o, "handout_id", r.handout_id);
    put(o, "audience", r.audience);
    return o;
}

Json write_scene_activate(const SceneActivate& r) {
    Json o = Json::object();
    put(o, "scene_id", r.scene_id);
    // put() tests whether an optional is set, not whether its value is true. An optional bool
    // therefore has three outcomes: no key, false and true.
    put(o, "reset", r.reset);
    put(o, "skip_audio", r.skip_audio);
    put(o, "move_participants", r.move_participants);
    put(o, "participant_ids", r.participant_ids);
    put(o, "spawn_object_id", r.spawn_object_id);
    return o;
}

Json write_scene_reorder(const SceneReorder& r) {
    Json o = Json::object();
    // The ids go out in the order of the vector, duplicates included. Nothing here sorts or checks
    // them, so the caller's order is what the JSON array carries.
    put(o, "scene_ids", r.scene_ids);
    put(o, "expected_revision", r.expected_revision);
    return o;
}

Json write_audio_play(const AudioPlay& r) {
    Json o = Json::object();
    put(o, "asset_id", r.asset_id);
    put(o, "channel", r.channel);
    put(o, "volume", r.volume);
    put(o, "fade_ms", r.fade_ms);
    put(o, "loop", r.loop);
    // An Audience becomes a nested object through write_audience(), such as {"scope":"all"}. The
    // rules on which of its fields appear live there, not in the writers that carry one.
    put(o, "audience", r.audience);
    return o;
}

Json write_audio_stop(const AudioStop& r) {
    Json o = Json::object();
    put(o, "channel", r.channel);
    put(o, "fade_ms", r.fade_ms);
    put(o, "audience", r.audience);
    return o;
}

Json write_audio_volume(const AudioVolume& r) {
    Json o = Json::object();
    put(o, "volume", r.volume);
    put(o, "channel", r.channel);
    put(o, "fade_ms", r.fade_ms);
    put(o, "audience", r.audience);
    return o;
}

Json write_audio_loop(const AudioLoop& r) {
    Json o = Json::object();
    put(o, "loop", r.loop);
    put(o, "channel", r.channel);
    return o;
}

// Holds the keys of the presentation variants side by side and does not check which of them belong
// together. Whatever the caller sets goes out, and unset optionals leave no key.
Json write_presentation(const Presentation& r) {
    Json o = Json::object();
    put(o, "id", r.id);
    put(o, "cutin_id", r.cutin_id);
    put(o, "text", r.text);
    put(o, "title", r.title);
    put(o, "body", r.body);
    put(o, "subtitle", r.subtitle);
    put(o, "image_asset_id", r.image_asset_id);
    put(o, "audio_asset_id", r.audio_asset_id);
    put(o, "asset_id", r.asset_id);
    put(o, "volume", r.volume);
    put(o, "persistent", r.persistent);
    put(o, "one_shot", r.one_shot);
    put(o, "duration_ms", r.duration_ms);
    put(o, "opacity", r.opacity);
    put(o, "fade_in_ms", r.fade_in_ms);
    put(o, "fade_out_ms", r.fade_out_ms);
    put(o, "scene_id", r.scene_id);
    put(o, "audience", r.audience);
    return o;
}

// Runs the wide writer first and adds the tag after it, so a field added to write_presentation
// reaches the tagged form too. The tag_key must differ from the keys already written: "title", for
// one, would lose its text to the tag.
Json write_presentation_variant(const Presentation& r, std::string_view tag_key, std::string_view tag) {
    Json o = write_presentation(r);
    put_tag(o, tag_key, tag);
    return o;
}

Json write_object_grab_move(const ObjectGrabMove& r) {
    Json o = Json::object();
    put(o, "object_id", r.object_id);
    // token and generation lie flat beside object_id under the same keys as in write_lease_token
    // and write_interaction_place. Rename a key in all three or their forms drift apart.
    put(o, "token", r.token);
    put(o, "generation", r.generation);
    put(o, "transform", r.transform);
    return o;
}

Json write_interaction_use(const InteractionUse& r) {
    Json o = Json::object();
    put(o, "object_id", r.object_id);
    return o;
}

Json write_interaction_place(const InteractionPlace& r) {
    Json o = Json::object();
    put(o, "object_id", r.object_id);
    put(o, "token", r.token);
    put(o, "generation", r.generation);
    // velocity and socket_id are independent keys. If both are set both go out, as this writer
    // does not choose between them.
    put(o, "velocity", r.velocity);
    put(o, "socket_id", r.socket_id);
    return o;
}

Json write_item_store(const ItemStore& r) {
    Json o = Json::object();
    put(o, "object_id", r.object_id);
    return o;
}

Json write_item_retrieve(const ItemRetrieve& r) {
    Json o = Json::object();
    put(o, "object_id", r.object_id);
    put(o, "position", r.position);
    return o;
}

Json write_automation_run(const AutomationRun& r) {
    Json o = Json::object();
    put(o, "automation_id", r.automation_id);
    put(o, "confirmed", r.confirmed);
    return o;
}

Json write_voice_group_create(const VoiceGroupCreate& r) {
    Json o = Json::object();
    put(o, "name", r.name);
    put(o, "participant_ids", r.participant_ids);
    return o;
}

Json write_voice_group_update(const VoiceGroupUpdate& r) {
    Json o = Json::object();
    put(o, "channel_id", r.channel_id);
    put(o, "name", r.name);
    put(o, "participant_ids", r.participant_ids);
    return o;
}

Json write_channel_ref(const ChannelRef& r) {
    Json o = Json::object();
    put(o, "channel_id", r.channel_id);
    return o;
}

Json write_voice_mute(const VoiceMute& r) {
    Json o = Json::object();
    put(o, "participant_id", r.participant_id);
    put(o, "muted", r.muted);
    return o;
}

Json write_channel_create(const ChannelCreate& r) {
    Json o = Json::object();
    put(o, "name", r.name);
    put(o, "audience", r.audience);
    return o;
}

Json write_channel_update(const ChannelUpdate& r) {
    Json o = Json::object();
    put(o, "channel_id", r.channel_id);
    put(o, "name", r.name);
    put(o, "archived", r.archived);
    put(o, "audience", r.audience);
    return o;
}

Json write_chat_send(const ChatSend& r) {
    Json o = Json::object();
    // text and command do not exclude each other here: a record with both set sends both.
    put(o, "text", r.text);
    put(o, "command", r.command);
    put(o, "system_id", r.system_id);
    put(o, "channel_id", r.channel_id);
    put(o, "character_id", r.character_id);
    put(o, "expression_id", r.expression_id);
    put(o, "label", r.label);
    put(o, "kind", r.kind);
    put(o, "secret", r.secret);
    return o;
}

Json write_chat_edit(const ChatEdit& r) {
    Json o = Json::object();
    put(o, "message_id", r.message_id);
    put(o, "text", r.text);
    return o;
}

Json write_message_ref(const MessageRef& r) {
    Json o = Json::object();
    put(o, "message_id", r.message_id);
    return o;
}

Json write_chat_reveal(const ChatReveal& r) {
    Json o = Json::object();
    put(o, "channel_id", r.channel_id);
    put(o, "message_ids", r.message_ids);
    return o;
}

Json write_lease_acquire(const LeaseAcquire& r) {
    Json o = Json::object();
    put(o, "mode", r.mode);
    put(o, "object_ids", r.object_ids);
    // put() can write a list of strings, but a resource is a nested object with a collection and
    // an id, so write_lease_resource runs once per element, in order. An empty vector gives [],
    // while an unset optional would give no key.
    put_list(o, "resource_ids", r.resource_ids, write_lease_resource);
    put(o, "connection_id", r.connection_id);
    return o;
}

Json write_lease_token(const LeaseToken& r) {
    Json o = Json::object();
    put(o, "token", r.token);
    put(o, "generation", r.generation);
    return o;
}

// A key changed here changes the body in both write_character_body_command and
// write_character_release. They pass this function by its bare name, from which put_with() deduces
// the writer's type, so a second overload of the name would stop them from compiling.
Json write_pose_transform(const PoseTransform& r) {
    Json o = Json::object();
    put(o, "position", r.position);
    put(o, "rotation", r.rotation);
    put(o, "tracked", r.tracked);
    return o;
}

Json write_lease_resource(const LeaseResource& r) {
    Json o = Json::object();
    put(o, "collection", r.collection);
    put(o, "id", r.id);
    return o;
}

Json write_expression(const Expression& r) {
    Json o = Json::object();
    put(o, "id", r.id);
    put(o, "name", r.name);
    put(o, "portrait_asset_id", r.portrait_asset_id);
    return o;
}

Json write_palette_entry(const PaletteEntry& r) {
    Json o = Json::object();
    put(o, "id", r.id);
    put(o, "label", r.label);
    put(o, "command", r.command);
    put(o, "kind", r.kind);
    put(o, "expression_id", r.expression_id);
    return o;
}

Json write_automation_event(const AutomationEvent& r) {
    Json o = Json::object();
    put(o, "type", r.type);
    put(o, "id", r.id);
    put(o, "object_id", r.object_id);
    // A payload held as Json is taken over unchanged by value(), whatever its shape, and an
    // explicit null inside it stays null.
    put(o, "payload", r.payload);
    put(o, "audience", r.audience);
    return o;
}

// Gives a bare JSON string, not an object. It uses the same enum overload of value() that put()
// reaches for an enum member, so a location has the same tag text alone and inside a record.
Json write_item_location(ItemLocation v) { return write::value(v); }

Json write_gm_item(const GmItem& r) {
    Json o = Json::object();
    put(o, "object_id", r.object_id);
    put(o, "name", r.name);
    put(o, "location", r.location);
    put(o, "can_reset", r.can_reset);
    // An owner that is an unset optional leaves no key rather than null, unlike avatar_asset_id in
    // write_motion_play.
    put(o, "owner_participant_id", r.owner_participant_id);
    return o;
}

}  // namespace corvalen::protocol
