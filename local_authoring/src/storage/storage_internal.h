#pragma once
// Descriptor-level pieces of the storage layer shared by the store's own
// sources (journal, lock, folder creation). Not part of the public API.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/files/replace_file.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/storage.h"

namespace corvalen::local_authoring {

// An owned descriptor; the store's are closed through the file system that
// opened them (Fd(fs, fd)).
using Fd = files::UniqueFd;

// The folder that holds the last component of a relative path, opened, and
// that last component ("" for the root itself).
struct ParentDir {
    Fd dir;
    std::string leaf;
    std::filesystem::path absolute;  // root joined with the relative path
};

// Checks the relative path's form and opens, without following links, the
// root and every folder down to the last component's parent.
std::expected<ParentDir, LocalApiError> open_parent(const std::filesystem::path& root, std::string_view relative,
                                                    FileSystem& fs);

// An entry below a folder opened for reading, with what was seen of it
// before and after the open.
struct CheckedOpen {
    Fd fd;
    FileStat seen;    // examined without following a link, before the open
    FileStat opened;  // read through the open descriptor
};

// Opens the entry `relative` below `root` for reading with no symbolic link
// followed anywhere on the way: the folders down to it are opened one by one
// from the root's descriptor (open_parent), the entry is examined without
// following it and `admit` may refuse what it sees before anything is opened;
// it is then opened O_NOFOLLOW|O_NONBLOCK (a FIFO cannot hang the open) and
// must be the same regular file of the same size as examined. `changed` is
// the error when it is not, or when a link took its place after the
// examination. A failed examination, open or fstat is an io_error.
std::expected<CheckedOpen, LocalApiError> open_checked_entry(
    const std::filesystem::path& root, std::string_view relative, FileSystem& fs,
    const std::function<std::expected<void, LocalApiError>(const FileStat&)>& admit, const LocalApiError& changed);

// The error of a failed O_NOFOLLOW|O_DIRECTORY open of the component
// `name` of the folder open as `dir_fd`: a link or a file is unsafe_path,
// anything else io_error.
LocalApiError component_error(FileSystem& fs, int dir_fd, const std::string& name, const std::error_code& ec);

// Opens a folder given by absolute path; it must be a real folder.
std::expected<Fd, LocalApiError> open_directory(const std::filesystem::path& path, FileSystem& fs);

std::expected<void, LocalApiError> sync_directory(int dir_fd, FileSystem& fs);

// read_json_file with another size bound, so that both sides of the bound
// can be tested without huge files.
std::expected<Json, LocalApiError> read_json_file_limited(const std::filesystem::path& root,
                                                          std::string_view relative, std::uint64_t max_bytes,
                                                          FileSystem& fs);

// The checked, bounded read of read_json_file, without the parse.
std::expected<std::string, LocalApiError> read_json_file_bytes(const std::filesystem::path& root,
                                                              std::string_view relative, std::uint64_t max_bytes,
                                                              FileSystem& fs);
// Whether the regular file at `relative` holds exactly `bytes`: false for a
// file of another size or content, for anything but a regular file and for
// no file at all; an io_error when it cannot be read.
std::expected<bool, LocalApiError> file_holds_bytes(const std::filesystem::path& root, std::string_view relative,
                                                   std::string_view bytes, FileSystem& fs);
// `count` bytes from `first` of the open file `fd` of `size` bytes, read
// with read_at; invalid_request when they reach past `size` or the file
// ends before them.
std::expected<std::vector<std::uint8_t>, LocalApiError> read_file_span(FileSystem& fs, int fd, std::uint64_t size,
                                                                       std::uint64_t first, std::uint64_t count);

// The parse of read_json_file: invalid_json on failure.
std::expected<Json, LocalApiError> parse_json_text(std::string_view text);

struct StagedFile::State {
    FileSystem* fs = nullptr;
    Fd dir;            // the target's folder
    std::string leaf;  // name of the target in `dir`
    std::filesystem::path target;
    // The temporary file in `dir`, open for writing, removed on drop until
    // it is renamed. Declared after `dir`, so it goes first.
    std::optional<files::TempFile> temp;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Creates an empty temporary file beside the target of `relative`, after the
// target and folder checks of staging.
std::expected<StagedFile, LocalApiError> create_staged_file(const std::filesystem::path& root,
                                                            std::string_view relative, FileSystem& fs,
                                                            std::string_view temp_prefix = ".tmp");
// Writes and syncs the content; on failure the temporary file is removed.
std::expected<void, LocalApiError> fill_staged_file(StagedFile& file, std::string_view bytes);

// Renames the temporary file over the target without syncing the folder;
// on failure removes the temporary file.
std::expected<void, LocalApiError> rename_staged_file(StagedFile& file);

// Renames the temporary file to its target, which must not exist (EEXIST
// is given back as is), and syncs the folder. On failure of the rename the
// temporary file is removed; on failure of the sync the target is.
std::expected<void, std::error_code> persist_staged_file_as_new(StagedFile file);

// Draws temporary names: `prefix` and 6 random characters of A-Z, a-z, 0-9.
files::NameSource temp_names(std::string_view prefix = ".tmp");

// Crash leftovers. A writer that dies between staging an entry and moving
// it in (or removing it) leaves it under its temporary name. Each entry of
// the folder open as `dir_fd` that bears a name temp_names(prefix) draws,
// for one of `prefixes`, is removed when it is a real file or folder and no
// live writer claims it (files::claim_new_entry); a folder goes with all it
// holds. Any other name, an author's "notes.tmp" or ".tmpfile" among them,
// is never touched. A failure leaves the entry for a later sweep. Gives the
// number of entries removed.
int remove_staging_leftovers(int dir_fd, std::span<const std::string_view> prefixes, FileSystem& fs,
                             const std::function<bool(const std::string&)>& kept = {});

// A folder of a store to sweep: `name` below the store's root ("" for the
// root itself) and the temporary names its writers stage there.
struct StagingFolder {
    std::string_view name;
    std::span<const std::string_view> prefixes;
};
// remove_staging_leftovers in each folder that exists as a real folder,
// except the entries named in `kept` (paths relative to the root).
int remove_staging_leftovers_in(const std::filesystem::path& root, std::span<const StagingFolder> folders,
                                FileSystem& fs, const std::set<std::string, std::less<>>& kept = {});

}  // namespace corvalen::local_authoring
