#pragma once
// The capture process: `corvalen-desktop --capture-job <job.json>`. It
// checks and reads the job, opens the job's project, shows one window
// "capture" on the capture page, answers that page's two commands (and
// `desktop_request`), stores `scene.png` and `result.json` beside the
// job file and ends itself: status 0 once a result is stored, 1 when the
// 75-second watchdog fires first.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/desktop/activity.h"
#include "corvalen/desktop/capture_request.h"
#include "corvalen/desktop/shell/ipc.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/local_api.h"

namespace corvalen::desktop::capture {

inline constexpr std::uint64_t kMaxJobFileBytes = 33'554'432;  // 32 MiB
inline constexpr std::string_view kCaptureWindowTitle = "コルバレン — 画像確認";
inline constexpr std::chrono::milliseconds kCaptureWatchdog{75'000};
inline constexpr std::chrono::milliseconds kExitAfterResult{100};
// What the page may send.
inline constexpr std::size_t kMaxPngBase64Chars = 22'369'625;
inline constexpr std::size_t kMaxPageMetadataBytes = 262'144;  // 256 KiB
inline constexpr std::size_t kMaxPageErrorCharacters = 1500;

// Set once a result is stored; a completion holds the mutex throughout.
struct CaptureCompletion {
    std::mutex mutex;
    bool completed = false;
    // A completion ended by an exception: the folder's state is unknown.
    bool broken = false;
};

// The managed state of the capture application. Copies share the flag.
struct CaptureState {
    CaptureJob job;
    std::filesystem::path job_folder;
    std::shared_ptr<CaptureCompletion> completion = std::make_shared<CaptureCompletion>();
};

// --- start-up ------------------------------------------------------------------

struct PreparedCapture {
    CaptureState state;
    local_authoring::ProjectSession project;
};

// The checks before anything is built, in order: an absolute job path; its
// canonical form (links resolved, so results go beside the real file); the
// file opened once and read to at most 32 MiB; the job text; the project;
// sizes 256..2048 and the snapshot's revision; the parent folder. Failures
// are the texts the process ends with.
std::expected<PreparedCapture, std::string> prepare_capture_job(std::string_view job_path);

// Registers the process, prepares the job and runs the capture application
// until it ends itself. Gives the exit status; a start-up failure is its
// text (exit status 1).
std::expected<int, std::string> run_capture_mode(std::string_view job_path);

// --- the page's commands ---------------------------------------------------------

// `job_id`, `document`, `assets`, `scene_id`, `camera`, `arrangement`,
// `width`, `height`, `draft_revision`; document and assets are null unless
// the snapshot is an object holding them.
Json capture_job_description(const CaptureState& state);

// The page's image or error, checked, with `scene.png` staged under a
// temporary name in the job folder when there is an image. The metadata is
// the page's object with the five members this side vouches for.
struct CheckedCompletion {
    Json metadata;
    std::optional<std::filesystem::path> staged_png;
};
std::expected<CheckedCompletion, local_authoring::LocalApiError> check_capture_completion(
    const std::optional<std::string>& error, const std::optional<std::string>& png_base64,
    const Json& metadata, const CaptureState& state);

// The completion command's body: checks the window and job, stores the
// result files and calls `on_stored` once they are in place. A failure is
// the text the page sees; the flag stays false and a retry can succeed.
std::expected<void, std::string> complete_capture(std::string_view window_label, const CaptureState& state,
                                                  std::string_view job_id,
                                                  const std::optional<std::string>& png_base64, const Json& metadata,
                                                  const std::optional<std::string>& error,
                                                  const std::function<void()>& on_stored);

// `desktop_request` (task), `desktop_capture_request` and
// `desktop_capture_complete` (inline).
std::span<const shell::CommandSpec> capture_commands();

}  // namespace corvalen::desktop::capture
