// Schemas of the payload records of participants' session commands
// (preferences, avatars and motions, timers, characters, handouts, scenes,
// audio, interactions and items, automation runs, voice and chat channels).
// The payloads that automation actions share are in action_schemas.cpp.

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// No key is required, so one group can be sent alone and an empty payload fits as well. Each group
// is a free object: the schema fixes the five group names but does not describe the settings
// inside them.
Json preferences_update_body(SchemaGenerator&) {
    return RecordSchema{}
        .optional("audio", free_object_schema())
        .optional("locomotion", free_object_schema())
        .optional("ui", free_object_schema())
        .optional("chat", free_object_schema())
        .optional("accessibility", free_object_schema())
        .build();
}

// The loop flag must be sent even when it is false. The generation and intent_seq have the same
// types as motion_target_generation and motion_intent_seq in the projected participant record, so
// change the types on both sides together.
Json motion_play_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("motion_asset_id", string_schema())
        .required("loop", boolean_schema())
        .required("motion_target_generation", string_schema())
        .optional("avatar_asset_id", string_schema())
        .required("intent_seq", uint64_schema())
        .optional("possession_character_id", string_schema())
        .build();
}

// Carries the same generation and sequence pair as a play command. The playback_id may be left
// out, so a stop need not name a playback.
Json motion_stop_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("motion_target_generation", string_schema())
        .required("intent_seq", uint64_schema())
        .optional("playback_id", string_schema())
        .build();
}

// Both vectors are lists of fixed length: {"position": [1, 0, 2]} fits without a rotation, while a
// position of [1, 0] does not, because it holds two numbers instead of three.
Json teleport_body(SchemaGenerator&) {
    return RecordSchema{}.required("position", vec3_schema()).optional("rotation", vec4_schema()).build();
}

Json timer_start_body(SchemaGenerator&) {
    // A signed duration: the timer rules, not the schema, refuse negative ones.
    return RecordSchema{}
        .required("duration_ms", int64_schema())
        .optional("name", string_schema())
        .optional("scene_id", string_schema())
        .build();
}

Json timer_ref_body(SchemaGenerator&) {
    return RecordSchema{}.required("timer_id", string_schema()).build();
}

// Only the character is required. A missing position or rotation has no default here, so the code
// that handles the command has to deal with its absence.
Json character_avatar_place_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("character_id", string_schema())
        .optional("position", vec3_schema())
        .optional("rotation", vec4_schema())
        .build();
}

// Named records such as PoseTransform go through the generator's reference(), while strings,
// numbers and vectors are written in place. Use ref() for a shared record so that its shape stays
// defined in one body.
Json character_body_command_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("character_id", string_schema())
        .optional("body", ref(g, schema_type::PoseTransform))
        .build();
}

// An empty object fits, because the pose is the only key and it is optional.
Json character_release_body(SchemaGenerator& g) {
    return RecordSchema{}.optional("body", ref(g, schema_type::PoseTransform)).build();
}

// The character's fields may come nested under "character" or directly beside it. flatten() takes
// the body itself and not a reference, because the keys have to be merged into this record. The
// schema sets no precedence between the two forms when both are sent.
Json character_create_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("character", ref(g, schema_type::CharacterInput))
        .flatten(schema_type::CharacterInput.body(g))
        .build();
}

// The changes sit under their own key, which keeps the id of the character being changed apart
// from the fields of the input record.
Json character_update_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("character_id", string_schema())
        .required("changes", ref(g, schema_type::CharacterInput))
        .build();
}

Json character_status_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("character_id", string_schema())
        .required("status_id", string_schema())
        .required("value", double_schema())
        .optional("mode", ref(g, schema_type::StatusMode))
        .build();
}

// Used twice: registered below as HandoutInput and flattened into HandoutCreate. Keep every key
// optional. A required key would be demanded at the top level of each create, even one that nests
// its handout, and in the changes of each update, which could then no longer be partial.
Json handout_input_fields(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("id", string_schema())
        .optional("title", string_schema())
        .optional("body", string_schema())
        .optional("asset_ids", list_schema(string_schema()))
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// Accepts {"handout": {"title": "Map"}} as well as {"title": "Map"}. Since all the input fields
// are optional, {} fits too.
Json handout_create_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("handout", ref(g, schema_type::HandoutInput))
        .flatten(handout_input_fields(g))
        .build();
}

// The changes may hold an "id" of their own, because HandoutInput has that key. The schema does
// not relate it to handout_id.
Json handout_update_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("handout_id", string_schema())
        .required("changes", ref(g, schema_type::HandoutInput))
        .build();
}

Json handout_publish_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("handout_id", string_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// The new order is carried by the order of the list, which a map keyed by scene id would not
// promise. The revision is required, so a sender cannot leave out which state it started from.
Json scene_reorder_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("scene_ids", list_schema(string_schema()))
        .required("expected_revision", uint64_schema())
        .build();
}

Json audio_loop_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("loop", boolean_schema())
        .optional("channel", ref(g, schema_type::AudioChannel))
        .build();
}

// object_id, token and generation are the same required trio as in interaction_place_body; keep
// their types alike in both.
Json object_grab_move_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("object_id", string_schema())
        .required("token", string_schema())
        .required("generation", uint64_schema())
        .required("transform", ref(g, schema_type::Transform))
        .build();
}

// One body for two types, InteractionUse and ItemStore. A key added here appears in both, so give
// a type its own body once its payload differs.
Json object_id_body(SchemaGenerator&) {
    return RecordSchema{}.required("object_id", string_schema()).build();
}

// velocity and socket_id are independent: the schema accepts neither, either one or both.
Json interaction_place_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("object_id", string_schema())
        .required("token", string_schema())
        .required("generation", uint64_schema())
        .optional("velocity", vec3_schema())
        .optional("socket_id", string_schema())
        .build();
}

Json item_retrieve_body(SchemaGenerator&) {
    return RecordSchema{}.required("object_id", string_schema()).required("position", vec3_schema()).build();
}

// The one record among these payloads built with SchemaKeys::Refused: a misspelt key such as
// "confirm" does not fit the schema. A new field therefore has to be added here before senders use
// it.
Json automation_run_body(SchemaGenerator&) {
    return RecordSchema{SchemaKeys::Refused}
        .required("automation_id", string_schema())
        .optional("confirmed", boolean_schema())
        .build();
}

Json voice_group_create_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("name", string_schema())
        .required("participant_ids", list_schema(string_schema()))
        .build();
}

// Only the channel is required, so a group can be renamed without restating its members. There are
// no keys for adding or removing one person; members are given as a list.
Json voice_group_update_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("channel_id", string_schema())
        .optional("name", string_schema())
        .optional("participant_ids", list_schema(string_schema()))
        .build();
}

Json channel_ref_body(SchemaGenerator&) {
    return RecordSchema{}.required("channel_id", string_schema()).build();
}

// A missing "muted" is distinct from false, and the schema names no default for it.
Json voice_mute_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("participant_id", string_schema())
        .optional("muted", boolean_schema())
        .build();
}

Json channel_create_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("name", string_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// Everything but the id is optional, so one property can change alone. "archived" appears here and
// not in the create payload.
Json channel_update_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("channel_id", string_schema())
        .optional("name", string_schema())
        .optional("archived", boolean_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

Json chat_edit_body(SchemaGenerator&) {
    return RecordSchema{}.required("message_id", string_schema()).required("text", string_schema()).build();
}

Json message_ref_body(SchemaGenerator&) {
    return RecordSchema{}.required("message_id", string_schema()).build();
}

// One channel for the whole list: revealing messages from two channels takes two payloads.
Json chat_reveal_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("channel_id", string_schema())
        .required("message_ids", list_schema(string_schema()))
        .build();
}

}  // namespace

// These lines are what other files can reach, since the body functions above are local to this
// one. They must stay outside the unnamed namespace, which would give the constants internal
// linkage. The first line defines schema_type::PreferencesUpdate with the identity
// "corvalen::protocol::PreferencesUpdate". Each body is handed over as a function, not as a
// finished schema, because it needs a generator to run.
CORVALEN_SCHEMA_TYPE(PreferencesUpdate, preferences_update_body)
CORVALEN_SCHEMA_TYPE(MotionPlay, motion_play_body)
CORVALEN_SCHEMA_TYPE(MotionStop, motion_stop_body)
CORVALEN_SCHEMA_TYPE(Teleport, teleport_body)
CORVALEN_SCHEMA_TYPE(TimerStart, timer_start_body)
CORVALEN_SCHEMA_TYPE(TimerRef, timer_ref_body)
CORVALEN_SCHEMA_TYPE(CharacterAvatarPlace, character_avatar_place_body)
CORVALEN_SCHEMA_TYPE(CharacterBodyCommand, character_body_command_body)
CORVALEN_SCHEMA_TYPE(CharacterRelease, character_release_body)
CORVALEN_SCHEMA_TYPE(CharacterCreate, character_create_body)
CORVALEN_SCHEMA_TYPE(CharacterUpdate, character_update_body)
CORVALEN_SCHEMA_TYPE(CharacterStatus, character_status_body)
CORVALEN_SCHEMA_TYPE(HandoutInput, handout_input_fields)
CORVALEN_SCHEMA_TYPE(HandoutCreate, handout_create_body)
CORVALEN_SCHEMA_TYPE(HandoutUpdate, handout_update_body)
CORVALEN_SCHEMA_TYPE(HandoutPublish, handout_publish_body)
CORVALEN_SCHEMA_TYPE(SceneReorder, scene_reorder_body)
CORVALEN_SCHEMA_TYPE(AudioLoop, audio_loop_body)
CORVALEN_SCHEMA_TYPE(ObjectGrabMove, object_grab_move_body)
CORVALEN_SCHEMA_TYPE(InteractionUse, object_id_body)
CORVALEN_SCHEMA_TYPE(InteractionPlace, interaction_place_body)
CORVALEN_SCHEMA_TYPE(ItemStore, object_id_body)
CORVALEN_SCHEMA_TYPE(ItemRetrieve, item_retrieve_body)
CORVALEN_SCHEMA_TYPE(AutomationRun, automation_run_body)
CORVALEN_SCHEMA_TYPE(VoiceGroupCreate, voice_group_create_body)
CORVALEN_SCHEMA_TYPE(VoiceGroupUpdate, voice_group_update_body)
CORVALEN_SCHEMA_TYPE(ChannelRef, channel_ref_body)
CORVALEN_SCHEMA_TYPE(VoiceMute, voice_mute_body)
CORVALEN_SCHEMA_TYPE(ChannelCreate, channel_create_body)
CORVALEN_SCHEMA_TYPE(ChannelUpdate, channel_update_body)
CORVALEN_SCHEMA_TYPE(ChatEdit, chat_edit_body)
CORVALEN_SCHEMA_TYPE(MessageRef, message_ref_body)
CORVALEN_SCHEMA_TYPE(ChatReveal, chat_reveal_body)

}  // namespace corvalen::protocol
