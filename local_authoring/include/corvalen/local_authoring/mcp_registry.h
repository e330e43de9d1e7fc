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

// The local id and name of a version mirrored from the web service:
// "version_" + SHA-256 hex of the web id as given, and the trimmed name
// (1..120 characters).
struct MirroredVersion {
    std::string id;
    std::string name;
    bool operator==(const MirroredVersion&) const = default;
};
std::expected<MirroredVersion, LocalApiError> mirror_version_entry(std::string_view web_version_id,
                                                                   std::string_view name);

// The draft edit mode as its JSON text value, "overwrite" or "copy".
Json write_draft_edit_mode(authoring::DraftEditMode mode);

enum class Creating { No, Yes };
// open_project (Creating::No) and create_project (Creating::Yes); the
// result is describe_connection of the new selection.
std::expected<Json, LocalApiError> open_or_create_project(McpConnection& connection, const Json& arguments,
                                                          Creating creating);

}  // namespace corvalen::local_authoring
