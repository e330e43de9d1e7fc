// Schemas of the character records, the HUD summary and the projected records
// of avatars, motions and manual controls.

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// The fields every character record shares; `status` is the schema of one
// entry of `statuses`, which differs between the authored and projected form.
Json character_fields(SchemaGenerator& g, const SchemaType& status) {
    // Every field is optional, so an empty object matches. `id` is left to the records that
    // flatten these fields, and must not be added here as well or the names would collide.
    // `sort_status_id` and `hud_status_ids` are plain strings; nothing in the schema checks that
    // they name an entry of `statuses`.
    return RecordSchema{}
        .optional("name", string_schema())
        .optional("kind", string_schema())
        .optional("statuses", list_schema(ref(g, status)))
        .optional("parameters", list_schema(ref(g, schema_type::ParameterField)))
        .optional("palette", list_schema(ref(g, schema_type::PaletteEntry)))
        .optional("sort_status_id", string_schema())
        .optional("order", double_schema())
        .optional("profile", string_schema())
        .optional("portrait_asset_id", string_schema())
        .optional("avatar_asset_id", string_schema())
        .optional("avatar_set_id", string_schema())
        .optional("avatar_config", free_object_schema())
        .optional("sheet_url", string_schema())
        .optional("expressions", list_schema(ref(g, schema_type::Expression)))
        .optional("dice_system", string_schema())
        .optional("source_template_id", string_schema())
        .optional("source_revision", uint64_schema())
        .optional("listed", boolean_schema())
        .optional("stowed", boolean_schema())
        .optional("hud_status_ids", list_schema(string_schema()))
        .optional("private_fields", list_schema(ref(g, schema_type::CharacterPrivateField)))
        .optional("secret_profile", string_schema())
        .build();
}

// The shared fields are flattened, so they sit beside `id` at the top level and not under a key of
// their own.
Json character_input_body(SchemaGenerator& g) {
    return RecordSchema{}.optional("id", string_schema()).flatten(character_fields_schema(g)).build();
}

// The authored form: `value` is a plain number. No rule relates it to `max`, so a value of 12 with
// a max of 10 still matches.
Json status_field_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("name", string_schema())
        .required("value", double_schema())
        .optional("id", string_schema())
        .optional("max", double_schema())
        .optional("constraints", free_object_schema())
        .optional("private", boolean_schema())
        .build();
}

// Unlike a status, a parameter holds its value as a string, so the number 3 has to be sent as "3".
Json parameter_field_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("name", string_schema())
        .required("value", string_schema())
        .optional("id", string_schema())
        .optional("private", boolean_schema())
        .build();
}

Json palette_entry_body(SchemaGenerator&) {
    return RecordSchema{}
        .optional("id", string_schema())
        .optional("label", string_schema())
        .optional("command", string_schema())
        .optional("kind", string_schema())
        .optional("expression_id", string_schema())
        .build();
}

Json expression_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("id", string_schema())
        .optional("name", string_schema())
        .optional("portrait_asset_id", string_schema())
        .build();
}

// Adds the owner and the avatar placement around the shared fields, whose statuses here are the
// projected kind. Nothing is required, so a reader has to cope with a projection that lacks even
// its `id`.
Json projected_character_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("id", string_schema())
        .optional("owner_participant_id", string_schema())
        .flatten(projected_character_fields_schema(g))
        .optional("avatar_placement", ref(g, schema_type::CharacterAvatarPlacement))
        .build();
}

// Differs from StatusField in `value`, which may be a number or the hidden marker: both 12 and "?"
// match. `max` has no hidden form, so it is either a number or left out. The other fields are
// repeated, so a change to StatusField usually has to be made here too.
Json projected_status_field_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("name", string_schema())
        .required("value", ref(g, schema_type::CharacterHudValue))
        .optional("id", string_schema())
        .optional("max", double_schema())
        .optional("constraints", free_object_schema())
        .optional("private", boolean_schema())
        .build();
}

Json character_avatar_placement_body(SchemaGenerator&) {
    return RecordSchema{}
        .optional("scene_id", string_schema())
        .optional("position", vec3_schema())
        .optional("rotation", vec4_schema())
        .build();
}

// Refused closes the record to keys that are not listed, so a field such as `constraints` from the
// projected status cannot slip into the summary. A new HUD field has to be added here before it
// can be sent. `id` is required here, while the status records above leave it optional.
Json character_hud_status_body(SchemaGenerator& g) {
    return RecordSchema{SchemaKeys::Refused}
        .required("id", string_schema())
        .required("name", string_schema())
        .required("value", ref(g, schema_type::CharacterHudValue))
        .optional("max", double_schema())
        .optional("private", boolean_schema())
        .description("A HUD summary carries only explicitly displayable fields and masked values.")
        .build();
}

// Closed to unlisted keys like its statuses. `sort_status` carries a whole status and not an id as
// `sort_status_id` does, so it can be read without searching `statuses`. `statuses` must be
// present, but no minimum length is set.
Json character_hud_entry_body(SchemaGenerator& g) {
    return RecordSchema{SchemaKeys::Refused}
        .required("id", string_schema())
        .required("name", string_schema())
        .required("statuses", list_schema(ref(g, schema_type::CharacterHudStatus)))
        .optional("portrait_asset_id", string_schema())
        .optional("sort_status", ref(g, schema_type::CharacterHudStatus))
        .optional("profile", string_schema())
        .build();
}

// A number or the hidden marker and nothing else: 12 and "?" match, "12" does not. Code reading a
// value has to test for the marker before doing arithmetic.
Json character_hud_value_body(SchemaGenerator& g) {
    return any_of_schema({double_schema(), ref(g, schema_type::HiddenCharacterValue)});
}

// An enumeration with one member, so a hidden value reveals neither the length nor the kind of
// what it replaces.
Json hidden_character_value_body(SchemaGenerator&) {
    Json schema = unit_enum_schema({"?"});
    add_text_metadata(schema, "description",
                      "Hidden values use a fixed sentinel, never arbitrary text from the source sheet.");
    return schema;
}

// `elapsed_ms` is required while `started_at` is optional, so a receiver can place itself in the
// motion without an absolute start time. The schema does not demand that `elapsed_ms` stay below
// `duration_ms`. `motion_target_generation` and `presence_generation` are strings, whereas
// `intent_seq` and `state_epoch` are unsigned integers.
Json avatar_motion_playback_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("playback_id", string_schema())
        .required("motion_asset_id", string_schema())
        .required("asset_content_hash", string_schema())
        .required("participant_id", string_schema())
        .required("motion_target_generation", string_schema())
        .required("intent_seq", uint64_schema())
        .optional("avatar_asset_id", string_schema())
        .required("state_epoch", uint64_schema())
        .required("elapsed_ms", uint64_schema())
        .required("duration_ms", uint64_schema())
        .required("loop", boolean_schema())
        .required("playing", boolean_schema())
        .optional("scene_id", string_schema())
        .optional("presence_generation", string_schema())
        .optional("possession_character_id", string_schema())
        .optional("started_at", int64_schema())
        .build();
}

// `permission` is an unrestricted string as far as the schema is concerned; its accepted values
// are not listed here.
Json avatar_motion_render_ref_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("motion_asset_id", string_schema())
        .required("operator_participant_id", string_schema())
        .required("permission", string_schema())
        .build();
}

// Everything but `order` is required, so both flags must be sent explicitly, even when false.
Json manual_control_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("title", string_schema())
        .required("scene_id", string_schema())
        .required("enabled", boolean_schema())
        .required("confirm_before_run", boolean_schema())
        .required("revision", uint64_schema())
        .optional("order", double_schema())
        .build();
}

// `asset_id`, `preset` and `set_id` are all optional and not mutually exclusive here; the schema
// does not say which one wins when several are given.
Json avatar_set_body(SchemaGenerator&) {
    return RecordSchema{}
        .optional("asset_id", string_schema())
        .optional("preset", string_schema())
        .optional("height", double_schema())
        .optional("set_id", string_schema())
        .optional("set_revision", uint64_schema())
        .optional("motions", free_object_schema())
        .optional("rotation_y", double_schema())
        .optional("eye_height", double_schema())
        .build();
}

Json character_ref_body(SchemaGenerator&) {
    return RecordSchema{}.required("character_id", string_schema()).build();
}

}  // namespace

// These two give the shared field list external linkage and fix its status type: StatusField here,
// ProjectedStatusField below. They return the built record itself, which is what the flatten calls
// above take.
Json character_fields_schema(SchemaGenerator& g) { return character_fields(g, schema_type::StatusField); }

Json projected_character_fields_schema(SchemaGenerator& g) {
    return character_fields(g, schema_type::ProjectedStatusField);
}

// The shared field list has no line here because it is no type of its own; it shows up just as
// fields merged into the records that flatten it.
CORVALEN_SCHEMA_TYPE(CharacterInput, character_input_body)
CORVALEN_SCHEMA_TYPE(StatusField, status_field_body)
CORVALEN_SCHEMA_TYPE(ParameterField, parameter_field_body)
CORVALEN_SCHEMA_TYPE(PaletteEntry, palette_entry_body)
CORVALEN_SCHEMA_TYPE(Expression, expression_body)
CORVALEN_SCHEMA_TYPE(ProjectedCharacter, projected_character_body)
CORVALEN_SCHEMA_TYPE(ProjectedStatusField, projected_status_field_body)
CORVALEN_SCHEMA_TYPE(CharacterAvatarPlacement, character_avatar_placement_body)
CORVALEN_SCHEMA_TYPE(CharacterHudStatus, character_hud_status_body)
CORVALEN_SCHEMA_TYPE(CharacterHudEntry, character_hud_entry_body)
CORVALEN_SCHEMA_TYPE(CharacterHudValue, character_hud_value_body)
CORVALEN_SCHEMA_TYPE(HiddenCharacterValue, hidden_character_value_body)
CORVALEN_SCHEMA_TYPE(AvatarMotionPlayback, avatar_motion_playback_body)
CORVALEN_SCHEMA_TYPE(AvatarMotionRenderRef, avatar_motion_render_ref_body)
CORVALEN_SCHEMA_TYPE(ManualControl, manual_control_body)
CORVALEN_SCHEMA_TYPE(AvatarSet, avatar_set_body)
CORVALEN_SCHEMA_TYPE(CharacterRef, character_ref_body)

}  // namespace corvalen::protocol
