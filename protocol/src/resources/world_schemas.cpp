// Schemas of the service responses that describe worlds: summaries and
// settings, the world list and detail, creation, sharing, members and access
// claims, with the enumerations of visibility, roles and general access.

#include "resources/resource_types.h"

namespace corvalen::protocol {

using namespace schema_body;

// Used three ways: registered as WorldSummary, and flattened into the list item and the detail. A
// required field added here becomes required in all three, and its name must not clash with the
// fields those two add, such as `can_edit`.
Json world_summary_schema(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("name", string_schema())
        .required("owner", string_schema())
        .required("visibility", ref(g, schema_type::WorldVisibility))
        .optional("description", string_schema())
        .optional("updated_at", int64_schema())
        .optional("created_at", int64_schema())
        .optional("general_access", ref(g, schema_type::WorldGeneralAccess))
        .optional("general_role", ref(g, schema_type::WorldAssignableRole))
        .optional("editors_can_share", boolean_schema())
        .optional("sharing_revision", uint64_schema())
        .optional("settings", ref(g, schema_type::WorldSettings))
        .optional("settings_revision", uint64_schema())
        .optional("preview_asset_id", string_schema())
        .optional("preview_url", string_schema())
        .optional("preview_source", string_schema())
        .keep_unknown_keys()
        .build();
}

namespace {

// Separate from WorldGeneralAccess: a summary always states `visibility`, while `general_access`
// may be absent, so one cannot stand in for the other.
Json world_visibility_body(SchemaGenerator&) { return unit_enum_schema({"private", "unlisted", "public"}); }
// Used where an existing role is reported, such as `effective_role` or a member's `role`, and
// there `owner` has to be a possible value.
Json world_role_body(SchemaGenerator&) { return unit_enum_schema({"viewer", "editor", "owner"}); }
// The roles that can be given to others: ownership is never handed out.
Json world_assignable_role_body(SchemaGenerator&) { return unit_enum_schema({"viewer", "editor"}); }
// In the sharing state `general_role` is required whatever the access is, so a `restricted` world
// still reports a role there.
Json world_general_access_body(SchemaGenerator&) { return unit_enum_schema({"restricted", "anyone"}); }
// A failed notification is a value inside the sharing state, so the answer around it keeps its
// normal shape.
Json world_notification_status_body(SchemaGenerator&) {
    return unit_enum_schema({"sent", "failed", "skipped"});
}

// The only record in this file that refuses unknown keys. A body with `dice_system` and any second
// key does not match, so a new setting has to be added here before it may appear in a world's
// `settings`. The value of `dice_system` itself can be any string.
Json world_settings_body(SchemaGenerator&) {
    return RecordSchema{SchemaKeys::Refused}.required("dice_system", string_schema()).build();
}

// The summary's fields and `can_edit` share one level; there is no nested summary object.
Json world_list_item_body(SchemaGenerator& g) {
    return RecordSchema{}.flatten(world_summary_schema(g)).required("can_edit", boolean_schema()).build();
}

Json world_list_response_body(SchemaGenerator& g) { return list_schema(ref(g, schema_type::WorldListItem)); }

// The permission flags are required, so a refusal arrives as an explicit false and clients need
// not work it out from `effective_role`. Drafts and versions are listed as summaries; their
// documents come from other answers. `members` is the one list of people here and may be missing,
// so its absence does not mean that a world has no members.
Json world_detail_body(SchemaGenerator& g) {
    return RecordSchema{}
        .flatten(world_summary_schema(g))
        .required("can_edit", boolean_schema())
        .required("can_run", boolean_schema())
        .required("can_export", boolean_schema())
        .required("can_publish", boolean_schema())
        .required("can_manage_sharing", boolean_schema())
        .required("effective_role", ref(g, schema_type::WorldRole))
        .required("drafts", list_schema(ref(g, schema_type::DraftSummary)))
        .required("versions", list_schema(ref(g, schema_type::VersionSummary)))
        .optional("members", map_schema(ref(g, schema_type::WorldMemberResource)))
        .build();
}

// Only `role` is required. In the world detail these records are the values of a map, and the
// schema does not tie the map key to the optional `id`.
Json world_member_resource_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("role", ref(g, schema_type::WorldRole))
        .optional("id", string_schema())
        .optional("display_name", string_schema())
        .optional("email", string_schema())
        .keep_unknown_keys()
        .build();
}

// Stands in an array, without a map key to identify it, so `id` and `display_name` are required
// here. The owner of a sharing state uses the same record, hence WorldRole and not the assignable
// roles.
Json world_sharing_member_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("display_name", string_schema())
        .required("role", ref(g, schema_type::WorldRole))
        .optional("email", string_schema())
        .keep_unknown_keys()
        .build();
}

// An invite is identified by address, so `email` is required, unlike for members. A role of
// `owner` does not match. Each invite must state an expiry, but the schema does not check that it
// lies after `created_at`.
Json world_pending_invite_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("email", string_schema())
        .required("role", ref(g, schema_type::WorldAssignableRole))
        .required("created_at", int64_schema())
        .required("expires_at", int64_schema())
        .keep_unknown_keys()
        .build();
}

// `message` is optional for every status, so a `failed` notification may come without an
// explanation.
Json world_sharing_notification_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("status", ref(g, schema_type::WorldNotificationStatus))
        .optional("message", string_schema())
        .keep_unknown_keys()
        .build();
}

// Describes the complete sharing state, so fields that a world summary may omit, such as
// `sharing_revision` and `editors_can_share`, are required here. With no members or invites the
// lists are still present, only empty. The owner has a field of its own, and the schema does not
// say whether `members` repeats that entry.
Json world_sharing_state_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("owner", ref(g, schema_type::WorldSharingMember))
        .required("members", list_schema(ref(g, schema_type::WorldSharingMember)))
        .required("pending", list_schema(ref(g, schema_type::WorldPendingInvite)))
        .required("general_access", ref(g, schema_type::WorldGeneralAccess))
        .required("general_role", ref(g, schema_type::WorldAssignableRole))
        .required("editors_can_share", boolean_schema())
        .required("sharing_revision", uint64_schema())
        .required("can_manage_sharing", boolean_schema())
        .required("mail_available", boolean_schema())
        .optional("notification", ref(g, schema_type::WorldSharingNotification))
        .keep_unknown_keys()
        .build();
}

// The role is an assignable one, so an answer that reports `owner` does not match.
Json world_access_claim_response_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("world_id", string_schema())
        .required("role", ref(g, schema_type::WorldAssignableRole))
        .keep_unknown_keys()
        .build();
}

// The draft is a full DraftResource, so the new world's document comes with the answer.
// ImportResult uses this record as its first alternative, so another required field here also
// narrows which import results match.
Json world_create_response_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("world", ref(g, schema_type::WorldSummary))
        .required("draft", ref(g, schema_type::DraftResource))
        .keep_unknown_keys()
        .build();
}

}  // namespace

// WorldSummary is registered with the same function that the other bodies flatten, so a reference
// to it and a flattened copy describe the same fields.
CORVALEN_SCHEMA_TYPE(WorldVisibility, world_visibility_body)
CORVALEN_SCHEMA_TYPE(WorldRole, world_role_body)
CORVALEN_SCHEMA_TYPE(WorldAssignableRole, world_assignable_role_body)
CORVALEN_SCHEMA_TYPE(WorldGeneralAccess, world_general_access_body)
CORVALEN_SCHEMA_TYPE(WorldNotificationStatus, world_notification_status_body)
CORVALEN_SCHEMA_TYPE(WorldSettings, world_settings_body)
CORVALEN_SCHEMA_TYPE(WorldSummary, world_summary_schema)
CORVALEN_SCHEMA_TYPE(WorldListItem, world_list_item_body)
CORVALEN_SCHEMA_TYPE(WorldListResponse, world_list_response_body)
CORVALEN_SCHEMA_TYPE(WorldDetail, world_detail_body)
CORVALEN_SCHEMA_TYPE(WorldMemberResource, world_member_resource_body)
CORVALEN_SCHEMA_TYPE(WorldSharingMember, world_sharing_member_body)
CORVALEN_SCHEMA_TYPE(WorldPendingInvite, world_pending_invite_body)
CORVALEN_SCHEMA_TYPE(WorldSharingNotification, world_sharing_notification_body)
CORVALEN_SCHEMA_TYPE(WorldSharingState, world_sharing_state_body)
CORVALEN_SCHEMA_TYPE(WorldAccessClaimResponse, world_access_claim_response_body)
CORVALEN_SCHEMA_TYPE(WorldCreateResponse, world_create_response_body)

}  // namespace corvalen::protocol
