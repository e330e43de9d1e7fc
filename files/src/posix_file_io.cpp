/*
 * Implements FileIo with POSIX calls and turns their errno values into error codes. PosixFileIo
 * supplies the pure virtual calls, while changing the mode, locking and comparing files are
 * defined on FileIo itself, so another implementation inherits them unless it overrides them.
 * UniqueFd::reset is defined here too and closes through the FileIo it was given, or with
 * close(2).
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "corvalen/files/file_io.h"
#include "corvalen/files/unique_fd.h"

namespace corvalen::files {
namespace {

class PosixFileIo final : public FileIo {
public:
    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        for (;;) {
            const int fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
            if (fd >= 0) return fd;
            if (errno != EINTR) return std::unexpected(last_os_error());
        }
    }

    // Not retried: Linux frees the descriptor even when close is interrupted, and a second call
    // could close one just opened by another thread.
    void close(int fd) override { ::close(fd); }

    std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::write(fd, data, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(last_os_error());
        }
    }

    std::expected<void, std::error_code> sync(int fd) override {
        for (;;) {
            if (::fsync(fd) == 0) return {};
            if (errno != EINTR) return std::unexpected(last_os_error());
        }
    }

    std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                   const std::string& to) override {
        if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return std::unexpected(last_os_error());
        return {};
    }

    std::expected<void, std::error_code> remove_at(int dir_fd, const std::string& name, RemoveKind kind) override {
        if (::unlinkat(dir_fd, name.c_str(), kind == RemoveKind::Directory ? AT_REMOVEDIR : 0) != 0) {
            return std::unexpected(last_os_error());
        }
        return {};
    }
};

}  // namespace

// Must be called straight after the failing call, before another one changes errno.
std::error_code last_os_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> FileIo::set_mode(int fd, unsigned mode) {
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<void, std::error_code> FileIo::lock_exclusive(int fd) {
    for (;;) {
        // With LOCK_NB a lock held elsewhere comes back at once as EWOULDBLOCK instead of waiting.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

std::expected<bool, std::error_code> FileIo::names_open_file(int dir_fd, const std::string& name, int fd) {
    struct stat named {};
    // A link is compared as itself, so a link that points to the open file gives false.
    if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(last_os_error());
    }
    struct stat open {};
    if (::fstat(fd, &open) != 0) return std::unexpected(last_os_error());
    // Inode numbers are unique only within one device, so both values must match.
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

FileIo& posix_file_io() {
    static PosixFileIo io;
    return io;
}

void UniqueFd::reset(int fd) noexcept {
    // Resetting to the descriptor already held keeps it open; closing it would leave the holder
    // with a dead number.
    if (fd_ >= 0 && fd_ != fd) {
        if (io_ != nullptr) {
            io_->close(fd_);
        } else {
            ::close(fd_);
        }
    }
    fd_ = fd;
}

}  // namespace corvalen::files
