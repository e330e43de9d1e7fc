#pragma once
// The MCP tool catalogue and the tools/call entry.

#include <expected>
#include <string_view>

#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::local_authoring {

enum class RegisteredFlag { No, Yes };

// The tool descriptors announced by tools/list, in catalogue order; the
// registered list adds list_projects and the registered forms of
// open_project and create_project.
Json tool_definitions(RegisteredFlag registered);

// One tools/call: checks the arguments against the catalogue and the
// registration of the selected project, then runs the tool. Every failure
// is a LocalApiError, which the server turns into an error tool result.
std::expected<Json, LocalApiError> call_mcp_tool(McpConnection& connection, std::string_view name,
                                                 const Json& arguments);

}  // namespace corvalen::local_authoring
