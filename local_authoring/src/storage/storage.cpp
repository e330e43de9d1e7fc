/*
 * Reads, checks and replaces project files named by a root and a relative path, without following
 * links below the root. Most operations begin with open_parent, which splits the path, opens one
 * folder after another and returns the last folder's descriptor with the final name; later calls
 * use that pair, so the folders are not looked up again. Writing either goes through a StagedFile,
 * which is created, filled, renamed and followed by a sync of its folder, or in one go through
 * write_file_atomic. Failures come back as LocalApiError, with system errors translated by
 * io_error_to_api_error, except in persist_staged_file_as_new, which returns the plain error code.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "corvalen/local_authoring/project_state.h"
#include "corvalen/local_authoring/storage.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

// The first four messages go out under the code "unsafe_path", through unsafe.
constexpr std::string_view kAbsoluteMessage = "絶対パスは使用できません。";
constexpr std::string_view kNotFolderMessage = "通常のフォルダを指定してください。";
constexpr std::string_view kOutsideMessage = "プロジェクト外のパスは使用できません。";
constexpr std::string_view kSymlinkMessage = "シンボリックリンクは使用できません。";
// The last three go out through invalid_request_error: the path is acceptable, but what it names
// cannot be used.
constexpr std::string_view kJsonNotRegularMessage = "JSONは通常ファイルを指定してください。";
constexpr std::string_view kTargetNotRegularMessage = "保存先は通常ファイルを指定してください。";
constexpr std::string_view kNoFolderMessage = "保存先が不正です。";

// Reads go through a buffer of this size, like the file-system's own page.
constexpr std::size_t kReadChunk = 8192;

LocalApiError unsafe(std::string_view message) { return api_error("unsafe_path", message); }

// Returns the unexpected wrapper rather than the error, so it can be returned from a function with
// any expected value type.
std::unexpected<LocalApiError> io_failure(const std::error_code& ec) {
    return std::unexpected(io_error_to_api_error(ec));
}

// Splits into components: empty ones and "." after the first are dropped;
// "..", or "." as the first component, lead outside.
std::expected<std::vector<std::string>, LocalApiError> split_relative(std::string_view relative) {
    if (!relative.empty() && relative.front() == '/') return std::unexpected(unsafe(kAbsoluteMessage));
    std::vector<std::string> parts;
    bool first = true;
    std::size_t pos = 0;
    // The end position itself is still visited, so "a/" yields a last empty part, which is
    // dropped. "a//./b/" gives "a" and "b", while "./a" and "a/../b" are refused. An empty text
    // gives an empty list, which means the root itself.
    while (pos <= relative.size()) {
        const std::size_t slash = relative.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
        const std::string_view part = relative.substr(pos, end - pos);
        if (part == "..") return std::unexpected(unsafe(kOutsideMessage));
        if (part == ".") {
            if (first) return std::unexpected(unsafe(kOutsideMessage));
        } else if (!part.empty()) {
            parts.emplace_back(part);
        }
        // After the first name a "." is harmless and is skipped instead of refused.
        if (!part.empty()) first = false;
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return parts;
}

}  // namespace

LocalApiError component_error(FileSystem& fs, int dir_fd, const std::string& name, const std::error_code& ec) {
    if (ec.value() == ELOOP) return unsafe(kSymlinkMessage);
    // Opening a link with both O_NOFOLLOW and O_DIRECTORY may report ENOTDIR rather than ELOOP,
    // just as a plain file does. Looking at the name without following it tells the two apart, so
    // the user gets the right message; if that look fails, the message is the one for a
    // non-folder.
    if (ec.value() == ENOTDIR) {
        const auto st = fs.stat_at(dir_fd, name, FollowLinks::No);
        if (st && st->kind == FileKind::Symlink) return unsafe(kSymlinkMessage);
        return unsafe(kNotFolderMessage);
    }
    return io_error_to_api_error(ec);
}

namespace {

std::expected<Fd, LocalApiError> open_root(const std::filesystem::path& root, FileSystem& fs) {
    // Only the last component of root is kept from being a link; earlier ones are resolved by the
    // system as usual. A caller whose path may contain links resolves it first, as sync_folder
    // does.
    const auto st = fs.stat_at(AT_FDCWD, root.string(), FollowLinks::No);
    if (!st) return io_failure(st.error());
    if (st->kind != FileKind::Directory) return std::unexpected(unsafe(kNotFolderMessage));
    // The flags repeat the check at the moment of opening, in case the name changed since the
    // stat.
    auto fd = fs.open_at(AT_FDCWD, root.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (!fd) return std::unexpected(component_error(fs, AT_FDCWD, root.string(), fd.error()));
    return Fd(fs, *fd);
}

void remove_temp(StagedFile::State& s) {
    // A state can exist before its temporary file does, so temp may be empty.
    if (s.temp) s.temp->discard();
}

std::unexpected<LocalApiError> replace_failure(const files::ReplaceError& error) { return io_failure(error.error); }

// The folder of `relative` opened and its last component, which must be a
// regular file when it exists.
std::expected<ParentDir, LocalApiError> open_target(const std::filesystem::path& root, std::string_view relative,
                                                    FileSystem& fs) {
    auto parent = open_parent(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // The path named the root itself, which cannot be a file to save to.
    if (parent->leaf.empty()) return std::unexpected(invalid_request_error(kNoFolderMessage));
    const auto target = fs.stat_at(parent->dir.get(), parent->leaf, FollowLinks::No);
    if (target) {
        if (target->kind == FileKind::Symlink) return std::unexpected(unsafe(kSymlinkMessage));
        // Refused before anything is written, so the later rename is not attempted over a folder
        // or a special file.
        if (target->kind != FileKind::Regular) return std::unexpected(invalid_request_error(kTargetNotRegularMessage));
    } else if (target.error().value() != ENOENT) {
        // ENOENT is the normal case of a new file; any other failure leaves the target's kind
        // unknown and stops the save.
        return io_failure(target.error());
    }
    return parent;
}

}  // namespace

files::NameSource temp_names(std::string_view prefix) {
    // The prefix is copied into the function, since it may be called after the view's text is
    // gone. Each call gives a name and never an empty optional.
    return [prefix = std::string(prefix)] { return std::optional<std::string>(files::temp_name(prefix)); };
}

std::expected<ParentDir, LocalApiError> open_parent(const std::filesystem::path& root, std::string_view relative,
                                                    FileSystem& fs) {
    auto parts = split_relative(relative);
    if (!parts) return std::unexpected(std::move(parts.error()));
    auto dir = open_root(root, fs);
    if (!dir) return std::unexpected(std::move(dir.error()));
    ParentDir result;
    result.absolute = root;
    // Stops before the last component, which is neither opened nor checked; that is up to the
    // caller. For "a/b/c.json" it opens "a", then "b" below it, and leaves "c.json" as the leaf.
    // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping round.
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string& name = (*parts)[i];
        auto next = fs.open_at(dir->get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        // The error is worked out while dir still holds the folder in which the name was looked
        // up.
        if (!next) return std::unexpected(component_error(fs, dir->get(), name, next.error()));
        *dir = Fd(fs, *next);
        result.absolute /= name;
    }
    // With no components the leaf stays empty and dir is the root; callers must handle that before
    // using the leaf as a name.
    if (!parts->empty()) {
        result.leaf = parts->back();
        result.absolute /= result.leaf;
    }
    result.dir = std::move(*dir);
    return result;
}

std::expected<CheckedOpen, LocalApiError> open_checked_entry(
    const std::filesystem::path& root, std::string_view relative, FileSystem& fs,
    const std::function<std::expected<void, LocalApiError>(const FileStat&)>& admit, const LocalApiError& changed) {
    auto parent = open_parent(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // An empty path means the root itself, which can only be named as "." from its own descriptor.
    const std::string leaf = parent->leaf.empty() ? std::string(".") : parent->leaf;
    const auto seen = fs.stat_at(parent->dir.get(), leaf, FollowLinks::No);
    if (!seen) return io_failure(seen.error());
    // admit decides on the stat taken before the open, so an entry it refuses is never opened, and
    // its error is passed on as it is.
    if (auto admitted = admit(*seen); !admitted) return std::unexpected(std::move(admitted.error()));
    // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the stat.
    auto opened = fs.open_at(parent->dir.get(), leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!opened) {
        if (opened.error().value() == ELOOP) return std::unexpected(changed);
        return io_failure(opened.error());
    }
    CheckedOpen result{Fd(fs, *opened), *seen, {}};
    const auto now = fs.stat_fd(result.fd.get());
    if (!now) return io_failure(now.error());
    // Device and inode show that the file opened is the one admitted; a different size counts as a
    // change too. If 100 bytes were admitted and 120 are there now, the caller gets its own
    // changed error instead of a descriptor that no longer fits what it agreed to.
    if (now->kind != FileKind::Regular || now->device != seen->device || now->inode != seen->inode ||
        now->size != seen->size) {
        return std::unexpected(changed);
    }
    result.opened = *now;
    return result;
}

std::expected<Fd, LocalApiError> open_directory(const std::filesystem::path& path, FileSystem& fs) {
    return open_root(path, fs);
}

std::expected<void, LocalApiError> sync_directory(int dir_fd, FileSystem& fs) {
    // A rename is kept in the folder, not in the file, so it survives a power loss only once the
    // folder itself is synced.
    if (auto r = fs.sync(dir_fd); !r) return io_failure(r.error());
    return {};
}

std::expected<std::filesystem::path, LocalApiError> resolve_project_path(const std::filesystem::path& root,
                                                                         std::string_view relative,
                                                                         FileSystem& fs) {
    auto parts = split_relative(relative);
    if (!parts) return std::unexpected(std::move(parts.error()));
    auto dir = open_root(root, fs);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The result is path text only: no descriptor is kept, so it describes the folders as they
    // were during the walk. open_parent is the one to use when the folder has to stay fixed.
    std::filesystem::path joined = root;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const std::string& name = (*parts)[i];
        const auto st = fs.stat_at(dir->get(), name, FollowLinks::No);
        if (!st) {
            // With "a/b/c" where only "a" exists, the walk ends at "b" and returns the root joined
            // with all three names. A returned path is therefore no proof that the file exists.
            if (st.error().value() == ENOENT) {
                // The rest of the path may not exist yet.
                for (std::size_t k = i; k < parts->size(); ++k) joined /= (*parts)[k];
                return joined;
            }
            return io_failure(st.error());
        }
        // Applies to the last component as well, which open_parent leaves unchecked.
        if (st->kind == FileKind::Symlink) return std::unexpected(unsafe(kSymlinkMessage));
        joined /= name;
        // The last component may be of any kind but a link, so it is not opened.
        if (i + 1 == parts->size()) break;
        if (st->kind != FileKind::Directory) {
            // The next component cannot exist below a file.
            return io_failure(std::make_error_code(std::errc::not_a_directory));
        }
        auto next = fs.open_at(dir->get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (!next) return std::unexpected(component_error(fs, dir->get(), name, next.error()));
        *dir = Fd(fs, *next);
    }
    return joined;
}

std::expected<void, LocalApiError> require_directory(const std::filesystem::path& path, FileSystem& fs) {
    // Not followed, so a link to a folder is refused like a file.
    const auto st = fs.stat_at(AT_FDCWD, path.string(), FollowLinks::No);
    if (!st) return io_failure(st.error());
    if (st->kind != FileKind::Directory) return std::unexpected(unsafe(kNotFolderMessage));
    return {};
}

bool project_file_exists(const std::filesystem::path& root, std::string_view relative, FileSystem& fs) {
    auto parent = open_parent(root, relative, fs);
    // Every failure on the way counts as absent, including a path that is refused.
    if (!parent || parent->leaf.empty()) return false;
    // Unlike the other checks here this one follows a link in the last place: one that leads
    // nowhere counts as absent, one that leads to something as present. A folder counts too.
    return fs.stat_at(parent->dir.get(), parent->leaf, FollowLinks::Yes).has_value();
}

std::expected<std::string, LocalApiError> read_json_file_bytes(const std::filesystem::path& root,
                                                              std::string_view relative, std::uint64_t max_bytes,
                                                              FileSystem& fs) {
    auto parent = open_parent(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (parent->leaf.empty()) return std::unexpected(invalid_request_error(kJsonNotRegularMessage));
    // O_NONBLOCK keeps a FIFO planted under the name from hanging the open;
    // it is refused right after as not a regular file.
    auto opened = fs.open_at(parent->dir.get(), parent->leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!opened) {
        if (opened.error().value() == ELOOP) return std::unexpected(unsafe(kSymlinkMessage));
        return io_failure(opened.error());
    }
    Fd file(fs, *opened);
    // Taken from the descriptor, so kind and size belong to the file that will be read, even if
    // the name is replaced meanwhile.
    const auto st = fs.stat_fd(file.get());
    if (!st) return io_failure(st.error());
    if (st->kind != FileKind::Regular) return std::unexpected(invalid_request_error(kJsonNotRegularMessage));
    const auto too_large = [&] {
        return std::unexpected(api_error(
            "invalid_json", "file too large: more than " + std::to_string(max_bytes) + " bytes"));
    };
    // The limit is inclusive: a file of exactly max_bytes is read. Checking before the reserve
    // also keeps a huge file from claiming that much memory.
    if (st->size > max_bytes) return too_large();
    std::string text;
    text.reserve(static_cast<std::size_t>(st->size));
    char buffer[kReadChunk];
    for (;;) {
        const auto n = fs.read(file.get(), buffer, sizeof buffer);
        if (!n) return io_failure(n.error());
        if (*n == 0) break;
        // The file may grow while it is read; the bound holds all the same.
        if (text.size() + *n > max_bytes) return too_large();
        text.append(buffer, *n);
    }
    return text;
}

std::expected<bool, LocalApiError> file_holds_bytes(const std::filesystem::path& root, std::string_view relative,
                                                   std::string_view bytes, FileSystem& fs) {
    auto parent = open_parent(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // "No" is an answer here, not an error: a missing file, a link, a folder or a wrong size all
    // give false. Errors are kept for cases where the contents could not be determined.
    if (parent->leaf.empty()) return false;
    auto opened = fs.open_at(parent->dir.get(), parent->leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!opened) {
        if (opened.error().value() == ENOENT || opened.error().value() == ELOOP) return false;
        return io_failure(opened.error());
    }
    Fd file(fs, *opened);
    const auto st = fs.stat_fd(file.get());
    if (!st) return io_failure(st.error());
    // A different size settles the question without reading anything.
    if (st->kind != FileKind::Regular || st->size != bytes.size()) return false;
    // Compared a chunk at a time as it is read: the first difference ends it,
    // and nothing of the file's size is held.
    constexpr std::size_t kCompareChunk = 1 << 16;
    std::vector<char> buffer(kCompareChunk);
    std::size_t at = 0;
    for (;;) {
        const auto n = fs.read(file.get(), buffer.data(), buffer.size());
        if (!n) return io_failure(n.error());
        if (*n == 0) break;
        // The length test must come first: it stops a file that has grown from making memcmp read
        // past the end of bytes. For 100000 bytes the chunks would be 65536 and then 34464, ending
        // at exactly 100000.
        if (at + *n > bytes.size() || std::memcmp(buffer.data(), bytes.data() + at, *n) != 0) return false;
        at += *n;
    }
    // False when the file got shorter after the stat, since the part that was read matched but did
    // not reach the end.
    return at == bytes.size();
}

std::expected<Json, LocalApiError> read_json_file_limited(const std::filesystem::path& root,
                                                          std::string_view relative, std::uint64_t max_bytes,
                                                          FileSystem& fs) {
    // The size limit is applied to the raw bytes, so the parser never sees an oversized text.
    auto text = read_json_file_bytes(root, relative, max_bytes, fs);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_json_text(*text);
}

std::expected<Json, LocalApiError> parse_json_text(std::string_view text) {
    auto value = parse_json_value(text);
    // Malformed text gets its error from json_error_to_api_error, apart from the system errors of
    // reading.
    if (!value) return std::unexpected(json_error_to_api_error(value.error()));
    return std::move(*value);
}

std::expected<Json, LocalApiError> read_json_file(const std::filesystem::path& root, std::string_view relative,
                                                  FileSystem& fs) {
    return read_json_file_limited(root, relative, kMaxJsonFileBytes, fs);
}

StagedFile::StagedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moved-from object is left with an empty state, so only one object ever discards the
// temporary file. Its other methods must not be called after that.
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    // Without this test a self-assignment would discard the file it is meant to keep.
    if (this != &other) {
        // The file held so far is given up first; otherwise its temporary would be left in the
        // folder with no owner.
        if (state_) remove_temp(*state_);
        state_ = std::move(other.state_);
    }
    return *this;
}
StagedFile::~StagedFile() {
    // An object dropped before its file was put in place cleans up after itself, which is why the
    // error paths below simply return.
    if (state_) remove_temp(*state_);
}
const std::filesystem::path& StagedFile::target_path() const { return state_->target; }

std::expected<StagedFile, LocalApiError> create_staged_file(const std::filesystem::path& root,
                                                            std::string_view relative, FileSystem& fs,
                                                            std::string_view temp_prefix) {
    auto parent = open_target(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto state = std::make_unique<StagedFile::State>();
    state->fs = &fs;
    state->leaf = parent->leaf;
    state->target = parent->absolute;
    // The descriptor must be in the state before the temporary is created from it. Using the
    // target's own folder keeps both names on one file system, which a rename requires.
    state->dir = std::move(parent->dir);
    auto temp = files::TempFile::create(fs, state->dir.get(), temp_names(temp_prefix));
    if (!temp) return replace_failure(temp.error());
    state->temp = std::move(*temp);
    // Wrapped before the stat, so that a failure there removes the temporary through the
    // destructor.
    StagedFile staged(std::move(state));
    const auto st = fs.stat_fd(staged.state().temp->fd());
    if (!st) return io_failure(st.error());
    // Device and inode stay the same across a rename, so they identify this very file under its
    // final name too.
    staged.state().device = st->device;
    staged.state().inode = st->inode;
    return staged;
}

std::expected<void, LocalApiError> fill_staged_file(StagedFile& file, std::string_view bytes) {
    files::TempFile& temp = *file.state().temp;
    // The bytes must all be written before the file is sealed. On failure the temporary stays with
    // the StagedFile, whose owner discards it.
    if (auto r = temp.write_all(bytes); !r) return replace_failure(r.error());
    if (auto r = temp.seal(); !r) return replace_failure(r.error());
    return {};
}

std::expected<void, LocalApiError> rename_staged_file(StagedFile& file) {
    StagedFile::State& s = file.state();
    // Puts the file in place of whatever has the name, but does not sync the folder;
    // persist_staged_file adds that step.
    if (auto r = s.temp->rename_over(s.leaf); !r) return replace_failure(r.error());
    return {};
}

std::expected<StagedFile, LocalApiError> stage_file(const std::filesystem::path& root, std::string_view relative,
                                                    std::string_view bytes, FileSystem& fs) {
    auto staged = create_staged_file(root, relative, fs);
    if (!staged) return staged;
    // Returning here destroys staged and its temporary with it; the target has not been touched.
    if (auto r = fill_staged_file(*staged, bytes); !r) return std::unexpected(std::move(r.error()));
    return staged;
}

std::expected<StagedFile, LocalApiError> stage_json_file(const std::filesystem::path& root,
                                                         std::string_view relative, const Json& value,
                                                         FileSystem& fs) {
    // Serialising into memory first cannot fail, so any failure afterwards
    // is the disk's and is reported as io_error.
    return stage_file(root, relative, to_pretty_json(value), fs);
}

std::expected<StagedFile, LocalApiError> stage_project_state_file(const std::filesystem::path& root,
                                                                  std::string_view relative,
                                                                  const ProjectState& state, FileSystem& fs) {
    return stage_file(root, relative, write_project_state(state), fs);
}

std::expected<void, LocalApiError> persist_staged_file(StagedFile file) {
    // The file is taken by value, so it is used up whether or not this succeeds. If the rename
    // fails the old target is still there.
    if (auto r = rename_staged_file(file); !r) return r;
    StagedFile::State& s = file.state();
    // A failure here comes after the rename: the new content is already under the target name,
    // only its durability is in doubt.
    return sync_directory(s.dir.get(), *s.fs);
}

std::expected<void, std::error_code> persist_staged_file_as_new(StagedFile file) {
    StagedFile::State& s = file.state();
    // Still open, and so still claimed, while it is moved in.
    if (auto r = s.fs->rename_no_replace_at(s.dir.get(), s.temp->name(), s.dir.get(), s.leaf); !r) {
        remove_temp(s);
        // The plain code lets the caller tell EEXIST, a name already taken, from other failures.
        return r;
    }
    // Must follow the move: the temporary name is gone, and the state must no longer try to
    // discard it when the function ends.
    s.temp->release();
    if (auto r = s.fs->sync(s.dir.get()); !r) {
        // Not known to be durable: the new file goes again, so that a
        // failure leaves nothing behind.
        (void)s.fs->remove_at(s.dir.get(), s.leaf, RemoveKind::File);
        return r;
    }
    return {};
}

std::expected<void, LocalApiError> sync_folder(const std::filesystem::path& path, FileSystem& fs) {
    // open_root refuses a link in the last place, so links are resolved beforehand and the folder
    // they lead to is synced.
    auto real = fs.canonical_path(path.string());
    if (!real) return io_failure(real.error());
    auto dir = open_root(*real, fs);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return sync_directory(dir->get(), fs);
}

std::expected<void, LocalApiError> write_file_atomic(const std::filesystem::path& root, std::string_view relative,
                                                     std::string_view bytes, FileSystem& fs) {
    return write_file_atomic(root, relative, bytes, fs, AtomicWrite{});
}

std::expected<void, LocalApiError> write_file_atomic(const std::filesystem::path& root, std::string_view relative,
                                                     std::string_view bytes, FileSystem& fs, const AtomicWrite& how) {
    // Run for its checks as well as for the descriptor: a link or a non-regular target is refused
    // before the replacement starts.
    auto parent = open_target(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    files::ReplaceOptions options;
    options.temp_prefix = how.temp_prefix;
    options.folder_sync_failure = how.folder_sync_failure;
    // Works from the open folder and the bare name, so a folder swapped on the path in the
    // meantime does not redirect the write.
    if (auto r = files::replace_file_at(fs, parent->dir.get(), parent->leaf, bytes, options); !r) {
        return replace_failure(r.error());
    }
    return {};
}

std::expected<void, LocalApiError> write_json_file_atomic(const std::filesystem::path& root,
                                                          std::string_view relative, const Json& value,
                                                          FileSystem& fs) {
    return write_file_atomic(root, relative, to_pretty_json(value), fs);
}

std::expected<std::filesystem::path, LocalApiError> resolve_asset_file(const std::filesystem::path& root,
                                                                       const Json& record, FileSystem& fs) {
    const auto not_direct = [] { return std::unexpected(unsafe("素材はassets直下の通常ファイルにしてください。")); };
    if (!record.is_object()) return std::unexpected(unsafe("素材ファイルのパスがありません。"));
    const auto it = record.find("path");
    if (it == record.end() || !it->is_string()) return std::unexpected(unsafe("素材ファイルのパスがありません。"));
    const std::string& path = it->get_ref<const std::string&>();
    const std::size_t slash = path.find('/');
    // Exactly one level is accepted: "assets/a.png" gives the name "a.png", while "a.png",
    // "img/a.png" and "assets/x/a.png" are all refused.
    if (slash == std::string::npos || path.substr(0, slash) != "assets") return not_direct();
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return not_direct();
    // Counted in bytes, which equals characters for the names that pass the loop below, since it
    // admits ASCII only.
    if (name.size() > 200) return std::unexpected(unsafe("素材ファイル名が不正です。"));
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return std::unexpected(unsafe("素材ファイル名が不正です。"));
    }
    // Refuses links on the way and gives the path to return, but not the kind of what it found;
    // the second walk below is for that.
    auto resolved = resolve_project_path(root, path, fs);
    if (!resolved) return resolved;
    auto parent = open_parent(root, path, fs);
    if (!parent) {
        // A missing assets folder means the file does not exist yet.
        if (parent.error().code == "io_error") return resolved;
        return std::unexpected(std::move(parent.error()));
    }
    const auto st = fs.stat_at(parent->dir.get(), parent->leaf, FollowLinks::No);
    // A failed stat is let through, as the file may not exist yet. Success therefore means that
    // the path is acceptable, not that the file is there.
    if (st && st->kind != FileKind::Regular) return std::unexpected(unsafe("素材は通常ファイルにしてください。"));
    return resolved;
}

std::expected<std::vector<std::uint8_t>, LocalApiError> read_file_span(FileSystem& fs, int fd, std::uint64_t size,
                                                                       std::uint64_t first, std::uint64_t count) {
    constexpr std::string_view kPastTheEnd = "素材の範囲が不正です。";
    // Compared by subtraction, because first + count could wrap round to a small number. With size
    // 10 and first 8, a count of 2 fits and a count of 3 is refused. The first test keeps size -
    // first from going below zero.
    if (first > size || count > size - first) return std::unexpected(invalid_request_error(kPastTheEnd));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    std::size_t got = 0;
    // One read may return less than asked for, so each goes on where the last one stopped. A count
    // of zero returns an empty result without reading.
    while (got < bytes.size()) {
        const auto n = fs.read_at(fd, bytes.data() + got, bytes.size() - got, first + got);
        if (!n) return std::unexpected(io_error_to_api_error(n.error()));
        // The file ended before the size the caller gave, for example because it was cut short.
        // Without this the loop would never end.
        if (*n == 0) return std::unexpected(invalid_request_error(kPastTheEnd));
        got += *n;
    }
    return bytes;
}

}  // namespace corvalen::local_authoring
