// The capture window's commands and the result files.
//
// Both files are written under temporary names in the job folder, flushed,
// and then published with link(2), which never replaces a file: a result
// that was there before the process started is refused, and a completion
// that fails halfway leaves nothing under the final names, so the page can
// try again. `result.json` is published last; it is what the parent waits
// for.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "corvalen/asset_validation/base64.h"
#include "corvalen/desktop/capture_mode.h"
#include "corvalen/desktop/capture_runner.h"
#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/gui_context.h"
#include "corvalen/desktop/shell/app_shell.h"
#include "corvalen/local_authoring/storage.h"

namespace corvalen::desktop::capture {
namespace {

using local_authoring::LocalApiError;

// The texts from here to kResultNotSaved reject the page's command; none of them is written into
// result.json.
constexpr std::string_view kNotCaptureWindow = "画像確認用のウィンドウではありません。";
constexpr std::string_view kWrongJob = "画像確認の対象が一致しません。";
constexpr std::string_view kBroken = "画像確認を完了できません。";
constexpr std::string_view kAlreadyDone = "画像確認は完了しています。";
constexpr std::string_view kResultNotCreated = "画像確認の結果を保存できません。";
constexpr std::string_view kResultNotMade = "結果を作成できません。";
constexpr std::string_view kResultNotSaved = "結果を保存できません。";
// From here on the texts go through render_failed_error, and that error's message becomes the
// `error` member of result.json.
constexpr std::string_view kNoImage = "画像がありません。";
constexpr std::string_view kImageTooLarge = "画像が大きすぎます。";
constexpr std::string_view kImageNotBase64 = "画像の内容が不正です。";
constexpr std::string_view kBadMetadata = "画像確認の情報が不正です。";

// Reads errno, so it has to run before any other call that may overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A file under a fresh temporary name in `folder`, written and flushed.
// On any failure nothing of it is left. `created` tells a failure to make
// the file from a failure to fill it.
struct Staged {
    std::filesystem::path path;
};
struct StageFailure {
    bool created = false;
    std::error_code error;
};

std::expected<Staged, StageFailure> stage_file(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view bytes) {
    // The file sits in the job folder itself because link cannot cross file systems. mkostemp
    // replaces the six X in place, so `scene.png` is staged as something like `.scene.png.a1B2c3`,
    // and `path` then holds the real name.
    std::string path = (folder / ("." + std::string(name) + ".XXXXXX")).native();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(StageFailure{false, last_error()});
    std::error_code error;
    // write may take fewer bytes than asked for, so the loop goes on with the rest: of 10 bytes
    // with 4 taken, 6 are left for the next turn. An interrupted call is repeated with the same
    // bytes.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = last_error();
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The content is flushed before the caller links the file, so a final name is not given to
    // data still waiting to be written.
    if (!error && ::fsync(fd) != 0) error = last_error();
    // The descriptor is closed after a failure too, but an earlier error is kept because it tells
    // the cause.
    if (::close(fd) != 0 && !error) error = last_error();
    if (error) {
        ::unlink(path.c_str());
        return std::unexpected(StageFailure{true, error});
    }
    return Staged{path};
}

// Removes a temporary or a published file. An empty optional means there is nothing to remove, and
// a failing unlink is ignored.
void discard(const std::optional<std::filesystem::path>& staged) {
    if (staged) ::unlink(staged->c_str());
}

// Gives the staged file its final name unless that name is taken.
std::expected<void, std::error_code> publish(const std::filesystem::path& staged, const std::filesystem::path& name) {
    // The temporary name is removed whether or not the link worked, so callers must not use
    // `staged` afterwards. The link's error is taken first, since unlink may change errno.
    const bool linked = ::link(staged.c_str(), name.c_str()) == 0;
    const std::error_code error = linked ? std::error_code() : last_error();
    ::unlink(staged.c_str());
    if (!linked) return std::unexpected(error);
    return {};
}

// Gives null both when the context carries no states and when no CaptureState is among them; both
// commands turn that into a rejection.
const CaptureState* capture_state(const shell::CommandContext& context) {
    return context.states != nullptr ? context.states->find<CaptureState>() : nullptr;
}

shell::IpcAnswer capture_request_command(const shell::CommandContext& context, shell::IpcCall& call) {
    const CaptureState* state = capture_state(context);
    if (state == nullptr) return shell::IpcAnswer::reject(shell::state_not_managed_text("state", call.command));
    if (call.window_label != kCaptureWindowLabel) return shell::IpcAnswer::reject(std::string(kNotCaptureWindow));
    return shell::IpcAnswer::resolve(capture_job_description(*state));
}

// The process ends 100 ms after the answer is on its way.
void exit_soon() {
    // The wait runs on a detached thread so that the command can return its answer first. Starting
    // a thread can throw, and then the process ends at once with status 101.
    try {
        std::thread([] {
            std::this_thread::sleep_for(kExitAfterResult);
            shell::request_shell_exit(0);
        }).detach();
    } catch (...) {
        std::fputs("failed to spawn thread\n", stderr);
        // _Exit need not flush open streams, so the message is pushed out by hand.
        std::fflush(stderr);
        std::_Exit(101);
    }
}

// Arguments are read one after another and the first bad one is reported, before the state is
// looked up. exit_soon is only handed over here: complete_capture calls it once the result is
// stored, so a rejected call leaves the window running and the page can call again.
shell::IpcAnswer capture_complete_command(const shell::CommandContext& context, shell::IpcCall& call) {
    const shell::ArgReader args(call);
    auto job_id = args.text("jobId");
    if (!job_id) return shell::IpcAnswer::reject(job_id.error());
    auto png = args.optional_text("pngBase64");
    if (!png) return shell::IpcAnswer::reject(png.error());
    const Json metadata = args.optional_value("metadata");
    auto error = args.optional_text("error");
    if (!error) return shell::IpcAnswer::reject(error.error());
    const CaptureState* state = capture_state(context);
    if (state == nullptr) return shell::IpcAnswer::reject(shell::state_not_managed_text("state", call.command));
    auto done = complete_capture(call.window_label, *state, *job_id, *png, metadata, *error, exit_soon);
    if (!done) return shell::IpcAnswer::reject(std::move(done.error()));
    return shell::IpcAnswer::resolve(nullptr);
}

// Has static storage because capture_commands hands out a span over it.
constexpr std::array<shell::CommandSpec, 3> kCaptureCommands{{
    {"desktop_request", shell::CommandRuns::Task, desktop_request},
    {"desktop_capture_request", shell::CommandRuns::Inline, capture_request_command},
    {"desktop_capture_complete", shell::CommandRuns::Inline, capture_complete_command},
}};

// A snapshot that is no object and a missing key both give null, so the page finds `document` and
// `assets` in every description.
Json member_or_null(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace

// Absent scene, camera and arrangement appear as null here, whereas the optional members inside a
// camera or arrangement are left out by their own converters.
Json capture_job_description(const CaptureState& state) {
    const RenderSceneRequest& r = state.job.request;
    return Json{
        {"job_id", state.job.job_id},
        {"document", member_or_null(r.snapshot, "document")},
        {"assets", member_or_null(r.snapshot, "assets")},
        {"scene_id", r.scene_id ? Json(*r.scene_id) : Json(nullptr)},
        {"camera", r.camera ? camera_to_value(*r.camera) : Json(nullptr)},
        {"arrangement", r.arrangement ? arrangement_to_value(*r.arrangement) : Json(nullptr)},
        {"width", r.width},
        {"height", r.height},
        {"draft_revision", r.draft_revision},
    };
}

// Turns the page's report into metadata and a staged image. An error from the page wins even if an
// image came with it. The image is staged last, so a refusal by an earlier check leaves no file
// behind; on success the caller has to publish or remove the staged file.
std::expected<CheckedCompletion, LocalApiError> check_capture_completion(const std::optional<std::string>& error,
                                                                         const std::optional<std::string>& png_base64,
                                                                         const Json& metadata,
                                                                         const CaptureState& state) {
    if (error) return std::unexpected(render_failed_error(first_characters(*error, kMaxPageErrorCharacters)));
    if (!png_base64) return std::unexpected(render_failed_error(kNoImage));
    // The limit applies to the encoded text, so an oversized image is refused before it is
    // decoded.
    if (png_base64->size() > kMaxPngBase64Chars) return std::unexpected(render_failed_error(kImageTooLarge));
    const auto png = asset_validation::decode_base64(*png_base64);
    if (!png) return std::unexpected(render_failed_error(kImageNotBase64));
    const RenderSceneRequest& request = state.job.request;
    if (auto checked = check_capture_png(*png, request.width, request.height); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // Null metadata counts as an empty object. The size limit is measured on the compact text,
    // before the members below are added.
    Json out = metadata.is_null() ? Json::object() : metadata;
    if (!out.is_object() || to_compact_json(out).size() > kMaxPageMetadataBytes) {
        return std::unexpected(render_failed_error(kBadMetadata));
    }
    // The request's values replace whatever the page sent under these keys: with a requested width
    // of 800, a page value of 1 ends up as 800.
    out["draft_id"] = request.draft_id;
    out["draft_revision"] = request.draft_revision;
    out["width"] = request.width;
    out["height"] = request.height;
    out["mime_type"] = "image/png";
    auto staged = stage_file(state.job_folder, "scene.png",
                             std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!staged) return std::unexpected(local_authoring::io_error_to_api_error(staged.error().error));
    return CheckedCompletion{std::move(out), staged->path};
}

// Stores one outcome per job. A failed check is an outcome too: it is published as `ok` false,
// marks the job completed and runs `on_stored`. An error is returned only when no result could be
// stored by this call, and unless the job is broken or already completed, the page may try again.
std::expected<void, std::string> complete_capture(std::string_view window_label, const CaptureState& state,
                                                  std::string_view job_id,
                                                  const std::optional<std::string>& png_base64, const Json& metadata,
                                                  const std::optional<std::string>& error,
                                                  const std::function<void()>& on_stored) {
    if (window_label != kCaptureWindowLabel || job_id != state.job.job_id) {
        return std::unexpected(std::string(kWrongJob));
    }
    // The mutex is held to the end of the function, so of two simultaneous calls the second sees
    // what the first decided. `on_stored` runs under it as well and must not call back into this
    // function for the same state.
    CaptureCompletion& completion = *state.completion;
    std::lock_guard lock(completion.mutex);
    if (completion.broken) return std::unexpected(std::string(kBroken));
    if (completion.completed) return std::unexpected(std::string(kAlreadyDone));
    const auto png_path = state.job_folder / "scene.png";
    const auto result_path = state.job_folder / "result.json";
    std::optional<std::filesystem::path> staged_png;
    std::optional<std::filesystem::path> published_png;
    try {
        Json result;
        auto checked = check_capture_completion(error, png_base64, metadata, state);
        if (checked) {
            staged_png = checked->staged_png;
            // When the name is taken or the link fails, `published_png` stays empty, so the later
            // discards cannot delete a scene.png that this call did not create.
            if (auto published = publish(*staged_png, png_path); published) {
                published_png = png_path;
                result = Json{{"metadata", std::move(checked->metadata)}, {"ok", true}};
            } else {
                result = Json{{"error", local_authoring::io_error_to_api_error(published.error()).message},
                              {"ok", false}};
            }
            // publish has removed the temporary name in either case, so there is nothing left for
            // the catch block to discard.
            staged_png.reset();
        } else {
            result = Json{{"error", checked.error().message}, {"ok", false}};
        }
        std::string text;
        try {
            text = to_compact_json(result);
        } catch (...) {
            // The image is withdrawn here and in the two failures below, because a scene.png left
            // in place would make the link of the next attempt fail.
            discard(published_png);
            return std::unexpected(std::string(kResultNotMade));
        }
        auto staged = stage_file(state.job_folder, "result.json", text);
        if (!staged) {
            discard(published_png);
            return std::unexpected(std::string(staged.error().created ? kResultNotSaved : kResultNotCreated));
        }
        if (auto published = publish(staged->path, result_path); !published) {
            discard(published_png);
            return std::unexpected(std::string(kResultNotCreated));
        }
        // The names are in place; a failed folder flush does not undo them.
        (void)local_authoring::sync_folder(state.job_folder);
        // Set only after result.json has its final name; from here on further calls get
        // kAlreadyDone.
        completion.completed = true;
    } catch (...) {
        discard(staged_png);
        // Nothing resets this flag, so every later call for this state is answered with kBroken.
        completion.broken = true;
        return std::unexpected(std::string(kBroken));
    }
    // Called outside the try block, so an exception from it does not mark a stored result as
    // broken.
    on_stored();
    return {};
}

std::span<const shell::CommandSpec> capture_commands() { return kCaptureCommands; }

}  // namespace corvalen::desktop::capture
