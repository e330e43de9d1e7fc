#pragma once
// The one door through which the project store touches the disk.
//
// Every open, read, write, sync, rename and removal of the store goes through
// a FileSystem, descriptor-relative (openat and friends) so that a folder
// swapped for a symbolic link after it was checked cannot redirect a write.
// Production code uses posix_file_system(); tests wrap it to inject a full
// disk, a failed sync or rename, or a write torn half way. It extends the
// calls of files::FileIo (open, close, write, sync, rename, removal), so
// descriptors it opens are held by files::UniqueFd and files are replaced by
// the shared atomic replacement, both through this same door.
//
// Calls report failures as std::error_code values (errno category) and never
// retry on their own, except that EINTR is retried inside the POSIX
// implementation. Implementations must be safe to call from one thread at a
// time; the store never calls them concurrently for one project. The world
// ZIP import is the exception: its pool's threads read the archive and write
// staged assets through the file system it was given while the caller's
// thread goes on, so a file system handed to it must take concurrent calls.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "corvalen/files/file_io.h"

namespace corvalen::local_authoring {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileStat {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::optional<std::int64_t> btime_sec;  // creation time, when the file system keeps one
    std::optional<std::int64_t> btime_nsec;
    // Status change time: set by the system at every change of the file's
    // bytes or attributes, and never to a time a program chooses.
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    unsigned mode = 0;  // permission bits
};

// One name of a folder listing; `kind` is empty when the listing does not
// tell (the caller then asks stat_at without following links).
struct DirectoryEntry {
    std::string name;
    std::optional<FileKind> kind;
};

enum class FollowLinks { No, Yes };
using files::RemoveKind;

// open_at, close, write, sync, set_mode, rename_at, remove_at,
// lock_exclusive (flock(LOCK_EX | LOCK_NB)) and names_open_file come from
// files::FileIo.
class FileSystem : public files::FileIo {
public:
    virtual std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                             FollowLinks follow) = 0;
    virtual std::expected<FileStat, std::error_code> stat_fd(int fd) = 0;
    // One read(2): may move fewer bytes than asked.
    virtual std::expected<std::size_t, std::error_code> read(int fd, void* buffer, std::size_t size) = 0;
    // One pread(2) at `offset`, the file position untouched: may move fewer
    // bytes than asked. Every file system here hands out real descriptors,
    // so the system call serves them all unless one has reason to differ.
    virtual std::expected<std::size_t, std::error_code> read_at(int fd, void* buffer, std::size_t size,
                                                                std::uint64_t offset);
    // Clears O_NONBLOCK on an open descriptor (fcntl), so that its reads
    // block; the system call serves every file system with real descriptors.
    virtual std::expected<void, std::error_code> set_blocking(int fd);
    // A fresh name for a working file or folder: `prefix` and six random
    // letters and digits from the system's random source (files::temp_name).
    // A file system that is no disk may hand out its own unused names.
    virtual std::string temp_name(std::string_view prefix);
    // Like rename_at, but fails with EEXIST instead of replacing `to`
    // (renameat2 RENAME_NOREPLACE; where the file system lacks it, a hard
    // link and the removal of `from`, which never replace an entry either).
    virtual std::expected<void, std::error_code> rename_no_replace_at(int from_dir, const std::string& from,
                                                                      int to_dir, const std::string& to) = 0;
    virtual std::expected<void, std::error_code> make_directory_at(int dir_fd, const std::string& name,
                                                                   unsigned mode) = 0;
    // flock(LOCK_SH | LOCK_NB): readers share it, a writer's lock excludes it.
    virtual std::expected<void, std::error_code> lock_shared(int fd) = 0;
    // linkat(2) without following links: gives a file a second name and
    // fails with EEXIST rather than replace anything under that name.
    virtual std::expected<void, std::error_code> link_at(int from_dir, const std::string& from, int to_dir,
                                                         const std::string& to) = 0;
    // The names of the folder open as `dir_fd`, without "." and "..".
    virtual std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(int dir_fd) = 0;
    // Whether the folder open as `dir_fd` has no entry besides "." and "..".
    virtual std::expected<bool, std::error_code> directory_is_empty(int dir_fd) = 0;
    // realpath(3) of an absolute or working-directory-relative path.
    virtual std::expected<std::string, std::error_code> canonical_path(const std::string& path) = 0;
};

// The real file system. Lives for the whole process.
FileSystem& posix_file_system();

}  // namespace corvalen::local_authoring
