/*
 * Supplies the fixed settings of the desktop shell: the main window, the commands each window may
 * call, and the origins admitted for assets. The tables are compile-time constants, and
 * command_permissions turns the two command lists into grants by window label.
 */
#include "corvalen/desktop/gui_context.h"

#include <array>

namespace corvalen::desktop {
namespace {

// A new editor command needs a line here to be granted to the main window, and the array size must
// rise with it: too small does not compile, too large adds an empty name.
constexpr std::array<std::string_view, 21> kEditorCommands{
    "desktop_cancel_sync",     "desktop_export_diagnostics", "desktop_export_zip",      "desktop_forget_project",
    "desktop_import_zip",      "desktop_mcp_config",         "desktop_new_project",     "desktop_open_project",
    "desktop_record_diagnostic", "desktop_request",          "desktop_save_json",       "desktop_status",
    "desktop_sync_progress",   "desktop_update_check",       "desktop_update_download", "desktop_update_install",
    "desktop_update_status",   "desktop_upload",             "desktop_web_account",     "desktop_web_sync",
    "desktop_render_handout_markdown",
};

constexpr std::array<std::string_view, 3> kCaptureCommands{
    "desktop_capture_request", "desktop_capture_complete", "desktop_request"};

#ifdef CORVALEN_DEVELOPMENT_ORIGINS
constexpr std::array<std::string_view, 5> kAssetOrigins{
    shell::kPageOrigin, "http://corvalen.localhost", "https://corvalen.localhost", "http://localhost:5184",
    "http://corvalen-dev.local:5184"};
#else
constexpr std::array<std::string_view, 3> kAssetOrigins{shell::kPageOrigin, "http://corvalen.localhost",
                                                        "https://corvalen.localhost"};
#endif

}  // namespace

shell::WindowSpec main_window_spec() {
    return shell::WindowSpec{std::string(kMainWindowLabel), "desktop.html", "コルバレン — ワールド制作", 1440, 960, 960,
                             640};
}

// "desktop_request" is in both lists and so is granted to both windows.
shell::PermissionTable command_permissions() {
    shell::PermissionTable table;
    for (auto name : kEditorCommands) table.grant(name, kMainWindowLabel);
    for (auto name : kCaptureCommands) table.grant(name, kCaptureWindowLabel);
    return table;
}

std::span<const std::string_view> admitted_asset_origins() { return kAssetOrigins; }

}  // namespace corvalen::desktop
