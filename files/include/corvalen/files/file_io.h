#pragma once
// The calls that descriptors and atomic replacement make on the disk.
//
// Everything is descriptor-relative (openat and friends). posix_file_io() is
// the real system; the project store's file system extends this interface,
// so its replacements go through the same door as the rest of its I/O and a
// test can inject a full disk, a failed sync or a failed rename there.
// Failures are std::error_code values (errno category); EINTR is retried
// inside the POSIX implementation.

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

namespace corvalen::files {

enum class RemoveKind { File, Directory };

class FileIo {
public:
    virtual ~FileIo() = default;

    // openat(2); `flags` and `mode` as there (O_CLOEXEC is always added).
    virtual std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                        unsigned mode) = 0;
    virtual void close(int fd) = 0;
    // One write(2): may move fewer bytes than asked.
    virtual std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) = 0;
    // fsync(2).
    virtual std::expected<void, std::error_code> sync(int fd) = 0;
    // fchmod(2). Only the desktop's replacements ask for a mode other than
    // 600; an implementation that does not intercept it gets the real call.
    virtual std::expected<void, std::error_code> set_mode(int fd, unsigned mode);
    // renameat(2): replaces `to` when it exists.
    virtual std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                           const std::string& to) = 0;
    // unlinkat(2), with AT_REMOVEDIR for a folder.
    virtual std::expected<void, std::error_code> remove_at(int dir_fd, const std::string& name,
                                                           RemoveKind kind) = 0;
    // flock(LOCK_EX | LOCK_NB). The lock belongs to the open file
    // description; the kernel drops it when the last descriptor of it
    // closes, and so when its process dies.
    virtual std::expected<void, std::error_code> lock_exclusive(int fd);
    // Whether `name` in the folder open as `dir_fd` (or a path with
    // AT_FDCWD), not following a link, is the very file open as `fd`;
    // false when the name is gone.
    virtual std::expected<bool, std::error_code> names_open_file(int dir_fd, const std::string& name, int fd);
};

// The real system. Lives for the whole process.
FileIo& posix_file_io();

// The current errno as an error code.
std::error_code last_os_error();

}  // namespace corvalen::files
