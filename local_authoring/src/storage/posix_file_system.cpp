/*
 * Implements FileSystem with Linux system calls and turns each failure into the error code the
 * system left in errno. The calls that replacing a file needs are forwarded to the shared
 * files::posix_file_io, and the rest are made here. Names are looked up relative to a folder
 * descriptor, so a caller can walk a path one open folder at a time. Interrupted reads and locks
 * are retried here, but short reads are passed on, so callers loop until they have what they need.
 * One stateless instance, handed out by posix_file_system, serves the whole process.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "corvalen/local_authoring/file_system.h"
#include "corvalen/files/replace_file.h"

namespace corvalen::local_authoring {
namespace {

FileStat to_file_stat(const struct statx& sx) {
    FileStat st;
    // The type bits must be masked out before comparing, since stx_mode also holds the
    // permissions.
    const unsigned type = sx.stx_mode & S_IFMT;
    st.kind = type == S_IFREG   ? FileKind::Regular
              : type == S_IFDIR ? FileKind::Directory
              : type == S_IFLNK ? FileKind::Symlink
                                : FileKind::Other;
    st.size = sx.stx_size;
    // Major and minor numbers share one value so that devices compare with a single ==: major 8,
    // minor 1 gives 8 * 2^32 + 1 = 34359738369. Without the cast the shift would exceed the width
    // of a 32-bit number.
    st.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    st.inode = sx.stx_ino;
    st.mtime_sec = sx.stx_mtime.tv_sec;
    st.mtime_nsec = sx.stx_mtime.tv_nsec;
    st.ctime_sec = sx.stx_ctime.tv_sec;
    st.ctime_nsec = sx.stx_ctime.tv_nsec;
    // Not every file system records a birth time; the mask tells whether it was filled in, and
    // otherwise the fields keep their initial values.
    if (sx.stx_mask & STATX_BTIME) {
        st.btime_sec = sx.stx_btime.tv_sec;
        st.btime_nsec = sx.stx_btime.tv_nsec;
    }
    // Keeps the permission, set-id and sticky bits and drops the type: 0100644 becomes 0644.
    st.mode = sx.stx_mode & 07777;
    return st;
}

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// A listing of the folder open as `dir_fd`. fdopendir takes over the
// descriptor it is given, so it gets a copy.
std::expected<Listing, std::error_code> open_listing(int dir_fd) {
    // Opening "." anew, unlike dup, gives the copy its own read position, so a listing starts at
    // the first entry and repeated listings of one descriptor do not disturb each other.
    const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::unexpected(files::last_os_error());
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        // The error is saved before close, which may overwrite errno.
        const std::error_code ec = files::last_os_error();
        ::close(copy);
        return std::unexpected(ec);
    }
    // closedir also closes the copied descriptor, so from here the Listing owns both.
    return Listing(dir, ::closedir);
}

class PosixFileSystem final : public FileSystem {
public:
    // The calls a replacement makes are the shared implementation's.
    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        return base().open_at(dir_fd, name, flags, mode);
    }

    void close(int fd) override { base().close(fd); }

    std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                     FollowLinks follow) override {
        struct statx sx {};
        int flags = follow == FollowLinks::No ? AT_SYMLINK_NOFOLLOW : 0;
        // With an empty name statx describes the descriptor itself; without this flag it would
        // fail with ENOENT. stat_fd relies on this.
        if (name.empty()) flags |= AT_EMPTY_PATH;
        if (::statx(dir_fd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            return std::unexpected(files::last_os_error());
        }
        return to_file_stat(sx);
    }

    std::expected<FileStat, std::error_code> stat_fd(int fd) override {
        return stat_at(fd, "", FollowLinks::No);
    }

    std::expected<std::size_t, std::error_code> read(int fd, void* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            // Zero means the end of the file, and a count below size is not an error.
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(files::last_os_error());
        }
    }

    std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) override {
        return base().write(fd, data, size);
    }

    std::expected<void, std::error_code> sync(int fd) override { return base().sync(fd); }

    std::expected<void, std::error_code> set_mode(int fd, unsigned mode) override { return base().set_mode(fd, mode); }

    std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                   const std::string& to) override {
        return base().rename_at(from_dir, from, to_dir, to);
    }

    std::expected<void, std::error_code> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                                              const std::string& to) override {
        // The kernel checks and renames in one step, so an existing target gives EEXIST instead of
        // being overwritten, even when it appears at the last moment.
        if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        const int error = errno;
        // These three codes mean that the kernel or the file system lacks the flag. Any other,
        // EEXIST among them, is a real answer and must not lead to the second attempt.
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return std::unexpected(files::last_os_error());
        // A hard link also fails with EEXIST when the target is there, which keeps the promise not
        // to replace. Linux does not hard-link folders, so this way serves files only.
        if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return std::unexpected(files::last_os_error());
        ::unlinkat(from_dir, from.c_str(), 0);
        return {};
    }

    std::expected<void, std::error_code> remove_at(int dir_fd, const std::string& name, RemoveKind kind) override {
        return base().remove_at(dir_fd, name, kind);
    }

    std::expected<void, std::error_code> make_directory_at(int dir_fd, const std::string& name,
                                                           unsigned mode) override {
        // The umask still takes bits away from mode. An existing name gives EEXIST, which
        // pin_folder_below counts on to tell an old folder from one it made.
        if (::mkdirat(dir_fd, name.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(files::last_os_error());
        return {};
    }

    std::expected<void, std::error_code> lock_exclusive(int fd) override {
        for (;;) {
            // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
            // remove_staging_leftovers depends on that: it takes the failure as a sign to leave
            // the entry alone. The lock belongs to the open file and goes when its last descriptor
            // is closed.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
            if (errno != EINTR) return std::unexpected(files::last_os_error());
        }
    }

    std::expected<void, std::error_code> lock_shared(int fd) override {
        for (;;) {
            // Several holders may share this lock, but it fails at once while someone holds the
            // exclusive one.
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return {};
            if (errno != EINTR) return std::unexpected(files::last_os_error());
        }
    }

    std::expected<void, std::error_code> link_at(int from_dir, const std::string& from, int to_dir,
                                                 const std::string& to) override {
        if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return std::unexpected(files::last_os_error());
        return {};
    }

    std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(int dir_fd) override {
        auto dir = open_listing(dir_fd);
        if (!dir) return std::unexpected(dir.error());
        std::vector<DirectoryEntry> names;
        for (;;) {
            // readdir returns null both at the end and on failure, and sets errno only on failure,
            // so errno must be cleared before each call to tell them apart.
            errno = 0;
            const dirent* entry = ::readdir(dir->get());
            if (entry == nullptr) {
                // A listing that breaks off is reported as an error, never returned as if it were
                // complete.
                if (errno != 0) return std::unexpected(files::last_os_error());
                return names;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::optional<FileKind> kind;
            switch (entry->d_type) {
                case DT_REG: kind = FileKind::Regular; break;
                case DT_DIR: kind = FileKind::Directory; break;
                case DT_LNK: kind = FileKind::Symlink; break;
                // Some file systems do not report the type. The kind then stays empty and the
                // caller has to stat the name, as remove_if_unclaimed does.
                case DT_UNKNOWN: break;
                default: kind = FileKind::Other; break;
            }
            // The name is copied because the next readdir may reuse the entry's memory.
            names.push_back(DirectoryEntry{std::string(name), kind});
        }
    }

    std::expected<bool, std::error_code> directory_is_empty(int dir_fd) override {
        auto dir = open_listing(dir_fd);
        if (!dir) return std::unexpected(dir.error());
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir->get());
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(files::last_os_error());
                return true;
            }
            const std::string_view name = entry->d_name;
            // The first real entry settles the answer, so a large folder is not read to its end.
            if (name != "." && name != "..") return false;
        }
    }

    std::expected<std::string, std::error_code> canonical_path(const std::string& path) override {
        // Given a null buffer, realpath allocates the result with malloc, so it must go back
        // through free. A path that does not exist is an error.
        std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
        if (!resolved) return std::unexpected(files::last_os_error());
        return std::string(resolved.get());
    }

private:
    static files::FileIo& base() { return files::posix_file_io(); }
};

}  // namespace

std::expected<std::size_t, std::error_code> FileSystem::read_at(int fd, void* buffer, std::size_t size,
                                                               std::uint64_t offset) {
    for (;;) {
        // pread leaves the descriptor's own position alone, so reads at an offset do not disturb a
        // sequential read of the same descriptor.
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(files::last_os_error());
    }
}

std::expected<void, std::error_code> FileSystem::set_blocking(int fd) {
    // The current flags are read first because F_SETFL replaces the whole set; only O_NONBLOCK is
    // cleared. This suits files opened with that flag merely to keep the open from hanging.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(files::last_os_error());
    return {};
}

std::string FileSystem::temp_name(std::string_view prefix) { return files::temp_name(prefix); }

FileSystem& posix_file_system() {
    // Built on first use, and that once even when several threads ask together; callers may keep
    // the reference.
    static PosixFileSystem instance;
    return instance;
}

}  // namespace corvalen::local_authoring
