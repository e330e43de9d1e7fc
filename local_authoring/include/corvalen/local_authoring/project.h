#pragma once
// The project folder store: opening, creating, locking, reloading and
// committing a project, the commit journal with its crash replay, and the
// intake of hand edits of `world.json` and `manifest.json`.
//
// Folder layout (paths relative to the project root):
//   .corvalen/project.json      the ProjectState, the authoritative state
//   .corvalen/transaction.json  journal of a commit in progress
//   .corvalen/lock              empty file carrying the advisory lock
//   world.json, manifest.json   derived from the state at every commit
//   assets/                     stored asset files
//
// Every request runs as: acquire_project_lock, reload_project_state, work on
// the in-memory state, commit_project_state when something changed, drop the
// lock. All operations are synchronous; failures are LocalApiError values.
// See docs/project-folder.md for the crash model.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/project_state.h"
#include "corvalen/local_authoring/storage.h"

namespace corvalen::local_authoring {

inline constexpr std::string_view kProjectStatePath = ".corvalen/project.json";
inline constexpr std::string_view kTransactionPath = ".corvalen/transaction.json";
inline constexpr std::string_view kLockPath = ".corvalen/lock";
inline constexpr std::string_view kWorldPackagePath = "world.json";
inline constexpr std::string_view kManifestPath = "manifest.json";

// An open project: its canonical root and its state.
struct OpenedProject {
    std::filesystem::path root;
    ProjectState state;
};

// Holds the exclusive flock on `.corvalen/lock` until destroyed or released.
// Locks belong to the open file, so two handles of one process exclude each
// other as well.
class ProjectLock {
public:
    ProjectLock(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
    ProjectLock(ProjectLock&& other) noexcept;
    ProjectLock& operator=(ProjectLock&& other) noexcept;
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;
    ~ProjectLock() { release(); }

    void release();

private:
    FileSystem* fs_;
    int fd_;
};

// Identifies one version of a file of the project on disk.
struct ProjectFileStamp {
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::optional<std::int64_t> btime_sec;
    std::optional<std::int64_t> btime_nsec;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;

    bool operator==(const ProjectFileStamp&) const = default;
};

// Every file a reload reads, as a reload would find it: the project file
// and the two root files (absent ones as nullopt) and whether a journal
// waits to be replayed.
struct ProjectFolderStamp {
    std::optional<ProjectFileStamp> project;
    std::optional<ProjectFileStamp> world;
    std::optional<ProjectFileStamp> manifest;
    bool journal = false;

    bool operator==(const ProjectFolderStamp&) const = default;
};

// File times are only as fine as the file system keeps them (down to two
// seconds) and the kernel's coarse clock: two changes close together can
// leave the same times behind. A stamp whose files were last changed at
// least this long before it was taken cannot match any later change.
inline constexpr std::int64_t kSettledStampMs = 2000;

// --- lifecycle ------------------------------------------------------------
// Opens a project, or a folder holding only world.json and manifest.json;
// replays a leftover journal, takes in hand edits and commits once. With a
// `lock_wait`, a first read that meets another process's commit is tried
// again for up to that long, and the lock is then taken as
// acquire_project_lock takes it, waiting up to `lock_wait` of its own.
std::expected<OpenedProject, LocalApiError> load_project(const std::filesystem::path& folder,
                                                         FileSystem& fs = posix_file_system(),
                                                         std::chrono::milliseconds lock_wait = {});
// Makes a new project (the "empty" template) in a new or empty folder.
std::expected<OpenedProject, LocalApiError> create_project_folder(const std::filesystem::path& folder,
                                                                  std::string_view name,
                                                                  FileSystem& fs = posix_file_system());
// The part of creation that writes into the (checked, empty) folder.
std::expected<OpenedProject, LocalApiError> init_project_folder(const std::filesystem::path& folder,
                                                                std::string_view name,
                                                                FileSystem& fs = posix_file_system());
// Fails with conflict when another handle holds the lock: at once, or, with
// a `lock_wait`, when the lock is still held after trying again that long.
std::expected<ProjectLock, LocalApiError> acquire_project_lock(const std::filesystem::path& root,
                                                               FileSystem& fs = posix_file_system(),
                                                               std::chrono::milliseconds lock_wait = {});
// Replaces `state` with the state on disk (journal replayed, hand edits
// taken in). On failure `state` is left exactly as it was.
std::expected<void, LocalApiError> reload_project_state(const std::filesystem::path& root, ProjectState& state,
                                                        FileSystem& fs = posix_file_system());
// Raises generation, sets world.updated_at and writes the three files
// through the journal. The caller holds the lock.
std::expected<void, LocalApiError> commit_project_state(const std::filesystem::path& root, ProjectState& state,
                                                        FileSystem& fs = posix_file_system());
std::expected<void, LocalApiError> validate_project_state(const std::filesystem::path& root,
                                                          const ProjectState& state,
                                                          FileSystem& fs = posix_file_system());
std::expected<ProjectFileStamp, LocalApiError> project_file_mtime(const std::filesystem::path& root,
                                                                  FileSystem& fs = posix_file_system());
// The stamp of the files a reload reads; an error for anything but regular
// files or absent ones.
std::expected<ProjectFolderStamp, LocalApiError> project_folder_stamp(const std::filesystem::path& root,
                                                                      FileSystem& fs = posix_file_system());
// Whether no journal waits and every file of `stamp` was last changed at
// least kSettledStampMs before `taken_at_ms` (milliseconds since the epoch,
// read before the stamp was taken). An equal stamp taken later then means
// that none of the files has changed since.
bool project_folder_stamp_settled(const ProjectFolderStamp& stamp, std::int64_t taken_at_ms);

// --- commit journal -------------------------------------------------------
// The three files of a commit, written and synced under temporary names.
struct StagedProjectFiles {
    StagedFile project;                   // .corvalen/project.json
    std::optional<StagedFile> world;      // world.json; absent when a replay keeps a hand edit
    std::optional<StagedFile> manifest;   // manifest.json; likewise
};
std::expected<StagedProjectFiles, LocalApiError> stage_project_files(const std::filesystem::path& root,
                                                                     const ProjectState& state,
                                                                     FileSystem& fs = posix_file_system());
// Copies the staged project file into the journal and makes it durable.
std::expected<void, LocalApiError> write_transaction_file(StagedProjectFiles& staged,
                                                          const std::filesystem::path& root,
                                                          std::string_view relative,
                                                          FileSystem& fs = posix_file_system());
// Renames world.json and manifest.json, then the project file, syncing each
// folder, and finally removes the journal.
std::expected<void, LocalApiError> apply_staged_files(StagedProjectFiles staged, const std::filesystem::path& root,
                                                      std::string_view journal_relative,
                                                      FileSystem& fs = posix_file_system());
// Installs the journal's state and gives it. A root file that differs from
// what both the old and the journal's state would write is a hand edit and
// is left in place, to be taken in afterwards.
std::expected<ProjectState, LocalApiError> recover_transaction(const std::filesystem::path& root,
                                                               FileSystem& fs = posix_file_system());

// --- hand edits -------------------------------------------------------------
// Take an edited world.json / manifest.json into `state`. Neither writes a
// file. A missing file of either kind is derived data: nothing to take in.
std::expected<void, LocalApiError> sync_world_json_edits(const std::filesystem::path& root, ProjectState& state,
                                                         FileSystem& fs = posix_file_system());
std::expected<void, LocalApiError> sync_manifest_edits(const std::filesystem::path& root, ProjectState& state,
                                                       FileSystem& fs = posix_file_system());

}  // namespace corvalen::local_authoring
