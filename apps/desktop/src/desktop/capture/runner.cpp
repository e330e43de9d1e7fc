// The capture job runner: one child process per request, polled against a
// deadline, its two result files read without following links and with
// their sizes taken from the open descriptor before anything is read.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "corvalen/asset_validation/image.h"
#include "corvalen/desktop/capture_runner.h"
#include "corvalen/desktop/program_path.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/protocol/utf8.h"

// Runs a capture by starting a program with a job file and turning what it leaves behind into a
// checked image or an error. run_capture_job makes a temporary folder, writes job.json there,
// starts the child, waits for it and reads result.json and scene.png back. The steps share that
// folder: its owner object lives until the outcome has been read into memory, then deletes
// everything in it. The order matters, since the child needs the job file at its start and the
// results are read only after it has been reaped. Failures come back as LocalApiError values.
extern char** environ;

namespace corvalen::desktop::capture {
namespace {

using local_authoring::api_error;
using local_authoring::io_error_to_api_error;
using local_authoring::json_error_to_api_error;

// The 90 seconds are fixed in this text, while the deadline itself comes from options.wait, so the
// two have to be kept in step.
constexpr std::string_view kTimedOut =
    "画像確認が90秒以内に完了しませんでした。素材の読み込みと描画環境を確認してください。";
// Answers a result.json that cannot be opened or is not a regular file, which is what a child that
// ended before writing one leaves.
constexpr std::string_view kNoResult =
    "描画環境を起動できませんでした。OSの画面表示環境とWebView・GPU設定を確認してください。編集・保存・ZIP出力は引き続き利用できます。";
constexpr std::string_view kResultTooLarge = "画像確認の応答が大きすぎます。";
constexpr std::string_view kChildFailed = "描画処理が正常に終了しませんでした。";
constexpr std::string_view kPngTooLarge = "画像が大きすぎます。";
// Stands in when the child reports a failure without a usable error string.
constexpr std::string_view kNoImageMade = "画像を作成できませんでした。";
constexpr std::string_view kSpawnFailed = "描画処理を起動できませんでした。制作ツールの配置を確認してください。";
constexpr std::string_view kBadPng = "画像の形式または大きさが不正です。";
constexpr std::string_view kUndecodablePng = "PNG画像を検証できませんでした。";
constexpr std::string_view kSizeMismatch = "要求した大きさと画像が一致しません。";

// Reads errno at the moment of the call, so it has to come straight after the failing call, before
// cleanup can overwrite the value.
std::error_code errno_error() { return {errno, std::generic_category()}; }

// Removes the job folder, whatever the runner returns.
class JobFolder {
public:
    // Takes over the whole folder: the destructor deletes everything below this path, so pass only
    // a folder made for this one job.
    explicit JobFolder(std::filesystem::path path) : path_(std::move(path)) {}
    // A copy would delete the folder at the end of its own life, while the first object may still
    // be using it.
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    ~JobFolder() {
        std::error_code ignored;
        // The overload with an error code keeps a failed deletion from throwing out of the
        // destructor; leftovers do not change the job's result.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A new folder "corvalen-scene-XXXXXX" (62 letters and digits, redrawn
// while taken), mode 0700 so no other user can plant or read its files.
std::expected<std::filesystem::path, std::error_code> make_job_folder(const CaptureRunOptions& options) {
    // The caller's folder wins, then a TMPDIR that is set and not empty, then /tmp.
    std::filesystem::path base;
    if (options.temporary_folder) {
        base = *options.temporary_folder;
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        base = tmp;
    } else {
        base = "/tmp";
    }
    std::error_code ec;
    // The job path is also handed to the child as an argument, and an absolute one means the same
    // whatever the working directory is. ec can only be set by this conversion.
    if (base.is_relative()) base = std::filesystem::absolute(base, ec);
    if (ec) return std::unexpected(ec);
    std::string name = (base / "corvalen-scene-XXXXXX").native();
    // mkdtemp replaces the six X characters in place, so name must be a writable string and holds
    // the real folder name afterwards.
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(errno_error());
    return std::filesystem::path(name);
}

// Joins the process id and the clock in nanoseconds: process 4321 at 1700000000000000000 gives
// "capture-4321-1700000000000000000". A clock set before 1970 counts as 0, which keeps a minus
// sign out of the id.
std::string make_job_id() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return "capture-" + std::to_string(::getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns);
}

std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL makes an existing file an error instead of overwriting it, and mode 0600 keeps the
    // job readable by its owner only.
    corvalen::files::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(errno_error());
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error());
        // write may take fewer bytes than offered: if 600 of 1000 are accepted, the loop goes on
        // with the remaining 400. An error midway leaves a partial file, which goes with the job
        // folder.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A child file, opened without following a link and without blocking on a
// FIFO; its size is taken from the descriptor.
struct OpenedFile {
    explicit OpenedFile(int descriptor) : fd(descriptor) {}
    corvalen::files::UniqueFd fd;
    struct stat info {};
};

std::expected<std::unique_ptr<OpenedFile>, std::error_code> open_result_file(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a link. The kind of file is
    // not judged here; callers test S_ISREG on info before they read.
    auto file = std::make_unique<OpenedFile>(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file->fd) return std::unexpected(errno_error());
    if (::fstat(file->fd.get(), &file->info) != 0) return std::unexpected(errno_error());
    return file;
}

// Reads at most the size recorded at opening, so bytes appended later are ignored. The buffer is
// allocated from that size, so callers must compare it with their limit first.
std::expected<std::string, std::error_code> read_all(const OpenedFile& file) {
    std::string out(static_cast<std::size_t>(file.info.st_size), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(file.fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error());
        if (n == 0) break;  // shrank under us: what is there is what was written
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the unused zero bytes after an early end: a file recorded at 100 bytes that yields
    // only 60 returns 60.
    out.resize(got);
    return out;
}

// Ends a child that is still running: its whole process group (the capture
// process and the web processes it started), then the child is reaped.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // SIGKILL does not remove the process entry; waitpid does. It blocks until the child is gone
    // and is repeated only when a signal interrupts it.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// success means a normal exit with code 0; a nonzero code or death by a signal leaves it false. A
// timeout is reported as an error instead.
struct Ended {
    bool success = false;
};

// Polled against the deadline; between polls the wait wakes as soon as the
// child ends (through a process descriptor where the kernel has them), so
// a quick capture is not held up by the poll interval.
std::expected<Ended, LocalApiError> wait_for_child(pid_t pid, const CaptureRunOptions& options) {
    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + options.wait;
    // The result is negative where the call is not available; the loop then falls back to plain
    // sleeps of at most options.poll.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Each return in the loop goes through finish, so the process descriptor is closed on success,
    // error and timeout alike.
    const auto finish = [pidfd](auto result) {
        if (pidfd >= 0) ::close(pidfd);
        return result;
    };
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. This check comes before the deadline test, so a
        // child that ended during the last nap still counts as finished.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return finish(std::expected<Ended, LocalApiError>(Ended{WIFEXITED(status) && WEXITSTATUS(status) == 0}));
        if (r < 0 && errno != EINTR) {
            // The error is saved first because the kill and wait calls below may change errno.
            const auto error = errno_error();
            kill_and_reap(pid);
            return finish(std::expected<Ended, LocalApiError>(std::unexpected(io_error_to_api_error(error))));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill_and_reap(pid);
            return finish(std::expected<Ended, LocalApiError>(std::unexpected(render_failed_error(kTimedOut))));
        }
        // The cast drops fractions of a millisecond, and the added one keeps the nap from becoming
        // 0 and the loop from spinning. With 12.6 ms left it gives 13, and with 0.4 ms left it
        // gives 1.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
        const auto nap = std::min(options.poll, left);
        if (pidfd >= 0) {
            pollfd ready{pidfd, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(nap.count()));
        } else {
            std::this_thread::sleep_for(nap);
        }
    }
}

std::expected<pid_t, LocalApiError> start_child(const std::filesystem::path& program, const std::filesystem::path& job,
                                                const std::filesystem::path& log) {
    // The log is opened before the spawn so that a failure here can be reported as a file error
    // and no child is left running.
    corvalen::files::UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!log_fd) return std::unexpected(io_error_to_api_error(errno_error()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate on standard error does not inherit O_CLOEXEC, so it survives the exec while
    // the original descriptor closes. Error output thus lands in the log, and standard output is
    // discarded.
    posix_spawn_file_actions_adddup2(&actions, log_fd.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a kill at the deadline reaches what it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid the group id, which is the number kill_and_reap negates to
    // signal the group.
    posix_spawnattr_setpgroup(&attributes, 0);
    // argv needs writable character pointers, so the strings are held in locals that live past the
    // spawn call.
    std::string program_text = program.native();
    std::string flag = "--capture-job";
    std::string job_text = job.native();
    char* argv[] = {program_text.data(), flag.data(), job_text.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, which is why rc and not errno goes into the
    // error. The program is taken as a path, without a PATH search.
    const int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(render_spawn_error({rc, std::generic_category()}));
    return pid;
}

std::expected<CaptureOutput, LocalApiError> read_outcome(const std::filesystem::path& folder, bool success,
                                                         const RenderSceneRequest& request) {
    auto result_file = open_result_file(folder / "result.json");
    if (!result_file || !S_ISREG((*result_file)->info.st_mode)) return std::unexpected(render_failed_error(kNoResult));
    // Checked before read_all, which allocates a buffer of this size.
    if (static_cast<std::uint64_t>((*result_file)->info.st_size) > kMaxResultFileBytes) {
        return std::unexpected(render_failed_error(kResultTooLarge));
    }
    auto text = read_all(**result_file);
    if (!text) return std::unexpected(io_error_to_api_error(text.error()));
    auto result = parse_json_value(*text);
    if (!result) return std::unexpected(json_error_to_api_error(result.error()));

    // Only a boolean true counts as success; a missing member, 1 or "true" takes the failure
    // branch.
    const Json* ok = result->is_object() && result->contains("ok") ? &(*result)["ok"] : nullptr;
    if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) {
        const Json* error = result->is_object() && result->contains("error") ? &(*result)["error"] : nullptr;
        const std::string message = error != nullptr && error->is_string()
                                        ? std::string(first_characters(error->get_ref<const std::string&>(),
                                                                       kMaxChildErrorCharacters))
                                        : std::string(kNoImageMade);
        return std::unexpected(render_failed_error(message));
    }
    // Tested after the ok member so that the child's own error text wins over this general one. It
    // remains for a child that wrote ok but then exited badly.
    if (!success) return std::unexpected(render_failed_error(kChildFailed));

    auto png_file = open_result_file(folder / "scene.png");
    if (!png_file) return std::unexpected(io_error_to_api_error(png_file.error()));
    if (!S_ISREG((*png_file)->info.st_mode)) {
        return std::unexpected(io_error_to_api_error(std::make_error_code(std::errc::invalid_argument)));
    }
    if (static_cast<std::uint64_t>((*png_file)->info.st_size) > kMaxScenePngBytes) {
        return std::unexpected(render_failed_error(kPngTooLarge));
    }
    auto png = read_all(**png_file);
    if (!png) return std::unexpected(io_error_to_api_error(png.error()));
    // The bytes are copied out of the file, so the output stays valid after the job folder is
    // deleted.
    CaptureOutput out{std::vector<std::uint8_t>(png->begin(), png->end()), nullptr, std::nullopt};
    auto checked = check_capture_png(out.png, request.width, request.height);
    if (!checked) return std::unexpected(std::move(checked.error()));
    out.decoded = *checked;
    // Metadata is optional: without the member, the initial value set above stays.
    if (result->contains("metadata")) out.metadata = (*result)["metadata"];
    return out;
}

}  // namespace

LocalApiError render_failed_error(std::string_view message) { return api_error("render_failed", message); }

// The system error is dropped, so a missing program and one without execute permission give the
// same message.
LocalApiError render_spawn_error(const std::error_code&) { return render_failed_error(kSpawnFailed); }

// Counts characters, not bytes, so a cut does not split a valid sequence: three characters of
// "画像abc" are 3 + 3 + 1 = 7 bytes. A length of 0 moves on by one byte, so the loop still ends. The
// view points into the caller's text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        const std::size_t n = utf8_sequence_length(text, pos);
        pos += n == 0 ? 1 : n;
    }
    return text.substr(0, pos);
}

std::expected<asset_validation::DecodedPng, LocalApiError> check_capture_png(std::span<const std::uint8_t> png,
                                                                             std::uint32_t width, std::uint32_t height) {
    static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const auto side_ok = [](std::uint32_t side) { return side >= kMinCaptureSide && side <= kMaxCaptureSide; };
    // The order matters: the signature comparison reads eight bytes, so the size test has to come
    // before it.
    if (!side_ok(width) || !side_ok(height) || png.size() < 8 || png.size() > kMaxScenePngBytes ||
        !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
        return std::unexpected(render_failed_error(kBadPng));
    }
    // A small compressed file can expand to a very large image, so the decoder gets limits on both
    // sides and on the decoded bytes.
    const auto decoded = asset_validation::decode_png_measured(
        png, asset_validation::PngDecodeLimits{kMaxCaptureSide, kMaxCaptureSide, kMaxPngDecodedBytes});
    if (!decoded) return std::unexpected(render_failed_error(kUndecodablePng));
    // The image must match exactly: 800 by 599 for a request of 800 by 600 is refused, not scaled.
    if (decoded->size.width != width || decoded->size.height != height) {
        return std::unexpected(render_failed_error(kSizeMismatch));
    }
    return *decoded;
}

std::expected<CaptureOutput, LocalApiError> run_capture_job(const std::filesystem::path& project,
                                                            const RenderSceneRequest& request,
                                                            const CaptureRunOptions& options) {
    auto made = make_job_folder(options);
    if (!made) return std::unexpected(io_error_to_api_error(made.error()));
    // Declared before the child starts, so each later return, early or not, removes the folder,
    // including the log.
    const JobFolder folder(std::move(*made));
    const auto job_path = folder.path() / "job.json";

    const CaptureJob job{make_job_id(), project, request};
    auto text = write_capture_job(job);
    if (!text) return std::unexpected(json_error_to_api_error(text.error()));
    if (auto written = write_new_file(job_path, *text); !written) {
        return std::unexpected(io_error_to_api_error(written.error()));
    }

    std::filesystem::path program;
    if (options.program) {
        program = *options.program;
    } else {
        // With no program given, the job is run by a second process of the running program, told
        // apart by the --capture-job argument.
        auto running = running_program_path(std::nullopt);
        if (!running) return std::unexpected(api_error("io_error", running.error()));
        program = *running;
    }
    auto pid = start_child(program, job_path, folder.path() / "renderer.log");
    if (!pid) return std::unexpected(std::move(pid.error()));
    // From here the child must be reaped on each path; wait_for_child does so before it returns,
    // so no process still uses the folder when it is removed.
    auto ended = wait_for_child(*pid, options);
    if (!ended) return std::unexpected(std::move(ended.error()));
    return read_outcome(folder.path(), ended->success, request);
}

}  // namespace corvalen::desktop::capture
