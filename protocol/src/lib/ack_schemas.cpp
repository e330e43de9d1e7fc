// Schemas of the acknowledgements of session and draft commands, the command
// result they carry, and the error detail of refused requests.

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// An acknowledgement with just the three required fields matches. Nothing here ties `projection`
// to `projection_delta`, so the record accepts either, both or neither.
Json session_ack_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("operation_id", string_schema())
        .required("state_epoch", uint64_schema())
        .required("result", ref(g, schema_type::CommandResult))
        .optional("operation_revision", uint64_schema())
        .optional("state_revision", uint64_schema())
        .optional("projection", ref(g, schema_type::SessionProjection))
        .optional("projection_delta", ref(g, schema_type::CommandProjectionDelta))
        .optional("personal", ref(g, schema_type::PersonalCommandView))
        .build();
}

// Shares CommandResult with the session acknowledgement, but reports a `draft_revision` and has no
// epoch or projection fields.
Json draft_ack_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("operation_id", string_schema())
        .required("draft_revision", uint64_schema())
        .required("result", ref(g, schema_type::CommandResult))
        .build();
}

// One result record serves many commands, so no field is required and an empty object matches.
// Making a field required would constrain both acknowledgements that refer to this type. Note that
// `generation` is an unsigned integer while `presence_generation` is a string.
Json command_result_body(SchemaGenerator&) {
    return RecordSchema{}
        .optional("automation_id", string_schema())
        .optional("status", string_schema())
        .optional("action_count", uint64_schema())
        .optional("character_id", string_schema())
        .optional("message_id", string_schema())
        .optional("timer_id", string_schema())
        .optional("timeline_id", string_schema())
        .optional("channel_id", string_schema())
        .optional("request_id", string_schema())
        .optional("ready", boolean_schema())
        .optional("token", string_schema())
        .optional("generation", uint64_schema())
        .optional("presence_generation", string_schema())
        .optional("expires_at", int64_schema())
        .optional("changed", any_value_schema())
        .keep_unknown_keys()
        .build();
}

// `preferences` and `characters` must be present, but their inner keys are not described here.
Json personal_command_view_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("preferences", free_object_schema())
        .required("operation_revision", uint64_schema())
        .required("characters", free_object_schema())
        .build();
}

// A union with a single alternative, selected by "type" being "state_delta". Another kind of delta
// would be a further entry in this list with its own tag.
Json command_projection_delta_body(SchemaGenerator& g) {
    return one_of_schema({tagged_record_variant(g, schema_type::ProjectionDeltaFrame, "type", "state_delta")});
}

Json error_detail_body(SchemaGenerator&) {
    return RecordSchema{}.required("code", string_schema()).required("message", string_schema()).build();
}

}  // namespace

// Pairs each schema type with the function that builds its body. Those functions have internal
// linkage, so the pairing has to stay in this file.
CORVALEN_SCHEMA_TYPE(SessionAck, session_ack_body)
CORVALEN_SCHEMA_TYPE(DraftAck, draft_ack_body)
CORVALEN_SCHEMA_TYPE(CommandResult, command_result_body)
CORVALEN_SCHEMA_TYPE(PersonalCommandView, personal_command_view_body)
CORVALEN_SCHEMA_TYPE(CommandProjectionDelta, command_projection_delta_body)
CORVALEN_SCHEMA_TYPE(ErrorDetail, error_detail_body)

}  // namespace corvalen::protocol
