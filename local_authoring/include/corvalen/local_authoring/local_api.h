#pragma once
// The local authoring API: one synchronous entry, `handle_api_request`, that
// answers an HTTP-like request ("/api/worlds/...", "/api/assets/...") against
// an open project folder. The desktop's IPC, the MCP server and the world
// archive all reach a project through it.
//
// Every request: validate the path, take the project lock, bring the state
// up to date with the disk, keep a copy (a draft command keeps what it
// changes itself), route, commit when the method changes something, put
// the state back as it was found on any failure, release the lock. See
// docs/local-api.md for the routes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/mcp_connection.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_state.h"
#include "corvalen/local_authoring/scene_library.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {
struct BrowserHost;
}  // namespace corvalen::domain

namespace corvalen::local_authoring {

struct PreviewViewLedger;
struct KnownProjectFiles;

// --- session --------------------------------------------------------------
// An open project as the local API holds it. Dropping it closes the project
// (nothing is held open between requests).
struct ProjectSession {
    std::filesystem::path root;  // canonical
    ProjectState state;
    // Set by the desktop for projects it registered, so that they share one
    // scene library; without it the library is .corvalen/scene-library.
    std::optional<std::filesystem::path> scene_library_path;
    // Every file operation of the session's requests goes through it.
    FileSystem* fs = &posix_file_system();
    // A library whose catalogue must be written after this request's
    // project commit (a folder change); empty between requests.
    std::optional<SceneLibrary> pending_library_write;
    // The author's trial play of one draft, while it is open; it lives in
    // memory only and is never written to the project.
    std::shared_ptr<domain::BrowserHost> preview_host;
    // The objects of the play's views as the window last received them
    // (handle_window_request_text); made with the first such answer.
    std::shared_ptr<PreviewViewLedger> preview_views{};
    // The project's files as this session last wrote or read them, while
    // `state` is exactly what they hold: a request that finds them as they
    // were does not read and parse them again. Kept by the local API.
    std::shared_ptr<KnownProjectFiles> known_files{};
};

// load_project wrapped as a session; its errors are passed on.
std::expected<ProjectSession, LocalApiError> open_project_session(const std::filesystem::path& folder);
// create_project_folder (a new or empty folder, world name 1..120
// characters) wrapped as a session; the project has an active draft.
std::expected<ProjectSession, LocalApiError> create_project_session(const std::filesystem::path& folder,
                                                                    std::string_view world_name);
// Brings the state up to date with the disk; the caller holds the project
// lock. The files are read again unless they provably hold what this
// session last wrote or read there (the same stamps, a journal absent, and
// their bytes compared while the stamps are too fresh to tell an edit in
// the same clock tick). A trial play whose draft is gone is closed; one
// whose avatar and asset sources changed with the project gets them anew.
// The caller leaves the state as the disk holds it: it commits what it
// changes, or puts back what it found.
std::expected<void, LocalApiError> reload_session_state(ProjectSession& session);
// The text `id` of the state's world; not_found otherwise.
std::expected<std::string, LocalApiError> world_id(const ProjectSession& session);
// Under the lock: reload, prune `permissions` to the drafts that still exist
// and give the overview with the drafts writable for the connection.
std::expected<ConnectionOverview, LocalApiError> connection_project_overview(ProjectSession& session,
                                                                             DraftPermissions& permissions);

// --- the entry ------------------------------------------------------------
// method: "GET", "HEAD", "POST", "PUT", "PATCH" or "DELETE"; path: "/api/..." or the
// same without "/api", an optional "?query" ignored; `raw` carries the bytes
// of an asset upload.
std::expected<Json, LocalApiError> handle_api_request(ProjectSession& session, std::string_view method,
                                                      std::string_view path, Json body,
                                                      std::optional<std::span<const std::uint8_t>> raw = std::nullopt);
// handle_api_request's answer as its compact JSON text, the form the window
// receives. An answer holding the trial play's view is written with the
// view's gimmick log straight from the play's state: a game master's view
// shows up to a hundred entries, and a value would copy each of them into
// every answer of the play only to write and free it.
std::expected<std::string, LocalApiError> handle_api_request_text(
    ProjectSession& session, std::string_view method, std::string_view path, Json body,
    std::optional<std::span<const std::uint8_t>> raw = std::nullopt);
// The editor window's form of handle_api_request_text: {"answer": the
// answer's text, "step": ...}. "step" is null but for a draft command of
// ".../drafts/{draft_id}/commands" that recorded, undid or redid history
// entries; it then holds what the command changed in the draft, so that
// the window follows the change without reading the draft again:
// {"entries": each entry the command recorded or stepped, in the order it
// stepped them (the answer's "history_ids"), as {"changes": its change
// records (an undo puts each record's "before" in place, an edit or a redo
// its "after"), "id"}, "entity_revisions": the draft's revisions of every
// entity the command touched (each kind of an id the batch's "changed"
// names, each record's entity and origin objects),
// "feature_declarations": the document's, "history_entries": the entries
// of the draft's history that wait in its archive only}.
std::expected<std::string, LocalApiError> handle_editor_request_text(
    ProjectSession& session, std::string_view method, std::string_view path, Json body,
    std::optional<std::span<const std::uint8_t>> raw = std::nullopt);
// The window's form of handle_api_request_text, for a window that holds the
// play's view numbered `held_view` (0: none): {"answer": the answer's text,
// "assets_since", "bodies_since", "objects_patch", "objects_since",
// "revisions_since", "view"}. "view" is the number of the view the answer holds (null when it
// holds none); when "objects_since" is `held_view` (else null), each object
// of that view whose text the held view shows is written as 0, for the
// window to put in its own copy; when "objects_patch" is `held_view`
// instead, every view since the held one shows the same objects, and
// "objects" holds only those whose text changed since it (every other is
// the held view's); when "revisions_since" is `held_view` (else null), the
// view's "entity_revisions" is a merge patch against the held view's (the
// entries changed or added, null for each one gone); when "bodies_since" is
// `held_view` (else null), the "object_ids" of the view's "physics" are
// written as 0: they are the held view's; when "assets_since" is
// `held_view` (else null), so is the view's "preview_assets". Every other
// caller keeps the route's own answer.
std::expected<std::string, LocalApiError> handle_window_request_text(
    ProjectSession& session, std::string_view method, std::string_view path, Json body,
    std::optional<std::span<const std::uint8_t>> raw, std::uint64_t held_view);

// The answer of every path that names no route.
LocalApiError unknown_route_error();

// --- object arrangement ----------------------------------------------------
struct ArrangeRequest;
// Under the lock: reload and look up the arrangement record; writes nothing.
std::expected<std::optional<Json>, LocalApiError> find_arrangement_replay(ProjectSession& session,
                                                                          const ArrangeRequest& request);
// Under one lock: reload, the replay lookup again, apply_arrangement to the
// draft (which becomes the active draft), store the record and commit. A
// failed commit puts the state from before back.
std::expected<Json, LocalApiError> arrange_objects_request(ProjectSession& session, const ArrangeRequest& request,
                                                           const Json& operations, const Json& rendered_draft);

// The bytes and MIME type of a ready, not revoked asset, or of a library
// asset named "scene-library:{entry}:{asset}", read under the project lock
// (and the library's): the "/api/assets/{id}/content" link of the views.
struct AssetContent {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
    // The size of the whole asset, whichever part `bytes` holds.
    std::uint64_t size = 0;
};
std::expected<AssetContent, LocalApiError> read_asset_content(ProjectSession& session, std::string_view asset_id);
// A part of an asset: `count` bytes from `first`.
struct AssetSpan {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
// An AssetSpanChoice picks the part to read from the asset's size once the
// file is open (nothing at all for a count of 0); a span past the end is
// `invalid_request`.
// The same, reading only the chosen part of the file: a byte range or a
// HEAD costs the bytes it answers, not the whole asset.
std::expected<AssetContent, LocalApiError> read_asset_content(ProjectSession& session, std::string_view asset_id,
                                                              const AssetSpanChoice& choose);
// The same without lock or reload, on a state the caller holds.
std::expected<AssetContent, LocalApiError> require_ready_asset(const std::filesystem::path& root,
                                                               const JsonMap& assets, std::string_view asset_id,
                                                               FileSystem& fs = posix_file_system(),
                                                               const AssetSpanChoice* choose = nullptr);

// --- helpers the handlers share ------------------------------------------
// Appends bytes: A-Z a-z 0-9 "-" "." "_" "~" as they are, others as "%XX".
void percent_encode_into(std::string_view bytes, std::string& out);

// The asset record as the API shows it: without `path`, `upload_size` and
// `included`, with an object `metadata`.
Json asset_json_view(const Json& record);
// The record when it is "ready" and not revoked.
const Json* is_ready_asset(const Json* record);
// Asset id -> its view with `can_use` and, for usable ones, `url`.
Json draft_asset_use_catalog(const ProjectState& state);
// The draft record with `assets`: the catalogue of the assets its document
// uses (closed over dependencies); not_found without such a draft.
std::expected<Json, LocalApiError> draft_json_view(const ProjectState& state, std::string_view draft_id);
// The world record with `drafts` and `versions` summaries, `role` "owner"
// and `can_edit` true.
Json world_json_view(const ProjectState& state);
// Reads only: the avatar sets and assets a document (or a command payload)
// refers to must exist in the project, its models checked.
std::expected<void, LocalApiError> check_document_against_project(const ProjectState& state, const Json& document);
// The same for a document the trial play only reads: a model whose upload
// was not checked draws nothing there, and keeps no one from playing.
std::expected<void, LocalApiError> check_playable_document(const ProjectState& state, const Json& document);
// The body's world_id, draft_id and expected_draft_revision must name the
// current draft; gives its document after the document checks.
std::expected<Json, LocalApiError> lookup_request_draft(const ProjectSession& session, const Json& body);

// Adds (or replaces) the version {id, name} of `document`, sets
// mirror_versions and commits. The caller holds the lock; on a commit error
// the additions stay in memory and the caller reloads.
struct VersionName {
    std::string id;
    std::string name;
};
std::expected<void, LocalApiError> insert_version_record(ProjectSession& session, const VersionName& version,
                                                         const Json& document);

}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring {

// --- assets brought in from a world archive --------------------------------
using AssetIdMap = std::map<std::string, std::string, std::less<>>;

// Replaces, in place, every asset id that stands in an asset-reference
// position of `value` (the positions the document rules collect asset ids
// from, image links of Markdown bodies included) by its mapped id; ids
// without a mapping stay.
void remap_asset_ids(Json& value, const AssetIdMap& ids);

struct PlannedAsset {
    std::string archive_id;
    Json record;  // the new project record
};
struct AssetImportPlan {
    AssetIdMap ids;                                            // archive id -> project id
    std::map<std::string, PlannedAsset, std::less<>> assets;  // by project id
};

// Plans the archive assets `document` needs (references, model
// level-of-detail sets and their dependencies, each after what it depends
// on). An asset keeps its archive id when that id is a safe file name and
// unused in the project, else gets a fresh "asset_" id. Touches neither the
// files nor the state.
std::expected<AssetImportPlan, LocalApiError> import_assets_into_project(const std::filesystem::path& root,
                                                                         const JsonMap& project_assets,
                                                                         const JsonMap& archive_assets,
                                                                         const Json& document);

}  // namespace corvalen::local_authoring
