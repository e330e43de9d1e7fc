#pragma once
// The `corvalen-asset` scheme: GET and HEAD of the open project's asset
// files, whole or one byte range, for the shell's own pages only. Every
// refusal and failure is an empty 404; nothing says why.

#include "corvalen/desktop/desktop_state.h"
#include "corvalen/desktop/shell/app_shell.h"

namespace corvalen::desktop {

// Asset ids are 1 to 200 bytes.
inline constexpr std::size_t kMaxAssetIdBytes = 200;

// Runs on a worker thread; locks the desktop state for the look-up and the
// read.
shell::SchemeResponse serve_asset_protocol(const DesktopState& state, const shell::SchemeRequest& request);

}  // namespace corvalen::desktop
