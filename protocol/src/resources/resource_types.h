#pragma once
// The named types of the web service's response schemas, shared between the
// resource schema files and the catalogue.

#include "lib/schema_body.h"

namespace corvalen::protocol {

namespace schema_type {

// Accounts and play sessions.
extern const SchemaType OkResponse;
extern const SchemaType AuthConfigResponse;
extern const SchemaType IdentityResource;
extern const SchemaType AuthResponse;
extern const SchemaType SessionSummary;
extern const SchemaType SessionListResponse;
extern const SchemaType JoinResponse;
extern const SchemaType MessagesResponse;
extern const SchemaType ChangesResponse;
extern const SchemaType EntryRequirements;

// Drafts and versions.
extern const SchemaType DraftSummary;
extern const SchemaType DraftResource;
extern const SchemaType DraftListResponse;
extern const SchemaType VersionSummary;
extern const SchemaType VersionResource;
extern const SchemaType EditorDocument;
extern const SchemaType EditorStateResponse;

// Worlds.
extern const SchemaType WorldVisibility;
extern const SchemaType WorldRole;
extern const SchemaType WorldAssignableRole;
extern const SchemaType WorldGeneralAccess;
extern const SchemaType WorldNotificationStatus;
extern const SchemaType WorldSettings;
extern const SchemaType WorldSummary;
extern const SchemaType WorldListItem;
extern const SchemaType WorldListResponse;
extern const SchemaType WorldDetail;
extern const SchemaType WorldMemberResource;
extern const SchemaType WorldSharingMember;
extern const SchemaType WorldPendingInvite;
extern const SchemaType WorldSharingNotification;
extern const SchemaType WorldSharingState;
extern const SchemaType WorldAccessClaimResponse;
extern const SchemaType WorldCreateResponse;

// Assets, jobs and the library.
extern const SchemaType AssetKind;
extern const SchemaType AssetStatus;
extern const SchemaType JobKind;
extern const SchemaType JobStatus;
extern const SchemaType ExportFormat;
extern const SchemaType AssetResource;
extern const SchemaType AssetListResponse;
extern const SchemaType UploadIntentResponse;
extern const SchemaType AssetUploadResponse;
extern const SchemaType JobResource;
extern const SchemaType ImportResult;
extern const SchemaType PrefabResource;
extern const SchemaType PrefabListResponse;
extern const SchemaType CharacterTemplateResource;
extern const SchemaType CharacterListResponse;

}  // namespace schema_type

// Bodies that other bodies flatten directly instead of referring to them.
Json version_summary_schema(SchemaGenerator& generator);
Json world_summary_schema(SchemaGenerator& generator);

}  // namespace corvalen::protocol
