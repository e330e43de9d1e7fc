#pragma once
// The personal scene library on disk: a folder shared by every project that
// uses it, holding
//   catalog.json     entries, operation records and any other key kept as is
//   lock             empty file carrying the advisory lock
//   scenes/<id>.json one file per entry: {assets, snapshot}
//   assets/<hash>.bin asset copies named by their content
//
// A library is opened afresh for every request that touches it and released
// when the request ends; nothing is cached. Readers share the lock, a writer
// holds it alone; either side finding the other gets conflict at once.
//
// Crash model: the rename of catalog.json is each change's commit point.
// Asset files and scene files are durable (file and folder synced) before a
// catalogue naming them is renamed into place, and files are removed only
// after a catalogue that no longer names them is on disk. See
// docs/scene-library-storage.md.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

struct ProjectSession;
struct AssetContent;
struct AssetSpan;
// The part of an asset to read, chosen from its size (local_api.h).
using AssetSpanChoice = std::function<AssetSpan(std::uint64_t size)>;

inline constexpr std::string_view kLibraryCatalogPath = "catalog.json";
inline constexpr std::string_view kLibraryLockPath = "lock";
inline constexpr std::string_view kLibraryScenesFolder = "scenes";
inline constexpr std::string_view kLibraryAssetsFolder = "assets";
// A library's folder when the session names none (MCP mode, tests).
inline constexpr std::string_view kProjectLibraryPath = ".corvalen/scene-library";

// A library asset file holds 1 to 96 MiB: the largest asset any kind admits.
inline constexpr std::uint64_t kMaxLibraryAssetBytes = 100'663'296;
// Operation ids are the client's; 160 bytes hold any UUID-based scheme with
// room for a prefix.
inline constexpr std::size_t kMaxOperationIdBytes = 160;
// Operation records kept in the catalogue; the oldest goes first. Enough for
// any burst of resends, small enough that the catalogue stays small.
inline constexpr std::size_t kMaxLibraryOperations = 2048;

enum class LibraryAccess { Read, Write };

// The library as one request holds it: its folder, its catalogue (edited in
// memory) and its lock. Dropping it ends the lock and discards whatever was
// not written.
class SceneLibrary {
public:
    SceneLibrary(SceneLibrary&& other) noexcept;
    SceneLibrary& operator=(SceneLibrary&& other) noexcept;
    SceneLibrary(const SceneLibrary&) = delete;
    SceneLibrary& operator=(const SceneLibrary&) = delete;
    ~SceneLibrary();

    const std::filesystem::path& root() const { return root_; }
    Json& catalog() { return catalog_; }
    const Json& catalog() const { return catalog_; }
    FileSystem& fs() const { return *fs_; }
    LibraryAccess access() const { return access_; }

private:
    friend std::expected<SceneLibrary, LocalApiError> open_scene_library(const std::filesystem::path&,
                                                                         LibraryAccess, FileSystem&);
    SceneLibrary(std::filesystem::path root, Json catalog, FileSystem& fs, int lock_fd, LibraryAccess access);
    void release();

    std::filesystem::path root_;
    Json catalog_;
    FileSystem* fs_;
    int lock_fd_;
    LibraryAccess access_;
};

// --- folder, catalogue and lock ---------------------------------------------
// Creates the folders and the lock file when missing, takes the lock without
// waiting (shared for Read, exclusive for Write) and reads catalog.json (an
// absent one is {"entries": {}, "format_version": 1}).
std::expected<SceneLibrary, LocalApiError> open_scene_library(const std::filesystem::path& root,
                                                              LibraryAccess access,
                                                              FileSystem& fs = posix_file_system());
// The session's library folder, else .corvalen/scene-library of the project.
std::filesystem::path scene_library_root(const ProjectSession& session);
// The scene file of an entry of the catalogue.
std::expected<Json, LocalApiError> read_library_scene(const SceneLibrary& library, std::string_view entry_id);
// Replaces catalog.json with the held catalogue: the commit point.
std::expected<void, LocalApiError> write_library_catalog(const SceneLibrary& library);

// --- operation records --------------------------------------------------------
// The body's operation_id: 1 to 160 bytes, no control character, used as is.
std::expected<std::string, LocalApiError> require_operation_id(const Json& body);
// json_sha256 of the whole body.
std::string request_hash_of(const Json& body);
// The result stored for "{kind}:{subject}:{operation_id}", nothing when none
// is stored, operation_mismatch when one is stored for other content.
std::expected<std::optional<Json>, LocalApiError> replay_library_operation(const SceneLibrary& library,
                                                                           std::string_view kind,
                                                                           std::string_view subject,
                                                                           const Json& body);
// Stores the record in the held catalogue (written by the caller), evicting
// the oldest beyond kMaxLibraryOperations.
std::expected<void, LocalApiError> record_library_operation(SceneLibrary& library, std::string_view kind,
                                                            std::string_view subject, const Json& body,
                                                            const Json& result);

// --- asset files ------------------------------------------------------------
struct CopiedAsset {
    std::uint64_t size = 0;
    std::string content_hash;
};
// Streams `source_path` (relative to `source_root`, a regular file of 1 to
// 96 MiB) into `destination_root`'s assets/ under `destination_path`, or
// under "assets/{hash}.bin" when none is given, checking `record`'s size and
// content_hash. An existing destination is never changed: equal content is
// kept, other content is asset_changed.
std::expected<CopiedAsset, LocalApiError> copy_asset_file(FileSystem& fs, const std::filesystem::path& source_root,
                                                          std::string_view source_path,
                                                          const std::filesystem::path& destination_root,
                                                          std::optional<std::string_view> destination_path,
                                                          const Json& record);
// The checked relative path ("assets/...") of a library asset record's file.
std::expected<std::string, LocalApiError> library_asset_path(const SceneLibrary& library, const Json& record);
// "scene-library:" + entry id + ":" + asset id of that entry's scene file.
struct LibraryAssetReference {
    std::string entry_id;
    std::string asset_id;
};
std::optional<LibraryAssetReference> parse_library_asset_reference(std::string_view reference);
// The bytes and MIME type of a project asset id or a library reference; the
// caller holds the project lock and has reloaded the state. With `choose`,
// only the part it picks is read.
std::expected<AssetContent, LocalApiError> read_asset_bytes(ProjectSession& session, std::string_view reference,
                                                            const AssetSpanChoice* choose = nullptr);

// --- entries -----------------------------------------------------------------
enum class EntryDetail { Summary, Full };
// Entry views of every entry, ascending by id.
std::expected<Json, LocalApiError> list_library_entries(const SceneLibrary& library);
std::expected<Json, LocalApiError> library_entry_view(const SceneLibrary& library, std::string_view id,
                                                      EntryDetail detail);
// POST /scene-library: one scene of a draft as a new entry, its assets
// copied by content.
std::expected<Json, LocalApiError> save_library_scene(SceneLibrary& library, const ProjectSession& session,
                                                      const Json& body);
std::expected<Json, LocalApiError> patch_library_entry(SceneLibrary& library, std::string_view id,
                                                       const Json& body);
// {"ok": true} once the catalogue without the entry is on disk; removing its
// files afterwards is clean-up whose failure is not the answer.
std::expected<Json, LocalApiError> delete_library_entry(SceneLibrary& library, std::string_view id,
                                                        const Json& body);
// {name, folder, description}, checked and normalised.
std::expected<Json, LocalApiError> read_library_entry_fields(const Json& value);
// Owners become "local-author", controllers go, audiences of chosen
// participants become the owner's with the game master; license and
// metadata members are left as they are.
void neutralise_library_snapshot(Json& value);
// Removes the files of assets/ that no remaining scene file names. Removes
// nothing when some scene file cannot be read.
std::expected<void, LocalApiError> sweep_library_assets(SceneLibrary& library);

// --- folders -------------------------------------------------------------------
// Adds every folder an entry uses, with its ancestors.
void library_folder_paths(const SceneLibrary& library, std::set<std::string>& folders);
enum class FolderChange { Rename, Delete };
// Moves the entries of body.path (and its subfolders) to body.new_path, or
// to the top level; true when an entry changed. Only the held catalogue
// changes.
std::expected<bool, LocalApiError> move_library_folder(SceneLibrary& library, FolderChange change,
                                                       const Json& body);

// --- inserting ---------------------------------------------------------------
// POST /scene-library/{id}/instances: imports the entry's assets into the
// project (recorded in save_operations, so a resend reuses them) and answers
// the insert of the saved scene into the draft, with preview_assets.
std::expected<Json, LocalApiError> insert_library_instances(const SceneLibrary& library, ProjectSession& session,
                                                            std::string_view entry_id, const Json& body);

}  // namespace corvalen::local_authoring
