#pragma once
// Safe project-relative paths and atomic, durable files.
//
// Paths given to these functions are relative to a project root and use "/"
// as separator. They may not be absolute, may not hold "..", may not start
// with "." and may not pass through a symbolic link; every check is made on
// descriptors opened with O_NOFOLLOW, so a folder swapped for a link between
// a check and a write cannot lead outside the project.
//
// Replacing a file is always the shared files::replace_file sequence, made
// through the store's FileSystem: write a temporary sibling ".tmp" + 6
// random letters and digits (mode 0600, created exclusively), fsync it,
// rename it over the target, fsync the folder. A failure before the rename
// removes the temporary file and leaves the target untouched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen/files/replace_file.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

struct ProjectState;

// The largest JSON file the store reads. The biggest legal file is a project
// state holding several world documents and their histories, a few tens of
// MiB at the very most; anything beyond this bound is refused with
// invalid_json before it is read, so a stray huge file cannot exhaust memory.
inline constexpr std::uint64_t kMaxJsonFileBytes = std::uint64_t{256} << 20;

// The root joined with `relative`, after checking every component that
// exists. Components that do not exist yet are accepted. "" gives the root.
std::expected<std::filesystem::path, LocalApiError> resolve_project_path(const std::filesystem::path& root,
                                                                         std::string_view relative,
                                                                         FileSystem& fs = posix_file_system());

// The path must be a real folder, not a symbolic link to one.
std::expected<void, LocalApiError> require_directory(const std::filesystem::path& path,
                                                     FileSystem& fs = posix_file_system());

// Reads one JSON value from a regular file of at most kMaxJsonFileBytes.
std::expected<Json, LocalApiError> read_json_file(const std::filesystem::path& root, std::string_view relative,
                                                  FileSystem& fs = posix_file_system());

// Whether `relative` exists, following a final symbolic link; a broken or
// unreadable path counts as absent.
bool project_file_exists(const std::filesystem::path& root, std::string_view relative,
                         FileSystem& fs = posix_file_system());

// A replacement of one file, written and synced under its temporary name and
// waiting for its rename. Dropping it without persisting removes the
// temporary file.
class StagedFile {
public:
    struct State;

    explicit StagedFile(std::unique_ptr<State> state);
    StagedFile(StagedFile&&) noexcept;
    StagedFile& operator=(StagedFile&&) noexcept;
    ~StagedFile();

    const std::filesystem::path& target_path() const;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Stages `bytes` beside the target. The target, when it exists, must be a
// regular file; its folder must exist (folders are never created here).
std::expected<StagedFile, LocalApiError> stage_file(const std::filesystem::path& root, std::string_view relative,
                                                    std::string_view bytes, FileSystem& fs = posix_file_system());
// The value as pretty JSON.
std::expected<StagedFile, LocalApiError> stage_json_file(const std::filesystem::path& root,
                                                         std::string_view relative, const Json& value,
                                                         FileSystem& fs = posix_file_system());
// The state as written by write_project_state.
std::expected<StagedFile, LocalApiError> stage_project_state_file(const std::filesystem::path& root,
                                                                  std::string_view relative,
                                                                  const ProjectState& state,
                                                                  FileSystem& fs = posix_file_system());

// Renames the staged file over its target and syncs the folder. When only
// the folder sync fails, the target already holds the new content.
std::expected<void, LocalApiError> persist_staged_file(StagedFile file);

// stage + persist: the one way to replace a single file.
std::expected<void, LocalApiError> write_file_atomic(const std::filesystem::path& root, std::string_view relative,
                                                     std::string_view bytes, FileSystem& fs = posix_file_system());
// How a file is replaced where its owner fixes the details: the temporary
// file's name is `temp_prefix` and 6 random letters and digits, and a failed
// folder sync after the rename (the target already holds the new content)
// may be ignored.
using files::FolderSyncFailure;
struct AtomicWrite {
    std::string_view temp_prefix = ".tmp";
    FolderSyncFailure folder_sync_failure = FolderSyncFailure::Fails;
};
std::expected<void, LocalApiError> write_file_atomic(const std::filesystem::path& root, std::string_view relative,
                                                     std::string_view bytes, FileSystem& fs, const AtomicWrite& how);
std::expected<void, LocalApiError> write_json_file_atomic(const std::filesystem::path& root,
                                                          std::string_view relative, const Json& value,
                                                          FileSystem& fs = posix_file_system());

// Syncs the folder at `path` (taken by its real path), making the names in
// it durable: a file moved into place by a rename is only there after a
// power cut once its folder was synced.
std::expected<void, LocalApiError> sync_folder(const std::filesystem::path& path,
                                               FileSystem& fs = posix_file_system());

// The stored file of an asset record: `path` must be "assets/<name>", the
// name 1 to 200 bytes of A-Z a-z 0-9 "-" "." "_"; what exists there must be
// a regular file. A file that does not exist yet is accepted.
std::expected<std::filesystem::path, LocalApiError> resolve_asset_file(const std::filesystem::path& root,
                                                                       const Json& record,
                                                                       FileSystem& fs = posix_file_system());

}  // namespace corvalen::local_authoring
