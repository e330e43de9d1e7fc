/*
 * Keeps the registered projects and the open project in memory, in step with the list file. The
 * functions that take a RegisteredState don't lock it, so code that shares it must first go
 * through lock_desktop_state. They finish the file work before assigning to the state, so a failed
 * call leaves the old values in place. An exception that unwinds past a held lock marks the state
 * as poisoned, and lock_desktop_state then returns an error.
 */
#include "corvalen/desktop/desktop_state.h"

#include <exception>

#include "corvalen/local_authoring/project_operations.h"

namespace corvalen::desktop {

DesktopState make_desktop_state(RegisteredState state, ActivityRegistry activity) {
    auto shared = std::make_shared<DesktopShared>();
    shared->state = std::move(state);
    return DesktopState{std::move(shared), std::move(activity)};
}

DesktopStateLock::DesktopStateLock(DesktopShared& shared)
    : shared_(&shared), lock_(shared.mutex), exceptions_at_start_(std::uncaught_exceptions()) {}

// The source no longer owns the mutex after the move, so its destructor can't mark the state.
DesktopStateLock::DesktopStateLock(DesktopStateLock&& other) noexcept
    : shared_(other.shared_), lock_(std::move(other.lock_)), exceptions_at_start_(other.exceptions_at_start_) {}

DesktopStateLock::~DesktopStateLock() {
    // Compared with the count at the start, so a lock taken by cleanup code during unwinding (1
    // then, 1 now) doesn't poison; 0 then and 1 now does. The mutex is still held here, as lock_
    // is released after this body.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) shared_->poisoned = true;
}

std::expected<DesktopStateLock, std::string> lock_desktop_state(const DesktopState& state) {
    DesktopStateLock lock(*state.shared);
    // Read after the mutex is taken, because the flag is written under it.
    if (state.shared->poisoned) return std::unexpected(std::string(kDesktopStatePoisoned));
    return lock;
}

RegisteredState load_registered_projects(const std::filesystem::path& list_path) {
    RegisteredState state;
    state.list_path = list_path;
    auto lock = lock_world_list(list_path);
    // Failures here give an empty list without an error, but list_path is set, so a later reload
    // can try again and report the reason.
    if (!lock) return state;
    if (auto entries = read_world_list(list_path)) state.projects = std::move(*entries);
    return state;
}

std::expected<void, std::string> reload_registered_projects(RegisteredState& state) {
    auto lock = lock_world_list(state.list_path);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto entries = read_world_list(state.list_path);
    if (!entries) return std::unexpected(std::move(entries.error()));
    state.projects = std::move(*entries);
    return {};
}

std::expected<void, std::string> forget_registered_project(RegisteredState& state, std::string_view folder) {
    auto entries = remove_from_world_list(state.list_path, folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    state.projects = std::move(*entries);
    // Forgetting the folder of the open project also closes it.
    if (state.open && same_project_path(state.open->root, std::filesystem::path(folder))) state.open.reset();
    return {};
}

std::expected<Json, std::string> register_project(RegisteredState& state, local_authoring::ProjectSession project) {
    const auto& list = state.list_path;
    if (!list.has_parent_path() || !list.has_filename() || list.parent_path() == list) {
        return std::unexpected(std::string("ライブラリの保存先が不正です。"));
    }
    project.scene_library_path = list.parent_path() / "scene-library";
    Json overview = local_authoring::project_overview(project.root, project.state);
    // Returns a pointer into overview, which must not change while the pointer is in use.
    const auto text_member = [&](std::string_view key) -> const std::string* {
        if (!overview.is_object()) return nullptr;
        const auto it = overview.find(key);
        return it != overview.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* path = text_member("path");
    // The path is required because the list identifies projects by it; a missing id or name gets a
    // default.
    if (path == nullptr) return std::unexpected(std::string("制作フォルダを取得できません。"));
    RegisteredProject entry;
    entry.id = text_member("id") ? *text_member("id") : std::string();
    entry.name = text_member("name") ? *text_member("name") : std::string("ワールド");
    entry.path = *path;
    auto entries = upsert_world_list_entry(list, std::move(entry));
    if (!entries) return std::unexpected(std::move(entries.error()));
    state.projects = std::move(*entries);
    // Moved last, since the overview was built from the project and a failed list update must
    // leave the previous project open.
    state.open = std::move(project);
    return overview;
}

}  // namespace corvalen::desktop
