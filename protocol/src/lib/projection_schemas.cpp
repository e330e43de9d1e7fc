// Schema of the session projection (the view of a live session that one
// participant receives) and of the records only the projection uses.

#include "corvalen/protocol/schema_defaults.h"
#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// Three kinds of key differ in what absence means: a required key must be there, an optional one
// may be missing with no stated meaning, and a defaulted one has its default recorded in the
// schema. Moving a key from one kind to another changes what receivers may rely on. Unknown keys
// are kept, so the record may carry more than is listed.
Json session_projection_body(SchemaGenerator& g) {
    // Mind the nesting of the maps: avatar_motion_playbacks takes one key to reach a record,
    // avatar_motion_render_refs takes two, and scene_spawn_points leads from a key to a list. The
    // defaults come from helper functions that match those shapes.
    return RecordSchema{}
        .optional("can_save_world_draft", boolean_schema())
        .optional("settings", ref(g, schema_type::SessionSettings))
        .optional("manual_controls", map_schema(ref(g, schema_type::ManualControl)))
        .optional("scene_spawn_points", map_schema(list_schema(ref(g, schema_type::SceneSpawnPoint))))
        .optional("preview_only", boolean_schema())
        .optional("source_draft_id", string_schema())
        .optional("source_draft_revision", uint64_schema())
        .required("id", string_schema())
        .required("participant_id", string_schema())
        .required("state_epoch", uint64_schema())
        .optional("operation_revision", uint64_schema())
        .optional("voice_revision", uint64_schema())
        .required("status", ref(g, schema_type::SessionStatus))
        .required("objects", map_schema(ref(g, schema_type::DocumentObject)))
        .defaulted("items", map_schema(ref(g, schema_type::ProjectedItem)), projected_item_map_default())
        .optional("gm_items", map_schema(ref(g, schema_type::GmItem)))
        .required("participants", map_schema(ref(g, schema_type::ProjectedParticipant)))
        .required("characters", map_schema(ref(g, schema_type::ProjectedCharacter)))
        .defaulted("avatar_motion_playbacks", map_schema(ref(g, schema_type::AvatarMotionPlayback)),
                   avatar_motion_playback_map_default())
        .defaulted("avatar_motion_render_refs",
                   map_schema(map_schema(ref(g, schema_type::AvatarMotionRenderRef))),
                   avatar_motion_render_ref_maps_default())
        .optional("character_hud", map_schema(ref(g, schema_type::CharacterHudEntry)))
        .required("messages", list_schema(ref(g, schema_type::ChatMessage)))
        .optional("server_time_ms", int64_schema())
        .optional("resume_cursor", string_schema())
        .optional("projection_cursor", string_schema())
        .keep_unknown_keys()
        .build();
}

// Only id, display_name and role can be relied on; a reader must cope with the absence of the
// rest. avatar and effective_avatar share the AvatarSet type, so the same code can read both.
// motion_target_generation is optional here but required in the play and stop payloads.
Json projected_participant_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("display_name", string_schema())
        .required("role", ref(g, schema_type::Role))
        .optional("is_owner", boolean_schema())
        .optional("scene_id", string_schema())
        .optional("moving", boolean_schema())
        .optional("capabilities", list_schema(ref(g, schema_type::Capability)))
        .optional("connected", boolean_schema())
        .optional("ready", boolean_schema())
        .optional("avatar", ref(g, schema_type::AvatarSet))
        .optional("effective_avatar", ref(g, schema_type::AvatarSet))
        .optional("possession", ref(g, schema_type::CharacterRef))
        .optional("server_muted", boolean_schema())
        .optional("voice_channel", string_schema())
        .optional("voice_grouped", boolean_schema())
        .optional("blocked_by_me", boolean_schema())
        .optional("presence_generation", string_schema())
        .optional("motion_target_generation", string_schema())
        .optional("motion_intent_seq", uint64_schema())
        .keep_unknown_keys()
        .build();
}

// A missing description has a stated default, whereas a missing owner_participant_id or stored_at
// is left without one.
Json projected_item_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("object_id", string_schema())
        .optional("owner_participant_id", string_schema())
        .required("name", string_schema())
        .defaulted("description", string_schema(), "")
        .optional("stored_at", int64_schema())
        .build();
}

// Separate from ProjectedItem although both describe items: location and can_reset are required
// here and do not exist there.
Json gm_item_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("object_id", string_schema())
        .required("name", string_schema())
        .required("location", ref(g, schema_type::ItemLocation))
        .required("can_reset", boolean_schema())
        .optional("owner_participant_id", string_schema())
        .build();
}

// Unknown keys are refused, unlike in the projection around it: {"id": "a", "name": "Door",
// "position": [0, 0, 0]} does not fit. Any further property has to be added here first.
Json scene_spawn_point_body(SchemaGenerator&) {
    return RecordSchema{SchemaKeys::Refused}
        .required("id", string_schema())
        .required("name", string_schema())
        .build();
}

}  // namespace

// SessionProjection is the type that session_projection_root_schema() turns into a document of its
// own; the other four are reached from its body by reference.
CORVALEN_SCHEMA_TYPE(SessionProjection, session_projection_body)
CORVALEN_SCHEMA_TYPE(ProjectedParticipant, projected_participant_body)
CORVALEN_SCHEMA_TYPE(ProjectedItem, projected_item_body)
CORVALEN_SCHEMA_TYPE(GmItem, gm_item_body)
CORVALEN_SCHEMA_TYPE(SceneSpawnPoint, scene_spawn_point_body)

}  // namespace corvalen::protocol
