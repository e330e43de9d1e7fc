#pragma once
// The world ZIP: one world package (`world.json`), its asset list
// (`manifest.json`) and the asset files (`assets/NNNN.ext`) in a plain,
// single-disk, unencrypted ZIP32 file.
//
//   format rules    normalize_world_package, collect_needed_assets,
//                   normalize_manifest_asset and their helpers, shared by
//                   export and import
//   structure walk  check_zip_structure: the raw headers, before any ZIP
//                   reader sees the bytes
//   export          export_world_zip, export_selection_to_zip(_path)
//   import          import_world_zip, import_zip_as_new_project,
//                   clone_world_zip_into_folder, pull_zip_into_project
//
// Everything is synchronous and runs on the caller's thread; failures are
// LocalApiError values (code "invalid_archive" unless stated). Nothing is
// overwritten: new files and folders are staged beside their destination
// and moved in by a rename or hard link that never replaces an entry.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/files/unique_fd.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// --- limits (fixed, not settings) -------------------------------------------
inline constexpr std::uint64_t kMiBBytes = 1'048'576;
inline constexpr std::uint64_t kMinZipBytes = 22;
inline constexpr std::uint64_t kMaxZipBytes = 1'090'519'040;  // 1,040 MiB
inline constexpr std::uint64_t kEndRecordWindow = 65'557;
inline constexpr std::uint32_t kMinZipEntries = 2;
inline constexpr std::uint32_t kMaxZipEntries = 2'002;
inline constexpr std::uint64_t kMaxCentralDirectoryBytes = 16'777'216;
inline constexpr std::size_t kMaxEntryNameBytes = 207;
inline constexpr std::uint64_t kMaxAssetEntryBytes = 100'663'296;  // 96 MiB
inline constexpr std::uint64_t kMaxAssetTotalBytes = 1'073'741'824;  // 1 GiB
inline constexpr std::uint64_t kMaxJsonEntryBytes = 67'108'864;  // 64 MiB, both JSON files together
inline constexpr std::size_t kMaxArchiveAssets = 2'000;

inline constexpr std::string_view kArchiveFormat = "tessil-world";
inline constexpr std::string_view kArchiveSchemaVersion = "1.0.0";

// --- format rules -------------------------------------------------------------
// The world package to write, from a parsed `world.json` candidate.
std::expected<Json, LocalApiError> normalize_world_package(const Json& package);
// The records the package needs (directly or through dependencies), each
// with its id, in ascending byte order of id.
struct NeededAsset {
    std::string id;
    Json record;
};
std::expected<std::vector<NeededAsset>, LocalApiError> collect_needed_assets(const Json& package,
                                                                             const Json& asset_records);
std::expected<Json, LocalApiError> normalize_manifest_asset(const Json& record, std::string_view entry_name,
                                                            std::uint64_t size, std::string_view content_hash);
std::expected<std::set<std::string>, LocalApiError> read_dependency_ids(const Json& record);
struct AssetType {
    std::string mime_type;
    std::string extension;
};
std::expected<AssetType, LocalApiError> resolve_asset_type(const Json& record);
// avatar_set_export_unsupported when the document uses an avatar set.
std::expected<void, LocalApiError> reject_avatar_set_export(const Json& document);
std::expected<void, LocalApiError> check_asset_size_limit(const Json& record, std::uint64_t size);
Json build_archive_manifest(const Json& asset_entries, std::uint64_t total_bytes);
struct ArchiveJson {
    std::string world;
    std::string manifest;
};
std::expected<ArchiveJson, LocalApiError> serialize_archive_json(const Json& package, const Json& manifest);
// The record's name, else its id, else "不明".
std::string asset_label(const Json& record);
// "assets/{:04}.{}"
std::string archive_asset_entry_name(std::size_t index, std::string_view extension);

// --- checked files ------------------------------------------------------------
// The regular file `relative` below `folder`, of at most `max_bytes`,
// opened with no symbolic link followed on the way from the folder's
// descriptor (a folder on the way swapped for a link is refused) and checked
// again (same device, inode and size) once open.
std::expected<files::UniqueFd, LocalApiError> open_regular_file_checked(const std::filesystem::path& folder,
                                                                        std::string_view relative,
                                                                        std::uint64_t max_bytes,
                                                                        FileSystem& fs = posix_file_system());
// Copies exactly `declared_size` bytes from `source` to `destination` (open
// in `fs`) in 65,536-byte chunks, hashing them; gives the SHA-256 as
// lower-case hex. `read` gives the bytes read into the buffer (0 at the end)
// or an error text.
using ArchiveByteSource = std::function<std::expected<std::size_t, std::string>(void* buffer, std::size_t size)>;
std::expected<std::string, LocalApiError> copy_with_sha256(const ArchiveByteSource& source, int destination_fd,
                                                           std::uint64_t declared_size,
                                                           FileSystem& fs = posix_file_system());
// A hard link, or else an exclusive copy (mode 0600) that is synced; the
// destination is never replaced. Failures are io_error.
std::expected<void, LocalApiError> move_file_durably(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination,
                                                     FileSystem& fs = posix_file_system());

// --- structure walk -------------------------------------------------------------
// Proves that the file open as `fd` in `fs` is the plain ZIP32 subset of a
// world ZIP and gives its number of entries. It reads by offset only, so
// the file position stays where it was.
std::expected<std::uint32_t, LocalApiError> check_zip_structure(int fd, FileSystem& fs = posix_file_system());
std::expected<void, LocalApiError> check_extra_fields(std::string_view bytes);

// --- export -----------------------------------------------------------------------
// Writes the world ZIP of `package` and the assets it needs from
// `asset_records` to the new file `output_path`. Result: {path, asset_count,
// asset_bytes, archive_bytes}. The ZIP is published through `fs`.
std::expected<Json, LocalApiError> export_world_zip(const std::filesystem::path& project_root,
                                                    const std::filesystem::path& output_path, const Json& package,
                                                    const Json& asset_records, FileSystem& fs = posix_file_system());
// Chooses a version, a draft or (neither given) the current document of an
// open project and exports it, holding the project lock throughout. The
// project's state is reloaded from disk first.
std::expected<Json, LocalApiError> export_selection_to_zip_path(ProjectSession& session,
                                                                const std::filesystem::path& output_path,
                                                                const std::optional<std::string>& version_id,
                                                                const std::optional<std::string>& draft_id);
std::expected<Json, LocalApiError> export_selection_to_zip(ProjectSession& session, std::filesystem::path output_path,
                                                           const std::optional<std::string>& version_id,
                                                           const std::optional<std::string>& draft_id);

// --- import -------------------------------------------------------------------------
struct ImportedArchive {
    Json package;  // as written to the target's world.json
    Json assets;   // the asset entries, as written to its manifest.json
};
// Checks the ZIP completely and unpacks it into `target_folder` (new or
// empty): world.json, manifest.json and assets/NNNN.ext. Every file and
// folder it reads, makes, syncs or removes goes through `fs`, which the
// import also calls from the threads that copy its assets; a file system
// held in memory thus runs a whole import without a system call.
std::expected<ImportedArchive, LocalApiError> import_world_zip(const std::filesystem::path& zip_path,
                                                               const std::filesystem::path& target_folder,
                                                               FileSystem& fs = posix_file_system());
// Whether the target exists (it is then an empty folder); already_exists
// when it is anything else.
std::expected<bool, LocalApiError> check_import_target(const std::filesystem::path& folder,
                                                       FileSystem& fs = posix_file_system());

// A new project folder made from a world ZIP, built in a staging folder
// beside the destination and moved into place with one rename.
std::expected<ProjectSession, LocalApiError> import_zip_as_new_project(const std::filesystem::path& zip_path,
                                                                       const std::filesystem::path& destination);
// The same for a web archive: its document becomes the one version, which
// mirrors the web version; the project has no draft. Gives the version id.
std::expected<std::pair<ProjectSession, std::string>, LocalApiError> clone_world_zip_into_folder(
    const std::filesystem::path& zip_path, const std::filesystem::path& destination,
    std::string_view web_version_id, std::string_view version_name);

// --- pull -------------------------------------------------------------------------
// Merges a web archive into the open project: its assets become new project
// assets and its document a version mirroring the web version (id derived
// from the web version id, so one web version is recorded once). Gives the
// local version id.
std::expected<std::string, LocalApiError> pull_zip_into_project(ProjectSession& session,
                                                                const std::filesystem::path& zip_path,
                                                                std::string_view web_version_id,
                                                                std::string_view version_name);

}  // namespace corvalen::local_authoring
