// Export of a world ZIP: the package and the assets it needs, written to a
// temporary file beside the output and moved into place without replacing
// anything. Each asset file is read once, into memory: its hash, its checks
// and its entry all come from those bytes, so what was checked is what is
// archived even if the file changes meanwhile. The archive is flushed to
// disk once, when it is complete.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../text_format.h"
#include "archive_internal.h"
#include "corvalen/asset_validation/portable.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/validation/asset_kinds.h"
#include "storage/storage_internal.h"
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

    Json entries = Json::array();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < export_list->size(); ++i) {
        const Json& record = (*export_list)[i].record;
        const std::string label = asset_label(record);
        if (auto it = record.find("included"); it != record.end() && it->is_boolean() && !it->get<bool>()) {
            return std::unexpected(api_error("missing_asset", format("素材「{}」がZIPに同梱されていません。", label)));
        }
        const auto path_it = record.find("path");
        if (path_it == record.end() || !path_it->is_string() ||
            !validation::is_asset_entry_path(path_it->get_ref<const std::string&>())) {
            return std::unexpected(archive_error("素材の保存パスが不正です。"));
        }
        const std::string& stored_path = path_it->get_ref<const std::string&>();
        auto source = open_regular_file_checked(project_root, stored_path, kMaxAssetEntryBytes, fs);
        if (!source) {
            if (source.error().code == "io_error") {
                return std::unexpected(api_error(
                    "missing_asset",
                    format("素材「{}」のファイルを開けません。保存場所とアクセス権を確認してください。", label)));
            }
            return std::unexpected(
                api_error(source.error().code, format("素材「{}」を読み込めません。{}", label, source.error().message)));
        }
        struct stat info {};
        if (::fstat(source->get(), &info) != 0) return std::unexpected(errno_error(errno));
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (auto limit = check_asset_size_limit(record, size); !limit) return std::unexpected(limit.error());
        total += size;
        if (total > kMaxAssetTotalBytes) return std::unexpected(archive_error("素材の合計は1GiBまでです。"));
        auto type = resolve_asset_type(record);
        if (!type) return std::unexpected(type.error());
        const std::string entry_name = archive_asset_entry_name(i, type->extension);

        auto content = archive_detail::read_with_sha256(source->get(), size);
        if (!content) return std::unexpected(content.error());
        const std::string& digest = content->sha256;

        const auto size_it = record.find("size");
        const auto hash_it = record.find("content_hash");
        const bool size_differs =
            size_it != record.end() && size_it->is_number_integer() &&
            (size_it->get<std::int64_t>() < 0 || size_it->get<std::uint64_t>() != size);
        const bool hash_differs = hash_it != record.end() && hash_it->is_string() && *hash_it != digest;
        if (size_differs || hash_differs) {
            return std::unexpected(
                archive_error(format("素材「{}」のサイズまたはSHA-256が登録情報と一致しません。", label)));
        }
        if (auto portable = asset_validation::check_portable_asset_read(project_root, stored_path, record,
                                                                        source->get(), content->bytes);
            !portable) {
            return std::unexpected(
                api_error(portable.error().code, format("素材「{}」を使用できません。{}", label, portable.error().message)));
        }
        auto entry = normalize_manifest_asset(record, entry_name, size, digest);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(std::move(*entry));
        const std::string_view bytes(reinterpret_cast<const char*>(content->bytes.data()), content->bytes.size());
        if (auto added = asset_writer.add_bytes(entry_name, bytes); !added) return std::unexpected(added.error());
    }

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
