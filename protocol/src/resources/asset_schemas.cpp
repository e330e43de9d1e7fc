// Schemas of the service responses about the author's assets and library and
// about background jobs: assets and uploads, jobs and import results, prefabs
// and registered characters.

#include "resources/resource_types.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

Json asset_kind_body(SchemaGenerator&) {
    return unit_enum_schema({"model", "avatar_model", "avatar_motion", "character_image", "image", "audio",
                             "effect", "texture", "gltf_dependency"});
}
// Shared by AssetResource and UploadIntentResponse, so changing this list changes the schemas of
// the asset, the asset list and the upload intent together. `failed` and `rejected` are separate
// values, and a reader looking for every unsuccessful asset has to test both.
Json asset_status_body(SchemaGenerator&) {
    return unit_enum_schema({"uploading", "validating", "ready", "failed", "rejected", "deleted", "unavailable"});
}
Json job_kind_body(SchemaGenerator&) { return unit_enum_schema({"import", "export"}); }
// A finished job is `complete`, while a finished asset is `ready`; the two enumerations share only
// `failed`, so their values cannot be compared with each other.
Json job_status_body(SchemaGenerator&) { return unit_enum_schema({"queued", "running", "complete", "failed"}); }
Json export_format_body(SchemaGenerator&) { return unit_enum_schema({"json", "html", "zip"}); }

// No rule links `status` to the optional fields. A `ready` asset without `validated_at` or
// `content_hash` matches, and so does a `rejected` one without `rejection_reason`, so readers have
// to test each field for presence and not infer it from the status.
Json asset_resource_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("owner", string_schema())
        .required("name", string_schema())
        .required("kind", ref(g, schema_type::AssetKind))
        .required("mime_type", string_schema())
        .required("size", uint64_schema())
        .required("status", ref(g, schema_type::AssetStatus))
        .optional("shared", boolean_schema())
        .optional("export_allowed", boolean_schema())
        .optional("session_scope", string_schema())
        .optional("created_at", int64_schema())
        .optional("validated_at", int64_schema())
        .optional("content_hash", string_schema())
        .optional("rejection_reason", string_schema())
        .optional("dependency_asset_ids", list_schema(string_schema()))
        .optional("revoked", boolean_schema())
        .optional("folder", string_schema())
        .optional("source", string_schema())
        .optional("license", string_schema())
        .optional("tags", list_schema(string_schema()))
        .optional("thumbnail_asset_id", string_schema())
        .keep_unknown_keys()
        .build();
}

Json asset_list_response_body(SchemaGenerator& g) { return list_schema(ref(g, schema_type::AssetResource)); }

// The status is drawn from the same enumeration as the asset's own. `policy` may be left out, and
// when it is present the schema says nothing about its members, so a change in its content goes
// unnoticed here.
Json upload_intent_response_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("upload_url", string_schema())
        .required("status", ref(g, schema_type::AssetStatus))
        .optional("policy", free_object_schema())
        .keep_unknown_keys()
        .build();
}

// Reports a plain flag and no AssetStatus, so this answer does not tell how far validation has
// come; that is read from the asset's `status`.
Json asset_upload_response_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("uploaded", boolean_schema())
        .keep_unknown_keys()
        .build();
}

// One record serves both imports and exports, so everything particular to one kind is optional and
// not tied to `kind` or `status`. For example, an export with status `complete` but no
// `download_url` still matches, and readers must check for the link itself. Through `result` this
// schema also takes in the world, character and prefab schemas, so a change to those reaches the
// published job document too.
Json job_resource_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("owner", string_schema())
        .required("kind", ref(g, schema_type::JobKind))
        .required("status", ref(g, schema_type::JobStatus))
        .optional("created_at", int64_schema())
        .optional("resource_kind", string_schema())
        .optional("resource_id", string_schema())
        .optional("format", ref(g, schema_type::ExportFormat))
        .optional("download_url", string_schema())
        .optional("result", ref(g, schema_type::ImportResult))
        .keep_unknown_keys()
        .build();
}

// There is no tag field, so a reader has to look at which keys are present. A body with `world`
// and `draft` but no `version` fits only the first alternative, because the second requires
// `version`. One with `world` and `version` but no `draft` fits only the second, because
// WorldCreateResponse requires `draft`. A new alternative needs a required key of its own to stay
// distinguishable.
Json import_result_body(SchemaGenerator& g) {
    // Told apart by form only, and not exclusive: a new world with its draft
    // and version matches the first two alternatives at once.
    return any_of_schema({
        ref(g, schema_type::WorldCreateResponse),
        RecordSchema{}
            .required("world", ref(g, schema_type::WorldSummary))
            .required("version", ref(g, schema_type::VersionSummary))
            .build(),
        RecordSchema{}.required("character", ref(g, schema_type::CharacterTemplateResource)).build(),
        RecordSchema{}.required("prefab", ref(g, schema_type::PrefabResource)).build(),
    });
}

// The same record is used with and without its `document`, so a reader must not take a missing
// document for an empty prefab. The `can_` flags are optional too: an absent flag is not the same
// statement as false. Nothing forces `use_unavailable_reason` to accompany a false `can_use`.
Json prefab_resource_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("name", string_schema())
        .required("owner", string_schema())
        .optional("revision", uint64_schema())
        .optional("document", ref(g, schema_type::WorldDocument))
        .optional("folder", string_schema())
        .optional("description", string_schema())
        .optional("tags", list_schema(string_schema()))
        .optional("thumbnail_asset_id", string_schema())
        .optional("thumbnail_url", string_schema())
        .optional("thumbnail_unavailable", boolean_schema())
        .optional("source", string_schema())
        .optional("license", string_schema())
        .optional("shared", boolean_schema())
        .optional("export_allowed", boolean_schema())
        .optional("can_edit", boolean_schema())
        .optional("can_use", boolean_schema())
        .optional("can_export", boolean_schema())
        .optional("use_unavailable_reason", string_schema())
        .optional("created_at", int64_schema())
        .optional("updated_at", int64_schema())
        .keep_unknown_keys()
        .build();
}

// Entries are full PrefabResource references, so the schema lets each entry carry its whole
// document or leave it out.
Json prefab_list_response_body(SchemaGenerator& g) { return list_schema(ref(g, schema_type::PrefabResource)); }

// The character's own fields come from character_fields_schema and stand at the same level as
// `id`, `owner` and `revision`, not under a nested key. A field added here therefore must not
// reuse one of those names. Unlike a prefab's, the `revision` is required.
Json character_template_resource_body(SchemaGenerator& g) {
    // `folder` may be missing (the top level) but is never null.
    return RecordSchema{}
        .required("id", string_schema())
        .required("owner", string_schema())
        .required("revision", uint64_schema())
        .defaulted("folder", string_schema(), "")
        .flatten(character_fields_schema(g))
        .optional("updated_at", int64_schema())
        .build();
}

Json character_list_response_body(SchemaGenerator& g) {
    return list_schema(ref(g, schema_type::CharacterTemplateResource));
}

}  // namespace

// A body needs a line here before ref() or a catalogue row can name it. The order of the lines
// does not follow the references: JobResource, for one, refers to ImportResult, which is
// registered after it.
CORVALEN_SCHEMA_TYPE(AssetKind, asset_kind_body)
CORVALEN_SCHEMA_TYPE(AssetStatus, asset_status_body)
CORVALEN_SCHEMA_TYPE(JobKind, job_kind_body)
CORVALEN_SCHEMA_TYPE(JobStatus, job_status_body)
CORVALEN_SCHEMA_TYPE(ExportFormat, export_format_body)
CORVALEN_SCHEMA_TYPE(AssetResource, asset_resource_body)
CORVALEN_SCHEMA_TYPE(AssetListResponse, asset_list_response_body)
CORVALEN_SCHEMA_TYPE(UploadIntentResponse, upload_intent_response_body)
CORVALEN_SCHEMA_TYPE(AssetUploadResponse, asset_upload_response_body)
CORVALEN_SCHEMA_TYPE(JobResource, job_resource_body)
CORVALEN_SCHEMA_TYPE(ImportResult, import_result_body)
CORVALEN_SCHEMA_TYPE(PrefabResource, prefab_resource_body)
CORVALEN_SCHEMA_TYPE(PrefabListResponse, prefab_list_response_body)
CORVALEN_SCHEMA_TYPE(CharacterTemplateResource, character_template_resource_body)
CORVALEN_SCHEMA_TYPE(CharacterListResponse, character_list_response_body)

}  // namespace corvalen::protocol
