#pragma once
// World ZIP archives to and from the web service: the upload of a pushed
// version (destination, storage, import; or the file inside the import
// request when the service has no destinations), the download of an export
// job's ZIP, the check of every storage location the service hands out,
// and the private temporary folders that hold the ZIPs. The ZIP is streamed
// from and to its file in blocks; it is never held in memory.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/authoring/client.h"
#include "corvalen/authoring/error.h"
#include "corvalen/authoring/sync_progress.h"
#include "corvalen/authoring/url.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

// The largest ZIP a download takes (1,040 MiB).
inline constexpr std::uint64_t kMaxDownloadZipBytes = 1'090'519'040;

// The clock, the sleep and the time limits of transfers and export waits.
// The defaults are the real ones; tests shorten them.
struct SyncTiming {
    std::chrono::milliseconds transfer_timeout{1'800'000};
    std::chrono::milliseconds poll_interval{750};
    // The export wait ends at the first check at which more whole seconds
    // than this have passed.
    std::chrono::seconds wait_limit{899};
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
SyncTiming sync_timing();
void set_sync_timing_for_testing(std::optional<SyncTiming> timing);

// A new folder of mode 700 named ".tmp" and 6 random letters and digits,
// removed with everything in it when dropped.
class SyncTempFolder {
public:
    static std::expected<SyncTempFolder, Error> create(const std::filesystem::path& parent);
    // In the system's temporary folder.
    static std::expected<SyncTempFolder, Error> create_in_system_temp();
    SyncTempFolder(SyncTempFolder&& other) noexcept;
    SyncTempFolder& operator=(SyncTempFolder&&) = delete;
    SyncTempFolder(const SyncTempFolder&) = delete;
    ~SyncTempFolder();
    const std::filesystem::path& path() const { return path_; }
    // "world.zip" inside it.
    std::filesystem::path zip_path() const { return path_ / "world.zip"; }

private:
    explicit SyncTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// What push hands to the upload.
struct UploadRequest {
    std::filesystem::path zip_path;
    std::string_view operation_id;
    std::string_view name;
    std::optional<std::string_view> world_id;
    std::string_view expected_latest_version_id;  // sent only with a world id
};

// `invalid_response` "ZIPの転送先を確認できませんでした。".
Error transfer_target_error();

// A storage location resolved against the endpoint: https anywhere, plain
// http only on the endpoint's own origin; no user, password or fragment.
std::expected<Url, Error> resolve_transfer_url(std::string_view endpoint, std::string_view location);

// Appends the "file" part ("world.zip", "application/zip", exactly `size`
// bytes read from `fd`, which the form then owns). Each block read adds to
// the progress and fails once a cancel was asked for; with
// `final_after_last_byte` the read that reaches the end enters the final
// phase "Webにバージョンを保存しています".
std::expected<void, Error> add_zip_file_part(MultipartForm& form, int fd, std::uint64_t size,
                                             std::shared_ptr<SyncProgress> progress, bool final_after_last_byte);

// Sends the ZIP and has the service import it; the import answer as
// map_api_response gives it.
std::expected<Json, Error> upload_world_archive(const WebClient& client, const UploadRequest& request,
                                                std::shared_ptr<SyncProgress> progress);

// Writes the ZIP of export job `job_id` to `out_path` (a new file of mode
// 600; no symbolic link followed). Follows one 307 to a storage location.
std::expected<void, Error> download_world_archive(const WebClient& client, std::string_view job_id,
                                                  const std::filesystem::path& out_path, SyncProgress& progress);

}  // namespace corvalen::authoring
