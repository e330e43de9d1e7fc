// Opening the library: its folders, its lock and its catalogue.

#include <fcntl.h>

#include <cerrno>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/scene_library.h"
#include "corvalen/local_authoring/storage.h"
#include "scene_library/library_internal.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::string_view kNotFolderMessage = "通常のフォルダを指定してください。";
constexpr std::string_view kBusyMessage = "別のウィンドウがライブラリを更新しています。再試行してください。";
constexpr std::string_view kBadCatalogMessage = "シーンライブラリの形式が不正です。";

// Folders are made with 0777 and the lock file with 0666, narrowed by the
// umask: the library is the user's own, shared by their processes.
constexpr unsigned kFolderMode = 0777;
constexpr unsigned kLockFileMode = 0666;

std::unexpected<LocalApiError> folder_io_failure(const std::error_code& ec) {
    return std::unexpected(io_error_to_api_error(ec));
}

// mkdir -p of an absolute path; existing components are left alone.
std::expected<void, LocalApiError> create_folders(const std::filesystem::path& root, FileSystem& fs) {
    std::filesystem::path partial;
    for (const auto& part : root) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        // Only missing folders are made; what exists is judged afterwards.
        const auto st = fs.stat_at(AT_FDCWD, partial.string(), FollowLinks::Yes);
        if (st) continue;
        if (st.error().value() != ENOENT) return folder_io_failure(st.error());
        const auto made = fs.make_directory_at(AT_FDCWD, partial.string(), kFolderMode);
        if (!made && made.error().value() != EEXIST) return folder_io_failure(made.error());
    }
    return {};
}

// `name` under the open root: created when absent, then a real folder.
std::expected<void, LocalApiError> ensure_subfolder(int root_fd, const std::string& name, FileSystem& fs) {
    auto st = fs.stat_at(root_fd, name, FollowLinks::No);
    if (!st && st.error().value() == ENOENT) {
        const auto made = fs.make_directory_at(root_fd, name, kFolderMode);
        if (!made && made.error().value() != EEXIST) return folder_io_failure(made.error());
        st = fs.stat_at(root_fd, name, FollowLinks::No);
    }
    if (!st) return folder_io_failure(st.error());
    if (st->kind != FileKind::Directory) return std::unexpected(api_error("unsafe_path", kNotFolderMessage));
    return {};
}

// The library's writers replace the catalogue and scene files and stage
// copied assets, each under a temporary name beside its target.
constexpr std::string_view kTempPrefixes[] = {".tmp"};
constexpr StagingFolder kStagingFolders[] = {
    {"", kTempPrefixes},
    {kLibraryAssetsFolder, kTempPrefixes},
    {kLibraryScenesFolder, kTempPrefixes},
};

// 1 written as an integer: 1.0, "1" and 2 are other formats.
bool is_format_one(const Json& value) { return value.is_number_integer() && value.get<std::int64_t>() == 1; }

}  // namespace

SceneLibrary::SceneLibrary(std::filesystem::path root, Json catalog, FileSystem& fs, int lock_fd,
                           LibraryAccess access)
    : root_(std::move(root)), catalog_(std::move(catalog)), fs_(&fs), lock_fd_(lock_fd), access_(access) {}

SceneLibrary::SceneLibrary(SceneLibrary&& other) noexcept
    : root_(std::move(other.root_)),
      catalog_(std::move(other.catalog_)),
      fs_(other.fs_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      access_(other.access_) {}

SceneLibrary& SceneLibrary::operator=(SceneLibrary&& other) noexcept {
    if (this != &other) {
        release();
        root_ = std::move(other.root_);
        catalog_ = std::move(other.catalog_);
        fs_ = other.fs_;
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        access_ = other.access_;
    }
    return *this;
}

SceneLibrary::~SceneLibrary() { release(); }

void SceneLibrary::release() {
    // Closing the descriptor ends the flock.
    if (lock_fd_ >= 0) fs_->close(lock_fd_);
    lock_fd_ = -1;
}

std::expected<SceneLibrary, LocalApiError> open_scene_library(const std::filesystem::path& root,
                                                              LibraryAccess access, FileSystem& fs) {
    if (auto made = create_folders(root, fs); !made) return std::unexpected(std::move(made.error()));
    if (auto ok = require_directory(root, fs); !ok) return std::unexpected(std::move(ok.error()));
    auto dir = open_directory(root, fs);
    if (!dir) return std::unexpected(std::move(dir.error()));
    for (const auto name : {kLibraryAssetsFolder, kLibraryScenesFolder}) {
        if (auto ok = ensure_subfolder(dir->get(), std::string(name), fs); !ok) return std::unexpected(std::move(ok.error()));
    }
    auto opened = fs.open_at(dir->get(), std::string(kLibraryLockPath), O_RDWR | O_CREAT | O_NOFOLLOW, kLockFileMode);
    if (!opened) return folder_io_failure(opened.error());
    Fd lock(fs, *opened);
    // flock, never fcntl locks: fcntl locks of one process do not exclude
    // each other, so two windows of one process would both get in.
    const auto locked = access == LibraryAccess::Write ? fs.lock_exclusive(lock.get()) : fs.lock_shared(lock.get());
    if (!locked) return std::unexpected(api_error("conflict", kBusyMessage));
    // Under the write lock no other writer of the library runs: what a
    // crashed one staged goes now (an entry still claimed stays).
    if (access == LibraryAccess::Write) (void)remove_staging_leftovers_in(root, kStagingFolders, fs);

    Json catalog = Json::object({{"entries", Json::object()}, {"format_version", 1}});
    const auto st = fs.stat_at(dir->get(), std::string(kLibraryCatalogPath), FollowLinks::No);
    if (st) {
        auto read = read_json_file(root, kLibraryCatalogPath, fs);
        if (!read) return std::unexpected(std::move(read.error()));
        catalog = std::move(*read);
    } else if (st.error().value() != ENOENT) {
        return folder_io_failure(st.error());
    }
    if (!catalog.is_object() || !is_format_one(detail::member_or_null(catalog, "format_version")) ||
        !detail::member_or_null(catalog, "entries").is_object()) {
        return std::unexpected(invalid_request_error(kBadCatalogMessage));
    }
    // The library owns the descriptor from here on.
    return SceneLibrary(root, std::move(catalog), fs, lock.release(), access);
}

std::filesystem::path scene_library_root(const ProjectSession& session) {
    if (session.scene_library_path) return *session.scene_library_path;
    return session.root / kProjectLibraryPath;
}

std::expected<Json, LocalApiError> read_library_scene(const SceneLibrary& library, std::string_view entry_id) {
    if (detail::library_entry(library, entry_id) == nullptr) return std::unexpected(not_found_error());
    if (!detail::names_scene_file(entry_id)) return std::unexpected(not_found_error());
    return read_json_file(library.root(), detail::scene_file_path(entry_id), library.fs());
}

std::expected<void, LocalApiError> write_library_catalog(const SceneLibrary& library) {
    return write_json_file_atomic(library.root(), kLibraryCatalogPath, library.catalog(), library.fs());
}

}  // namespace corvalen::local_authoring
