#pragma once
// The MCP tool catalogue, the tools/call entry, and the agent working drafts
// that prepare_draft hands out.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::local_authoring {

enum class RegisteredFlag { No, Yes };

// The tool descriptors announced by tools/list, in catalogue order: 27 in
// registered scope (list_projects and the registered forms of open_project
// and create_project), 26 otherwise (the workspace forms).
Json tool_definitions(RegisteredFlag registered);
// The input schema of render_scene's "camera" argument.
Json camera_input_schema();

// One tools/call: checks the arguments against the catalogue and the
// registration of the selected project, then runs the tool. Every failure
// is a LocalApiError, which the server turns into an error tool result.
std::expected<Json, LocalApiError> call_mcp_tool(McpConnection& connection, std::string_view name,
                                                 const Json& arguments);

// Keeps only id, name, world_id, document, draft_revision, entity_revisions,
// assets and leases of an object; other values pass unchanged.
Json trim_draft_resource(Json value);

// --- agent working drafts ---------------------------------------------------
enum class PrepareMode { Overwrite, Copy };

// The draft prepare_draft hands out, or none when a new working copy is due
// (then the source is already marked as waiting for its copy).
std::optional<std::string> choose_prepare_target(DraftPermissions& permissions, const std::string& draft_id,
                                                 std::optional<PrepareMode> mode);
// After copy `copy_id` of `source_id` was made: edits of the source go to it.
void record_working_copy(DraftPermissions& permissions, const std::string& source_id, const std::string& copy_id);
// An explicit overwrite: the redirect of `draft_id` ends and it is writable.
void grant_overwrite(DraftPermissions& permissions, const std::string& draft_id);

// The prepare_draft tool; the connection must have passed the registration
// check.
std::expected<Json, LocalApiError> handle_prepare_draft(McpConnection& connection, const Json& arguments);

// The error of the tools whose machinery this build does not have yet.
LocalApiError tool_not_available_error();

}  // namespace corvalen::local_authoring
