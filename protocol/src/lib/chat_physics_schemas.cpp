// Schemas of chat messages as a viewer receives them and of the physics
// reports that clients send.

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// Only id and channel_id are required, so a reader must cope with a message that has no text,
// speaker or time. visibility and kind are plain strings here, not enumerations, so the schema
// does not restrict their values.
Json chat_message_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("id", string_schema())
        .optional("visibility", string_schema())
        .optional("placeholder", boolean_schema())
        .optional("revealed_at", int64_schema())
        .required("channel_id", string_schema())
        .optional("kind", string_schema())
        .optional("text", string_schema())
        .optional("speaker_name", string_schema())
        .optional("character_id", string_schema())
        .optional("portrait_asset_id", string_schema())
        .optional("created_at", int64_schema())
        .keep_unknown_keys()
        .build();
}

// ready is required, so a client that is not ready has to send false; leaving the key out does not
// match.
Json physics_readiness_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("state_epoch", uint64_schema())
        .required("revision", string_schema())
        .required("ready", boolean_schema())
        .optional("scene_id", string_schema())
        .build();
}

// A sleeping object still has to carry both velocities, because sleeping is a separate required
// flag and does not stand in for them.
Json physics_object_state_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("transform", ref(g, schema_type::Transform))
        .required("velocity", vec3_schema())
        .required("angular_velocity", vec3_schema())
        .required("sleeping", boolean_schema())
        .build();
}

// objects maps a key to a complete PhysicsObjectState, so an entry cannot carry just the fields
// that changed. generation is a string, unlike the numeric host_generation of the peer_signal
// frames.
Json physics_update_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("state_epoch", uint64_schema())
        .required("revision", string_schema())
        .required("generation", string_schema())
        .required("sequence", uint64_schema())
        .required("objects", map_schema(ref(g, schema_type::PhysicsObjectState)))
        .optional("scene_id", string_schema())
        .build();
}

}  // namespace

CORVALEN_SCHEMA_TYPE(ChatMessage, chat_message_body)
CORVALEN_SCHEMA_TYPE(PhysicsReadiness, physics_readiness_body)
CORVALEN_SCHEMA_TYPE(PhysicsObjectState, physics_object_state_body)
CORVALEN_SCHEMA_TYPE(PhysicsUpdate, physics_update_body)

}  // namespace corvalen::protocol
