#pragma once
// The editor application: the main window over the embedded front end,
// the editor's commands, the project-asset scheme and the desktop state.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "corvalen/desktop/activity.h"
#include "corvalen/desktop/desktop_state.h"
#include "corvalen/desktop/shell/app_shell.h"
#include "corvalen/desktop/shell/managed_state.h"

namespace corvalen::desktop {

// Builds and runs the application until its window closes; gives the exit
// status (0, or 101 when it cannot be built or set up). `args` are the
// process arguments without the program path; the setup hook reads
// "--project" from them.
int run_desktop_app(ActivityRegistry activity, std::span<const std::string> args);

// The setup hook: reads the registered list of the application folder,
// opens and registers the "--project" folder if there is one, and installs
// the desktop state.
std::expected<void, std::string> setup_desktop_app(shell::ManagedStates& states, const ActivityRegistry& activity,
                                                   std::span<const std::string> args);

// The generated application context (identifier, policy, windows,
// permissions, commands, embedded pages), built on a thread with an 8 MiB
// stack; none after writing why to standard error (exit status 101).
std::optional<shell::ShellConfig> create_context_on_big_stack();

// The `corvalen-asset` scheme over the desktop state that the setup hook
// installs into `*states`; 404 until it is there.
shell::SchemeHandler project_asset_scheme(std::shared_ptr<const shell::ManagedStates*> states);

// Title of the warning box shown when the start is refused.
inline constexpr std::string_view kStartRefusedTitle = "コルバレン — 起動できません";

}  // namespace corvalen::desktop
