/*
 * Starts the desktop program and maps a failed start to exit status 101. run_desktop_app has the
 * shell configuration built on a thread of its own, adds the asset scheme, and runs the shell with
 * a setup hook that fills the managed states. The hook and the scheme handler share one pointer
 * slot: it is null until the hook stores the address of the states, and the handler looks through
 * it on each request.
 */
#include "corvalen/desktop/gui_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "corvalen/desktop/asset_scheme.h"
#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/gui_context.h"
#include "corvalen/desktop/shell/app_shell.h"
#include "corvalen/desktop/update.h"
#include "corvalen/desktop/web_sync.h"
#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::desktop {
namespace {

// The context is built on a thread with an 8 MiB stack, whatever the main
// thread's stack is; a failure to start it or an exception inside ends the
// process with status 101.
constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// Lives on the stack of the thread that starts the job. The worker writes it and the starter reads
// it only after pthread_join, so no lock is needed.
struct ContextJob {
    std::optional<shell::ShellConfig> config;
    bool failed = false;
};

shell::ShellConfig build_gui_context() {
    shell::ShellConfig config;
    config.identifier = std::string(kApplicationIdentifier);
    config.content_security_policy = std::string(kContentSecurityPolicy);
    config.assets = &shell::builtin_assets();
    config.windows.push_back(main_window_spec());
    config.permissions = command_permissions();
    config.commands = editor_commands();
    config.dialogs = true;
    return config;
}

}  // namespace

std::optional<shell::ShellConfig> create_context_on_big_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<ContextJob*>(data);
            try {
                j->config = build_gui_context();
            } catch (...) {
                // An exception must not leave a thread's start function, as that would end the
                // process before the starter could report it. The flag carries the fact across
                // instead.
                j->failed = true;
            }
            return nullptr;
        },
        &job);
    // The attributes matter only while the thread is created, so they can be released here on
    // success and on failure alike.
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // pthread_create returns its error number and does not set errno, hence strerror(rc).
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return std::nullopt;
    }
    // Must come before `job` is read or goes out of scope, because the worker holds its address.
    pthread_join(thread, nullptr);
    if (job.failed || !job.config) {
        std::fprintf(stderr, "creating the generated application context panicked\n");
        return std::nullopt;
    }
    return std::move(job.config);
}

shell::SchemeHandler project_asset_scheme(std::shared_ptr<const shell::ManagedStates*> states) {
    return [states = std::move(states)](const shell::SchemeRequest& request) {
        // Requests get a 404 both before the hook has stored the states and while DesktopState is
        // not yet among them.
        const DesktopState* state = *states != nullptr ? (*states)->find<DesktopState>() : nullptr;
        if (state == nullptr) return shell::SchemeResponse{404, {{"content-type", "application/octet-stream"}}, {}};
        const DesktopState copy = *state;
        return serve_asset_protocol(copy, request);
    };
}

// Every step that can fail comes before the first states.manage() call, so an error returned from
// here leaves `states` as it was.
std::expected<void, std::string> setup_desktop_app(shell::ManagedStates& states, const ActivityRegistry& activity,
                                                   std::span<const std::string> args) {
    const auto folder = local_authoring::application_folder();
    if (!folder) return std::unexpected(local_authoring::format_local_error(local_authoring::no_data_directory_error()));
    RegisteredState registered = load_registered_projects(*folder / "recent-projects.json");

    // Only the first --project counts, and the argument after it is taken as the folder whatever
    // it looks like: "--project a --project b" opens "a".
    const auto flag = std::ranges::find(args, std::string_view("--project"));
    if (flag != args.end()) {
        if (flag + 1 == args.end()) return std::unexpected(std::string("--project requires a folder"));
        // A list that cannot be re-read is a failed start like the others,
        // not a window that silently lacks the project asked for.
        if (auto reloaded = reload_registered_projects(registered); !reloaded) {
            return std::unexpected(reloaded.error());
        }
        auto project = local_authoring::open_project_session(std::filesystem::path(*(flag + 1)));
        if (!project) return std::unexpected(local_authoring::debug_text(project.error()));
        if (auto registered_project = register_project(registered, std::move(*project)); !registered_project) {
            return std::unexpected(registered_project.error());
        }
    }
    states.manage(make_desktop_state(std::move(registered), activity));
    states.manage(update::new_update_state(activity, update::process_update_environment(
                                                         std::vector<std::string>(args.begin(), args.end()))));
    states.manage(startup_web_account());
    states.manage(Active{});
    return {};
}

int run_desktop_app(ActivityRegistry activity, std::span<const std::string> args) {
    auto config = create_context_on_big_stack();
    if (!config) return 101;
    // The asset scheme finds the desktop state once the setup hook has
    // installed it; the state is fetched per request and its handles copied.
    auto states = std::make_shared<const shell::ManagedStates*>(nullptr);
    config->schemes.emplace_back("corvalen-asset", project_asset_scheme(states));
    // The hook captures locals by reference, so it has to run before run_shell returns.
    auto status =
        shell::run_shell(std::move(*config), [&](shell::ManagedStates& managed, std::vector<shell::WindowSpec>&) {
            *states = &managed;
            return setup_desktop_app(managed, activity, args);
        });
    if (status) return *status;
    const std::string line = "コルバレンを起動できませんでした: " + status.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 101;
}

}  // namespace corvalen::desktop
