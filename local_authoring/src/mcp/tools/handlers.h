/*
 * Declares the common shape of the tool handlers: a connection they may change, read-only JSON
 * arguments, and either a finished tool result or a LocalApiError. Expected failures come back as
 * values, so a caller has to test the outcome before using it.
 */
#pragma once
// The tool handlers behind dispatch_mcp_tool. Each reads its own arguments
// and reaches the project only through the connection's local API calls.

#include <expected>

#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::local_authoring::mcp_detail {

using ToolOutcome = std::expected<Json, LocalApiError>;

// Reading and checking.
ToolOutcome get_world_tool(McpConnection& connection, const Json& arguments);
ToolOutcome get_draft_tool(McpConnection& connection, const Json& arguments);
ToolOutcome get_version_tool(McpConnection& connection, const Json& arguments);
ToolOutcome list_assets_tool(McpConnection& connection, const Json& arguments);
ToolOutcome get_asset_policy_tool(McpConnection& connection, const Json& arguments);
// Also works with no project selected; the result then says that local assets were not checked.
ToolOutcome validate_document_tool(McpConnection& connection, const Json& arguments);
// Needs a draft path but not write access, although it sends a POST.
ToolOutcome preview_automation_tool(McpConnection& connection, const Json& arguments);

// Editing and saving.
ToolOutcome edit_draft_tool(McpConnection& connection, const Json& arguments);
ToolOutcome draft_history_tool(McpConnection& connection, const Json& arguments);
ToolOutcome draft_lease_tool(McpConnection& connection, const Json& arguments);
// On success this and the two create handlers make the answered draft writable for the connection.
ToolOutcome save_draft_tool(McpConnection& connection, const Json& arguments);
ToolOutcome create_draft_tool(McpConnection& connection, const Json& arguments);
ToolOutcome create_working_draft_tool(McpConnection& connection, const Json& arguments);
// Both delete handlers refuse to act unless confirm is the boolean true.
ToolOutcome delete_draft_tool(McpConnection& connection, const Json& arguments);
ToolOutcome delete_version_tool(McpConnection& connection, const Json& arguments);
ToolOutcome save_version_tool(McpConnection& connection, const Json& arguments);

}  // namespace corvalen::local_authoring::mcp_detail
