/*
 * Answers the page's commands that list projects and create, open or forget one. A command with
 * arguments reads them first and rejects the call when one is bad, then does its work inside
 * guarded. Folder dialogs and the creating or loading of a project run without the desktop lock,
 * which is held while the registered state is read or changed. Creating and opening both end in
 * register_opened, which takes the lock and hands the session over. A cancelled folder dialog
 * answers null and registers nothing.
 */
#include <sys/stat.h>

#include "corvalen/authoring/preferences.h"
#include "corvalen/desktop/commands.h"
#include "corvalen/local_authoring/project_operations.h"
#include "frame.h"

namespace corvalen::desktop {

using namespace detail;
using shell::ArgReader;
using shell::CommandContext;
using shell::DialogKind;
using shell::DialogRequest;
using shell::IpcCall;

namespace {

constexpr std::string_view kNotRegistered = "プロジェクト一覧にないフォルダです。フォルダを選び直してください。";

// stat follows links, so a link to a folder counts as one. A path that is missing or cannot be
// reached gives false, not an error.
bool is_directory_following_links(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file_following_links(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens or creates outside the lock, then registers under it.
Outcome register_opened(const DesktopState& state, local_authoring::ProjectSession project) {
    auto lock = lock_desktop_state(state);
    if (!lock) return failure(lock.error());
    return register_project(**lock, std::move(project));
}

}  // namespace

IpcAnswer desktop_status(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    return guarded(*state, [&]() -> Outcome {
        auto lock = lock_desktop_state(*state);
        if (!lock) return failure(lock.error());
        RegisteredState& registered = **lock;
        // The list is reloaded before it is read, and a failed reload ends the command without an
        // answer built from the old list.
        if (auto reloaded = reload_registered_projects(registered); !reloaded) return failure(reloaded.error());
        Json recent = Json::array();
        for (const auto& entry : registered.projects) {
            // An entry whose folder is gone stays in the list with "available" false.
            recent.push_back({{"available", is_directory_following_links(entry.path)},
                              {"id", entry.id},
                              {"name", entry.name},
                              {"path", entry.path}});
        }
        // The null is spelled as Json so that both arms have one type; the page gets null when no
        // project is open.
        Json project = registered.open ? local_authoring::project_overview(registered.open->root, registered.open->state)
                                       : Json(nullptr);
        // "web_configured" says only that the settings path leads to a regular file; its content
        // is not read here.
        return Json{{"project", std::move(project)},
                    {"recent_projects", std::move(recent)},
                    {"web_configured", is_regular_file_following_links(authoring::config_file_path())}};
    });
}

IpcAnswer desktop_new_project(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    auto name = ArgReader(call).text("name");
    if (!name) return IpcAnswer::reject(name.error());
    return guarded(*state, [&]() -> Outcome {
        if (context.dialogs == nullptr) return failure(kNoDialogs);
        auto picked = context.dialogs->ask(DialogRequest{DialogKind::PickFolder, "ワールドの保存先フォルダを選択", {}, {}});
        if (!picked) return failure(picked.error());
        if (!*picked) return Json(nullptr);
        // The same name goes into the folder path and into the new project itself.
        const auto target = make_world_folder_path(**picked, *name);
        auto created = local_authoring::create_project_session(target, *name);
        if (!created) return failure(created.error());
        return register_opened(*state, std::move(*created));
    });
}

IpcAnswer desktop_open_project(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    auto project_path = ArgReader(call).optional_text("projectPath");
    if (!project_path) return IpcAnswer::reject(project_path.error());
    return guarded(*state, [&]() -> Outcome {
        std::filesystem::path folder;
        // Only an absent path brings up the dialog. An empty text counts as given and goes to the
        // list lookup, where it matches nothing.
        if (!*project_path) {
            if (context.dialogs == nullptr) return failure(kNoDialogs);
            auto picked =
                context.dialogs->ask(DialogRequest{DialogKind::PickFolder, "ワールドの制作フォルダを開く", {}, {}});
            if (!picked) return failure(picked.error());
            if (!*picked) return Json(nullptr);
            folder = **picked;
        } else {
            // This lock ends with the block, so the project is loaded without it and
            // register_opened can take it anew.
            auto lock = lock_desktop_state(*state);
            if (!lock) return failure(lock.error());
            if (auto reloaded = reload_registered_projects(**lock); !reloaded) return failure(reloaded.error());
            const std::filesystem::path wanted(**project_path);
            // This refers into the guarded state, so folder must copy the path it needs before the
            // lock ends.
            const auto& projects = (*lock)->projects;
            const auto found = std::ranges::find_if(projects, [&](const RegisteredProject& entry) {
                return !(*project_path)->empty() && same_project_path(entry.path, wanted);
            });
            if (found == projects.end()) return failure(kNotRegistered);
            // The stored folder, not the text the page sent.
            folder = found->path;
        }
        auto loaded = local_authoring::open_project_session(folder);
        if (!loaded) return failure(loaded.error());
        return register_opened(*state, std::move(*loaded));
    });
}

IpcAnswer desktop_forget_project(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    auto project_path = ArgReader(call).text("projectPath");
    if (!project_path) return IpcAnswer::reject(project_path.error());
    return guarded(*state, [&]() -> Outcome {
        // No dialog is asked here, so one lock can cover the whole change.
        auto lock = lock_desktop_state(*state);
        if (!lock) return failure(lock.error());
        if (auto forgotten = forget_registered_project(**lock, *project_path); !forgotten) {
            return failure(forgotten.error());
        }
        return Json(nullptr);
    });
}

}  // namespace corvalen::desktop
