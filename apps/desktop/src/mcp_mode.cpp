/*
 * Runs the executable as an MCP server on the given descriptors until serving ends. It registers
 * the activity first, then opens the connection that the mode asks for, completes it with the edit
 * mode and the capture callback, and serves. A failure at any step returns at once, so nothing is
 * served on a half-built connection.
 */
#include "corvalen/authoring/preferences.h"
#include "corvalen/desktop/activity.h"
#include "corvalen/desktop/capture_runner.h"
#include "corvalen/desktop/cli.h"
#include "corvalen/desktop/world_list.h"
#include "corvalen/local_authoring/mcp.h"
#include "corvalen/local_authoring/mcp_project_store.h"

namespace corvalen::desktop {

std::expected<void, RunFailure> run_mcp(RunMode mode, const StartupOptions& options, int input_fd, int output_fd) {
    using namespace local_authoring;
    const auto application = application_folder();
    auto registration = register_startup_activity(application);
    if (!registration) return std::unexpected(registration.error());

    auto store = folder_project_store();
    // Starts as an error so that the default mode without an application folder ends in a clear
    // failure.
    std::expected<McpConnection, LocalApiError> connection = std::unexpected(no_data_directory_error());
    switch (mode) {
        // The project lock is waited for as long as the registration above
        // waits for its own; requests after the start never wait.
        case RunMode::McpProject:
            connection = open_mcp_project(*options.project, store, kRegistrationRetryWindow);
            break;
        case RunMode::McpWorkspace: connection = open_mcp_workspace(*options.workspace, store); break;
        // Modes other than project and workspace use the registered projects, whose list is found
        // through the application folder.
        default:
            if (application) {
                connection = open_mcp_registered(make_registered_project_source(*application, store), store);
            }
            break;
    }
    if (!connection) return std::unexpected(connection.error());

    // Read once, before serving, so this connection keeps the edit mode it started with.
    auto edit_mode = authoring::load_edit_mode(authoring::config_file_path());
    if (!edit_mode) return std::unexpected(edit_mode.error());
    connection->permissions.draft_edit_mode = *edit_mode;
    // render_scene and arrange_objects run this executable in capture mode.
    connection->capture = [](const std::filesystem::path& project, const capture::RenderSceneRequest& request) {
        return capture::run_capture_job(project, request);
    };

    auto served = serve_mcp_stdio(*connection, input_fd, output_fd);
    if (!served) return std::unexpected(served.error());
    return {};
}

}  // namespace corvalen::desktop
