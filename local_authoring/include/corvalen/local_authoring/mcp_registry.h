#pragma once
// Registered projects and project selection: the list_projects,
// open_project and create_project tools.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::local_authoring {

// SHA-256 of id, one zero byte and path, as 64 lower-case hex digits; the
// name takes no part.
std::string registered_project_key(const RegisteredProject& project);

// The first entry in list order whose key equals `key`.
std::optional<RegisteredProject> find_registered_project_by_key(std::span<const RegisteredProject> list,
                                                                std::string_view key);

// Opens a registered project after checking that the entry still describes
// its folder.
std::expected<std::unique_ptr<McpProject>, LocalApiError> open_registered_project(McpProjectStore& store,
                                                                                  const RegisteredProject& entry);

// list_projects: {"projects": [{id, name, path, project_key}...]}.
std::expected<Json, LocalApiError> list_registered_projects(McpConnection& connection);

enum class Creating { No, Yes };
// open_project (Creating::No) and create_project (Creating::Yes); the
// result is describe_connection of the new selection.
std::expected<Json, LocalApiError> open_or_create_project(McpConnection& connection, const Json& arguments,
                                                          Creating creating);

}  // namespace corvalen::local_authoring
