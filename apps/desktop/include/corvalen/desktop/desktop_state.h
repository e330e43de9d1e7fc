#pragma once
// The managed state of the editor and capture applications: the registered
// projects, the path of their list file and the one open project, behind
// one mutex, plus the process's activity registration.
//
// Lock order: the desktop state's mutex first, then the list file's lock.
// The mutex is never held while a dialog is open, a project is created or
// loaded, or an archive is unpacked.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/desktop/activity.h"
#include "corvalen/desktop/world_list.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop {

struct RegisteredState {
    std::vector<RegisteredProject> projects;
    std::filesystem::path list_path;
    std::optional<local_authoring::ProjectSession> open;
};

struct DesktopShared {
    std::mutex mutex;
    // Set when a holder of the mutex ended by an exception: the state may be
    // half changed, so nothing touches it again in this process.
    bool poisoned = false;
    RegisteredState state;
};

// Copies share the mutex and the registration; neither is duplicated.
struct DesktopState {
    std::shared_ptr<DesktopShared> shared;
    ActivityRegistry activity;
};

DesktopState make_desktop_state(RegisteredState state, ActivityRegistry activity);

inline constexpr std::string_view kDesktopStatePoisoned = "制作データの処理に失敗しました。アプリを開き直してください。";

// The locked state; an exception leaving a scope that holds it poisons the
// mutex.
class DesktopStateLock {
public:
    explicit DesktopStateLock(DesktopShared& shared);
    DesktopStateLock(DesktopStateLock&& other) noexcept;
    DesktopStateLock& operator=(DesktopStateLock&&) = delete;
    ~DesktopStateLock();
    RegisteredState& operator*() const { return shared_->state; }
    RegisteredState* operator->() const { return &shared_->state; }

private:
    DesktopShared* shared_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
};

std::expected<DesktopStateLock, std::string> lock_desktop_state(const DesktopState& state);

// --- the registered list, on a state the caller holds exclusively ----------
// Lock and read; any failure gives an empty list.
RegisteredState load_registered_projects(const std::filesystem::path& list_path);
// Lock and read; replaces the list, or leaves it and gives the text.
std::expected<void, std::string> reload_registered_projects(RegisteredState& state);
// Removes the folder from the file, replaces the list, and closes the open
// project when it is that folder.
std::expected<void, std::string> forget_registered_project(RegisteredState& state, std::string_view folder);
// Gives the project the application folder's scene library, records it
// first in the list and makes it the open project; gives its overview. On
// failure the project is dropped and the state left as it was.
std::expected<Json, std::string> register_project(RegisteredState& state, local_authoring::ProjectSession project);

}  // namespace corvalen::desktop
