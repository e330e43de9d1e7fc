// Schemas of the service responses about accounts and live play sessions:
// the generic success answer, login configuration and identity, session
// summaries, joining, chat pages, change pages and entry requirements.

#include "resources/resource_types.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// Only the presence of a boolean `ok` is demanded. Its value is not pinned, so a body with `ok`
// false matches as well as one with `ok` true.
Json ok_response_body(SchemaGenerator&) {
    return RecordSchema{}.required("ok", boolean_schema()).keep_unknown_keys().build();
}

// The one record in this file built without keep_unknown_keys, so extra keys here fall under
// RecordSchema's default rule.
Json auth_config_response_body(SchemaGenerator&) {
    return RecordSchema{}.required("password_min_length", uint_schema()).build();
}

// Guests and full accounts share this shape. A body with just `id`, `display_name` and `guest` is
// complete, so readers must cope with a missing `email`.
Json identity_resource_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("display_name", string_schema())
        .required("guest", boolean_schema())
        .optional("email", string_schema())
        .optional("created_at", int64_schema())
        .optional("operator", boolean_schema())
        .keep_unknown_keys()
        .build();
}

// The token sits beside the user, not inside it, so IdentityResource can also be published as an
// answer of its own that carries no token.
Json auth_response_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("user", ref(g, schema_type::IdentityResource))
        .required("csrf_token", string_schema())
        .keep_unknown_keys()
        .build();
}

// The two draft source fields are independent in the schema: an id without a revision matches, and
// so does the reverse.
Json session_summary_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("name", string_schema())
        .required("world_id", string_schema())
        .required("world_version_id", string_schema())
        .required("owner", string_schema())
        .required("status", ref(g, schema_type::SessionStatus))
        .optional("max_participants", uint64_schema())
        .optional("preview_only", boolean_schema())
        .optional("source_draft_id", string_schema())
        .optional("source_draft_revision", uint64_schema())
        .keep_unknown_keys()
        .build();
}

// A bare array with no wrapping object, so there is no place for a cursor as in the chat and
// change pages.
Json session_list_response_body(SchemaGenerator& g) {
    return list_schema(ref(g, schema_type::SessionSummary));
}

// Joining answers with the participant as the session projects it.
Json join_response_body(SchemaGenerator& g) { return ref(g, schema_type::ProjectedParticipant); }

Json messages_response_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("messages", list_schema(ref(g, schema_type::ChatMessage)))
        .optional("cursor", string_schema())
        .keep_unknown_keys()
        .build();
}

// Built like the chat page, but the position is called `resume_cursor` here and `cursor` there, so
// code that reads both pages cannot share one key.
Json changes_response_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("frames", list_schema(ref(g, schema_type::ServerFrame)))
        .optional("resume_cursor", string_schema())
        .keep_unknown_keys()
        .build();
}

// Both lists are required: "nothing unavailable" has to be stated as an empty list, not by leaving
// the key out.
Json entry_requirements_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("required_asset_ids", list_schema(string_schema()))
        .required("unavailable_asset_ids", list_schema(string_schema()))
        .keep_unknown_keys()
        .build();
}

}  // namespace

// The bodies above have internal linkage, so other files reach them through these names, which
// resource_types.h declares.
CORVALEN_SCHEMA_TYPE(OkResponse, ok_response_body)
CORVALEN_SCHEMA_TYPE(AuthConfigResponse, auth_config_response_body)
CORVALEN_SCHEMA_TYPE(IdentityResource, identity_resource_body)
CORVALEN_SCHEMA_TYPE(AuthResponse, auth_response_body)
CORVALEN_SCHEMA_TYPE(SessionSummary, session_summary_body)
CORVALEN_SCHEMA_TYPE(SessionListResponse, session_list_response_body)
CORVALEN_SCHEMA_TYPE(JoinResponse, join_response_body)
CORVALEN_SCHEMA_TYPE(MessagesResponse, messages_response_body)
CORVALEN_SCHEMA_TYPE(ChangesResponse, changes_response_body)
CORVALEN_SCHEMA_TYPE(EntryRequirements, entry_requirements_body)

}  // namespace corvalen::protocol
