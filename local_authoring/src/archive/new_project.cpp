// A world ZIP imported as a new project: unpacked and opened in a staging
// folder beside the destination, then moved into place with one rename.

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "archive_internal.h"
#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::local_authoring {
namespace {

using archive_detail::errno_error;

// Absent (or not examinable) gives false; an empty real folder gives true.
std::expected<bool, LocalApiError> check_new_project_destination(const std::filesystem::path& destination) {
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0) return false;
    if (auto real = require_directory(destination); !real) return std::unexpected(real.error());
    DIR* dir = ::opendir(destination.c_str());
    if (dir == nullptr) return std::unexpected(errno_error(errno));
    bool empty = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    const int read_error = errno;
    ::closedir(dir);
    if (empty && read_error != 0) return std::unexpected(errno_error(read_error));
    if (!empty) {
        return std::unexpected(
            api_error("directory_not_empty", "取り込み先は新しいフォルダか空のフォルダを指定してください。"));
    }
    return true;
}

}  // namespace

namespace {

// Steps shared by the import and the clone: the checks, the staging folder,
// the unpack and the opening of the staged project; then, after `record`
// has had its say on the staged session, the move into place.
std::expected<ProjectSession, LocalApiError> build_new_project(
    const std::filesystem::path& zip_path, const std::filesystem::path& destination,
    const std::function<std::expected<void, LocalApiError>(ProjectSession&)>& record) {
    const std::filesystem::path parent = archive_detail::parent_folder(destination);
    if (auto real = require_directory(parent); !real) return std::unexpected(real.error());
    auto present = check_new_project_destination(destination);
    if (!present) return std::unexpected(present.error());
    auto staging = archive_detail::TempFolder::create(parent, ".corvalen-import-");
    if (!staging) return std::unexpected(staging.error());
    const std::filesystem::path staged_project = staging->path() / "project";
    if (auto imported = import_world_zip(zip_path, staged_project); !imported) {
        return std::unexpected(imported.error());
    }
    auto opened = open_project_session(staged_project);
    if (!opened) return std::unexpected(opened.error());
    if (auto recorded = record(*opened); !recorded) return std::unexpected(recorded.error());
    if (*present && ::rmdir(destination.c_str()) != 0) return std::unexpected(errno_error(errno));
    if (::rename(staged_project.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        struct stat info {};
        if (*present && ::lstat(destination.c_str(), &info) != 0) ::mkdir(destination.c_str(), 0777);
        return std::unexpected(errno_error(error));
    }
    // Moved out of the staging folder into the parent: durable once the
    // parent is synced. Otherwise the project goes back, and with the
    // staging folder, so that a failure leaves nothing.
    if (auto synced = sync_folder(parent); !synced) {
        ::rename(destination.c_str(), staged_project.c_str());
        if (*present) ::mkdir(destination.c_str(), 0777);
        return std::unexpected(synced.error());
    }
    char* real = ::realpath(destination.c_str(), nullptr);
    if (real == nullptr) return std::unexpected(errno_error(errno));
    opened->root = real;
    ::free(real);
    return std::move(*opened);
}

}  // namespace

std::expected<ProjectSession, LocalApiError> import_zip_as_new_project(const std::filesystem::path& zip_path,
                                                                       const std::filesystem::path& destination) {
    return build_new_project(zip_path, destination, [](ProjectSession&) -> std::expected<void, LocalApiError> {
        return {};
    });
}

std::expected<std::pair<ProjectSession, std::string>, LocalApiError> clone_world_zip_into_folder(
    const std::filesystem::path& zip_path, const std::filesystem::path& destination,
    std::string_view web_version_id, std::string_view version_name) {
    auto mirror = mirror_version_entry(web_version_id, version_name);
    if (!mirror) return std::unexpected(mirror.error());
    auto session = build_new_project(zip_path, destination, [&](ProjectSession& staged) -> std::expected<void, LocalApiError> {
        auto lock = acquire_project_lock(staged.root);
        if (!lock) return std::unexpected(lock.error());
        const std::string draft_id = std::exchange(staged.state.active_draft_id, std::string());
        const auto draft = staged.state.drafts.find(draft_id);
        if (draft_id.empty() || draft == staged.state.drafts.end()) return std::unexpected(not_found_error());
        Json record = std::move(draft->second);
        staged.state.drafts.erase(draft);
        Json document = record.is_object() && record.contains("document") ? record["document"] : Json(nullptr);
        return insert_version_record(staged, VersionName{mirror->id, mirror->name}, document);
    });
    if (!session) return std::unexpected(session.error());
    return std::pair{std::move(*session), mirror->id};
}

}  // namespace corvalen::local_authoring
