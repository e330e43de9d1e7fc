/*
 * Keeps installing an update and running the app apart, both between processes and inside one.
 * Each registered process holds a shared flock on activity.lock, and an installer needs the
 * exclusive one; startup.lock is held while registering or installing, so no process can join
 * halfway. Within the process, lock_for_install refuses while guarded commands run, and
 * guard_activity refuses while installing. Everything works on one ActivityRegistryState, which
 * registry, guards and install lock share.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "corvalen/desktop/activity.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::desktop {

// state_mutex covers installing and active_commands, and activity_mutex covers changes to the lock
// on activity_fd. The two are not held together: each is released before the other is taken.
struct ActivityRegistryState {
    std::filesystem::path runtime_dir;
    std::mutex state_mutex;
    bool installing = false;
    unsigned active_commands = 0;
    std::mutex activity_mutex;
    corvalen::files::UniqueFd activity_fd;
};

namespace {

constexpr std::chrono::milliseconds kRetryPause{25};

ActivityError no_folder() { return ActivityError{"activity_error", "アプリの設定フォルダを取得できません。"}; }
ActivityError cannot_check() {
    return ActivityError{"activity_error", "アプリの実行状態を確認できません。アクセス権を確認して起動し直してください。"};
}
// Also the answer when a link or another non-regular file stands where the runtime folder or a
// lock file should be.
ActivityError installing() {
    return ActivityError{"update_in_progress", "アプリのインストール・更新中です。完了してから起動してください。"};
}
ActivityError busy() { return ActivityError{"update_busy", "保存や読み込みを完了してから更新してください。"}; }
ActivityError others_running() {
    return ActivityError{"other_instances_running", "他の制作ツールやAI接続を終了してから更新してください。"};
}

// The caller owns the returned descriptor. Closing it also drops the flock taken on it.
std::expected<int, ActivityError> open_lock_file(const std::filesystem::path& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(installing());
    // O_NOFOLLOW closes the gap between the check above and the open. O_CLOEXEC keeps started
    // programs from inheriting the descriptor, which would hold the lock after this process ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A link that appeared since the check is refused like one seen.
        if (errno == ELOOP) return std::unexpected(installing());
        return std::unexpected(cannot_check());
    }
    return fd;
}

int flock_retrying(int fd, int operation) {
    // A signal can interrupt flock without the lock being refused, so EINTR is tried again. Other
    // errors stay in errno for the caller.
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Tries a non-blocking lock until it succeeds or the window has passed.
bool lock_within(int fd, int operation, std::chrono::milliseconds window) {
    // The steady clock is not moved by changes to the system time. The lock is tried before the
    // deadline is checked, so a window of 0 still gives one attempt. With 60 ms and pauses of 25
    // ms, the tries fall at about 0, 25, 50 and 75 ms.
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (true) {
        if (flock_retrying(fd, operation | LOCK_NB) == 0) return true;
        // Only a lock held elsewhere is worth waiting for; any other error ends the loop at once.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace

const std::filesystem::path& ActivityRegistry::runtime_dir() const { return state_->runtime_dir; }

std::expected<ActivityRegistry, ActivityError> register_startup_activity(
    const std::optional<std::filesystem::path>& application_folder, std::chrono::milliseconds retry_window) {
    if (!application_folder) return std::unexpected(no_folder());
    const auto runtime = *application_folder / "runtime";
    std::error_code ec;
    std::filesystem::create_directories(runtime, ec);
    if (ec) return std::unexpected(cannot_check());
    struct stat st{};
    if (lstat(runtime.c_str(), &st) != 0) return std::unexpected(cannot_check());
    // Tested before the chmod, which would follow a link and change the folder it points to.
    if (S_ISLNK(st.st_mode)) return std::unexpected(installing());
    // Set on each start, because create_directories leaves the mode of an existing folder alone.
    if (chmod(runtime.c_str(), 0700) != 0) return std::unexpected(cannot_check());

    auto startup = open_lock_file(runtime / "startup.lock");
    if (!startup) return std::unexpected(startup.error());
    // Another process registering holds startup.lock only for a moment; an
    // installing GUI holds it until it restarts. Waiting a little tells the
    // two apart without refusing a start for good.
    if (!lock_within(*startup, LOCK_EX, retry_window)) {
        ::close(*startup);
        return std::unexpected(installing());
    }
    auto activity = open_lock_file(runtime / "activity.lock");
    if (!activity) {
        ::close(*startup);
        return std::unexpected(activity.error());
    }
    // Shared locks do not exclude one another, so this is refused only while someone holds the
    // exclusive lock. startup.lock is released after this step, so an installer sees the process
    // either still registering or already counted.
    if (flock_retrying(*activity, LOCK_SH | LOCK_NB) != 0) {
        ::close(*activity);
        ::close(*startup);
        return std::unexpected(installing());
    }
    ::close(*startup);

    auto state = std::make_shared<ActivityRegistryState>();
    state->runtime_dir = runtime;
    // The state owns the descriptor, so the shared lock lasts as long as a registry or guard keeps
    // the state alive.
    state->activity_fd.reset(*activity);
    return ActivityRegistry(std::move(state));
}

std::expected<ActivityRegistry, ActivityError> register_startup_activity() {
    return register_startup_activity(local_authoring::application_folder());
}

// The mark is tested and the count raised under one mutex. Either the installer sees this command
// in the count, or the command sees the mark and is refused.
std::expected<ActivityGuard, ActivityError> guard_activity(const ActivityRegistry& registry) {
    auto& state = registry.state();
    std::lock_guard lock(state.state_mutex);
    if (state.installing) return std::unexpected(installing());
    ++state.active_commands;
    return ActivityGuard(registry.shared_state());
}

ActivityGuard::~ActivityGuard() {
    // A guard that has been moved from holds no state and must not count down a second time.
    if (!state_) return;
    std::lock_guard lock(state_->state_mutex);
    // The count is unsigned, so taking 1 from 0 would wrap to a huge number and block every later
    // install as busy.
    if (!state_->installing && state_->active_commands > 0) --state_->active_commands;
}

// Takes the marks from the inside out: first this process, then startup.lock, then the exclusive
// activity lock. On success the returned InstallLock owns them and gives them back when destroyed.
std::expected<InstallLock, ActivityError> lock_for_install(const ActivityRegistry& registry) {
    auto& state = registry.state();
    {
        std::lock_guard lock(state.state_mutex);
        if (state.installing || state.active_commands != 0) return std::unexpected(busy());
        state.installing = true;
    }
    // From here every failure undoes the installing mark before it is
    // reported, as releasing the install lock would.
    auto fail = [&state](ActivityError error) -> std::expected<InstallLock, ActivityError> {
        std::lock_guard lock(state.state_mutex);
        state.installing = false;
        state.active_commands = 0;
        return std::unexpected(std::move(error));
    };
    auto startup = open_lock_file(state.runtime_dir / "startup.lock");
    if (!startup) return fail(startup.error());
    // Held by a process that is registering or installing. It is not waited for: the user is told
    // to close the others and can try again.
    if (flock_retrying(*startup, LOCK_EX | LOCK_NB) != 0) {
        ::close(*startup);
        return fail(others_running());
    }
    std::unique_lock activity_lock(state.activity_mutex);
    // This process gives up its own shared lock before asking for the exclusive one. From here on,
    // each failure has to take it back or the process would no longer count as running.
    if (flock_retrying(state.activity_fd.get(), LOCK_UN) != 0) {
        ::close(*startup);
        activity_lock.unlock();
        return fail(cannot_check());
    }
    if (flock_retrying(state.activity_fd.get(), LOCK_EX | LOCK_NB) == 0) {
        return InstallLock(registry.shared_state(), *startup, true);
    }
    // Another process holds its shared lock: take ours back, waiting. No
    // one can be converting meanwhile, since this process holds startup.lock.
    const bool relocked = flock_retrying(state.activity_fd.get(), LOCK_SH) == 0;
    ::close(*startup);
    // Released before fail runs, since fail takes state_mutex.
    activity_lock.unlock();
    return fail(relocked ? others_running() : cannot_check());
}

InstallLock::InstallLock(InstallLock&& other) noexcept
    : state_(std::move(other.state_)), startup_fd_(std::move(other.startup_fd_)), exclusive_(other.exclusive_) {
    // The moved-from lock has lost its state pointer as well, so its destructor returns at once
    // and the locks are given back only once.
    other.exclusive_ = false;
}

InstallLock::~InstallLock() {
    if (!state_) return;
    if (exclusive_) {
        std::lock_guard lock(state_->activity_mutex);
        flock_retrying(state_->activity_fd.get(), LOCK_UN);
        // Goes back to the shared lock, so the process counts as running again. startup.lock is
        // still held meanwhile, which keeps other processes from registering or installing in
        // between.
        flock_retrying(state_->activity_fd.get(), LOCK_SH);
    }
    // The startup lock goes before the installing mark is cleared.
    startup_fd_.reset();
    std::lock_guard lock(state_->state_mutex);
    state_->installing = false;
    state_->active_commands = 0;
}

Json write_activity_error(const ActivityError& error) {
    return Json::object({{"code", error.code}, {"message", error.message}});
}

}  // namespace corvalen::desktop
