#include "asset_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include "../archive/archive_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/storage.h"
#include "mcp/text_support.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring::detail {
namespace {

constexpr std::size_t kRelativePathChars = 1000;
constexpr std::uint64_t kMaxUploadBytes = 100'663'296;  // 96 MiB

LocalApiError errno_error(int error) { return io_error_to_api_error(std::error_code(error, std::generic_category())); }

// The file's bytes, read once, with its identity checked before, while and
// after reading. It is opened from the allowed folder's descriptor one
// component at a time, so a folder on the way swapped for a link after the
// path was checked is refused rather than followed.
std::expected<std::vector<std::uint8_t>, LocalApiError> read_upload_file(const std::filesystem::path& folder,
                                                                         std::string_view relative) {
    const auto admit = [](const FileStat& seen) -> std::expected<void, LocalApiError> {
        if (seen.kind != FileKind::Regular || seen.size < 1 || seen.size > kMaxUploadBytes) {
            return std::unexpected(invalid_request_error("素材は96MiB以下の空でない通常ファイルにしてください。"));
        }
        return {};
    };
    auto file = open_checked_entry(folder, relative, posix_file_system(), admit,
                                   api_error("file_changed", "素材ファイルが変更されました。再確認してください。"));
    if (!file) return std::unexpected(std::move(file.error()));
    const int fd = file->fd.get();
    const FileStat& opened = file->opened;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened.size) + 1);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    const auto after = posix_file_system().stat_fd(fd);
    if (!after) return std::unexpected(io_error_to_api_error(after.error()));
    if (done != opened.size || after->device != opened.device || after->inode != opened.inode ||
        after->size != opened.size || after->mtime_sec != opened.mtime_sec || after->mtime_nsec != opened.mtime_nsec) {
        return std::unexpected(api_error("file_changed", "読み込み中に素材ファイルが変更されました。"));
    }
    bytes.resize(done);
    return bytes;
}

// Why the folders on the way to `relative` (below `base`) cannot hold the
// target, or none when they can (or the way is refused for another
// reason, which the caller's own checks report): the first one that does
// not exist, named as the caller wrote it, is an io_error; a file or any
// other entry that is not a folder is unsafe_path. Only read to say so:
// nothing is opened through it.
std::optional<LocalApiError> target_folder_error(const std::filesystem::path& base, std::string_view relative) {
    const std::filesystem::path path(relative);
    std::filesystem::path walked;
    for (auto part = path.begin(); part != path.end() && std::next(part) != path.end(); ++part) {
        if (part->empty() || *part == ".") continue;
        walked /= *part;
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(base / walked, ec);
        if (ec == std::errc::no_such_file_or_directory) return mcp_detail::missing_target_folder_error(walked.generic_string());
        if (ec || std::filesystem::is_symlink(status)) return std::nullopt;
        if (!std::filesystem::is_directory(status)) return api_error("unsafe_path", "通常のフォルダを指定してください。");
    }
    return std::nullopt;
}

std::string path_text(const Json& value, std::string_view key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<Json, LocalApiError> upload_asset_tool(McpConnection& connection, const Json& arguments) {
    if (auto selected = selected_session(connection); !selected) return std::unexpected(selected.error());
    auto relative = require_text_field(arguments, "relative_path", kRelativePathChars);
    if (!relative) return std::unexpected(relative.error());
    if (auto path = resolve_allowed_path(connection, *relative); !path) return std::unexpected(path.error());
    const auto folder = allowed_folder(connection);
    if (!folder) return std::unexpected(project_not_selected_error());
    auto bytes = read_upload_file(*folder, *relative);
    if (!bytes) return std::unexpected(bytes.error());
    auto name = require_text_field(arguments, "name", 200);
    if (!name) return std::unexpected(name.error());
    auto kind = require_text_field(arguments, "kind", 40);
    if (!kind) return std::unexpected(kind.error());
    auto mime = require_text_field(arguments, "mime_type", 128);
    if (!mime) return std::unexpected(mime.error());

    auto intent = call_connection_api(
        connection, "POST", "/assets/upload-intents",
        Json{{"name", *name}, {"kind", *kind}, {"mime_type", *mime}, {"size", bytes->size()}});
    if (!intent) return std::unexpected(intent.error());
    std::string asset_id = path_text(*intent, "asset_id");
    if (asset_id.empty()) asset_id = path_text(*intent, "id");
    if (asset_id.empty()) return std::unexpected(not_found_error());
    std::string encoded;
    percent_encode_into(asset_id, encoded);

    auto project = selected_session(connection);
    if (!project) return std::unexpected(project.error());
    auto uploaded = (*project)->request_with_bytes("PUT", "/assets/" + encoded + "/upload", Json::object(), *bytes);
    if (!uploaded) return std::unexpected(uploaded.error());
    auto completed = call_connection_api(connection, "POST", "/assets/" + encoded + "/complete", Json::object());
    if (!completed) return std::unexpected(completed.error());
    if (!completed->is_object() || !completed->contains("status") || (*completed)["status"] != "ready") {
        return std::unexpected(api_error("asset_not_ready", "素材の検証が完了しませんでした。"));
    }
    return json_tool_result(*completed);
}

std::expected<Json, LocalApiError> export_zip_tool(McpConnection& connection, const Json& arguments) {
    auto relative = require_text_field(arguments, "relative_path", kRelativePathChars);
    if (!relative) return std::unexpected(relative.error());
    auto target = resolve_allowed_path(connection, *relative);
    if (!target) {
        // A file on the way fails the path's examination below it: that is
        // a target folder that is not a folder.
        if (const auto base = allowed_folder(connection); base && target.error().code == "io_error") {
            if (auto folder = target_folder_error(*base, *relative)) return std::unexpected(std::move(*folder));
        }
        return std::unexpected(target.error());
    }
    std::string extension = target->extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".zip") return std::unexpected(invalid_request_error("書き出し先は.zipファイルにしてください。"));

    std::optional<std::string> version_id;
    std::optional<std::string> draft_id;
    if (const auto it = arguments.find("version_id"); it != arguments.end() && !it->is_null()) {
        auto id = require_identifier_field(arguments, "version_id");
        if (!id) return std::unexpected(id.error());
        version_id = std::move(*id);
    }
    if (const auto it = arguments.find("draft_id"); it != arguments.end() && !it->is_null()) {
        auto id = require_identifier_field(arguments, "draft_id");
        if (!id) return std::unexpected(id.error());
        draft_id = std::move(*id);
    }
    if (version_id.has_value() == draft_id.has_value()) {
        return std::unexpected(invalid_request_error("書き出す下書きかバージョンを一つ指定してください。"));
    }
    struct stat existing {};
    if (::stat(target->c_str(), &existing) == 0) {
        return std::unexpected(
            api_error("already_exists", "既存のファイルは上書きできません。新しいZIP名を指定してください。"));
    }
    // The target's folder is reached from the allowed folder's descriptor,
    // and the staging folder and the staged target are made through it: a
    // folder on the way swapped for a link cannot move them outside.
    const auto base = allowed_folder(connection);
    if (!base) return std::unexpected(project_not_selected_error());
    FileSystem& fs = posix_file_system();
    auto parent = open_parent(*base, *relative, fs);
    if (!parent) {
        if (auto folder = target_folder_error(*base, *relative)) return std::unexpected(std::move(*folder));
        return std::unexpected(parent.error());
    }
    auto staging = archive_detail::TempFolder::create_in(parent->dir.get(), parent->absolute.parent_path(), ".tmp");
    if (!staging) return std::unexpected(staging.error());
    auto project = selected_session(connection);
    if (!project) return std::unexpected(project.error());
    auto exported = (*project)->export_zip(staging->path() / "world.zip", version_id, draft_id);
    if (!exported) return std::unexpected(exported.error());

    // The finished archive is copied beside the target and renamed in, so
    // the target never shows a partial file and is never replaced; the
    // folder is synced after the rename, so the new name outlives a power cut.
    auto copy = create_staged_file(*base, *relative, fs);
    if (!copy) return std::unexpected(copy.error());
    const int copy_fd = copy->state().temp->fd();
    {
        auto in = fs.open_at(staging->fd(), "world.zip", O_RDONLY | O_NOFOLLOW, 0);
        if (!in) return std::unexpected(io_error_to_api_error(in.error()));
        const files::UniqueFd closer(fs, *in);
        std::vector<unsigned char> buffer(1 << 20);
        for (;;) {
            auto n = archive_detail::read_some(*in, buffer.data(), buffer.size());
            if (!n) return std::unexpected(api_error("io_error", n.error()));
            if (*n == 0) break;
            if (auto wrote = archive_detail::write_all_fd(copy_fd, buffer.data(), *n); !wrote) {
                return std::unexpected(wrote.error());
            }
        }
    }
    if (auto synced = fs.sync(copy_fd); !synced) return std::unexpected(io_error_to_api_error(synced.error()));
    if (auto moved = persist_staged_file_as_new(std::move(*copy)); !moved) {
        return std::unexpected(io_error_to_api_error(moved.error()));
    }
    Json result = std::move(*exported);
    result["path"] = target->string();
    return json_tool_result(result);
}

}  // namespace corvalen::local_authoring::detail
