#pragma once
// The cross-process activity registry: every GUI, MCP and capture process
// holds a shared lock on `runtime/activity.lock` in the application folder
// while it runs, so an update installs only when no other instance runs,
// and no instance starts while one installs (`runtime/startup.lock`).

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "corvalen/desktop/activity_error.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop {

struct ActivityRegistryState;

// Kept for the life of the process; dropping the last copy releases the
// shared lock.
class ActivityRegistry {
public:
    explicit ActivityRegistry(std::shared_ptr<ActivityRegistryState> state) : state_(std::move(state)) {}
    const std::filesystem::path& runtime_dir() const;
    ActivityRegistryState& state() const { return *state_; }
    const std::shared_ptr<ActivityRegistryState>& shared_state() const { return state_; }

private:
    std::shared_ptr<ActivityRegistryState> state_;
};

// One running guarded command; releasing it ends the command's hold.
class ActivityGuard {
public:
    explicit ActivityGuard(std::shared_ptr<ActivityRegistryState> state) : state_(std::move(state)) {}
    ActivityGuard(ActivityGuard&&) noexcept = default;
    ActivityGuard& operator=(ActivityGuard&&) noexcept = default;
    ~ActivityGuard();

private:
    std::shared_ptr<ActivityRegistryState> state_;
};

// Held by the process that installs an update.
class InstallLock {
public:
    InstallLock(std::shared_ptr<ActivityRegistryState> state, int startup_fd, bool exclusive)
        : state_(std::move(state)), startup_fd_(startup_fd), exclusive_(exclusive) {}
    InstallLock(InstallLock&& other) noexcept;
    InstallLock& operator=(InstallLock&&) = delete;
    ~InstallLock();

private:
    std::shared_ptr<ActivityRegistryState> state_;
    corvalen::files::UniqueFd startup_fd_;
    bool exclusive_;
};

// How long a start waits for another process that is registering at the
// same moment (it holds startup.lock for a few system calls only) before
// concluding that an update is installing. An MCP start for one project
// waits as long for a project lock held by a save.
inline constexpr std::chrono::milliseconds kRegistrationRetryWindow{2'000};

// Registers this process in the application folder's registry; none as the
// folder gives activity_error "アプリの設定フォルダを取得できません。".
std::expected<ActivityRegistry, ActivityError> register_startup_activity(
    const std::optional<std::filesystem::path>& application_folder,
    std::chrono::milliseconds retry_window = kRegistrationRetryWindow);
// The same for the user's application folder.
std::expected<ActivityRegistry, ActivityError> register_startup_activity();

std::expected<ActivityGuard, ActivityError> guard_activity(const ActivityRegistry& registry);
std::expected<InstallLock, ActivityError> lock_for_install(const ActivityRegistry& registry);

// {"code":..,"message":..}
Json write_activity_error(const ActivityError& error);

}  // namespace corvalen::desktop
