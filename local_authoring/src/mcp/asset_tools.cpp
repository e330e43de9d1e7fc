#include "asset_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "../archive/archive_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/storage.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring::detail {
namespace {

constexpr std::size_t kRelativePathChars = 1000;
constexpr std::uint64_t kMaxUploadBytes = 100'663'296;  // 96 MiB

LocalApiError errno_error(int error) { return io_error_to_api_error(std::error_code(error, std::generic_category())); }

// The file's bytes, read once, with its identity checked before, while and
// after reading.
std::expected<std::vector<std::uint8_t>, LocalApiError> read_upload_file(const std::filesystem::path& path) {
    struct stat checked {};
    if (::lstat(path.c_str(), &checked) != 0) return std::unexpected(errno_error(errno));
    if (!S_ISREG(checked.st_mode) || checked.st_size < 1 || static_cast<std::uint64_t>(checked.st_size) > kMaxUploadBytes) {
        return std::unexpected(invalid_request_error("素材は96MiB以下の空でない通常ファイルにしてください。"));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(api_error("file_changed", "素材ファイルが変更されました。再確認してください。"));
        return std::unexpected(errno_error(errno));
    }
    const files::UniqueFd closer(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(errno_error(errno));
    if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino || opened.st_size != checked.st_size) {
        return std::unexpected(api_error("file_changed", "素材ファイルが変更されました。再確認してください。"));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(checked.st_size) + 1);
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
    struct stat after {};
    if (::fstat(fd, &after) != 0) return std::unexpected(errno_error(errno));
    if (done != static_cast<std::size_t>(checked.st_size) || after.st_dev != opened.st_dev ||
        after.st_ino != opened.st_ino || after.st_size != opened.st_size ||
        after.st_mtim.tv_sec != opened.st_mtim.tv_sec || after.st_mtim.tv_nsec != opened.st_mtim.tv_nsec) {
        return std::unexpected(api_error("file_changed", "読み込み中に素材ファイルが変更されました。"));
    }
    bytes.resize(done);
    return bytes;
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
    auto path = resolve_allowed_path(connection, *relative);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_upload_file(*path);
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
    if (!target) return std::unexpected(target.error());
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
    const std::filesystem::path parent = target->parent_path();
    if (parent.empty()) return std::unexpected(not_found_error());
    if (auto folder = require_directory(parent); !folder) return std::unexpected(folder.error());
    auto staging = archive_detail::TempFolder::create(parent, ".tmp");
    if (!staging) return std::unexpected(staging.error());
    auto project = selected_session(connection);
    if (!project) return std::unexpected(project.error());
    const std::filesystem::path staged_zip = staging->path() / "world.zip";
    auto exported = (*project)->export_zip(staged_zip, version_id, draft_id);
    if (!exported) return std::unexpected(exported.error());

    // The finished archive is copied beside the target and renamed in, so
    // the target never shows a partial file and is never replaced; the
    // folder is synced after the rename, so the new name outlives a power cut.
    FileSystem& fs = posix_file_system();
    auto copy = create_staged_file(parent, target->filename().string(), fs);
    if (!copy) return std::unexpected(copy.error());
    const int copy_fd = copy->state().temp->fd();
    {
        const int in = ::open(staged_zip.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return std::unexpected(errno_error(errno));
        const files::UniqueFd closer(in);
        std::vector<unsigned char> buffer(1 << 20);
        for (;;) {
            auto n = archive_detail::read_some(in, buffer.data(), buffer.size());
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
