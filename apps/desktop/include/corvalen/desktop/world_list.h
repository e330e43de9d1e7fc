#pragma once
// The recent-projects list `recent-projects.json` of the application folder:
// the project folders the author has worked on, newest first. GUI and MCP
// processes share it; every read and change happens under an exclusive lock
// on `recent-projects.lock`, and every change replaces the file atomically.
// Failures of the list operations are plain texts.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/files/unique_fd.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::desktop {

using local_authoring::RegisteredProject;

// The list file is at most this large, read or written: a list of a few
// thousand folders is far below it, and a stray huge file is refused.
inline constexpr std::size_t kMaxWorldListBytes = 8'388'608;

// Holds the exclusive lock until dropped.
class WorldListLock {
public:
    explicit WorldListLock(int fd) : fd_(fd) {}
    WorldListLock(WorldListLock&& other) noexcept = default;
    WorldListLock& operator=(WorldListLock&&) = delete;

private:
    // Closing the descriptor releases the lock.
    corvalen::files::UniqueFd fd_;
};

std::expected<WorldListLock, std::string> lock_world_list(const std::filesystem::path& list_file);
// The caller holds the lock.
std::expected<std::vector<RegisteredProject>, std::string> read_world_list(const std::filesystem::path& list_file);
// Changes are written through `fs`.
std::expected<void, std::string> write_world_list(
    const std::filesystem::path& list_file, const std::vector<RegisteredProject>& entries,
    local_authoring::FileSystem& fs = local_authoring::posix_file_system());
// Takes the lock itself. The entry's folder is stored canonical, first.
std::expected<std::vector<RegisteredProject>, std::string> upsert_world_list_entry(
    const std::filesystem::path& list_file, RegisteredProject entry,
    local_authoring::FileSystem& fs = local_authoring::posix_file_system());
std::expected<std::vector<RegisteredProject>, std::string> remove_from_world_list(
    const std::filesystem::path& list_file, std::string_view folder,
    local_authoring::FileSystem& fs = local_authoring::posix_file_system());

// "." dropped, ".." removing the component before it; on the text only.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);
bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A folder name from a world name: no control or reserved characters, at
// most 48 characters, trimmed; "world" when nothing is left.
std::string make_folder_name(std::string_view world_name);

// A new project folder path for the GUI's commands: the parent joined with
// the folder name, "-" and the wall clock in milliseconds since the epoch.
std::filesystem::path make_world_folder_path(const std::filesystem::path& parent, std::string_view world_name);

// The registered scope's source over the application folder: lists
// `recent-projects.json` and creates projects in its `worlds` folder.
std::shared_ptr<local_authoring::RegisteredProjectSource> make_registered_project_source(
    std::filesystem::path application_folder, std::shared_ptr<local_authoring::McpProjectStore> store);

}  // namespace corvalen::desktop
