#pragma once
// Pieces the world archive's sources share: text rules, working names
// beside a destination, and owned temporary files and folders.

#include <openssl/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/files/unique_fd.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"

namespace corvalen::local_authoring::archive_detail {

// What an absent member reads as.
inline const Json kNullJson = nullptr;

// Unicode scalar values of UTF-8 text; nothing for broken text.
std::optional<std::u32string> decode_chars(std::string_view text);
bool is_unicode_space(char32_t c);
bool is_control_char(char32_t c);
std::size_t char_count(std::string_view text);
// Leading and trailing Unicode white space removed.
std::string trim_unicode(std::string_view text);

LocalApiError archive_error(std::string_view message);
LocalApiError errno_error(int error);


// The folder part of a path, "." when it has none.
std::filesystem::path parent_folder(const std::filesystem::path& path);

// A folder made with a fresh random name inside `parent`, removed with all
// its content when dropped. While it lives it is claimed
// (files::claim_new_entry), so a clean-up of crash leftovers leaves it.
class TempFolder {
public:
    static std::expected<TempFolder, LocalApiError> create(const std::filesystem::path& parent,
                                                           std::string_view prefix);
    // The same inside the folder open as `parent_fd`, whose path is
    // `parent`: made, and removed again, through descriptors, so that a
    // folder on the way to `parent` swapped for a link cannot move either
    // outside. Writers that use path() then reach it by its path: after such
    // a swap they find no folder of that random name and fail.
    static std::expected<TempFolder, LocalApiError> create_in(int parent_fd, const std::filesystem::path& parent,
                                                              std::string_view prefix);
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    // The folder itself, open; only for a folder made by create_in.
    int fd() const { return dir_.get(); }

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    files::UniqueFd parent_;  // set by create_in
    files::UniqueFd dir_;
    files::UniqueFd claim_;  // set by create: the folder, open and claimed
};

// A file created exclusively (mode 0600) with a fresh random name inside
// `parent`, open for writing; removed when dropped unless kept. It stays
// claimed (files::claim_new_entry) until dropped, close_fd() or not.
class TempFile {
public:
    static std::expected<TempFile, LocalApiError> create(const std::filesystem::path& parent,
                                                         std::string_view prefix);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    void close_fd();
    // The file stays; the object forgets it.
    void keep() { kept_ = true; }

private:
    TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    files::UniqueFd fd_;
    files::UniqueFd claim_;  // a second descriptor of the file, holding the claim
    bool kept_ = false;
};

// Writes all bytes through `fs` (which retries after signals); a write that
// takes nothing fails.
std::expected<void, LocalApiError> write_all(FileSystem& fs, int fd, const void* data, std::size_t size);
// The same on the real file system.
std::expected<void, LocalApiError> write_all_fd(int fd, const void* data, std::size_t size);
std::expected<void, LocalApiError> sync_fd(int fd);
// Renames `from` to `to` without replacing anything (renameat2 NOREPLACE,
// else a hard link and the removal of `from`). EEXIST is given back as is.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);
// Unbuffered open, reading from the start.
std::expected<std::size_t, std::string> read_some(int fd, void* buffer, std::size_t size);

// Reads exactly `declared_size` bytes from the current position of `fd` to
// its end, with the size messages of copy_with_sha256; one read serves the
// hash, the checks and the copy into an archive.
std::expected<std::vector<std::uint8_t>, LocalApiError> read_declared_bytes(int fd, std::uint64_t declared_size);
// The SHA-256 of `bytes` as lower-case hex. Safe to call from any thread.
std::expected<std::string, LocalApiError> sha256_hex(std::span<const std::uint8_t> bytes);
// The digest of `ctx`, finished, as lower-case hex.
std::string digest_hex(EVP_MD_CTX* ctx);

}  // namespace corvalen::local_authoring::archive_detail
