// Schemas of the service responses that carry a world's drafts and saved
// versions and the editor's document state.

#include "resources/resource_types.h"

namespace corvalen::protocol {

using namespace schema_body;

// Stands outside the unnamed namespace because resource_types.h declares it for flattening. It
// serves VersionSummary and, flattened, VersionResource, so a field added here appears in both.
Json version_summary_schema(SchemaGenerator&) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("world_id", string_schema())
        .optional("name", string_schema())
        .optional("source_draft_id", string_schema())
        .optional("source_revision", uint64_schema())
        .optional("created_at", int64_schema())
        .keep_unknown_keys()
        .build();
}

namespace {

// Carries no document, which keeps the draft list inside a world's detail small; DraftResource is
// the form that has it.
Json draft_summary_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("draft_revision", uint64_schema())
        .optional("name", string_schema())
        .keep_unknown_keys()
        .build();
}

// `entity_revisions` maps string keys to unsigned revisions and is separate from the
// `draft_revision` of the whole draft. It may be absent even though `draft_revision` is required.
Json draft_resource_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("world_id", string_schema())
        .required("owner", string_schema())
        .required("document", ref(g, schema_type::WorldDocument))
        .required("draft_revision", uint64_schema())
        .optional("name", string_schema())
        .optional("base_version_id", string_schema())
        .optional("editors", list_schema(string_schema()))
        .optional("entity_revisions", map_schema(uint64_schema()))
        .keep_unknown_keys()
        .build();
}

// The drafts of a world come in full, documents included.
Json draft_list_response_body(SchemaGenerator& g) { return list_schema(ref(g, schema_type::DraftResource)); }

// Flattening makes the summary's `id` and `world_id` required here too, and they alone form a
// complete body. Nothing in the answer states why a document is absent.
Json version_resource_body(SchemaGenerator& g) {
    // A reader without authoring rights gets the version without its document.
    return RecordSchema{}
        .flatten(version_summary_schema(g))
        .optional("document", ref(g, schema_type::WorldDocument))
        .optional("document_hash", string_schema())
        .optional("policy_version", string_schema())
        .optional("asset_refs", free_object_schema())
        .build();
}

Json editor_document_body(SchemaGenerator& g) {
    // Either a whole world document or the world's objects alone.
    Json objects_only = RecordSchema{}.required("objects", map_schema(ref(g, schema_type::DocumentObject))).build();
    // The second form has no type name of its own and is written inline. With no tag to read, a
    // reader tells the forms apart by their keys.
    return any_of_schema({ref(g, schema_type::WorldDocument), std::move(objects_only)});
}

// `source_access` is not linked to the form of `document` in the schema, so a reader has to
// examine the document itself before using more than `objects`.
Json editor_state_response_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("document", ref(g, schema_type::EditorDocument))
        .required("source_access", boolean_schema())
        .optional("authoring_revision", uint64_schema())
        .optional("entity_revisions", map_schema(uint64_schema()))
        .keep_unknown_keys()
        .build();
}

}  // namespace

CORVALEN_SCHEMA_TYPE(DraftSummary, draft_summary_body)
CORVALEN_SCHEMA_TYPE(DraftResource, draft_resource_body)
CORVALEN_SCHEMA_TYPE(DraftListResponse, draft_list_response_body)
CORVALEN_SCHEMA_TYPE(VersionSummary, version_summary_schema)
CORVALEN_SCHEMA_TYPE(VersionResource, version_resource_body)
CORVALEN_SCHEMA_TYPE(EditorDocument, editor_document_body)
CORVALEN_SCHEMA_TYPE(EditorStateResponse, editor_state_response_body)

}  // namespace corvalen::protocol
