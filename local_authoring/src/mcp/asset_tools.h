#pragma once
// The MCP tools that take several steps over files of the allowed folder:
// upload_asset and export_zip.

#include <expected>

#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::local_authoring::detail {

std::expected<Json, LocalApiError> upload_asset_tool(McpConnection& connection, const Json& arguments);
std::expected<Json, LocalApiError> export_zip_tool(McpConnection& connection, const Json& arguments);

}  // namespace corvalen::local_authoring::detail
