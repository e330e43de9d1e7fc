/*
 * Keeps the shared update state, guards access to it and writes it as JSON; it also finds the
 * AppImage this process runs from and can restart into a new one. new_update_state joins a
 * changeable record with a fixed environment, and updates count as supported when that environment
 * names an AppImage. An exception thrown while an UpdateLock is held marks the record broken,
 * after which lock_update_state refuses.
 */
#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "corvalen/desktop/cli.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/desktop/program_path.h"
#include "corvalen/desktop/update.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/protocol/utf8.h"

extern char** environ;

namespace corvalen::desktop::update {
namespace {

constexpr std::string_view kUnsupportedReason =
    "この配布形式ではアプリ内更新を利用できません。配布ページから最新版をダウンロードしてください。";

// The first `limit` characters (Unicode scalar values) of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t count = 0; count < limit && at < text.size(); ++count) {
        // A length of 0 still moves on by one byte, so malformed text cannot stall the loop. For
        // "aé", a limit of 1 keeps one byte and a limit of 2 keeps three.
        const std::size_t length = utf8_sequence_length(text, at);
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

// Starts `program` with the arguments of this process and ends it. The
// lock files are close-on-exec, so the new program holds none of them; it
// registers once this process is gone (its start waits a moment for that).
std::expected<void, std::string> restart_with(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
    // `argv` points into these strings, so the list must be complete before the pointers are
    // taken. The program goes first, so `args` must not contain it.
    std::vector<std::string> owned;
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::unexpected(file_error_text(rc, program));
    // _Exit flushes no streams, hence the flush before it. It runs no destructors either, so locks
    // held by the caller last until the process is gone.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

std::string_view phase_text(UpdatePhase phase) {
    // Indexed by the enum's value: the texts must stand in the order of the enumerators, and a new
    // phase needs its text here.
    static constexpr std::array<std::string_view, 6> kTexts{"idle", "checking", "available",
                                                            "downloading", "ready", "installing"};
    return kTexts[static_cast<std::size_t>(phase)];
}

UpdateState new_update_state(ActivityRegistry activity, UpdateEnvironment environment) {
    // Copies of the state share one record and one environment. The environment is const, so it is
    // read without the lock.
    return UpdateState{std::make_shared<UpdateShared>(), std::move(activity),
                       std::make_shared<const UpdateEnvironment>(std::move(environment))};
}

UpdateEnvironment process_update_environment(std::vector<std::string> args) {
    UpdateEnvironment environment;
    if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr) {
        // Any process that starts this one can set APPIMAGE: only a file
        // that really holds the running executable is ever replaced.
        auto program = running_program_path(std::string(appimage));
        // In any other case `appimage` stays unset and updating is reported as unsupported.
        if (program && *program == appimage) environment.appimage = std::filesystem::path(appimage);
    }
    environment.settings = builtin_updater_settings();
    environment.restart = [args = std::move(args)](const std::filesystem::path& program) {
        return restart_with(program, args);
    };
    return environment;
}

bool in_app_update_supported(const UpdateState& state) {
    return state.environment != nullptr && state.environment->appimage.has_value();
}

UpdateLock::UpdateLock(UpdateShared& shared)
    : shared_(&shared), lock_(shared.mutex), exceptions_at_start_(std::uncaught_exceptions()) {}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept
    : shared_(other.shared_), lock_(std::move(other.lock_)), exceptions_at_start_(other.exceptions_at_start_) {}

UpdateLock::~UpdateLock() {
    // This runs before the members are destroyed, so `broken` is written with the mutex still
    // held. A lock that was moved from owns nothing and is skipped.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) shared_->broken = true;
}

std::expected<UpdateLock, ActivityError> lock_update_state(const UpdateState& state) {
    UpdateLock lock(*state.shared);
    if (state.shared->broken) {
        return std::unexpected(ActivityError{"update_busy", "更新の状態を確認できません。アプリを起動し直してください。"});
    }
    return lock;
}

// The caller must hold the state lock if the record is the shared one. Without a value, `update`
// and `total_bytes` are left out, while `notes` and `date` inside `update` become null.
std::string write_update_status(const UpdateRecord& record, bool supported) {
    JsonWriter w;
    w.begin_object();
    w.key("current_version").string(kAppVersion);
    w.key("supported").boolean(supported);
    if (!supported) w.key("unsupported_reason").string(kUnsupportedReason);
    w.key("phase").string(phase_text(record.phase));
    if (record.pending_update) {
        const PendingUpdate& u = *record.pending_update;
        w.key("update").begin_object();
        w.key("version").string(u.version);
        w.key("notes");
        if (u.notes) {
            w.string(first_characters(*u.notes, kMaxNotesCharacters));
        } else {
            w.null();
        }
        w.key("date");
        // Updater::check does not test the date, so a missing one or one that is not text is
        // expected here and gives null.
        const auto date = u.raw.is_object() ? u.raw.find("pub_date") : u.raw.end();
        if (u.raw.is_object() && date != u.raw.end() && date->is_string()) {
            w.string(date->get<std::string>());
        } else {
            w.null();
        }
        w.end_object();
    }
    w.key("downloaded_bytes").unsigned_integer(record.downloaded_bytes);
    if (record.total_bytes) w.key("total_bytes").unsigned_integer(*record.total_bytes);
    w.end_object();
    return w.take();
}

std::expected<std::string, ActivityError> compute_update_status(const UpdateState& state) {
    // Held until the text is written, so phase and byte counts belong to the same moment.
    auto lock = lock_update_state(state);
    if (!lock) return std::unexpected(lock.error());
    return write_update_status(**lock, in_app_update_supported(state));
}

}  // namespace corvalen::desktop::update
