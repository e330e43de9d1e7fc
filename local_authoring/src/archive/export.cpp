// Export of a world ZIP: the package and the assets it needs, written to a
// temporary file beside the output and moved into place without replacing
// anything. Each asset file is read once, into memory: its hash, its checks
// and its entry all come from those bytes, so what was checked is what is
// archived even if the file changes meanwhile. The hashes, most of the
// work, run on a few threads; everything else keeps the assets' order. The
// archive is flushed to disk once, when it is complete.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <future>
#include <memory>

#include "../text_format.h"
#include "archive_internal.h"
#include "corvalen/asset_validation/portable.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/validation/asset_kinds.h"
#include "storage/storage_internal.h"
#include "work_pool.h"
#include "zip_writer.h"

namespace corvalen::local_authoring {
namespace {

using archive_detail::archive_error;
using archive_detail::errno_error;
using detail::format;

// Its own metadata (not following a link) must show a folder.
std::expected<void, LocalApiError> require_plain_folder(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(errno_error(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(archive_error("通常のフォルダを指定してください。"));
    return {};
}

bool path_entry_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

LocalApiError output_exists() { return api_error("already_exists", "出力先ファイルは既に存在します。"); }

// At most this much of the assets' bytes is held at once beyond the one
// being read, so that a world of large assets does not sit in memory whole.
constexpr std::uint64_t kBytesInFlight = 256ULL << 20;

struct AssetDigests {
    std::string sha256;
    std::uint32_t crc = 0;
};

// An asset read and waiting for its digests. The source stays open so its
// checks can still ask which file was read.
struct PendingAsset {
    const Json* record;
    std::string label;
    std::string stored_path;
    files::UniqueFd source;
    std::uint64_t size;
    std::string entry_name;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::future<std::expected<AssetDigests, LocalApiError>> digests;
};

}  // namespace

std::expected<Json, LocalApiError> export_world_zip(const std::filesystem::path& project_root,
                                                    const std::filesystem::path& output_path, const Json& package,
                                                    const Json& asset_records, FileSystem& fs) {
    if (auto root = require_plain_folder(project_root); !root) return std::unexpected(root.error());
    auto normalized = normalize_world_package(package);
    if (!normalized) return std::unexpected(normalized.error());
    Json written = std::move(*normalized);

    // Keep an asset_refs entry only for assets the rest of the package needs.
    Json& document = written["document"];
    std::optional<Json> asset_refs;
    if (auto it = document.find("asset_refs"); it != document.end()) {
        asset_refs = std::move(*it);
        *it = Json::object();
    }
    if (asset_refs) {
        auto first = collect_needed_assets(written, asset_records);
        if (!first) return std::unexpected(first.error());
        if (asset_refs->is_object()) {
            std::set<std::string, std::less<>> needed;
            for (const auto& asset : *first) needed.insert(asset.id);
            for (auto it = asset_refs->begin(); it != asset_refs->end();) {
                it = needed.contains(it.key()) ? std::next(it) : asset_refs->erase(it);
            }
        }
        document["asset_refs"] = std::move(*asset_refs);
    }
    auto export_list = collect_needed_assets(written, asset_records);
    if (!export_list) return std::unexpected(export_list.error());

    const std::filesystem::path output_folder = archive_detail::parent_folder(output_path);
    if (auto folder = require_plain_folder(output_folder); !folder) return std::unexpected(folder.error());
    if (path_entry_exists(output_path)) return std::unexpected(output_exists());

    // The asset entries, until the JSON entries that go before them are known.
    auto asset_part = archive_detail::TempFile::create(output_folder, ".tmp");
    if (!asset_part) return std::unexpected(asset_part.error());
    archive_detail::StoredZipWriter asset_writer(asset_part->fd());
    if (!export_list->empty()) {
        if (auto assets = require_plain_folder(project_root / "assets"); !assets) {
            return std::unexpected(assets.error());
        }
    }

    // Each asset is read here, in order; its SHA-256 and CRC-32 are worked
    // out on the pool while the ones after it are read, and it is checked
    // and written here, in order, once they are known. A failure found
    // before an asset's hash is asked for stands behind every failure of the
    // assets before it, so the refusal is the one a single pass would give.
    Json entries = Json::array();
    std::uint64_t total = 0;
    archive_detail::WorkPool pool(archive_detail::archive_worker_count());
    std::deque<PendingAsset> pending;
    std::uint64_t pending_bytes = 0;
    const auto finish_oldest = [&]() -> std::expected<void, LocalApiError> {
        PendingAsset asset = std::move(pending.front());
        pending.pop_front();
        pending_bytes -= asset.size;
        auto digests = asset.digests.get();
        if (!digests) return std::unexpected(digests.error());
        const Json& record = *asset.record;
        const std::string& digest = digests->sha256;
        const auto size_it = record.find("size");
        const auto hash_it = record.find("content_hash");
        const bool size_differs =
            size_it != record.end() && size_it->is_number_integer() &&
            (size_it->get<std::int64_t>() < 0 || size_it->get<std::uint64_t>() != asset.size);
        const bool hash_differs = hash_it != record.end() && hash_it->is_string() && *hash_it != digest;
        if (size_differs || hash_differs) {
            return std::unexpected(
                archive_error(format("素材「{}」のサイズまたはSHA-256が登録情報と一致しません。", asset.label)));
        }
        if (auto portable = asset_validation::check_portable_asset_read(project_root, asset.stored_path, record,
                                                                        asset.source.get(), *asset.bytes);
            !portable) {
            return std::unexpected(api_error(portable.error().code,
                                             format("素材「{}」を使用できません。{}", asset.label, portable.error().message)));
        }
        auto entry = normalize_manifest_asset(record, asset.entry_name, asset.size, digest);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(std::move(*entry));
        const std::string_view bytes(reinterpret_cast<const char*>(asset.bytes->data()), asset.bytes->size());
        return asset_writer.add_bytes(asset.entry_name, bytes, digests->crc);
    };
    const auto fail = [&](LocalApiError error) -> std::expected<Json, LocalApiError> {
        while (!pending.empty())
            if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
        return std::unexpected(std::move(error));
    };
    for (std::size_t i = 0; i < export_list->size(); ++i) {
        const Json& record = (*export_list)[i].record;
        std::string label = asset_label(record);
        if (auto it = record.find("included"); it != record.end() && it->is_boolean() && !it->get<bool>()) {
            return fail(api_error("missing_asset", format("素材「{}」がZIPに同梱されていません。", label)));
        }
        const auto path_it = record.find("path");
        if (path_it == record.end() || !path_it->is_string() ||
            !validation::is_asset_entry_path(path_it->get_ref<const std::string&>())) {
            return fail(archive_error("素材の保存パスが不正です。"));
        }
        const std::string& stored_path = path_it->get_ref<const std::string&>();
        auto source = open_regular_file_checked(project_root, stored_path, kMaxAssetEntryBytes, fs);
        if (!source) {
            if (source.error().code == "io_error") {
                return fail(api_error(
                    "missing_asset",
                    format("素材「{}」のファイルを開けません。保存場所とアクセス権を確認してください。", label)));
            }
            return fail(api_error(source.error().code, format("素材「{}」を読み込めません。{}", label, source.error().message)));
        }
        struct stat info {};
        if (::fstat(source->get(), &info) != 0) return fail(errno_error(errno));
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (auto limit = check_asset_size_limit(record, size); !limit) return fail(limit.error());
        total += size;
        if (total > kMaxAssetTotalBytes) return fail(archive_error("素材の合計は1GiBまでです。"));
        auto type = resolve_asset_type(record);
        if (!type) return fail(type.error());
        std::string entry_name = archive_asset_entry_name(i, type->extension);

        auto read = archive_detail::read_declared_bytes(source->get(), size);
        if (!read) return fail(read.error());
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
        auto digests = pool.submit([bytes]() -> std::expected<AssetDigests, LocalApiError> {
            auto sha256 = archive_detail::sha256_hex(*bytes);
            if (!sha256) return std::unexpected(sha256.error());
            return AssetDigests{std::move(*sha256), archive_detail::entry_crc32(std::string_view(
                                                        reinterpret_cast<const char*>(bytes->data()), bytes->size()))};
        });
        pending.push_back(PendingAsset{&record, std::move(label), stored_path, std::move(*source), size,
                                       std::move(entry_name), std::move(bytes), std::move(digests)});
        pending_bytes += size;
        while (!pending.empty() && (pending.size() > archive_detail::assets_in_flight(pool) ||
                                    pending_bytes > kBytesInFlight)) {
            if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());
        }
    }
    while (!pending.empty())
        if (auto finished = finish_oldest(); !finished) return std::unexpected(finished.error());

    const Json manifest = build_archive_manifest(entries, total);
    auto json = serialize_archive_json(written, manifest);
    if (!json) return std::unexpected(json.error());

    // Published through the store's file system: staged beside the output,
    // synced, moved in without replacing anything, and the folder synced so
    // that the new name outlives a power cut.
    auto zip = create_staged_file(output_folder, output_path.filename().string(), fs);
    if (!zip) return std::unexpected(zip.error());
    const int zip_fd = zip->state().temp->fd();
    archive_detail::StoredZipWriter writer(zip_fd);
    if (auto added = writer.add_bytes("world.json", json->world); !added) return std::unexpected(added.error());
    if (auto added = writer.add_bytes("manifest.json", json->manifest); !added) return std::unexpected(added.error());
    if (auto added = writer.add_entries_of(asset_writer); !added) return std::unexpected(added.error());
    if (auto finished = writer.finish(); !finished) return std::unexpected(finished.error());
    if (auto synced = fs.sync(zip_fd); !synced) return std::unexpected(io_error_to_api_error(synced.error()));
    const auto zip_info = fs.stat_fd(zip_fd);
    if (!zip_info) return std::unexpected(io_error_to_api_error(zip_info.error()));
    const std::uint64_t archive_bytes = zip_info->size;
    if (archive_bytes > kMaxZipBytes) return std::unexpected(archive_error("ZIPファイルは1,040MiBまでです。"));
    if (auto moved = persist_staged_file_as_new(std::move(*zip)); !moved) {
        if (moved.error() == std::errc::file_exists) return std::unexpected(output_exists());
        return std::unexpected(io_error_to_api_error(moved.error()));
    }

    Json result = Json::object();
    result["path"] = output_path.string();
    result["asset_count"] = entries.size();
    result["asset_bytes"] = total;
    result["archive_bytes"] = archive_bytes;
    return result;
}

}  // namespace corvalen::local_authoring
