// Small records and enumerations that many protocol documents share: the
// audience union, the revision guard, the scene entry action, the payloads of
// participant and session commands and the unit enumerations.

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// A union told apart by scope. {"scope": "all"} matches by itself, while {"scope": "participants"}
// does not, because that variant also requires participant_ids.
Json audience_body(SchemaGenerator&) {
    // The lambdas return an unfinished builder, and each variant calls build for itself, so every
    // variant gets its own copy of the fields before the scope tag is added.
    auto include_gm = [] { return RecordSchema{}.optional("include_gm", boolean_schema()); };
    // No length limit is added to participant_ids, so the list must be present but may be empty.
    auto with_ids = [] {
        return RecordSchema{}
            .required("participant_ids", list_schema(string_schema()))
            .optional("include_gm", boolean_schema());
    };
    // participants and everyone_except have identical keys but opposite sense, so code that reads
    // the ids must look at scope first.
    return one_of_schema({
        tag_variant(include_gm().build(), "scope", "all"),
        tag_variant(include_gm().build(), "scope", "gm"),
        tag_variant(include_gm().build(), "scope", "owner"),
        tag_variant(with_ids().build(), "scope", "participants"),
        tag_variant(with_ids().build(), "scope", "everyone_except"),
    });
}

// Used in the preconditions list of both command envelopes. All three keys are needed to name an
// entity and its revision. revision is a number here, whereas the physics records use a string
// under the same name.
Json precondition_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("entity_type", string_schema())
        .required("entity_id", string_schema())
        .required("revision", uint64_schema())
        .build();
}

// A union with a single member: the type key is still required and must be "presentation.show". It
// takes the same Presentation record as the session command of that name.
Json scene_enter_action_body(SchemaGenerator& g) {
    return one_of_schema({tagged_record_variant(g, schema_type::Presentation, "type", "presentation.show")});
}

// The payload of commands that carry no data, such as participant.leave and edit.undo. It is a
// record without fields, not null.
Json empty_body(SchemaGenerator&) { return RecordSchema{}.build(); }

Json participant_ref_body(SchemaGenerator&) {
    return RecordSchema{}.required("participant_id", string_schema()).build();
}

// loaded_asset_ids may be left out, so {} matches; teleport_ready_body additionally demands the
// event_id it answers.
Json ready_body(SchemaGenerator&) {
    return RecordSchema{}.optional("loaded_asset_ids", list_schema(string_schema())).build();
}

Json teleport_ready_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("event_id", string_schema())
        .optional("loaded_asset_ids", list_schema(string_schema()))
        .build();
}

// blocked is required, so the same command both sets and lifts a block and there is no default
// direction.
Json block_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("participant_id", string_schema())
        .required("blocked", boolean_schema())
        .build();
}

// Serves participant.update and member.set_role alike, so role cannot be required and a
// member.set_role without it still matches. Keys other than these three are refused, so a new
// setting has to be added here before clients may send it.
Json participant_update_body(SchemaGenerator& g) {
    return RecordSchema{SchemaKeys::Refused}
        .required("participant_id", string_schema())
        .optional("display_name", string_schema())
        .optional("role", ref(g, schema_type::Role))
        .build();
}

// Every setting is optional, so {} matches and a client can send just what it changes, but a
// misspelt key is refused.
Json session_settings_body(SchemaGenerator& g) {
    // show_nameplates has a default that the writer leaves out, so it is
    // optional yet carries neither null nor "default".
    return RecordSchema{SchemaKeys::Refused}
        .optional("dice_system", string_schema())
        .optional("voice_mode", ref(g, schema_type::VoiceMode))
        .omissible("show_nameplates", boolean_schema())
        .build();
}

// The enumerations from here on list the exact strings used on the wire. Renaming one stops
// documents that hold the old string from matching.
Json lease_mode_body(SchemaGenerator&) { return unit_enum_schema({"edit", "grab"}); }
Json audio_channel_body(SchemaGenerator&) {
    return unit_enum_schema({"bgm1", "bgm2", "environment", "se"});
}
Json status_mode_body(SchemaGenerator&) { return unit_enum_schema({"set", "add", "max"}); }
// Has a single value, so "name" is the only field that can be listed; any other string is refused.
Json character_private_field_body(SchemaGenerator&) { return unit_enum_schema({"name"}); }
Json state_scope_body(SchemaGenerator&) { return unit_enum_schema({"session", "scene"}); }
// "scene_presets" is also written out as a constant in collection_upsert_body. Rename it in both
// places, or the extra scene preset check there stops applying without any error.
Json collection_body(SchemaGenerator&) {
    return unit_enum_schema(
        {"scene_presets", "handouts", "automations", "lua_scripts", "cutins", "character_templates"});
}
// kind is the one required key of InputObject, so an object can only be created with one of these
// strings.
Json object_kind_body(SchemaGenerator&) {
    return unit_enum_schema({"group", "mesh", "light", "audio", "effect", "collider", "volume", "spawn",
                             "socket", "trigger", "panel", "character_entity", "note"});
}
Json item_location_body(SchemaGenerator&) {
    return unit_enum_schema({"world", "stored", "out_of_bounds"});
}
Json session_status_body(SchemaGenerator&) {
    return unit_enum_schema({"open", "paused", "closed", "archived"});
}
// These are the only values accepted for role in a participant update, where the key itself may be
// left out.
Json role_body(SchemaGenerator&) { return unit_enum_schema({"gm", "pl", "spectator"}); }
Json capability_body(SchemaGenerator&) {
    return unit_enum_schema({"session_editor", "source_editor", "moderator", "export"});
}
Json avatar_stance_body(SchemaGenerator&) {
    return unit_enum_schema({"standing", "crouching", "prone"});
}
Json voice_mode_body(SchemaGenerator&) { return unit_enum_schema({"off", "proximity", "group"}); }

// All three parts are required, so a transform cannot be sent in part: where a record makes the
// transform optional, as InputObject does, it is either absent or complete.
Json transform_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("position", vec3_schema())
        .required("rotation", vec4_schema())
        .required("scale", vec3_schema())
        .build();
}

}  // namespace

// Other schemas reach these records through the registered name and not the body function, as
// PhysicsObjectState does with Transform, so a change to a body here spreads to every schema that
// refers to it.
CORVALEN_SCHEMA_TYPE(Audience, audience_body)
CORVALEN_SCHEMA_TYPE(Precondition, precondition_body)
CORVALEN_SCHEMA_TYPE(SceneEnterAction, scene_enter_action_body)
CORVALEN_SCHEMA_TYPE(Empty, empty_body)
CORVALEN_SCHEMA_TYPE(ParticipantRef, participant_ref_body)
CORVALEN_SCHEMA_TYPE(Ready, ready_body)
CORVALEN_SCHEMA_TYPE(TeleportReady, teleport_ready_body)
CORVALEN_SCHEMA_TYPE(Block, block_body)
CORVALEN_SCHEMA_TYPE(ParticipantUpdate, participant_update_body)
CORVALEN_SCHEMA_TYPE(SessionSettings, session_settings_body)
CORVALEN_SCHEMA_TYPE(LeaseMode, lease_mode_body)
CORVALEN_SCHEMA_TYPE(AudioChannel, audio_channel_body)
CORVALEN_SCHEMA_TYPE(StatusMode, status_mode_body)
CORVALEN_SCHEMA_TYPE(CharacterPrivateField, character_private_field_body)
CORVALEN_SCHEMA_TYPE(StateScope, state_scope_body)
CORVALEN_SCHEMA_TYPE(Collection, collection_body)
CORVALEN_SCHEMA_TYPE(ObjectKind, object_kind_body)
CORVALEN_SCHEMA_TYPE(ItemLocation, item_location_body)
CORVALEN_SCHEMA_TYPE(SessionStatus, session_status_body)
CORVALEN_SCHEMA_TYPE(Role, role_body)
CORVALEN_SCHEMA_TYPE(Capability, capability_body)
CORVALEN_SCHEMA_TYPE(AvatarStance, avatar_stance_body)
CORVALEN_SCHEMA_TYPE(VoiceMode, voice_mode_body)
CORVALEN_SCHEMA_TYPE(Transform, transform_body)

}  // namespace corvalen::protocol
