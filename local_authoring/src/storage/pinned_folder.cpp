/*
 * Reaches a folder below a base folder without following links, keeps it open, and builds a file
 * system that serves that folder's paths from the open descriptor. pin_folder_below walks to the
 * parent with open_parent, makes the last component if asked, opens it and hands the descriptor to
 * a PinnedFolderFileSystem. There, calls that take a folder and a name pass both through pin
 * before the real file system sees them, while calls on an open descriptor go straight through.
 * remove_created_folder undoes the making through the parent's descriptor, not through the path
 * text.
 */
#include "storage/pinned_folder.h"

#include <fcntl.h>

#include <cerrno>

#include <utility>

namespace corvalen::local_authoring {
namespace {

// Answers every call through the real file system, except that a path
// naming the pinned root, or anything below it, is taken from the root's
// open descriptor instead of being looked up again from "/".
class PinnedFolderFileSystem final : public FileSystem {
public:
    PinnedFolderFileSystem(std::filesystem::path root, Fd folder)
        : root_(std::move(root).native()), folder_(std::move(folder)) {}

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        const auto [dir, rest] = pin(dir_fd, name);
        return real().open_at(dir, rest, flags, mode);
    }
    void close(int fd) override { real().close(fd); }
    std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) override {
        return real().write(fd, data, size);
    }
    std::expected<void, std::error_code> sync(int fd) override { return real().sync(fd); }
    std::expected<void, std::error_code> set_mode(int fd, unsigned mode) override { return real().set_mode(fd, mode); }
    std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                   const std::string& to) override {
        // The two sides are pinned separately, so a move may have one end inside the root and the
        // other outside it.
        const auto [a, a_name] = pin(from_dir, from);
        const auto [b, b_name] = pin(to_dir, to);
        return real().rename_at(a, a_name, b, b_name);
    }
    std::expected<void, std::error_code> remove_at(int dir_fd, const std::string& name, RemoveKind kind) override {
        const auto [dir, rest] = pin(dir_fd, name);
        return real().remove_at(dir, rest, kind);
    }
    std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                     FollowLinks follow) override {
        const auto [dir, rest] = pin(dir_fd, name);
        return real().stat_at(dir, rest, follow);
    }
    std::expected<FileStat, std::error_code> stat_fd(int fd) override { return real().stat_fd(fd); }
    std::expected<std::size_t, std::error_code> read(int fd, void* buffer, std::size_t size) override {
        return real().read(fd, buffer, size);
    }
    std::expected<void, std::error_code> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                                              const std::string& to) override {
        const auto [a, a_name] = pin(from_dir, from);
        const auto [b, b_name] = pin(to_dir, to);
        return real().rename_no_replace_at(a, a_name, b, b_name);
    }
    std::expected<void, std::error_code> make_directory_at(int dir_fd, const std::string& name,
                                                           unsigned mode) override {
        const auto [dir, rest] = pin(dir_fd, name);
        return real().make_directory_at(dir, rest, mode);
    }
    std::expected<void, std::error_code> lock_exclusive(int fd) override { return real().lock_exclusive(fd); }
    std::expected<bool, std::error_code> names_open_file(int dir_fd, const std::string& name, int fd) override {
        const auto [dir, rest] = pin(dir_fd, name);
        return real().names_open_file(dir, rest, fd);
    }
    std::expected<void, std::error_code> lock_shared(int fd) override { return real().lock_shared(fd); }
    std::expected<void, std::error_code> link_at(int from_dir, const std::string& from, int to_dir,
                                                 const std::string& to) override {
        const auto [a, a_name] = pin(from_dir, from);
        const auto [b, b_name] = pin(to_dir, to);
        return real().link_at(a, a_name, b, b_name);
    }
    std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(int dir_fd) override {
        return real().list_directory(dir_fd);
    }
    std::expected<bool, std::error_code> directory_is_empty(int dir_fd) override {
        return real().directory_is_empty(dir_fd);
    }
    // The root was reached without a link, so its text is already canonical.
    std::expected<std::string, std::error_code> canonical_path(const std::string& path) override {
        // Answered from the stored text: asking the real file system would walk the path from "/"
        // again and could name another folder than the one held open.
        if (path == root_) return root_;
        return real().canonical_path(path);
    }

private:
    static FileSystem& real() { return posix_file_system(); }

    // The root itself becomes "." of its descriptor; a path below it the
    // rest of the path from there.
    std::pair<int, std::string> pin(int dir_fd, const std::string& name) const {
        // Only a name looked up from the working folder can be a full path to the root. A name
        // relative to a real descriptor is already tied to an open folder and passes unchanged.
        if (dir_fd != AT_FDCWD || !name.starts_with(root_)) return {dir_fd, name};
        if (name.size() == root_.size()) return {folder_.get(), "."};
        // A shared prefix is not enough. With the root "/p/proj", "/p/proj/a.json" becomes
        // "a.json" below the descriptor, but "/p/proj2/a.json" has '2' where the slash must be and
        // is left as it is.
        if (name[root_.size()] != '/') return {dir_fd, name};
        const std::string rest = name.substr(root_.size() + 1);
        // "/p/proj/" leaves an empty rest, which openat would refuse with ENOENT, so it too
        // becomes ".".
        return {folder_.get(), rest.empty() ? std::string(".") : rest};
    }

    std::string root_;
    // Owned here, so the folder stays open for as long as this file system exists.
    Fd folder_;
};

}  // namespace

std::expected<PinnedFolder, LocalApiError> pin_folder_below(const std::filesystem::path& base,
                                                            std::string_view relative, MissingFolder missing) {
    FileSystem& fs = posix_file_system();
    auto parent = open_parent(base, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // An empty leaf means that the relative path named the base itself, which has no parent
    // descriptor or name to pin it by.
    if (parent->leaf.empty()) return std::unexpected(api_error("unsafe_path", "通常のフォルダを指定してください。"));
    PinnedFolder pinned;
    pinned.root = parent->absolute;
    pinned.leaf = parent->leaf;
    pinned.parent = std::move(parent->dir);
    if (missing == MissingFolder::Create) {
        constexpr unsigned kFolderMode = 0777;
        // Made without checking first: EEXIST tells that something already has the name, and
        // created then stays false, so that remove_created_folder never touches a folder that was
        // there before. Whether that something is a real folder is settled by the open below.
        if (auto made = fs.make_directory_at(pinned.parent.get(), pinned.leaf, kFolderMode)) {
            pinned.created = true;
        } else if (made.error().value() != EEXIST) {
            return std::unexpected(io_error_to_api_error(made.error()));
        }
    }
    // O_NOFOLLOW together with O_DIRECTORY lets only a real folder through, also when the name was
    // swapped after the folder was made.
    auto opened = fs.open_at(pinned.parent.get(), pinned.leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (!opened) {
        // Worked out before the removal, because component_error may look at the name again to
        // tell a link from a file.
        auto error = component_error(fs, pinned.parent.get(), pinned.leaf, opened.error());
        remove_created_folder(pinned);
        return std::unexpected(std::move(error));
    }
    // The descriptor is wrapped with the real file system, which also closes it; from here on the
    // folder is reached through it, whatever happens to the path.
    pinned.fs = std::make_unique<PinnedFolderFileSystem>(pinned.root, Fd(fs, *opened));
    return pinned;
}

void remove_created_folder(PinnedFolder& folder) {
    if (!folder.created) return;
    (void)posix_file_system().remove_at(folder.parent.get(), folder.leaf, RemoveKind::Directory);
    // Cleared even when the removal failed, for instance because the folder is not empty, so a
    // second call does nothing.
    folder.created = false;
}

}  // namespace corvalen::local_authoring
