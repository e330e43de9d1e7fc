#include "corvalen/files/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace corvalen::files {
namespace {

std::atomic<FolderSyncCall> folder_sync_call{nullptr};

std::error_code no_progress() { return std::make_error_code(std::errc::io_error); }

}  // namespace

std::string temp_name(std::string_view prefix) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string name(prefix);
    // 62 does not divide 256; the slight bias does not matter for a name
    // whose only job is not to collide with a sibling.
    for (const unsigned char b : bytes) name.push_back(kAlphabet[b % 62]);
    return name;
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    for (const char c : name.substr(prefix.size())) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

Claim claim_new_entry(FileIo& io, int dir_fd, const std::string& name, int fd) {
    if (auto locked = io.lock_exclusive(fd); !locked) {
        // Held already: only a clean-up locks another writer's new entry,
        // and it removes what it locks.
        if (locked.error() == std::errc::resource_unavailable_try_again) return Claim::Lost;
        return Claim::Held;
    }
    // Locked, but perhaps only after a clean-up had locked, removed and let
    // go of the entry: then the name no longer leads to it.
    auto same = io.names_open_file(dir_fd, name, fd);
    if (same && !*same) return Claim::Lost;
    return Claim::Held;
}

TempFile::TempFile(FileIo& io, int dir_fd, UniqueFd file, std::string name)
    : io_(&io), dir_fd_(dir_fd), file_(std::move(file)), name_(std::move(name)), pending_(true) {}

TempFile::TempFile(TempFile&& other) noexcept
    : io_(other.io_),
      dir_fd_(other.dir_fd_),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      pending_(std::exchange(other.pending_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        io_ = other.io_;
        dir_fd_ = other.dir_fd_;
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

TempFile::~TempFile() { discard(); }

std::expected<TempFile, ReplaceError> TempFile::create(FileIo& io, int dir_fd, const NameSource& name) {
    for (int attempt = 0;; ++attempt) {
        auto drawn = name();
        if (!drawn) return std::unexpected(ReplaceError{ReplaceStep::Create, {}, {}});
        auto fd = io.open_at(dir_fd, *drawn, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd) {
            UniqueFd file(io, *fd);
            if (claim_new_entry(io, dir_fd, *drawn, file.get()) == Claim::Held) {
                return TempFile(io, dir_fd, std::move(file), std::move(*drawn));
            }
            // A clean-up has the name: it is not this file's any more.
            if (attempt + 1 == kTempNameAttempts) {
                return std::unexpected(ReplaceError{ReplaceStep::Create, std::make_error_code(std::errc::file_exists), {}});
            }
            continue;
        }
        if (fd.error() != std::errc::file_exists || attempt + 1 == kTempNameAttempts) {
            return std::unexpected(ReplaceError{ReplaceStep::Create, fd.error(), {}});
        }
    }
}

std::unexpected<ReplaceError> TempFile::abandon(ReplaceStep step, std::error_code error) {
    ReplaceError failure{step, error, name_};
    discard();
    return std::unexpected(std::move(failure));
}

std::expected<void, ReplaceError> TempFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = io_->write(file_.get(), bytes.data(), bytes.size());
        if (!n) return abandon(ReplaceStep::Write, n.error());
        // A write that takes nothing would loop for ever.
        if (*n == 0) return abandon(ReplaceStep::Write, no_progress());
        bytes.remove_prefix(*n);
    }
    return {};
}

std::expected<void, ReplaceError> TempFile::seal(unsigned mode) {
    // The file was created with 600, so only another mode needs the call.
    if (mode != 0600) {
        if (auto r = io_->set_mode(file_.get(), mode); !r) return abandon(ReplaceStep::Write, r.error());
    }
    if (auto r = io_->sync(file_.get()); !r) return abandon(ReplaceStep::Sync, r.error());
    return {};
}

std::expected<void, ReplaceError> TempFile::rename_over(const std::string& leaf) {
    if (auto r = io_->rename_at(dir_fd_, name_, dir_fd_, leaf); !r) return abandon(ReplaceStep::Rename, r.error());
    release();
    return {};
}

void TempFile::close() { file_.reset(); }

void TempFile::release() {
    file_.reset();
    pending_ = false;
}

// The name goes before the descriptor, so the file is never seen unclaimed
// under its name.
std::expected<void, std::error_code> TempFile::remove() {
    if (!pending_) {
        file_.reset();
        return {};
    }
    auto removed = io_->remove_at(dir_fd_, name_, RemoveKind::File);
    file_.reset();
    if (removed) pending_ = false;
    return removed;
}

void TempFile::discard() {
    if (pending_) {
        pending_ = false;
        (void)io_->remove_at(dir_fd_, name_, RemoveKind::File);
    }
    file_.reset();
}

namespace {

// Everything up to and including the rename; `names_fd` is the folder the
// names are taken in.
std::expected<void, ReplaceError> replace_in(FileIo& io, int names_fd, const std::string& leaf,
                                             std::string_view bytes, const ReplaceOptions& options) {
    const NameSource by_prefix = [&] { return std::optional<std::string>(temp_name(options.temp_prefix)); };
    auto temp = TempFile::create(io, names_fd, options.temp_name ? options.temp_name : by_prefix);
    if (!temp) return std::unexpected(std::move(temp.error()));
    if (auto r = temp->write_all(bytes); !r) return r;
    if (auto r = temp->seal(options.mode); !r) return r;
    // The descriptor stays open, and the file claimed, until the rename.
    if (options.recheck && !options.recheck()) {
        ReplaceError failure{ReplaceStep::Recheck, {}, temp->name()};
        temp->discard();
        return std::unexpected(std::move(failure));
    }
    return temp->rename_over(leaf);
}

std::expected<void, ReplaceError> folder_sync_result(std::expected<void, std::error_code> synced,
                                                     const ReplaceOptions& options) {
    if (synced || options.folder_sync_failure == FolderSyncFailure::Ignored) return {};
    return std::unexpected(ReplaceError{ReplaceStep::FolderSync, synced.error(), {}});
}

}  // namespace

std::expected<void, ReplaceError> replace_file_at(FileIo& io, int dir_fd, const std::string& leaf,
                                                  std::string_view bytes, const ReplaceOptions& options) {
    if (auto r = replace_in(io, dir_fd, leaf, bytes, options); !r) return r;
    return folder_sync_result(io.sync(dir_fd), options);
}

void set_folder_sync_for_testing(FolderSyncCall sync) { folder_sync_call = sync; }

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               const ReplaceOptions& options) {
    FileIo& io = posix_file_io();
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // O_PATH: names are created and renamed in the folder even where it
    // may be written but not listed; the sync below opens it for reading.
    auto names = io.open_at(AT_FDCWD, folder.string(), O_PATH | O_DIRECTORY, 0);
    if (!names) return std::unexpected(ReplaceError{ReplaceStep::Create, names.error(), {}});
    const UniqueFd names_fd(io, *names);
    if (auto r = replace_in(io, names_fd.get(), target.filename().string(), bytes, options); !r) return r;

    auto dir = io.open_at(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY, 0);
    if (!dir) return folder_sync_result(std::unexpected(dir.error()), options);
    const UniqueFd dir_fd(io, *dir);
    if (const FolderSyncCall sync = folder_sync_call; sync != nullptr) {
        int result;
        do {
            errno = 0;
            result = sync(dir_fd.get());
        } while (result != 0 && errno == EINTR);
        return folder_sync_result(result == 0 ? std::expected<void, std::error_code>()
                                              : std::unexpected(last_os_error()),
                                  options);
    }
    return folder_sync_result(io.sync(dir_fd.get()), options);
}

}  // namespace corvalen::files
