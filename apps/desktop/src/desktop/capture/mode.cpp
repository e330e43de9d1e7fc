// Capture-mode start-up: the job file's checks, in the order that touches
// nothing before the path is known to be absolute, and the application of
// one capture window.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "corvalen/desktop/capture_mode.h"
#include "corvalen/desktop/capture_runner.h"
#include "corvalen/desktop/desktop_state.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/desktop/gui_app.h"
#include "corvalen/desktop/gui_context.h"
#include "corvalen/desktop/shell/app_shell.h"

namespace corvalen::desktop::capture {
namespace {

constexpr std::string_view kBadInput = "画像確認の入力が不正です。";
constexpr std::string_view kSizeOrDraft = "画像確認のサイズまたは下書きが一致しません。";
constexpr std::string_view kNoFolder = "画像確認の保存先がありません。";

// The job file opened once: its size is taken from the descriptor and the
// read stops one byte past the limit, so a file growing meanwhile is
// refused rather than read without bound.
std::expected<std::string, std::string> read_job_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(file_error_text(errno, path));
    const auto fail = [fd](std::string text) {
        ::close(fd);
        return std::unexpected(std::move(text));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(file_error_text(errno, path));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxJobFileBytes) return fail(std::string(kBadInput));
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(file_error_text(errno, path));
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kMaxJobFileBytes) return fail(std::string(kBadInput));
    }
    ::close(fd);
    return text;
}

bool side_fits(std::uint32_t side) { return side >= kMinCaptureSide && side <= kMaxCaptureSide; }

// The snapshot was taken at the request's revision: its own member says so
// as a non-negative integer (5.0 is not 5).
bool snapshot_matches(const RenderSceneRequest& request) {
    if (!request.snapshot.is_object()) return false;
    const auto it = request.snapshot.find("draft_revision");
    return it != request.snapshot.end() && it->is_number_unsigned() &&
           it->get<std::uint64_t>() == request.draft_revision;
}

#ifdef CORVALEN_TEST_SEAMS
// Tests shorten the watchdog; inert unless the variable is set.
std::chrono::milliseconds watchdog_delay() {
    if (const char* ms = std::getenv("CORVALEN_TEST_CAPTURE_WATCHDOG_MS"); ms != nullptr && *ms != '\0') {
        return std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
    }
    return kCaptureWatchdog;
}
#else
std::chrono::milliseconds watchdog_delay() { return kCaptureWatchdog; }
#endif

// A start that fails gives the shell's description alone, which the
// starting process reads as the whole failure.
std::expected<int, std::string> run_capture_app(PreparedCapture prepared, ActivityRegistry activity) {
    auto config = create_context_on_big_stack();
    if (!config) return 101;
    // The capture window of the setup step is the only window; the
    // editor's commands and dialogs do not exist here.
    config->windows.clear();
    config->commands = capture_commands();
    config->dialogs = false;
    auto states = std::make_shared<const shell::ManagedStates*>(nullptr);
    config->schemes.emplace_back("corvalen-asset", project_asset_scheme(states));

    const std::uint32_t width = prepared.state.job.request.width;
    const std::uint32_t height = prepared.state.job.request.height;
    return shell::run_shell(std::move(*config), [&](shell::ManagedStates& managed,
                                                    std::vector<shell::WindowSpec>& windows) {
        *states = &managed;
        std::string page = "capture.html?capture=";
        // Job ids are letters, digits and hyphens; anything else still
        // cannot change the address, and the page refuses it.
        local_authoring::percent_encode_into(prepared.state.job.job_id, page);
        managed.manage(prepared.state);
        RegisteredState registered;
        registered.open = std::move(prepared.project);
        managed.manage(make_desktop_state(std::move(registered), activity));
        windows.push_back(shell::WindowSpec{std::string(kCaptureWindowLabel), std::move(page),
                                            std::string(kCaptureWindowTitle), static_cast<int>(width),
                                            static_cast<int>(height), 0, 0, shell::PageEnd::EndProgram});
        std::thread([delay = watchdog_delay()] {
            std::this_thread::sleep_for(delay);
            shell::request_shell_exit(1);
        }).detach();
        return std::expected<void, std::string>{};
    });
}

}  // namespace

std::expected<PreparedCapture, std::string> prepare_capture_job(std::string_view job_path) {
    if (job_path.empty() || job_path.front() != '/') return std::unexpected(std::string(kBadInput));
    char resolved[PATH_MAX];
    const std::string given(job_path);
    if (::realpath(given.c_str(), resolved) == nullptr) return std::unexpected(file_error_text(errno, given));
    const std::filesystem::path canonical(resolved);

    auto text = read_job_file(canonical);
    if (!text) return std::unexpected(std::move(text.error()));
    auto job = parse_capture_job(*text);
    if (!job) return std::unexpected(json_error_text(job.error()));
    auto project = local_authoring::open_project_session(job->project_path);
    if (!project) return std::unexpected(local_authoring::format_local_error(project.error()));
    const RenderSceneRequest& request = job->request;
    if (!side_fits(request.width) || !side_fits(request.height) || !snapshot_matches(request)) {
        return std::unexpected(std::string(kSizeOrDraft));
    }
    if (canonical == canonical.root_path()) return std::unexpected(std::string(kNoFolder));
    PreparedCapture out{CaptureState{std::move(*job), canonical.parent_path()}, std::move(*project)};
    return out;
}

std::expected<int, std::string> run_capture_mode(std::string_view job_path) {
    // Registered as any process is, so an update waits for the capture; no
    // dialog in this mode.
    auto activity = register_startup_activity();
    if (!activity) return std::unexpected(activity.error().message);
    auto prepared = prepare_capture_job(job_path);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return run_capture_app(std::move(*prepared), std::move(*activity));
}

}  // namespace corvalen::desktop::capture
