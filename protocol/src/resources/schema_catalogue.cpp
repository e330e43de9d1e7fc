// The catalogue of the 39 published schema documents, the resource lookup and
// the per-process document cache behind both lookups.

#include "corvalen/protocol/schema_catalogue.h"

#include <array>
#include <mutex>

#include "corvalen/protocol/rendering_components.h"
#include "corvalen/protocol/schema_documents.h"
#include "resources/resource_types.h"
#include "resources/schema_cache.h"

namespace corvalen::protocol {

namespace {

// Taking the type as a reference template parameter gives each one its own function without
// arguments, the same calling form as the protocol root functions, so both sorts fit one table
// column. It requires objects with static storage, which the schema_type constants are.
template <const SchemaType& Root>
Json generate() {
    return root_schema_document(Root);
}

constexpr auto P = SchemaLookup::Protocol;
constexpr auto R = SchemaLookup::Resource;

// Names must be unique over both lookups, because find_schema_catalogue_entry ignores the lookup
// and stops at the first match. A row's position is also its cache slot. The published name need
// not mirror the type name: `world-resource` is generated from WorldDetail.
const SchemaCatalogueEntry kCatalogue[] = {
    {"session-command", "SessionCommand", P, false, 104, session_command_root_schema},
    {"draft-command", "DraftCommand", P, true, 53, draft_command_root_schema},
    {"world-document", "WorldDocument", P, true, 41, world_document_root_schema},
    {"session-ack", "SessionAck", P, false, 35, session_ack_root_schema},
    {"draft-ack", "DraftAck", P, true, 1, draft_ack_root_schema},
    {"error-response", "ErrorResponse", P, false, 1, error_response_root_schema},
    {"client-frame", "ClientFrame", P, false, 110, client_frame_root_schema},
    {"server-frame", "ServerFrame", P, false, 42, server_frame_root_schema},
    {"rendering-components", "RenderingComponent", P, true, 14, rendering_components_root_schema},
    {"session-projection", "SessionProjection", P, false, 30, session_projection_root_schema},
    {"ok-response", "OkResponse", R, false, 0, generate<schema_type::OkResponse>},
    {"job-resource", "JobResource", R, false, 56, generate<schema_type::JobResource>},
    {"auth-response", "AuthResponse", R, false, 1, generate<schema_type::AuthResponse>},
    {"join-response", "JoinResponse", R, false, 5, generate<schema_type::JoinResponse>},
    {"world-resource", "WorldDetail", R, true, 8, generate<schema_type::WorldDetail>},
    {"draft-resource", "DraftResource", R, true, 42, generate<schema_type::DraftResource>},
    {"asset-resource", "AssetResource", R, true, 2, generate<schema_type::AssetResource>},
    {"prefab-resource", "PrefabResource", R, true, 42, generate<schema_type::PrefabResource>},
    {"session-summary", "SessionSummary", R, false, 1, generate<schema_type::SessionSummary>},
    {"version-resource", "VersionResource", R, false, 42, generate<schema_type::VersionResource>},
    {"changes-response", "ChangesResponse", R, false, 43, generate<schema_type::ChangesResponse>},
    {"identity-resource", "IdentityResource", R, false, 0, generate<schema_type::IdentityResource>},
    {"messages-response", "MessagesResponse", R, false, 1, generate<schema_type::MessagesResponse>},
    {"entry-requirements", "EntryRequirements", R, false, 0, generate<schema_type::EntryRequirements>},
    {"world-list-response", "WorldListResponse", R, false, 5, generate<schema_type::WorldListResponse>},
    {"world-sharing-state", "WorldSharingState", R, false, 7, generate<schema_type::WorldSharingState>},
    {"draft-list-response", "DraftListResponse", R, false, 43, generate<schema_type::DraftListResponse>},
    {"asset-list-response", "AssetListResponse", R, false, 3, generate<schema_type::AssetListResponse>},
    {"auth-config-response", "AuthConfigResponse", R, false, 0, generate<schema_type::AuthConfigResponse>},
    {"prefab-list-response", "PrefabListResponse", R, false, 43, generate<schema_type::PrefabListResponse>},
    {"world-create-response", "WorldCreateResponse", R, false, 48, generate<schema_type::WorldCreateResponse>},
    {"world-member-resource", "WorldMemberResource", R, false, 1, generate<schema_type::WorldMemberResource>},
    {"asset-upload-response", "AssetUploadResponse", R, false, 0, generate<schema_type::AssetUploadResponse>},
    {"session-list-response", "SessionListResponse", R, false, 2, generate<schema_type::SessionListResponse>},
    {"editor-state-response", "EditorStateResponse", R, false, 43, generate<schema_type::EditorStateResponse>},
    {"upload-intent-response", "UploadIntentResponse", R, false, 1, generate<schema_type::UploadIntentResponse>},
    {"character-list-response", "CharacterListResponse", R, false, 6,
     generate<schema_type::CharacterListResponse>},
    {"world-access-claim-response", "WorldAccessClaimResponse", R, false, 1,
     generate<schema_type::WorldAccessClaimResponse>},
    {"character-template-resource", "CharacterTemplateResource", R, true, 5,
     generate<schema_type::CharacterTemplateResource>},
};

// Taken from the table, so a new row gets its cache slot without another edit: 10 Protocol rows
// and 29 Resource rows give 39 slots.
constexpr std::size_t kDocumentCount = std::size(kCatalogue);

// One slot per catalogue row. Each member is filled once, under its own
// once_flag, and never changed afterwards, so readers need no lock.
struct CachedDocument {
    std::once_flag document_once;
    Json document;
    // A separate flag, so asking for a document alone does not render its text.
    std::once_flag text_once;
    std::string text;
};

// The slots are created on the first call, and C++ guarantees that this happens once even with
// several threads. A once_flag can be neither copied nor moved, so the array is built in place and
// handed out by reference.
std::array<CachedDocument, kDocumentCount>& cache() {
    static std::array<CachedDocument, kDocumentCount> slots;
    return slots;
}

// Works only for a reference into kCatalogue itself: the subtraction is undefined for a copy of a
// row. The `world-document` row, third in the table, gives index 2. This is why the loops below
// bind rows by reference.
std::size_t index_of(const SchemaCatalogueEntry& entry) { return static_cast<std::size_t>(&entry - kCatalogue); }

const Json& cached_document(const SchemaCatalogueEntry& entry) {
    CachedDocument& slot = cache()[index_of(entry)];
    // Threads that arrive during generation wait here until it is finished. If generate() throws,
    // the flag stays unset and the next caller tries again.
    std::call_once(slot.document_once, [&] { slot.document = entry.generate(); });
    return slot.document;
}

const std::string& cached_text(const SchemaCatalogueEntry& entry) {
    CachedDocument& slot = cache()[index_of(entry)];
    // Renders from the cached document, generating that first if needed. The nested call_once uses
    // the other flag; using the same flag inside its own callback would deadlock.
    std::call_once(slot.text_once, [&] { slot.text = schema_document_file_text(cached_document(entry)); });
    return slot.text;
}

}  // namespace

// Both the lookup and the name have to match. `server-frame` is found under Protocol but gives
// nullptr under Resource, and nothing is generated for a failed lookup.
const Json* cached_catalogue_document(SchemaLookup lookup, std::string_view name) {
    for (const auto& entry : kCatalogue) {
        if (entry.lookup == lookup && entry.name == name) {
            return &cached_document(entry);
        }
    }
    return nullptr;
}

// The span views the static table without copying it, so rows reached through it keep the
// addresses that index_of depends on.
std::span<const SchemaCatalogueEntry> schema_catalogue() { return kCatalogue; }

// Searches both lookups by exact name. The result points into the table, so it can be passed on to
// cached_document and cached_text.
const SchemaCatalogueEntry* find_schema_catalogue_entry(std::string_view name) {
    for (const auto& entry : kCatalogue) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<Json> resource_root_schema(std::string_view name) {
    if (const Json* document = cached_catalogue_document(SchemaLookup::Resource, name)) {
        // Copies the cached document, so a caller can alter the result without changing what
        // others read. The copy is made on every call.
        return *document;
    }
    return std::nullopt;
}

// Unlike resource_root_schema this accepts names from both lookups and returns the shared cached
// object, not a copy. The pointer stays valid while the process's static objects live.
const Json* published_schema_document(std::string_view name) {
    const auto* entry = find_schema_catalogue_entry(name);
    return entry == nullptr ? nullptr : &cached_document(*entry);
}

// The first request for a name may do both steps, generating the document and then rendering it;
// later ones return the stored string.
const std::string* published_schema_file_text(std::string_view name) {
    const auto* entry = find_schema_catalogue_entry(name);
    return entry == nullptr ? nullptr : &cached_text(*entry);
}

}  // namespace corvalen::protocol
