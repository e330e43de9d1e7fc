#pragma once
// The four update commands of the main window. Each answers the update
// status (a JSON text in member order), or fails with the ActivityError
// object {code, message}; none takes the activity guard (the install takes
// the install lock instead). They find the managed update state, with its
// environment and settings, among the context's states.

#include "corvalen/desktop/shell/ipc.h"

namespace corvalen::desktop {

shell::IpcAnswer desktop_update_status(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_update_check(const shell::CommandContext& context, shell::IpcCall& call);
// onEvent: a channel receiving {phase, downloaded_bytes, total_bytes}.
shell::IpcAnswer desktop_update_download(const shell::CommandContext& context, shell::IpcCall& call);
// expectedVersion, safeToRestart → null (never seen: the program restarts).
shell::IpcAnswer desktop_update_install(const shell::CommandContext& context, shell::IpcCall& call);

}  // namespace corvalen::desktop
