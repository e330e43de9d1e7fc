#pragma once
// Descriptor-level pieces of the storage layer shared by the store's own
// sources (journal, lock, folder creation). Not part of the public API.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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

}  // namespace corvalen::local_authoring
