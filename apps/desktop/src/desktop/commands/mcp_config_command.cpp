// `desktop_mcp_config`: the window's side of registering this program with
// an AI client. The body itself lives with the configuration code; this
// gives it the managed state, locked, and the process environment.

#include <memory>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/mcp_config.h"
#include "corvalen/local_authoring/project_operations.h"
#include "frame.h"

namespace corvalen::desktop {

shell::IpcAnswer desktop_mcp_config(const shell::CommandContext& context, shell::IpcCall& call) {
    auto state = detail::injected_state(context, call);
    if (!state) return shell::IpcAnswer::reject(state.error());
    if (auto read = shell::ArgReader(call).decoded("request", mcp_config::read_mcp_config_request); !read) {
        return shell::IpcAnswer::reject(read.error());
    }

    const mcp_config::LockDesktopState lock = [&state]() -> std::expected<mcp_config::LockedDesktopState, std::string> {
        auto locked = lock_desktop_state(*state);
        if (!locked) return std::unexpected(std::move(locked.error()));
        auto hold = std::make_shared<DesktopStateLock>(std::move(*locked));
        mcp_config::LockedDesktopState result;
        if (const auto& open = (*hold)->open) {
            result.project = mcp_config::OpenProject{open->root.native(),
                                                     local_authoring::project_overview(open->root, open->state)};
        }
        result.hold = std::move(hold);
        return result;
    };
    auto written = mcp_config::desktop_mcp_config(call.window_label, call.args["request"], state->activity, lock,
                                                  mcp_config::process_environment());
    if (!written) return shell::IpcAnswer::reject(std::move(written.error()));
    return shell::IpcAnswer::resolve_text(std::move(*written));
}

}  // namespace corvalen::desktop
