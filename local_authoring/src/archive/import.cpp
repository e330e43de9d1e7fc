// Import of a world ZIP into a new or empty folder: a private copy of the
// ZIP, the structure walk, then every entry read through libzip, checked,
// hashed and staged before anything reaches the target. The copies of the
// assets, hashed as they go, run on a few threads, each with its own libzip
// handle; everything else keeps the assets' order.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

LocalApiError target_taken() {
    return api_error("already_exists", "取り込み先には新しいフォルダか空のフォルダを指定してください。");
}
LocalApiError zip_changed() { return archive_error("読み込み中にZIPが変更されたか容量上限を超えました。"); }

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
    if (name.ends_with('/') || name.ends_with('\\')) return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
    if (system == ZIP_OPSYS_DOS) return (attributes & 0x10) != 0;
    const zip_uint32_t type = (attributes >> 16) & 0170000;
    return type == 0120000 || type == 0040000;
}

struct FoundEntry {
    zip_uint64_t index;
    std::uint64_t size;
    bool encrypted;
};

std::expected<FoundEntry, LocalApiError> find_entry(zip_t* archive, const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::unexpected(zip_reader_error(zip_get_error(archive), name));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        return std::unexpected(zip_reader_error(zip_get_error(archive), name));
    }
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    return FoundEntry{static_cast<zip_uint64_t>(index), stat.size, encrypted};
}

std::expected<ZipEntry, LocalApiError> open_entry(zip_t* archive, zip_uint64_t index, std::string_view name) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return std::unexpected(zip_reader_error(zip_get_error(archive), name));
    return ZipEntry(file);
}

std::expected<ZipHandle, LocalApiError> open_archive(const std::filesystem::path& path) {
    int open_error = 0;
    ZipHandle archive(zip_open(path.c_str(), ZIP_RDONLY, &open_error));
    if (!archive) {
        return std::unexpected(archive_detail::zip_read_failure(archive_detail::zip_reader_text(open_error, 0, "")));
    }
    return archive;
}

// Handles on the private copy for the pool's threads, one each: a libzip
// handle reads one entry at a time.
class ArchiveReaders {
public:
    explicit ArchiveReaders(std::filesystem::path path) : path_(std::move(path)) {}

    std::expected<ZipHandle, LocalApiError> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                ZipHandle handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        return open_archive(path_);
    }

    void give_back(ZipHandle handle) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(handle));
    }

private:
    const std::filesystem::path path_;
    std::mutex mutex_;
    std::vector<ZipHandle> idle_;
};

// Copies the entry at `index` into a new staged file, checks its SHA-256
// against `expected_hash` and syncs it: the part of an asset's import that
// needs no order, run on the pool.
std::expected<void, LocalApiError> stage_entry(ArchiveReaders& readers, zip_uint64_t index, const std::string& name,
                                               const std::filesystem::path& staged, std::uint64_t size,
                                               const std::string& expected_hash) {
    const int out = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return std::unexpected(errno_error(errno));
    files::UniqueFd staged_file(out);
    auto archive = readers.take();
    if (!archive) return std::unexpected(archive.error());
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
            out, size);
    }();
    readers.give_back(std::move(*archive));
    if (!copied) return std::unexpected(copied.error());
    if (*copied != expected_hash) return std::unexpected(archive_error("素材のSHA-256が一致しません。"));
    return archive_detail::sync_fd(out);
}

std::expected<Json, LocalApiError> read_json_entry(zip_t* archive, const std::string& name, std::uint64_t& budget) {
    auto found = find_entry(archive, name);
    if (!found) return std::unexpected(found.error());
    if (found->size > budget) {
        return std::unexpected(archive_error(format("world.json と manifest.json の展開後の合計は{}MiBまでです。", 64)));
    }
    if (found->encrypted || entry_is_link_or_folder(archive, found->index, name)) {
        return std::unexpected(archive_error("JSONには暗号化されていない通常ファイルを指定してください。"));
    }
    auto entry = open_entry(archive, found->index, name);
    if (!entry) return std::unexpected(entry.error());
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
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::expected<void, LocalApiError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_error(errno));
    files::UniqueFd file(fd);
    if (auto wrote = archive_detail::write_all_fd(fd, bytes.data(), bytes.size()); !wrote) return wrote;
    return archive_detail::sync_fd(fd);
}

std::expected<void, LocalApiError> install_staged_files(const std::filesystem::path& staging,
                                                        const std::filesystem::path& target, bool target_existed,
                                                        const std::vector<std::string>& installed, FileSystem& fs) {
    bool created_target = false;
    if (target_existed) {
        auto again = check_import_target(target);
        if (!again) return std::unexpected(again.error());
        if (!*again) return std::unexpected(target_taken());
    } else {
        if (::mkdir(target.c_str(), 0777) != 0) return std::unexpected(errno_error(errno));
        created_target = true;
    }
    bool created_assets = false;
    std::vector<std::filesystem::path> moved;
    const auto undo = [&](LocalApiError error) -> std::expected<void, LocalApiError> {
        for (const auto& path : moved) ::unlink(path.c_str());
        if (created_assets) ::rmdir((target / "assets").c_str());
        if (created_target) ::rmdir(target.c_str());
        return std::unexpected(std::move(error));
    };
    bool has_assets = false;
    for (const auto& name : installed) has_assets = has_assets || name.starts_with("assets/");
    if (has_assets) {
        if (::mkdir((target / "assets").c_str(), 0777) != 0) return undo(errno_error(errno));
        created_assets = true;
    }
    for (const auto& name : installed) {
        const std::filesystem::path destination = target / name;
        if (auto done = move_file_durably(staging / name, destination); !done) return undo(done.error());
        moved.push_back(destination);
    }
    // The new names are durable only once their folders are synced, and a
    // new target once its parent is.
    if (has_assets) {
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
struct PendingAsset {
    Json normalized;
    std::string new_name;
    std::uint64_t size;
    std::future<std::expected<void, LocalApiError>> staged;
};

}  // namespace

std::expected<bool, LocalApiError> check_import_target(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(errno_error(errno));
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(target_taken());
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::unexpected(errno_error(errno));
    bool empty = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    const int read_error = errno;
    ::closedir(dir);
    if (empty && read_error != 0) return std::unexpected(errno_error(read_error));
    if (!empty) return std::unexpected(target_taken());
    return true;
}

std::expected<ImportedArchive, LocalApiError> import_world_zip(const std::filesystem::path& zip_path,
                                                               const std::filesystem::path& target_folder,
                                                               FileSystem& fs) {
    auto existed = check_import_target(target_folder);
    if (!existed) return std::unexpected(existed.error());
    const std::filesystem::path parent = archive_detail::parent_folder(target_folder);
    {
        struct stat info {};
        if (::lstat(parent.c_str(), &info) != 0) return std::unexpected(errno_error(errno));
        if (!S_ISDIR(info.st_mode)) return std::unexpected(archive_error("通常のフォルダを指定してください。"));
    }
    // The archive may lie anywhere the user chose, links on the way
    // included; only the file itself must not be a link.
    auto zip_folder = posix_file_system().canonical_path(archive_detail::parent_folder(zip_path).native());
    if (!zip_folder) return std::unexpected(io_error_to_api_error(zip_folder.error()));
    auto source = open_regular_file_checked(*zip_folder, zip_path.filename().native(), kMaxZipBytes);
    if (!source) return std::unexpected(source.error());
    struct stat before {};
    if (::fstat(source->get(), &before) != 0) return std::unexpected(errno_error(errno));

    auto copy = archive_detail::TempFile::create(parent, ".tmp");
    if (!copy) return std::unexpected(copy.error());
    {
        // The same chunk as the archive's other copies: a 1 MiB buffer was
        // mapped, zeroed and unmapped again for every import, which for the
        // small ZIPs most imports see cost more than the copy itself.
        std::vector<unsigned char> buffer(65'536);
        std::uint64_t copied = 0;
        for (;;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kMaxZipBytes + 1 - copied));
            if (want == 0) break;
            auto n = archive_detail::read_some(source->get(), buffer.data(), want);
            if (!n) return std::unexpected(api_error("io_error", n.error()));
            if (*n == 0) break;
            if (auto wrote = archive_detail::write_all_fd(copy->fd(), buffer.data(), *n); !wrote) {
                return std::unexpected(wrote.error());
            }
            copied += *n;
        }
        if (copied > kMaxZipBytes || copied != static_cast<std::uint64_t>(before.st_size)) {
            return std::unexpected(zip_changed());
        }
    }
    {
        struct stat after {};
        if (::fstat(source->get(), &after) != 0) return std::unexpected(errno_error(errno));
        if (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
            return std::unexpected(zip_changed());
        }
    }
    source = files::UniqueFd();
    copy->close_fd();

    std::uint32_t walked_entries = 0;
    {
        const int fd = ::open(copy->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return std::unexpected(errno_error(errno));
        files::UniqueFd reopened(fd);
        auto walked = check_zip_structure(fd);
        if (!walked) return std::unexpected(walked.error());
        walked_entries = *walked;
    }

    auto opened = open_archive(copy->path());
    if (!opened) return std::unexpected(opened.error());
    ZipHandle archive = std::move(*opened);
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

    const Json* format_member = member(*manifest, "format");
    const Json* version = member(*manifest, "format_version");
    const Json* schema = member(*manifest, "schema_version");
    const Json* document = member(*manifest, "document");
    if (format_member == nullptr || *format_member != kArchiveFormat || version == nullptr ||
        !version->is_number_integer() || version->get<std::int64_t>() != 1 || schema == nullptr ||
        *schema != kArchiveSchemaVersion || document == nullptr || *document != "world.json") {
        return std::unexpected(archive_error("tessil-world版1のmanifest.jsonが必要です。"));
    }
    const Json* assets = member(*manifest, "assets");
    if (assets == nullptr || !assets->is_array() || assets->size() > kMaxArchiveAssets) {
        return std::unexpected(archive_error("素材一覧が不正か2,000件を超えています。"));
    }
    auto needed = collect_needed_assets(*package, *assets);
    if (!needed) return std::unexpected(needed.error());
    if (needed->size() != assets->size()) return std::unexpected(archive_error("未使用の素材は同梱できません。"));

    auto staging = archive_detail::TempFolder::create(parent, ".tmp");
    if (!staging) return std::unexpected(staging.error());
    std::set<std::string, std::less<>> declared{"world.json", "manifest.json"};
    std::vector<std::string> installed{"world.json", "manifest.json"};
    if (!assets->empty() && ::mkdir((staging->path() / "assets").c_str(), 0700) != 0) {
        return std::unexpected(errno_error(errno));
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
    ArchiveReaders readers(copy->path());
    archive_detail::WorkPool pool(archive_detail::archive_worker_count());
    std::deque<PendingAsset> pending;
    const auto finish_oldest = [&]() -> std::expected<void, LocalApiError> {
        PendingAsset asset = std::move(pending.front());
        pending.pop_front();
        if (auto staged = asset.staged.get(); !staged) return std::unexpected(staged.error());
        Json& normalized = asset.normalized;
        auto metadata = asset_validation::check_portable_asset_in(staging->path(), asset.new_name, normalized, asset.size);
        if (!metadata) return std::unexpected(api_error(metadata.error().code, metadata.error().message));
        Json meta = std::move(*metadata);
        if (const Json* old_meta = member(normalized, "metadata")) {
            if (const Json* license = member(*old_meta, "license"); license != nullptr && meta.is_object() &&
                                                                     !meta.contains("license")) {
                meta["license"] = *license;
            }
        }
        normalized["metadata"] = std::move(meta);
        kept.push_back(std::move(normalized));
        return {};
    };
    const auto fail = [&](LocalApiError error) -> std::expected<ImportedArchive, LocalApiError> {
        while (!pending.empty())
            if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
        return std::unexpected(std::move(error));
    };
    for (std::size_t i = 0; i < assets->size(); ++i) {
        const Json& entry = (*assets)[i];
        const Json* included = member(entry, "included");
        if (included == nullptr || *included != true) {
            return fail(api_error("missing_asset", format("素材「{}」がZIPに同梱されていません。", asset_label(entry))));
        }
        const Json* path = member(entry, "path");
        if (path == nullptr || !path->is_string() || !validation::is_asset_entry_path(path->get_ref<const std::string&>())) {
            return fail(archive_error("素材パスが不正です。"));
        }
        const std::string& zip_name = path->get_ref<const std::string&>();
        if (!declared.insert(zip_name).second) return fail(archive_error("素材パスが重複しています。"));
        const Json* size_member = member(entry, "size");
        if (size_member == nullptr || !size_member->is_number_integer() ||
            (size_member->is_number_integer() && !size_member->is_number_unsigned() && size_member->get<std::int64_t>() < 0)) {
            return fail(archive_error("素材サイズが不正です。"));
        }
        const auto size = size_member->get<std::uint64_t>();
        if (auto limit = check_asset_size_limit(entry, size); !limit) return fail(limit.error());
        total += size;
        if (total > kMaxAssetTotalBytes) return fail(archive_error("素材の合計は1GiBまでです。"));
        const Json* hash = member(entry, "content_hash");
        if (!is_lower_hex_digest(hash)) return fail(archive_error("SHA-256は小文字16進64桁にしてください。"));
        auto type = resolve_asset_type(entry);
        if (!type) return fail(type.error());
        std::string new_name = archive_asset_entry_name(i, type->extension);
        installed.push_back(new_name);
        auto normalized = normalize_manifest_asset(entry, new_name, size, hash->get_ref<const std::string&>());
        if (!normalized) return fail(normalized.error());

        auto found = find_entry(archive.get(), zip_name);
        if (!found) return fail(found.error());
        if (found->size != size || found->encrypted || entry_is_link_or_folder(archive.get(), found->index, zip_name)) {
            return fail(archive_error("素材のZIP内メタデータが不正です。"));
        }
        auto staged = pool.submit([&readers, index = found->index, zip_name, staged_path = staging->path() / new_name,
                                   size, expected_hash = hash->get<std::string>()] {
            return stage_entry(readers, index, zip_name, staged_path, size, expected_hash);
        });
        pending.push_back(PendingAsset{std::move(*normalized), std::move(new_name), size, std::move(staged)});
        while (pending.size() > archive_detail::assets_in_flight(pool))
            if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
    }
    while (!pending.empty())
        if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
    const Json* asset_bytes = member(*manifest, "asset_bytes");
    if (declared.size() != walked_entries || asset_bytes == nullptr || !asset_bytes->is_number_unsigned() ||
        asset_bytes->get<std::uint64_t>() != total) {
        return std::unexpected(archive_error("未登録ファイルまたは素材合計の不一致があります。"));
    }
    // Screen-effect steps must follow an effect among the kept assets.
    {
        AssetLookup imported;
        for (const Json& entry : kept) {
            if (const Json* id = member(entry, "id"); id != nullptr && id->is_string()) {
                imported.emplace(id->get<std::string>(), entry);
            }
        }
        const Json* document = member(*package, "document");
        if (auto ok = check_import_automation_effect_sync(document != nullptr ? *document : archive_detail::kNullJson, imported); !ok) {
            return std::unexpected(invalid_request_error(ok.error()));
        }
    }
    const Json written_manifest = build_archive_manifest(kept, total);
    auto json = serialize_archive_json(*package, written_manifest);
    if (!json) return std::unexpected(json.error());
    if (auto wrote = write_new_file(staging->path() / "world.json", json->world); !wrote) {
        return std::unexpected(wrote.error());
    }
    if (auto wrote = write_new_file(staging->path() / "manifest.json", json->manifest); !wrote) {
        return std::unexpected(wrote.error());
    }
    std::sort(installed.begin(), installed.end());
    if (auto done = install_staged_files(staging->path(), target_folder, *existed, installed, fs); !done) {
        return std::unexpected(done.error());
    }
    return ImportedArchive{std::move(*package), std::move(kept)};
}

}  // namespace corvalen::local_authoring
