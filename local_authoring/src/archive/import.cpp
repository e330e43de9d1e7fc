// Import of a world ZIP into a new or empty folder: a private copy of the
// ZIP, the structure walk, then every entry read through libzip, checked,
// hashed and staged before anything reaches the target. The copies of the
// assets, hashed as they go, run on a few threads, each with its own libzip
// handle; everything else keeps the assets' order.
//
// Every file it touches goes through the FileSystem it is given, paths
// passed whole (AT_FDCWD) as the import always named them; libzip reads the
// private copy through that same door (a zip source over read_at), so an
// import on a file system held in memory makes no system call.

#include <fcntl.h>
#include <zip.h>

#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "../text_format.h"
#include "archive_internal.h"
#include "corvalen/asset_validation/portable.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/validation/asset_kinds.h"
#include "work_pool.h"
#include "zip_reader_text.h"

namespace corvalen::local_authoring {
namespace {

using archive_detail::archive_error;
using archive_detail::errno_error;
using archive_detail::zip_reader_error;
using detail::format;

// The one refusal for a target that is a link or a file, holds something already, or stops being
// an empty folder between the first check and the install.
LocalApiError target_taken() {
    return api_error("already_exists", "取り込み先には新しいフォルダか空のフォルダを指定してください。");
}
// Shared by the two checks after the private copy is made: a byte count that differs from the
// first stat or exceeds the cap, and a modification time that moved.
LocalApiError zip_changed() { return archive_error("読み込み中にZIPが変更されたか容量上限を超えました。"); }

// Discarding closes the archive without writing anything back. It also releases the archive's
// source, which sends ZIP_SOURCE_FREE to CopySource and so deletes that object.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The entry's Unix file type, from the external attributes (or the MS-DOS
// attributes for entries made on MS-DOS).
bool entry_is_link_or_folder(zip_t* archive, zip_uint64_t index, std::string_view name) {
    // True means the caller must refuse the entry. A trailing slash or backslash marks a folder by
    // name alone, whatever the attributes say.
    if (name.ends_with('/') || name.ends_with('\\')) return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Attributes that can't be read count as a link or folder, so an entry of unknown type is
    // refused instead of being read as a file.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
    if (system == ZIP_OPSYS_DOS) return (attributes & 0x10) != 0;
    // The upper 16 bits hold the Unix mode. A plain file of mode 0100644 has attributes
    // 0x81A40000; shifted and masked that leaves 0100000, which is neither the link type 0120000
    // nor the folder type 0040000. Attributes of zero also pass as a plain file.
    const zip_uint32_t type = (attributes >> 16) & 0170000;
    return type == 0120000 || type == 0040000;
}

// What the ZIP's directory says of an entry. The size is a claim that the readers check against
// the bytes they really get. The index holds for every handle on the private copy, because they
// all read the same bytes; the pool's threads rely on that.
struct FoundEntry {
    zip_uint64_t index;
    std::uint64_t size;
    bool encrypted;
};

std::expected<FoundEntry, LocalApiError> find_entry(zip_t* archive, const std::string& name) {
    // The raw flag compares the stored name bytes as they are, with no character set conversion,
    // so the name in the manifest must match the ZIP's exactly.
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::unexpected(zip_reader_error(zip_get_error(archive), name));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        return std::unexpected(zip_reader_error(zip_get_error(archive), name));
    }
    // The encryption field means something only when its valid bit is set, so the bit is tested
    // first.
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    return FoundEntry{static_cast<zip_uint64_t>(index), stat.size, encrypted};
}

std::expected<ZipEntry, LocalApiError> open_entry(zip_t* archive, zip_uint64_t index, std::string_view name) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return std::unexpected(zip_reader_error(zip_get_error(archive), name));
    return ZipEntry(file);
}

// libzip's view of the private copy: positioned reads through the file
// system, each handle with a position of its own on the one descriptor.
class CopySource {
public:
    // Neither the file system nor the descriptor is owned here. Both must outlive each libzip
    // handle built on this source, which is why the import declares its read descriptor before the
    // archive, the readers and the pool.
    CopySource(FileSystem& fs, int fd, std::uint64_t size) : fs_(fs), fd_(fd), size_(size) { zip_error_init(&error_); }
    // libzip keeps the address of this object as its callback state, and the error it holds is
    // released once in the destructor, so a copy must not exist.
    CopySource(const CopySource&) = delete;
    CopySource& operator=(const CopySource&) = delete;
    ~CopySource() { zip_error_fini(&error_); }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<CopySource*>(state)->run(data, length, command);
    }

private:
    zip_int64_t run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN: position_ = 0; return 0;
            case ZIP_SOURCE_CLOSE: return 0;
            // libzip's last call on the source, and the place where ownership ends. The object
            // must therefore come from new, and no member may be touched after the delete.
            case ZIP_SOURCE_FREE: delete this; return 0;
            case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(position_);
            case ZIP_SOURCE_READ: {
                // The inner min keeps the subtraction from wrapping when the position lies past
                // the end. With a size of 100, a position of 90 and a length of 64, 10 bytes are
                // wanted; at a position of 120, none.
                const std::uint64_t want = std::min<std::uint64_t>(length, size_ - std::min(position_, size_));
                std::size_t done = 0;
                while (done < want) {
                    // One read may return fewer bytes than asked, so the loop goes on until the
                    // request is filled or the file ends. The position moves only after the loop,
                    // hence the added offset, and a failed read leaves it where it was.
                    auto n = fs_.read_at(fd_, static_cast<unsigned char*>(data) + done, want - done, position_ + done);
                    if (!n) {
                        zip_error_set(&error_, ZIP_ER_READ, n.error().value());
                        return -1;
                    }
                    if (*n == 0) break;
                    done += *n;
                }
                position_ += done;
                return static_cast<zip_int64_t>(done);
            }
            case ZIP_SOURCE_SEEK: {
                // libzip's helper decodes the seek request from the data and refuses a target
                // outside 0 to the size, storing the reason in the error that ZIP_SOURCE_ERROR
                // later hands out.
                const zip_int64_t at = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
                if (at < 0) return -1;
                position_ = static_cast<std::uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_STAT: {
                // The macro checks that libzip's buffer is large enough for the structure and
                // yields null, with the error set, when it is not. Only the size is marked valid,
                // and the return value is the number of bytes filled in.
                auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
                if (stat == nullptr) return -1;
                zip_stat_init(stat);
                stat->size = size_;
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            // A failing command just returns -1; libzip then asks here for the reason. Each
            // failure above has to leave it in the error member first.
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_SUPPORTS:
                // No write command is listed, so libzip treats the source as read-only, while seek
                // and tell let it jump to the directory at the end of the ZIP. The -1 ends the
                // variable argument list and must stay last.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    FileSystem& fs_;
    const int fd_;
    const std::uint64_t size_;
    std::uint64_t position_ = 0;
    zip_error_t error_;
};

// A libzip handle on the private copy, open as `fd` in `fs`.
std::expected<ZipHandle, LocalApiError> open_archive(FileSystem& fs, int fd, std::uint64_t size) {
    zip_error_t error;
    zip_error_init(&error);
    // Ownership moves in steps: this function holds the state until the source is created, the
    // source holds it from then on, and the archive holds the source once it opens. Each failure
    // branch releases what is still held at that point.
    auto* state = new CopySource(fs, fd, size);
    zip_source_t* source = zip_source_function_create(&CopySource::callback, state, &error);
    if (source == nullptr) {
        delete state;
        return std::unexpected(zip_reader_error(&error, ""));
    }
    ZipHandle archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // A failed open leaves the source with the caller. Freeing it also deletes the CopySource
        // through ZIP_SOURCE_FREE, so the state must not be deleted here a second time.
        zip_source_free(source);
        // The message is built before the error is released, since it reads from it.
        auto failure = zip_reader_error(&error, "");
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    zip_error_fini(&error);
    return archive;
}

// Handles on the private copy for the pool's threads, one each: a libzip
// handle reads one entry at a time.
class ArchiveReaders {
public:
    ArchiveReaders(FileSystem& fs, int fd, std::uint64_t size) : fs_(fs), fd_(fd), size_(size) {}

    // Hands out an idle handle or opens a new one, so no more handles come to exist than there are
    // threads using one at once. The caller has the handle to itself until it gives it back.
    std::expected<ZipHandle, LocalApiError> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                ZipHandle handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        // Opened outside the lock, because reading the ZIP's directory takes time and other
        // threads may meanwhile take or return handles.
        return open_archive(fs_, fd_, size_);
    }

    // An entry opened on the handle must be closed before this call, as the next thread may start
    // reading with it at once.
    void give_back(ZipHandle handle) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(handle));
    }

private:
    FileSystem& fs_;
    const int fd_;
    const std::uint64_t size_;
    std::mutex mutex_;
    // Guarded by the mutex. The handles close with this object, so it must outlive the pool's jobs
    // that borrow them.
    std::vector<ZipHandle> idle_;
};

// A working file or folder of the import beside the target, made through
// the file system and removed again, content included, when dropped.
class WorkingEntry {
public:
    enum class Kind { File, Folder };

    // A new file (open for reading and writing) or folder named ".tmp"
    // and six random characters inside `parent`.
    static std::expected<WorkingEntry, LocalApiError> create(FileSystem& fs, const std::filesystem::path& parent,
                                                             Kind kind) {
        // A new name is tried when the name exists, when the new entry is gone before it can be
        // claimed, or when the claim is lost. Any other failure ends the attempt at once.
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::filesystem::path path = parent / fs.temp_name(".tmp");
            std::error_code failed;
            int fd = -1;
            if (kind == Kind::Folder) {
                // A folder leaves the writing descriptor at -1; only its claim is held. The mode
                // keeps the staged content private to the user.
                if (auto made = fs.make_directory_at(AT_FDCWD, path.string(), 0700); !made) failed = made.error();
            } else if (auto opened = fs.open_at(AT_FDCWD, path.string(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
                       !opened) {
                failed = opened.error();
            } else {
                fd = *opened;
            }
            if (failed) {
                if (failed.value() != EEXIST) return std::unexpected(io_error_to_api_error(failed));
                continue;
            }
            // Claimed for as long as the import runs, as every staged entry
            // is, so that a project's clean-up of crash leftovers never takes
            // it: through a descriptor of its own, which outlasts the file's
            // writing descriptor.
            files::UniqueFd file(fs, fd);
            const int claim_flags = O_RDONLY | O_NOFOLLOW | (kind == Kind::Folder ? O_DIRECTORY : 0);
            auto opened = fs.open_at(AT_FDCWD, path.string(), claim_flags, 0);
            // The entry vanished between being made and being opened for the claim, so there is
            // nothing left to remove and the next name is tried.
            if (!opened && opened.error().value() == ENOENT) continue;
            if (!opened) {
                // No WorkingEntry exists yet whose destructor would clean up, so the entry just
                // made is closed and removed by hand.
                file.reset();
                (void)fs.remove_at(AT_FDCWD, path.string(),
                                   kind == Kind::Folder ? RemoveKind::Directory : RemoveKind::File);
                return std::unexpected(io_error_to_api_error(opened.error()));
            }
            files::UniqueFd claim(fs, *opened);
            if (files::claim_new_entry(fs, AT_FDCWD, path.native(), claim.get()) == files::Claim::Lost) continue;
            return WorkingEntry(fs, std::move(path), kind, std::move(file), std::move(claim));
        }
        return std::unexpected(errno_error(EEXIST));
    }

    WorkingEntry(WorkingEntry&& other) noexcept
        : fs_(other.fs_),
          path_(std::move(other.path_)),
          kind_(other.kind_),
          fd_(std::move(other.fd_)),
          claim_(std::move(other.claim_)) {
        // An empty path marks an object that owns nothing. It is cleared explicitly because a
        // moved-from path has no guaranteed value, and the old object's destructor would otherwise
        // remove the entry the new one now owns.
        other.path_.clear();
    }
    WorkingEntry& operator=(WorkingEntry&&) = delete;
    ~WorkingEntry() {
        if (path_.empty()) return;
        // The writing descriptor closes before the removal. The claim is a member, so it is
        // released after this body has run and covers the whole removal.
        fd_.reset();
        if (kind_ == Kind::Folder) remove_folder(fs_, path_);
        else (void)fs_.remove_at(AT_FDCWD, path_.string(), RemoveKind::File);
    }

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    // Ends writing early while the file and its claim stay. The import calls this before it
    // reopens the private copy for reading.
    void close_fd() { fd_.reset(); }

private:
    WorkingEntry(FileSystem& fs, std::filesystem::path path, Kind kind, files::UniqueFd fd, files::UniqueFd claim)
        : fs_(fs), path_(std::move(path)), kind_(kind), fd_(std::move(fd)), claim_(std::move(claim)) {}

    // Empties and removes the folder without following a link: what the
    // import staged there is files and the one folder "assets".
    static void remove_folder(FileSystem& fs, const std::filesystem::path& path) {
        if (auto opened = fs.open_at(AT_FDCWD, path.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0)) {
            const files::UniqueFd dir(fs, *opened);
            if (auto entries = fs.list_directory(dir.get())) {
                for (const auto& entry : *entries) {
                    // Each entry is first removed as a file; when that fails it is taken for a
                    // folder, emptied by recursion and then removed. Errors are dropped, since
                    // this runs from a destructor that cannot report them.
                    if (fs.remove_at(dir.get(), entry.name, RemoveKind::File)) continue;
                    remove_folder(fs, path / entry.name);
                }
            }
        }
        (void)fs.remove_at(AT_FDCWD, path.string(), RemoveKind::Directory);
    }

    FileSystem& fs_;
    std::filesystem::path path_;
    Kind kind_;
    files::UniqueFd fd_;
    // Held until the entry is removed: the mark of a live writer.
    files::UniqueFd claim_;
};

// Copies the entry at `index` into a new staged file, checks its SHA-256
// against `expected_hash` and syncs it: the part of an asset's import that
// needs no order, run on the pool.
std::expected<void, LocalApiError> stage_entry(FileSystem& fs, ArchiveReaders& readers, zip_uint64_t index,
                                               const std::string& name, const std::filesystem::path& staged,
                                               std::uint64_t size, const std::string& expected_hash) {
    // With O_EXCL a name already present fails instead of being overwritten. A file left half
    // written by a later failure goes away with the staging folder.
    auto opened = fs.open_at(AT_FDCWD, staged.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!opened) return std::unexpected(io_error_to_api_error(opened.error()));
    const files::UniqueFd staged_file(fs, *opened);
    const int out = staged_file.get();
    auto archive = readers.take();
    if (!archive) return std::unexpected(archive.error());
    // The lambda bounds the life of the open entry: it is closed when the lambda returns, on
    // success or failure, and only then does the handle go back to the readers.
    auto copied = [&]() -> std::expected<std::string, LocalApiError> {
        auto zip_entry = open_entry(archive->get(), index, name);
        if (!zip_entry) return std::unexpected(zip_entry.error());
        zip_file_t* handle = zip_entry->get();
        return copy_with_sha256(
            [handle, &name](void* buffer, std::size_t n) -> std::expected<std::size_t, std::string> {
                const zip_int64_t got = zip_fread(handle, buffer, n);
                if (got < 0) return std::unexpected(archive_detail::zip_reader_text(zip_file_get_error(handle), name));
                return static_cast<std::size_t>(got);
            },
            out, size, fs);
    }();
    // Returned before the hash comparison and the sync, so another thread can read with the handle
    // while this one waits for the disk.
    readers.give_back(std::move(*archive));
    if (!copied) return std::unexpected(copied.error());
    // An exact string comparison. It works because the import has already refused a manifest hash
    // that is not 64 lowercase hex digits.
    if (*copied != expected_hash) return std::unexpected(archive_error("素材のSHA-256が一致しません。"));
    if (auto synced = fs.sync(out); !synced) return std::unexpected(io_error_to_api_error(synced.error()));
    return {};
}

// The content check of a staged asset, on its bytes read back through the
// file system (the check holds a whole asset in memory either way).
std::expected<Json, LocalApiError> check_staged_asset(FileSystem& fs, const std::filesystem::path& staged,
                                                      const Json& asset, std::uint64_t size) {
    auto opened = fs.open_at(AT_FDCWD, staged.string(), O_RDONLY | O_NOFOLLOW, 0);
    if (!opened) return std::unexpected(io_error_to_api_error(opened.error()));
    const files::UniqueFd file(fs, *opened);
    // One byte more than declared, to notice a file that is too long. For a size of 10 the buffer
    // holds 11: a file of 12 fills 11 and one of 9 fills 9, and both fail the comparison below.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto n = fs.read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (!n) return std::unexpected(io_error_to_api_error(n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    if (filled != size) return std::unexpected(archive_error("素材の実サイズが指定サイズと一致しません。"));
    // Drops the spare byte, so the content check sees exactly the asset's bytes.
    bytes.resize(filled);
    auto metadata = asset_validation::check_portable_content(asset, bytes);
    if (!metadata) return std::unexpected(api_error(metadata.error().code, metadata.error().message));
    return std::move(*metadata);
}

// The budget is shared between calls and lowered by each entry read. Given 100 bytes and a
// world.json of 60, manifest.json may take up to 40.
std::expected<Json, LocalApiError> read_json_entry(zip_t* archive, const std::string& name, std::uint64_t& budget) {
    auto found = find_entry(archive, name);
    if (!found) return std::unexpected(found.error());
    // Tested before the buffer is allocated, so the size the ZIP claims cannot ask for more memory
    // than the budget allows.
    if (found->size > budget) {
        return std::unexpected(archive_error(format("world.json と manifest.json の展開後の合計は{}MiBまでです。", 64)));
    }
    if (found->encrypted || entry_is_link_or_folder(archive, found->index, name)) {
        return std::unexpected(archive_error("JSONには暗号化されていない通常ファイルを指定してください。"));
    }
    auto entry = open_entry(archive, found->index, name);
    if (!entry) return std::unexpected(entry.error());
    // The extra byte shows an entry that unpacks to more than it declares: declared as 10, the
    // loop would stop at 11 and the size test below refuses it.
    std::string bytes(found->size + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const zip_int64_t n = zip_fread(entry->get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) return std::unexpected(zip_reader_error(zip_file_get_error(entry->get()), name));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done != found->size) return std::unexpected(archive_error("JSONの展開後容量が不正です。"));
    bytes.resize(done);
    budget -= found->size;
    auto value = parse_json_value(bytes);
    if (!value) return std::unexpected(json_error_to_author_error(value.error()));
    return std::move(*value);
}

bool is_lower_hex_digest(const Json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    // 32 bytes of SHA-256 written as two digits each. Uppercase is refused further down, because
    // stage_entry compares the text and not the number.
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Null stands for both a missing key and a value that is not an object, so callers can chain
// lookups without a type check. A member holding JSON null still gives a pointer. The pointer
// refers into the value and lasts only as long as that stays unchanged.
const Json* import_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::expected<void, LocalApiError> write_new_file(FileSystem& fs, const std::filesystem::path& path,
                                                  std::string_view bytes) {
    auto opened = fs.open_at(AT_FDCWD, path.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!opened) return std::unexpected(io_error_to_api_error(opened.error()));
    const files::UniqueFd file(fs, *opened);
    if (auto wrote = archive_detail::write_all(fs, file.get(), bytes.data(), bytes.size()); !wrote) return wrote;
    if (auto synced = fs.sync(file.get()); !synced) return std::unexpected(io_error_to_api_error(synced.error()));
    return {};
}

std::expected<void, LocalApiError> install_staged_files(const std::filesystem::path& staging,
                                                        const std::filesystem::path& target, bool target_existed,
                                                        const std::vector<std::string>& installed, FileSystem& fs) {
    bool created_target = false;
    // Looked at again because the long copying phase lies between the first check and this one. A
    // target that has since been filled, or has disappeared, is refused. In the other case making
    // the folder fails if something has taken the name.
    if (target_existed) {
        auto again = check_import_target(target, fs);
        if (!again) return std::unexpected(again.error());
        if (!*again) return std::unexpected(target_taken());
    } else {
        if (auto made = fs.make_directory_at(AT_FDCWD, target.string(), 0777); !made) {
            return std::unexpected(io_error_to_api_error(made.error()));
        }
        created_target = true;
    }
    bool created_assets = false;
    std::vector<std::filesystem::path> moved;
    // Takes back only what this call did, and in this order, since a folder must be empty before
    // it can go: moved files, then "assets", then the target if it was made here. A target that
    // existed before is left in place.
    const auto undo = [&](LocalApiError error) -> std::expected<void, LocalApiError> {
        for (const auto& path : moved) (void)fs.remove_at(AT_FDCWD, path.string(), RemoveKind::File);
        if (created_assets) (void)fs.remove_at(AT_FDCWD, (target / "assets").string(), RemoveKind::Directory);
        if (created_target) (void)fs.remove_at(AT_FDCWD, target.string(), RemoveKind::Directory);
        return std::unexpected(std::move(error));
    };
    bool has_assets = false;
    for (const auto& name : installed) has_assets = has_assets || name.starts_with("assets/");
    if (has_assets) {
        if (auto made = fs.make_directory_at(AT_FDCWD, (target / "assets").string(), 0777); !made) {
            return undo(io_error_to_api_error(made.error()));
        }
        created_assets = true;
    }
    for (const auto& name : installed) {
        const std::filesystem::path destination = target / name;
        if (auto done = move_file_durably(staging / name, destination, fs); !done) return undo(done.error());
        // Recorded only after the move succeeded, so the undo does not delete a file that this
        // import did not put there.
        moved.push_back(destination);
    }
    // The new names are durable only once their folders are synced, and a
    // new target once its parent is.
    if (has_assets) {
        // The syncs run from the inside out: "assets", the target, then the parent. A failed sync
        // is undone like a failed move, so success is reported only when all of them went through.
        if (auto synced = sync_folder(target / "assets", fs); !synced) return undo(synced.error());
    }
    if (auto synced = sync_folder(target, fs); !synced) return undo(synced.error());
    if (created_target) {
        if (auto synced = sync_folder(archive_detail::parent_folder(target), fs); !synced) {
            return undo(synced.error());
        }
    }
    return {};
}

// An asset whose copy into the staging folder is under way.
struct ImportedAsset {
    // The manifest entry under its new name; finish_oldest replaces its metadata with what the
    // content check found.
    Json normalized;
    std::string new_name;
    std::uint64_t size;
    // The outcome of stage_entry. The staged file may be read back only after this has been waited
    // for, and it can be fetched once.
    std::future<std::expected<void, LocalApiError>> staged;
};

}  // namespace

std::expected<bool, LocalApiError> check_import_target(const std::filesystem::path& folder, FileSystem& fs) {
    // Links are not followed, so a link to an empty folder is refused by the kind check below. The
    // result is true for an empty folder and false for a path that does not exist yet; anything
    // else is an error.
    auto seen = fs.stat_at(AT_FDCWD, folder.string(), FollowLinks::No);
    if (!seen) {
        if (seen.error().value() == ENOENT) return false;
        return std::unexpected(io_error_to_api_error(seen.error()));
    }
    if (seen->kind != FileKind::Directory) return std::unexpected(target_taken());
    // The flags repeat the kind check on opening, in case the folder was swapped for a link or a
    // file after the stat.
    auto opened = fs.open_at(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (!opened) return std::unexpected(io_error_to_api_error(opened.error()));
    const files::UniqueFd dir(fs, *opened);
    auto empty = fs.directory_is_empty(dir.get());
    if (!empty) return std::unexpected(io_error_to_api_error(empty.error()));
    if (!*empty) return std::unexpected(target_taken());
    return true;
}

std::expected<ImportedArchive, LocalApiError> import_world_zip(const std::filesystem::path& zip_path,
                                                               const std::filesystem::path& target_folder,
                                                               FileSystem& fs) {
    auto existed = check_import_target(target_folder, fs);
    if (!existed) return std::unexpected(existed.error());
    const std::filesystem::path parent = archive_detail::parent_folder(target_folder);
    {
        // The parent must already exist as a real folder, because the private copy and the staging
        // folder are made in it and the import creates no missing levels above the target.
        auto info = fs.stat_at(AT_FDCWD, parent.string(), FollowLinks::No);
        if (!info) return std::unexpected(io_error_to_api_error(info.error()));
        if (info->kind != FileKind::Directory) return std::unexpected(archive_error("通常のフォルダを指定してください。"));
    }
    // The archive may lie anywhere the user chose, links on the way
    // included; only the file itself must not be a link.
    auto zip_folder = fs.canonical_path(archive_detail::parent_folder(zip_path).native());
    if (!zip_folder) return std::unexpected(io_error_to_api_error(zip_folder.error()));
    auto source = open_regular_file_checked(*zip_folder, zip_path.filename().native(), kMaxZipBytes, fs);
    if (!source) return std::unexpected(source.error());
    auto before = fs.stat_fd(source->get());
    if (!before) return std::unexpected(io_error_to_api_error(before.error()));

    auto copy = WorkingEntry::create(fs, parent, WorkingEntry::Kind::File);
    if (!copy) return std::unexpected(copy.error());
    {
        // The same chunk as the archive's other copies, or less for a ZIP
        // that is smaller (one byte more, to see a file that grew): a large
        // buffer was zeroed for every import, which for the small ZIPs most
        // imports see cost more than the copy itself.
        std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(65'536, before->size + 1)));
        std::uint64_t copied = 0;
        for (;;) {
            // Allows one byte beyond the cap in total, enough to detect an oversized ZIP without
            // copying the rest. With a cap of 100 and 98 bytes copied, at most 3 more are read; at
            // 101 nothing is wanted, the loop ends and the test below refuses.
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kMaxZipBytes + 1 - copied));
            if (want == 0) break;
            auto n = fs.read(source->get(), buffer.data(), want);
            if (!n) return std::unexpected(io_error_to_api_error(n.error()));
            if (*n == 0) break;
            if (auto wrote = archive_detail::write_all(fs, copy->fd(), buffer.data(), *n); !wrote) {
                return std::unexpected(wrote.error());
            }
            copied += *n;
        }
        if (copied > kMaxZipBytes || copied != before->size) return std::unexpected(zip_changed());
    }
    {
        auto after = fs.stat_fd(source->get());
        if (!after) return std::unexpected(io_error_to_api_error(after.error()));
        // Catches a ZIP rewritten in place at the same length during the copy, which the byte
        // count cannot show.
        if (after->mtime_sec != before->mtime_sec || after->mtime_nsec != before->mtime_nsec) {
            return std::unexpected(zip_changed());
        }
    }
    // From here on only the private copy is read, so later changes to the user's file have no
    // effect on the import.
    source = files::UniqueFd();
    copy->close_fd();

    // The copy stays open for reading until the import returns: the walk
    // and every libzip handle read it by offset.
    auto reopened = fs.open_at(AT_FDCWD, copy->path().string(), O_RDONLY | O_NOFOLLOW, 0);
    if (!reopened) return std::unexpected(io_error_to_api_error(reopened.error()));
    const files::UniqueFd copy_file(fs, *reopened);
    auto walked = check_zip_structure(copy_file.get(), fs);
    if (!walked) return std::unexpected(walked.error());
    const std::uint32_t walked_entries = *walked;
    const std::uint64_t copy_size = before->size;

    auto opened = open_archive(fs, copy_file.get(), copy_size);
    if (!opened) return std::unexpected(opened.error());
    ZipHandle archive = std::move(*opened);
    // Two independent readings of the ZIP, the structure walk and libzip, must agree on the number
    // of entries. The count is used again at the end to find undeclared files.
    if (zip_get_num_entries(archive.get(), 0) != static_cast<zip_int64_t>(walked_entries)) {
        return std::unexpected(archive_error("ZIPのファイル数が一致しません。"));
    }

    std::uint64_t budget = kMaxJsonEntryBytes;
    auto world = read_json_entry(archive.get(), "world.json", budget);
    if (!world) return std::unexpected(world.error());
    auto package = normalize_world_package(*world);
    if (!package) return std::unexpected(package.error());
    auto manifest = read_json_entry(archive.get(), "manifest.json", budget);
    if (!manifest) return std::unexpected(manifest.error());

    const Json* format_member = import_member(*manifest, "format");
    const Json* version = import_member(*manifest, "format_version");
    const Json* schema = import_member(*manifest, "schema_version");
    const Json* document = import_member(*manifest, "document");
    // The version must be a JSON integer: 1 passes, while 1.0 and "1" do not.
    if (format_member == nullptr || *format_member != kArchiveFormat || version == nullptr ||
        !version->is_number_integer() || version->get<std::int64_t>() != 1 || schema == nullptr ||
        *schema != kArchiveSchemaVersion || document == nullptr || *document != "world.json") {
        return std::unexpected(archive_error("tessil-world版1のmanifest.jsonが必要です。"));
    }
    const Json* assets = import_member(*manifest, "assets");
    if (assets == nullptr || !assets->is_array() || assets->size() > kMaxArchiveAssets) {
        return std::unexpected(archive_error("素材一覧が不正か2,000件を超えています。"));
    }
    auto needed = collect_needed_assets(*package, *assets);
    if (!needed) return std::unexpected(needed.error());
    // Equal counts mean that the manifest carries no asset the world does not use.
    if (needed->size() != assets->size()) return std::unexpected(archive_error("未使用の素材は同梱できません。"));

    auto staging = WorkingEntry::create(fs, parent, WorkingEntry::Kind::Folder);
    if (!staging) return std::unexpected(staging.error());
    // Names as they stand in the ZIP, used to find duplicates and undeclared files. The list below
    // holds the names written to the target; the two differ because assets are renamed.
    std::set<std::string, std::less<>> declared{"world.json", "manifest.json"};
    std::vector<std::string> installed{"world.json", "manifest.json"};
    if (!assets->empty()) {
        if (auto made = fs.make_directory_at(AT_FDCWD, (staging->path() / "assets").string(), 0700); !made) {
            return std::unexpected(io_error_to_api_error(made.error()));
        }
    }

    // Each asset's manifest entry is checked here, in order; its copy into
    // the staging folder, whose SHA-256 is most of the work, runs on the
    // pool while the entries after it are checked, and its content check
    // runs here, in order, once the copy is done. A failure found before an
    // asset's copy is asked for stands behind every failure of the assets
    // before it, so the refusal is the one a single pass would give. The
    // pool is declared after the staging folder and the readers it uses, so
    // its threads have stopped before either goes.
    Json kept = Json::array();
    std::uint64_t total = 0;
    ArchiveReaders readers(fs, copy_file.get(), copy_size);
    archive_detail::WorkPool pool(archive_detail::archive_worker_count());
    std::deque<ImportedAsset> pending;
    // Waits for the oldest copy, checks its content and adds it to the kept list. Taking from the
    // front keeps that list in manifest order, whichever thread finishes first.
    const auto finish_oldest = [&]() -> std::expected<void, LocalApiError> {
        ImportedAsset asset = std::move(pending.front());
        pending.pop_front();
        if (auto staged = asset.staged.get(); !staged) return std::unexpected(staged.error());
        Json& normalized = asset.normalized;
        auto metadata = check_staged_asset(fs, staging->path() / asset.new_name, normalized, asset.size);
        if (!metadata) return std::unexpected(metadata.error());
        Json meta = std::move(*metadata);
        if (const Json* old_meta = import_member(normalized, "metadata")) {
            // The metadata is replaced by what the content check reports. A license in the
            // manifest is carried over only when the new metadata is an object without one of its
            // own.
            if (const Json* license = import_member(*old_meta, "license"); license != nullptr && meta.is_object() &&
                                                                     !meta.contains("license")) {
                meta["license"] = *license;
            }
        }
        normalized["metadata"] = std::move(meta);
        kept.push_back(std::move(normalized));
        return {};
    };
    // For a failure found while older copies are still pending. If asset 3 has a bad path but the
    // copy of asset 1 has a wrong hash, the drain meets asset 1 first and reports that.
    const auto fail = [&](LocalApiError error) -> std::expected<ImportedArchive, LocalApiError> {
        while (!pending.empty())
            if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
        return std::unexpected(std::move(error));
    };
    for (std::size_t i = 0; i < assets->size(); ++i) {
        const Json& entry = (*assets)[i];
        const Json* included = import_member(entry, "included");
        if (included == nullptr || *included != true) {
            return fail(api_error("missing_asset", format("素材「{}」がZIPに同梱されていません。", asset_label(entry))));
        }
        const Json* path = import_member(entry, "path");
        if (path == nullptr || !path->is_string() || !validation::is_asset_entry_path(path->get_ref<const std::string&>())) {
            return fail(archive_error("素材パスが不正です。"));
        }
        const std::string& zip_name = path->get_ref<const std::string&>();
        if (!declared.insert(zip_name).second) return fail(archive_error("素材パスが重複しています。"));
        const Json* size_member = import_member(entry, "size");
        // The JSON library counts signed and unsigned values as integers, so a negative size gets
        // past the type test and is ruled out separately, before the conversion to unsigned below
        // could wrap it.
        if (size_member == nullptr || !size_member->is_number_integer() ||
            (size_member->is_number_integer() && !size_member->is_number_unsigned() && size_member->get<std::int64_t>() < 0)) {
            return fail(archive_error("素材サイズが不正です。"));
        }
        const auto size = size_member->get<std::uint64_t>();
        if (auto limit = check_asset_size_limit(entry, size); !limit) return fail(limit.error());
        total += size;
        if (total > kMaxAssetTotalBytes) return fail(archive_error("素材の合計は1GiBまでです。"));
        const Json* hash = import_member(entry, "content_hash");
        if (!is_lower_hex_digest(hash)) return fail(archive_error("SHA-256は小文字16進64桁にしてください。"));
        auto type = resolve_asset_type(entry);
        if (!type) return fail(type.error());
        // Built from the asset's position and its resolved type, so the file name in the target
        // does not come from the path in the ZIP.
        std::string new_name = archive_asset_entry_name(i, type->extension);
        installed.push_back(new_name);
        auto normalized = normalize_manifest_asset(entry, new_name, size, hash->get_ref<const std::string&>());
        if (!normalized) return fail(normalized.error());

        auto found = find_entry(archive.get(), zip_name);
        if (!found) return fail(found.error());
        // The manifest and the ZIP's directory must agree on the size before a copy is queued; the
        // bytes themselves are measured later.
        if (found->size != size || found->encrypted || entry_is_link_or_folder(archive.get(), found->index, zip_name)) {
            return fail(archive_error("素材のZIP内メタデータが不正です。"));
        }
        // Everything belonging to this loop pass is captured by value, since the job may run after
        // the pass has ended. The staged path is built here, before the new name is moved into the
        // pending entry. Only the file system and the readers are shared by reference.
        auto staged = pool.submit([&fs, &readers, index = found->index, zip_name,
                                   staged_path = staging->path() / new_name, size,
                                   expected_hash = hash->get<std::string>()] {
            return stage_entry(fs, readers, index, zip_name, staged_path, size, expected_hash);
        });
        pending.push_back(ImportedAsset{std::move(*normalized), std::move(new_name), size, std::move(staged)});
        // Bounds how many copies wait at once. An error here returns directly without draining,
        // because the oldest asset already comes before the others still pending.
        while (pending.size() > archive_detail::assets_in_flight(pool))
            if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
    }
    while (!pending.empty())
        if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
    const Json* asset_bytes = import_member(*manifest, "asset_bytes");
    // Each declared name was found in the ZIP, so equal counts leave no room for an extra file:
    // two assets and the two JSON files make 4, and a ZIP with 5 entries is refused. The
    // manifest's stated total must also equal the sum of the sizes.
    if (declared.size() != walked_entries || asset_bytes == nullptr || !asset_bytes->is_number_unsigned() ||
        asset_bytes->get<std::uint64_t>() != total) {
        return std::unexpected(archive_error("未登録ファイルまたは素材合計の不一致があります。"));
    }
    // Screen-effect steps must follow an effect among the kept assets.
    {
        AssetLookup imported;
        for (const Json& entry : kept) {
            if (const Json* id = import_member(entry, "id"); id != nullptr && id->is_string()) {
                imported.emplace(id->get<std::string>(), entry);
            }
        }
        const Json* document = import_member(*package, "document");
        if (auto ok = check_import_automation_effect_sync(document != nullptr ? *document : archive_detail::kNullJson, imported); !ok) {
            return std::unexpected(invalid_request_error(ok.error()));
        }
    }
    // The manifest is written anew from the kept assets, so it carries their new names and checked
    // metadata and not the text found in the ZIP.
    const Json written_manifest = build_archive_manifest(kept, total);
    auto json = serialize_archive_json(*package, written_manifest);
    if (!json) return std::unexpected(json.error());
    if (auto wrote = write_new_file(fs, staging->path() / "world.json", json->world); !wrote) {
        return std::unexpected(wrote.error());
    }
    if (auto wrote = write_new_file(fs, staging->path() / "manifest.json", json->manifest); !wrote) {
        return std::unexpected(wrote.error());
    }
    // The order of the moves: "assets/" sorts before "manifest.json" and that before "world.json",
    // so the world document arrives in the target after everything it refers to.
    std::sort(installed.begin(), installed.end());
    if (auto done = install_staged_files(staging->path(), target_folder, *existed, installed, fs); !done) {
        return std::unexpected(done.error());
    }
    // On every return the locals unwind in reverse: the pool's threads stop, the idle handles
    // close, then the staging folder and lastly the private copy are removed.
    return ImportedArchive{std::move(*package), std::move(kept)};
}

}  // namespace corvalen::local_authoring
