#pragma once
// The project folder store as an MCP connection opens and creates projects.

#include <memory>

#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::local_authoring {

// Opens with load_project, creates with create_project_folder (a new
// project in a new or empty folder), reads the project index from
// `.corvalen/project.json` without the lock.
std::shared_ptr<McpProjectStore> folder_project_store();

}  // namespace corvalen::local_authoring
