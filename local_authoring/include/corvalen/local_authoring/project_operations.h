#pragma once
// Operations on a project's state that the local API routes and the MCP
// server call: whole-document draft saves, draft and version deletions, the
// asset-reference and effect-sync checks of a document, and the two short
// descriptions of a project (the index read from its folder, the overview of
// an opened one).
//
// The save and deletion operations change only the in-memory ProjectState.
// The caller holds the project lock, has reloaded the state, commits after a
// success and puts its copy of the state back after a failure, so these
// functions may leave a partly changed state behind when they fail.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/project_state.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// --- saved-document application --------------------------------------------
// One entity of a world document whose content differs between two versions
// of the document. `collection` is the top-level member holding it
// ("objects", "scene_presets", ...) or "document" for the start scene;
// `kind` is the kind in revision keys ("object", "scene", ...).
struct EntityChange {
    std::string id;
    std::string collection;
    std::string kind;

    bool operator==(const EntityChange&) const = default;
};

// The changed entities, by strict JSON equality (1 and 1.0 differ, a missing
// entry equals null): first {"initial_scene_id", "document", "document"} when
// the first scene (lowest `order`, then id) differs, then per collection
// objects, scene_presets, handouts, automations, lua_scripts, cutins,
// character_templates, the ids in byte order. Other members never count.
std::vector<EntityChange> diff_document_entities(const Json& before, const Json& after);

enum class NewDraft { No, Yes };

// Writes a saved document into a draft record. For a new record only the
// document is written (with its `initial_scene_id`, when present, set to the
// first scene). Otherwise `draft_revision` is raised, `history` and `redo`
// are emptied and the revision of every changed entity is raised; the start
// scene is synchronised only when the changes hold the document entry.
// `record` must be an object whose `entity_revisions`, if present, is an
// object (a record of another shape has its `entity_revisions` replaced).
void apply_saved_document_to_draft(Json& record, Json document, const std::vector<EntityChange>& changes,
                                   NewDraft new_draft);

// --- full-document draft save --------------------------------------------
// The local API's check of a document against the project
// (check_document_against_project: avatar sets, then
// check_automation_effect_sync, then check_document_assets). It runs after
// the document rules (parse_and_check_world_document); an empty function
// runs no project check.
using ProjectDocumentCheck = std::function<std::expected<void, LocalApiError>(const ProjectState&, const Json&)>;

// POST .../drafts/{draft_id}/save. Body: `operation_id`, `mode` ("update" or
// "overwrite"; "new" or "fork"), `expected_draft_revision` (update),
// `document`, `name` (new). Gives the id of the draft whose view
// (draft_json_view) answers the request: the saved draft, or on a resend of
// an earlier save the draft it wrote then (which may have been deleted since;
// the view then fails with not_found). A resend changes nothing.
std::expected<std::string, LocalApiError> save_draft_document(ProjectState& state, std::string_view draft_id,
                                                              const Json& body,
                                                              const ProjectDocumentCheck& check_document);

// SHA-256, as 64 lower-case hex digits, of the body's compact JSON text;
// key order and white space do not change it, 1 versus 1.0 does.
std::string request_body_digest(const Json& body);

// Rewrites save records of the older form ({body, draft_id}) into
// {body_hash, draft_id}; other records stay as they are.
std::expected<void, LocalApiError> compact_save_operations(ProjectState& state);

// --- draft and version deletion --------------------------------------------
// DELETE .../drafts/{draft_id}, body {operation_id, expected_draft_revision},
// and DELETE .../versions/{version_id}, body {operation_id}. Both give
// {"active_draft_id": text or null, "deleted_id": id, "ok": true}; a resend
// with the same operation id and target gives the stored result.
std::expected<Json, LocalApiError> handle_delete_draft(ProjectState& state, std::string_view draft_id,
                                                       const Json& body);
std::expected<Json, LocalApiError> handle_delete_version(ProjectState& state, std::string_view version_id,
                                                         const Json& body);

// --- object arrangement ------------------------------------------------------
// The arguments of arrange_objects as one record, in field order.
struct ArrangeRequest {
    std::string draft_id;
    std::uint64_t draft_revision = 0;
    std::string operation_id;
    std::optional<std::string> scene_id;
    std::string mode;  // "align", "distribute" or "ground"
    std::vector<std::string> object_ids;
    std::optional<std::string> axis;
    std::optional<std::string> anchor;
    std::optional<std::vector<std::string>> surface_object_ids;

    bool operator==(const ArrangeRequest&) const = default;
};

// By name (unknown keys refused, the five required fields present) or from
// an array in field order; a null optional field is none. A failure is the
// reader's text.
std::expected<ArrangeRequest, std::string> read_arrange_request_value(const Json& value);
// The form stored in the operation record: the required members always,
// the optional ones when present.
Json arrange_request_json(const ArrangeRequest& request);

// The record "{draft_id}:arrange:{operation_id}": none, its result with
// `replayed` true when it holds the same request, else operation_mismatch.
std::expected<std::optional<Json>, LocalApiError> lookup_arrangement_operation(const ProjectState& state,
                                                                               const ArrangeRequest& request);

struct AppliedArrangement {
    Json draft;   // the changed copy of the draft record
    Json result;  // {ack, changed_object_ids, draft_revision, operation_id, replayed: false, source_draft_revision}
};

// Checks the renderer's "object.set_transform" operations against the
// request and the draft and applies them as one edit batch. The batch's
// preconditions are the object revisions of `rendered_draft`, the draft as
// it was read for the render, so an object changed since is refused by the
// draft rules. Does not touch the project state.
std::expected<AppliedArrangement, LocalApiError> apply_arrangement(const ArrangeRequest& request, const Json& draft,
                                                                   const Json& operations,
                                                                   const Json& rendered_draft);

// --- asset references and effect sync of a document -----------------------
// The assets a check may consult, id -> record (the project's `assets`, an
// archive's listed entries, or the records of an archive import). Only
// `kind` and `metadata.effect.target` of a record are read.
using AssetLookup = JsonMap;

// Success, or the fixed message of the first reference that does not fit.
// Callers report the message as invalid_request.
using ReferenceCheck = std::expected<void, std::string>;

// Whether a model reference must name a model whose check passed: the
// project's records carry the state of their upload ("uploading" until its
// check, "failed" when the check refused it), an archive's listed entries
// none.
enum class UncheckedModels : bool { Pass, Refused };

// Panorama backgrounds, model level-of-detail sets, placed models and the
// textures of object, scene-override and automation materials must name
// assets of fitting kinds. An unknown image id passes; an unknown model id
// does not, nor, with UncheckedModels::Refused, one whose record's `status`
// is a text other than "ready" or "missing" (a file not in the project, of
// an asset checked where it came from).
ReferenceCheck check_document_asset_kinds(const Json& value, const AssetLookup& assets,
                                          UncheckedModels unchecked = UncheckedModels::Pass);
// The project's assets, unchecked models refused.
ReferenceCheck check_document_assets(const Json& value, const ProjectState& state,
                                     UncheckedModels unchecked = UncheckedModels::Refused);
ReferenceCheck check_archive_document_assets(const Json& value, const AssetLookup& listing);
// Every asset a handout names (its body's asset images, its `asset_ids`)
// must be one of the project's assets; else missing_asset with the id, the
// refusal a world archive export would give.
std::expected<void, LocalApiError> check_handout_assets(const Json& document, const ProjectState& state);
// The texture rules of one material (interior-mapping texture, PBR textures).
ReferenceCheck check_material_assets(const Json& material, const AssetLookup& assets);
// True when the base or a listed level is not a "model" asset (or not a
// checked one, with UncheckedModels::Refused); `levels` may be null (no
// levels).
bool model_lod_set_invalid(std::string_view base_asset_id, const Json& levels, const AssetLookup& assets,
                           UncheckedModels unchecked = UncheckedModels::Pass);

// A step with `sync_with_previous_effect` true must start a later time of
// its timeline, and the time before must play exactly one screen effect.
// Checks the automations of `automations` and those written by the edit
// operations of `operations` (an edit batch payload).
ReferenceCheck check_effect_sync(const Json& value, const AssetLookup& assets);
ReferenceCheck check_automation_effect_sync(const Json& value, const ProjectState& state);
ReferenceCheck check_archive_automation_effect_sync(const Json& value, const AssetLookup& listing);
ReferenceCheck check_import_automation_effect_sync(const Json& value, const AssetLookup& imported);

// --- project index and overview --------------------------------------------
// Reads a project folder's world, drafts and versions from its state file
// (the journal when one is pending) without lock or replay; writes nothing.
// {drafts: [{draft_revision, id, name}], id, local: true, name, path,
// settings, versions: [{created_at, id, name}]}, the active draft first.
std::expected<Json, LocalApiError> read_project_index(const std::filesystem::path& folder,
                                                      FileSystem& fs = posix_file_system());

// The same description of an opened project, members copied as they are.
Json project_overview(const std::filesystem::path& root, const ProjectState& state);
// {draft_revision, id, name} of a draft record, each null when missing.
Json draft_summary(const Json& record);

// `components.model.asset_id` when it is a text.
std::optional<std::string> object_model_asset_id(const Json& object);
// The model asset of an object whose collision is enabled and not a trigger.
std::optional<std::string> object_has_model_collision(const Json& object);

}  // namespace corvalen::local_authoring
