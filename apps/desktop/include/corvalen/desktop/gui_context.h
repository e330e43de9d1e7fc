#pragma once
// The fixed data the editor application is built from: identifier, the
// declared main window, the content-security policy of every page, which
// window label may invoke which command, and the origins the project-asset
// scheme admits.

#include <span>
#include <string_view>

#include "corvalen/desktop/shell/app_shell.h"

namespace corvalen::desktop {

inline constexpr std::string_view kApplicationIdentifier = "com.tallowmarsh.corvalen.authoring";

// 435 characters; sent with every page of the embedded front end.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset: http://asset.localhost corvalen-asset: http://corvalen-asset.localhost; "
    "media-src 'self' blob: data: corvalen-asset: http://corvalen-asset.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost corvalen-asset: "
    "http://corvalen-asset.localhost blob: data:; worker-src 'self' blob:";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kCaptureWindowLabel = "capture";

shell::WindowSpec main_window_spec();

// `main` may invoke the 21 editor commands, `capture` its three; any other
// label nothing.
shell::PermissionTable command_permissions();

// The origins whose pages may read project assets: the shell's own, and
// the development servers' in a development build only.
std::span<const std::string_view> admitted_asset_origins();

}  // namespace corvalen::desktop
