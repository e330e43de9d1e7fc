// File work of the world archive: checked opens, hashed copies, working
// files beside a destination and moves that never replace anything.

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "archive_internal.h"
#include "corvalen/files/error_text.h"
#include "corvalen/files/replace_file.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/world_archive.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace archive_detail {

// Takes the number as an argument instead of reading errno itself, so a caller that has clean-up
// to do must save errno first and pass the saved value.
LocalApiError errno_error(int error) { return io_error_to_api_error(std::error_code(error, std::generic_category())); }

// A bare file name has an empty parent path, which can't be opened or joined as a folder.
// "world.zip" therefore gives ".", while "/data/world.zip" gives "/data".
std::filesystem::path parent_folder(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Tries up to 16 fresh names. Only a taken name or a folder lost to a clean-up leads to another
// try; any other error ends the call at once, and running out of tries is reported as EEXIST.
std::expected<TempFolder, LocalApiError> TempFolder::create(const std::filesystem::path& parent,
                                                            std::string_view prefix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path path = parent / files::temp_name(prefix);
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno != EEXIST) return std::unexpected(errno_error(errno));
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Gone already: a clean-up of leftovers took it before the claim.
        if (fd < 0 && errno == ENOENT) continue;
        if (fd < 0) {
            // rmdir may overwrite errno, so the reason the open failed is saved before the empty
            // folder is taken away.
            const int error = errno;
            ::rmdir(path.c_str());
            return std::unexpected(errno_error(error));
        }
        files::UniqueFd claim(fd);
        if (files::claim_new_entry(posix_file_system(), AT_FDCWD, path.native(), fd) == files::Claim::Lost) continue;
        // Built only after the claim was not lost, because the destructor deletes whatever is at
        // path_. A TempFolder made earlier would remove a folder that now belongs to a clean-up.
        TempFolder folder(std::move(path));
        folder.claim_ = std::move(claim);
        return folder;
    }
    return std::unexpected(errno_error(EEXIST));
}

// Like create, but works relative to parent_fd, so the result stays tied to that open folder even
// if its path is renamed. `parent` only builds the stored path, whose last component the
// destructor uses as the name to remove.
std::expected<TempFolder, LocalApiError> TempFolder::create_in(int parent_fd, const std::filesystem::path& parent,
                                                               std::string_view prefix) {
    FileSystem& fs = posix_file_system();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = files::temp_name(prefix);
        if (auto made = fs.make_directory_at(parent_fd, name, 0700); !made) {
            if (made.error().value() == EEXIST) continue;
            return std::unexpected(io_error_to_api_error(made.error()));
        }
        // Takes the error by value, so the errno passed in is read before remove_at can change it.
        const auto undo = [&](int error) {
            (void)fs.remove_at(parent_fd, name, RemoveKind::Directory);
            return std::unexpected(errno_error(error));
        };
        // The destructor removes the folder through this descriptor. A duplicate of its own lets
        // the caller close parent_fd while the TempFolder lives on.
        files::UniqueFd kept_parent(::fcntl(parent_fd, F_DUPFD_CLOEXEC, 0));
        if (!kept_parent.valid()) return undo(errno);
        auto dir = fs.open_at(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        // The new folder has already disappeared, so there is nothing to undo and the next name is
        // tried. Other open failures still have a folder to remove.
        if (!dir && dir.error().value() == ENOENT) continue;
        if (!dir) return undo(dir.error().value());
        files::UniqueFd opened(*dir);
        if (files::claim_new_entry(fs, parent_fd, name, opened.get()) == files::Claim::Lost) continue;
        TempFolder folder(parent / name);
        folder.parent_ = std::move(kept_parent);
        folder.dir_ = std::move(opened);
        return folder;
    }
    return std::unexpected(errno_error(EEXIST));
}

// A moved-from path has an unspecified value, so it is cleared by hand. The empty path tells the
// destructor of the old object to leave the folder to the new one.
TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)),
      parent_(std::move(other.parent_)),
      dir_(std::move(other.dir_)),
      claim_(std::move(other.claim_)) {
    other.path_.clear();
}

namespace {

// Empties the folder open as `dir_fd`, folders inside it included, without
// following a link.
void remove_contents(int dir_fd) {
    // Best effort: a listing that fails or an entry that can't be removed is passed over without a
    // report. Each level of nesting keeps one more descriptor open during the recursion.
    FileSystem& fs = posix_file_system();
    auto entries = fs.list_directory(dir_fd);
    if (!entries) return;
    for (const auto& entry : *entries) {
        // Removal as a file comes first, and only what refuses that is opened as a folder.
        // O_NOFOLLOW makes the open fail on a symbolic link, so the recursion can't leave the tree
        // through one.
        if (fs.remove_at(dir_fd, entry.name, RemoveKind::File)) continue;
        auto sub = fs.open_at(dir_fd, entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (!sub) continue;
        {
            const files::UniqueFd inner(*sub);
            remove_contents(inner.get());
        }
        (void)fs.remove_at(dir_fd, entry.name, RemoveKind::Directory);
    }
}

}  // namespace

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    // The folder goes while it is still open and claimed; the descriptors
    // close after it.
    if (dir_.valid()) {
        // Taken for folders from create_in, which set dir_ and parent_. Folders from create have
        // only path_ and claim_ and are removed by path below.
        remove_contents(dir_.get());
        (void)posix_file_system().remove_at(parent_.get(), path_.filename().native(), RemoveKind::Directory);
        return;
    }
    // With an error_code argument, remove_all reports file system failures there instead of
    // throwing, which matters because an exception leaving a destructor ends the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::expected<TempFile, LocalApiError> TempFile::create(const std::filesystem::path& parent,
                                                        std::string_view prefix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path path = parent / files::temp_name(prefix);
        // O_EXCL makes the open fail with EEXIST when the name exists in any form, a symbolic link
        // included, so an existing file is never opened or truncated here.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            TempFile file(std::move(path), fd);
            // The claim is held on a descriptor of its own, so that closing
            // the one written through (close_fd) keeps it.
            files::UniqueFd claim(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            // If the descriptor could not be duplicated, the claim step is skipped and the file is
            // still returned, with claim_ empty.
            if (claim.valid() && files::claim_new_entry(posix_file_system(), AT_FDCWD, file.path_.native(),
                                                        claim.get()) == files::Claim::Lost) {
                // The name is a clean-up's now, not this object's to remove.
                file.kept_ = true;
                // Leaving the loop body destroys `file`, which closes its descriptor; kept_ stops
                // that destructor from unlinking the name.
                continue;
            }
            file.claim_ = std::move(claim);
            return file;
        }
        if (errno != EEXIST) return std::unexpected(errno_error(errno));
    }
    return std::unexpected(errno_error(EEXIST));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), claim_(std::move(other.claim_)), kept_(other.kept_) {
    other.path_.clear();
}

// Ends writing but leaves the file, its name and claim_ as they are. The destructor calls it
// again, so calling it early is optional.
void TempFile::close_fd() { fd_.reset(); }

// Unlinks the name unless the object was moved from or kept_ is set. claim_ is a member and closes
// only after this body, so the claim still stands while the name goes.
TempFile::~TempFile() {
    close_fd();
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
}

// A write may take only part of the data, so the rest is offered again: if 40,000 of 65,536 bytes
// are taken, the next call starts at offset 40,000 with 25,536 left. A size of 0 succeeds without
// writing.
std::expected<void, LocalApiError> write_all(FileSystem& fs, int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const auto n = fs.write(fd, bytes + done, size - done);
        if (!n) return std::unexpected(io_error_to_api_error(n.error()));
        // Without this, a write that keeps taking nothing would loop forever.
        if (*n == 0) return std::unexpected(errno_error(EIO));
        done += *n;
    }
    return {};
}

std::expected<void, LocalApiError> write_all_fd(int fd, const void* data, std::size_t size) {
    return write_all(posix_file_system(), fd, data, size);
}

std::expected<void, LocalApiError> sync_fd(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(errno_error(errno));
    return {};
}

// Returns the plain std::error_code instead of a LocalApiError, so a caller can test the error
// value itself. Relative paths count from the current directory.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
    return posix_file_system().rename_no_replace_at(AT_FDCWD, from.string(), AT_FDCWD, to.string());
}

// Finishes the context, which can't take more data until it is initialised again. Each byte gives
// two lower-case digits, high half first: 0xA7 becomes "a7", and a SHA-256 digest gives 64
// characters.
std::string digest_hex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

// Reads from the descriptor's current position and allocates the declared size before the first
// read, so memory use follows that number and not the real file size.
std::expected<std::vector<std::uint8_t>, LocalApiError> read_declared_bytes(int fd, std::uint64_t declared_size) {
    std::vector<std::uint8_t> bytes;
    // One byte more than declared, so a file that grew is seen without a
    // second look.
    bytes.resize(static_cast<std::size_t>(declared_size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto n = read_some(fd, bytes.data() + filled, bytes.size() - filled);
        if (!n) return std::unexpected(archive_error("ZIPを読み書きできません: " + n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    // With 10 bytes declared the buffer holds 11: filling all 11 means the file is too long,
    // ending at 9 means it is too short, and only exactly 10 passes. The spare byte is cut off
    // afterwards.
    if (filled > declared_size) return std::unexpected(archive_error("素材の実サイズが指定サイズを超えています。"));
    if (filled != declared_size) return std::unexpected(archive_error("素材の実サイズが指定サイズと一致しません。"));
    bytes.resize(filled);
    return bytes;
}

std::expected<std::string, LocalApiError> sha256_hex(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(errno_error(ENOMEM));
    }
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return digest_hex(ctx.get());
}

// Retries only when a signal interrupted the read. The result may be shorter than asked and is 0
// at the end of the file, so callers loop until 0 or a full buffer.
std::expected<std::size_t, std::string> read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(files::os_error_text(errno));
    }
}

}  // namespace archive_detail

using archive_detail::archive_error;
using archive_detail::errno_error;

std::expected<files::UniqueFd, LocalApiError> open_regular_file_checked(const std::filesystem::path& folder,
                                                                        std::string_view relative,
                                                                        std::uint64_t max_bytes, FileSystem& fs) {
    // A size equal to max_bytes is still accepted. Folders, FIFOs and devices are refused whatever
    // their size.
    const auto admit = [max_bytes](const FileStat& seen) -> std::expected<void, LocalApiError> {
        if (seen.kind != FileKind::Regular || seen.size > max_bytes) {
            return std::unexpected(archive_error("素材は容量上限内の通常ファイルにしてください。"));
        }
        return {};
    };
    auto file = open_checked_entry(folder, relative, fs, admit, archive_error("読み込み中にファイルが変更されました。"));
    if (!file) return std::unexpected(std::move(file.error()));
    // Opened without waiting on a FIFO; reads of the regular file block.
    (void)fs.set_blocking(file->fd.get());
    return std::move(file->fd);
}

// Hashes the same buffer it writes, so the digest describes the bytes handed to the destination.
// After an error the part already written stays there for the caller to discard.
std::expected<std::string, LocalApiError> copy_with_sha256(const ArchiveByteSource& source, int destination_fd,
                                                           std::uint64_t declared_size, FileSystem& fs) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(errno_error(ENOMEM));
    }
    std::vector<unsigned char> buffer(65'536);
    std::uint64_t total = 0;
    for (;;) {
        auto n = source(buffer.data(), buffer.size());
        if (!n) return std::unexpected(archive_error("ZIPを読み書きできません: " + n.error()));
        if (*n == 0) break;
        // Checked before the write, so the destination never gets more than declared_size bytes.
        // With 100,000 declared, chunks of 65,536 and 34,464 pass and one further byte fails.
        if (total + *n > declared_size) {
            return std::unexpected(archive_error("素材の実サイズが指定サイズを超えています。"));
        }
        if (auto wrote = archive_detail::write_all(fs, destination_fd, buffer.data(), *n); !wrote) {
            return std::unexpected(wrote.error());
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
        total += *n;
    }
    if (total != declared_size) return std::unexpected(archive_error("素材の実サイズが指定サイズと一致しません。"));
    return archive_detail::digest_hex(ctx.get());
}

// Tries a hard link first, which copies no data and fails if the destination exists. Any link
// failure leads to the copy below, where O_EXCL refuses an existing destination too. Neither way
// removes the source name.
std::expected<void, LocalApiError> move_file_durably(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination, FileSystem& fs) {
    if (fs.link_at(AT_FDCWD, source.string(), AT_FDCWD, destination.string())) return {};
    auto in = fs.open_at(AT_FDCWD, source.string(), O_RDONLY | O_NOFOLLOW, 0);
    if (!in) return std::unexpected(io_error_to_api_error(in.error()));
    const files::UniqueFd input(fs, *in);
    auto out = fs.open_at(AT_FDCWD, destination.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!out) return std::unexpected(io_error_to_api_error(out.error()));
    files::UniqueFd output(fs, *out);
    // Defined only after the exclusive open succeeded, so the name it removes is one this call
    // created. The output is closed before its removal.
    const auto fail = [&](LocalApiError error) -> std::expected<void, LocalApiError> {
        output.reset();
        (void)fs.remove_at(AT_FDCWD, destination.string(), RemoveKind::File);
        return std::unexpected(std::move(error));
    };
    std::vector<unsigned char> buffer(65'536);
    for (;;) {
        const auto n = fs.read(input.get(), buffer.data(), buffer.size());
        if (!n) return fail(io_error_to_api_error(n.error()));
        if (*n == 0) break;
        if (auto wrote = archive_detail::write_all(fs, output.get(), buffer.data(), *n); !wrote) {
            return fail(wrote.error());
        }
    }
    // Write errors can surface as late as the sync, so the copy counts as done only after it, and
    // a failed sync removes the destination.
    if (auto synced = fs.sync(output.get()); !synced) return fail(io_error_to_api_error(synced.error()));
    return {};
}

}  // namespace corvalen::local_authoring
