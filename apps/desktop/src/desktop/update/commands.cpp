/*
 * Answers four calls from the main window: show the update status, check for an update, download
 * it, install it. They share one record behind a mutex, and its phase decides which call may
 * proceed: a check leads from Idle to Available, a download to Ready, an install to Installing. A
 * long step claims its phase under a short lock, works with the lock released, then locks again to
 * store the result, so status calls are answered meanwhile. Failures come back as rejected answers
 * carrying a coded ActivityError.
 */
#include <chrono>

#include "corvalen/desktop/cli.h"
#include "corvalen/desktop/desktop_state.h"
#include "corvalen/desktop/update.h"
#include "corvalen/desktop/update_commands.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::desktop {

using shell::ArgReader;
using shell::CommandContext;
using shell::IpcAnswer;
using shell::IpcCall;
using namespace update;

namespace {

using Clock = std::chrono::steady_clock;

ActivityError not_allowed() { return {"update_not_allowed", "この画面からアプリを更新できません。"}; }
ActivityError unsupported() {
    return {"unsupported_platform",
            "この配布形式ではアプリ内更新を利用できません。配布ページから最新版をダウンロードしてください。"};
}
ActivityError busy(std::string_view message) { return {"update_busy", std::string(message)}; }
ActivityError not_ready(std::string_view message) { return {"update_not_ready", std::string(message)}; }
ActivityError check_failed(std::string_view message) { return {"update_check_failed", std::string(message)}; }
ActivityError install_failed(std::string_view message) { return {"update_install_failed", std::string(message)}; }
ActivityError size_refused() {
    return {"update_download_failed", "更新ファイルの大きさを確認できませんでした。更新を中止しました。"};
}
// Same code and wording as the refusal lock_update_state gives for a broken record; change both
// together.
constexpr std::string_view kStateNotManaged = "更新の状態を確認できません。アプリを起動し直してください。";

IpcAnswer refuse(const ActivityError& error) { return IpcAnswer::reject(write_activity_error(error)); }

// Call this without the state lock held: compute_update_status takes that lock itself.
IpcAnswer status_answer(const UpdateState& state) {
    auto status = compute_update_status(state);
    if (!status) return refuse(status.error());
    return IpcAnswer::resolve_text(std::move(*status));
}

// The managed update state for a call of the main window. The GUI always
// has one, so its absence is the same refusal as a broken one.
std::expected<UpdateState, ActivityError> caller_update_state(const CommandContext& context, const IpcCall& call) {
    if (call.window_label != "main") return std::unexpected(not_allowed());
    const UpdateState* state = context.states != nullptr ? context.states->find<UpdateState>() : nullptr;
    if (state == nullptr) return std::unexpected(busy(kStateNotManaged));
    // The copy still refers to the one shared record, because UpdateState holds it through a
    // shared pointer.
    return *state;
}

// An unknown total is written as null here, as in
// {"phase":"downloading","downloaded_bytes":512,"total_bytes":null}, while write_update_status
// leaves the key out.
std::string progress_text(UpdatePhase phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    JsonWriter w;
    w.begin_object();
    w.key("phase").string(phase_text(phase));
    w.key("downloaded_bytes").unsigned_integer(downloaded);
    w.key("total_bytes");
    if (total) {
        w.unsigned_integer(*total);
    } else {
        w.null();
    }
    w.end_object();
    return w.take();
}

// The blocking part of an install: returns only when it failed (or when a
// test's restart returns).
std::expected<void, ActivityError> install_update(const PendingUpdate& update, const PackageBytes& package,
                                                  const UpdateState& state, const CommandContext& context) {
    auto install_lock = lock_for_install(state.activity);
    if (!install_lock) return std::unexpected(install_lock.error());
    const DesktopState* desktop = context.states != nullptr ? context.states->find<DesktopState>() : nullptr;
    if (desktop == nullptr) return std::unexpected(busy("制作データの処理を完了できませんでした。"));
    auto held = lock_desktop_state(*desktop);
    if (!held) return std::unexpected(busy("制作データの処理を完了できませんでした。"));
    const auto failed = install_failed("更新を適用できませんでした。アプリを終了してから、もう一度お試しください。");
    auto updater = Updater::build(state.environment->settings);
    if (!updater) return std::unexpected(failed);
    // Updater::download verified these bytes on arrival, but they have been kept in memory since;
    // this second check covers exactly what is about to replace the program.
    if (!updater->verify(update, *package)) return std::unexpected(failed);
    // The caller has tested in_app_update_supported, so `appimage` holds a path here.
    if (!install_package(*state.environment->appimage, *package)) return std::unexpected(failed);
    // Both locks stay held: the restart ends this process with them. When
    // the new program cannot be started it is still in place and runs at
    // the next start; this process goes on as it was.
    if (!state.environment->restart || !state.environment->restart(*state.environment->appimage)) {
        return std::unexpected(failed);
    }
    return {};
}

}  // namespace

IpcAnswer desktop_update_status(const CommandContext& context, IpcCall& call) {
    auto state = caller_update_state(context, call);
    if (!state) return refuse(state.error());
    return status_answer(*state);
}

IpcAnswer desktop_update_check(const CommandContext& context, IpcCall& call) {
    auto managed = caller_update_state(context, call);
    if (!managed) return refuse(managed.error());
    const UpdateState& state = *managed;
    // An unsupported build gets its normal status, which carries the reason, where download and
    // install refuse.
    if (!in_app_update_supported(state)) return status_answer(state);
    {
        // The scope ends before the feed is fetched. From then on the phase Checking, not the
        // lock, keeps a second check out.
        auto lock = lock_update_state(state);
        if (!lock) return refuse(lock.error());
        switch ((*lock)->phase) {
            case UpdatePhase::Checking:
            case UpdatePhase::Downloading:
            case UpdatePhase::Installing: return refuse(busy("更新の処理が進行中です。完了をお待ちください。"));
            // A new check could replace the pending update while the record still holds the
            // package of the earlier one, so a downloaded update is kept as it is.
            case UpdatePhase::Ready: return IpcAnswer::resolve_text(write_update_status(**lock, true));
            // An update already on offer is dropped and looked up anew, so a failed check leaves
            // no old offer behind.
            case UpdatePhase::Idle:
            case UpdatePhase::Available:
                (*lock)->phase = UpdatePhase::Checking;
                (*lock)->pending_update.reset();
                break;
        }
    }
    // Holds an error, an empty optional for "nothing newer", or an update. The branches below
    // store a failure instead of returning it, since a return here would leave the phase at
    // Checking and block later checks and downloads.
    std::expected<std::optional<PendingUpdate>, ActivityError> outcome;
    if (auto updater = Updater::build(state.environment->settings); !updater) {
        outcome = std::unexpected(check_failed("更新の設定を読み込めませんでした。"));
    } else if (auto found = updater->check(kAppVersion); !found) {
        outcome = std::unexpected(check_failed("更新情報を取得できませんでした。接続を確認して、もう一度お試しください。"));
    } else if (*found && !is_trusted_package_address((*found)->package_address, state.environment->settings.release_host)) {
        // The address comes from the feed. One outside the release folder of the release host ends
        // the check as a failure, so it is never stored for a download.
        outcome = std::unexpected(check_failed("更新ファイルの配布先を確認できませんでした。更新を中止しました。"));
    } else {
        outcome = std::move(*found);
    }
    // The phase needs no second look: while it was Checking, the other calls refused to change the
    // record.
    auto lock = lock_update_state(state);
    if (!lock) return refuse(lock.error());
    (*lock)->phase = UpdatePhase::Idle;
    if (!outcome) return refuse(outcome.error());
    if (*outcome) {
        (*lock)->pending_update = std::move(**outcome);
        (*lock)->phase = UpdatePhase::Available;
    }
    return IpcAnswer::resolve_text(write_update_status(**lock, true));
}

// Fetches the pending update's package, reports progress on the `onEvent` channel and keeps the
// bytes for the install. After a failed transfer the phase returns to Available with the pending
// update still in place, so the download can be repeated without a new check.
IpcAnswer desktop_update_download(const CommandContext& context, IpcCall& call) {
    auto channel = ArgReader(call).channel("onEvent");
    if (!channel) return IpcAnswer::reject(channel.error());
    auto managed = caller_update_state(context, call);
    if (!managed) return refuse(managed.error());
    const UpdateState& state = *managed;
    if (!in_app_update_supported(state)) return refuse(unsupported());
    PendingUpdate update;
    {
        auto lock = lock_update_state(state);
        if (!lock) return refuse(lock.error());
        if ((*lock)->phase == UpdatePhase::Ready) return IpcAnswer::resolve_text(write_update_status(**lock, true));
        if ((*lock)->phase != UpdatePhase::Available) {
            return refuse(busy("更新情報を確認してからダウンロードしてください。"));
        }
        if (!(*lock)->pending_update) return refuse(not_ready("更新情報を確認し直してください。"));
        update = *(*lock)->pending_update;
        (*lock)->phase = UpdatePhase::Downloading;
        (*lock)->downloaded_bytes = 0;
        (*lock)->total_bytes.reset();
        (*lock)->package.reset();
    }
    // The first chunk is reported at once.
    Clock::time_point last_message = Clock::now() - std::chrono::seconds(1);
    // Takes the mutex itself, so the download must run with no state lock held. It cannot return
    // an error: on a broken record it stops counting, and the lock taken after the transfer gives
    // the refusal.
    auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        std::unique_lock lock(state.shared->mutex);
        if (state.shared->broken) return;
        UpdateRecord& record = state.shared->record;
        // Stops at the maximum instead of wrapping: with the count at UINT64_MAX - 5 and a chunk
        // of 10, 10 > 5 holds and the count becomes UINT64_MAX, not 4.
        record.downloaded_bytes =
            length > UINT64_MAX - record.downloaded_bytes ? UINT64_MAX : record.downloaded_bytes + length;
        if (total) record.total_bytes = total;
        const auto now = Clock::now();
        // Chunks between two messages are still counted, and the Ready message at the end gives
        // the final size.
        if (now - last_message >= kProgressInterval) {
            channel->send(progress_text(UpdatePhase::Downloading, record.downloaded_bytes, record.total_bytes));
            last_message = now;
        }
    };
    auto updater = Updater::build(state.environment->settings);
    // A failed build becomes the same kind of result as a failed download, so both reach the error
    // path below that resets the phase.
    auto downloaded = updater ? updater->download(update, on_chunk)
                              : std::expected<PackageBytes, UpdaterError>(std::unexpected(updater.error()));
    auto lock = lock_update_state(state);
    if (!lock) return refuse(lock.error());
    if (!downloaded) {
        (*lock)->phase = UpdatePhase::Available;
        // Picked out first because updater_error_to_activity_error would answer a size failure
        // with the text about the connection.
        if (downloaded.error().kind == UpdaterError::Kind::Size) return refuse(size_refused());
        return refuse(updater_error_to_activity_error(downloaded.error()));
    }
    const auto length = static_cast<std::uint64_t>((*downloaded)->size());
    if (length == 0 || length > kMaxPackageBytes) {
        (*lock)->phase = UpdatePhase::Available;
        return refuse(size_refused());
    }
    (*lock)->downloaded_bytes = length;
    (*lock)->total_bytes = length;
    (*lock)->package = std::move(*downloaded);
    (*lock)->phase = UpdatePhase::Ready;
    // Sent regardless of the interval, with the real size in both figures even if the server
    // stated another total or none.
    channel->send(progress_text(UpdatePhase::Ready, length, length));
    return IpcAnswer::resolve_text(write_update_status(**lock, true));
}

// Installs the Ready package if the caller names its version and says a restart is fine. After a
// failure the phase goes back to Ready with the package still in the record, so another try needs
// no download.
IpcAnswer desktop_update_install(const CommandContext& context, IpcCall& call) {
    const ArgReader args(call);
    auto expected_version = args.text("expectedVersion");
    if (!expected_version) return IpcAnswer::reject(expected_version.error());
    auto safe_to_restart = args.boolean("safeToRestart");
    if (!safe_to_restart) return IpcAnswer::reject(safe_to_restart.error());
    auto managed = caller_update_state(context, call);
    if (!managed) return refuse(managed.error());
    const UpdateState& state = *managed;
    if (!in_app_update_supported(state)) return refuse(unsupported());
    if (!*safe_to_restart) return refuse(ActivityError{"unsafe_restart", "保存・試遊を終えてから更新してください。"});
    PendingUpdate update;
    PackageBytes package;
    {
        auto lock = lock_update_state(state);
        if (!lock) return refuse(lock.error());
        if ((*lock)->phase != UpdatePhase::Ready) {
            return refuse(not_ready("更新ファイルをダウンロードしてから適用してください。"));
        }
        // Compares text, not numbers: "1.2" is refused when the pending update is "1.2.0".
        if (!(*lock)->pending_update || (*lock)->pending_update->version != *expected_version) {
            return refuse(not_ready("更新するバージョンが変わりました。確認し直してください。"));
        }
        if (!(*lock)->package) return refuse(not_ready("更新ファイルをダウンロードしてください。"));
        update = *(*lock)->pending_update;
        package = (*lock)->package;
        (*lock)->phase = UpdatePhase::Installing;
    }
    std::expected<void, ActivityError> installed;
    // An exception that escaped here would leave the phase at Installing, in which check, download
    // and install are all refused.
    try {
        installed = install_update(update, package, state, context);
    } catch (...) {
        installed = std::unexpected(install_failed("更新の処理を完了できませんでした。"));
    }
    if (installed) return IpcAnswer::resolve(nullptr);
    {
        // Locks the mutex directly because the install's own error is the answer to give; a broken
        // record is left untouched.
        std::unique_lock lock(state.shared->mutex);
        if (!state.shared->broken) state.shared->record.phase = UpdatePhase::Ready;
    }
    return refuse(installed.error());
}

}  // namespace corvalen::desktop
