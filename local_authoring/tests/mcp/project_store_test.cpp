/*
 * Exercises the folder-backed project store on real folders inside a temporary directory. Each
 * test creates a project and then reaches the same folder by another route: its index, a fresh
 * open, or a second connection. What the second route reports must agree with what the first one
 * wrote. The later tests go through the request entry and the MCP tools instead of calling the
 * store directly.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(FolderProjectStore, CreateOpenAndIndexAgree) {
    TempDir dir;
    auto store = folder_project_store();
    auto created = store->create_project(dir / "new", "街");
    ASSERT_TRUE(created) << created.error().message;
    const auto id = (*created)->world_id();
    ASSERT_TRUE(id);
    const auto draft = (*created)->active_draft_id();
    ASSERT_TRUE(draft);

    auto index = store->read_project_index(dir / "new");
    ASSERT_TRUE(index);
    EXPECT_EQ((*index)["id"], *id);
    EXPECT_EQ((*index)["name"], "街");

    auto opened = store->open_project(dir / "new");
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->world_id(), *id);
    // No draft is granted here, yet the reopened project must list the draft made at creation as
    // its one writable draft.
    DraftPermissions permissions;
    auto overview = (*opened)->connection_overview(permissions);
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->writable_drafts, std::vector<std::string>{*draft});

    // The folder already holds the first project, so creating there again must fail rather than
    // replace it.
    EXPECT_EQ(store->create_project(dir / "new", "x").error().code, "directory_not_empty");
    // A folder that exists but holds no project gets its own error code when its index is read.
    fs::create_directory(dir / "plain");
    EXPECT_EQ(store->read_project_index(dir / "plain").error().code, "project_required");
}

// Requests of an MCP project go through the local API entry.
TEST(FolderProjectStore, RequestsReachTheLocalApi) {
    TempDir dir;
    auto store = folder_project_store();
    auto created = store->create_project(dir / "new", "街");
    ASSERT_TRUE(created) << created.error().message;
    const std::string world = *(*created)->world_id();
    auto view = (*created)->request("GET", "/worlds/" + world, Json::object());
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ((*view)["name"], "街");
    auto draft = (*created)->request("POST", "/worlds/" + world + "/drafts",
                                     Json::object({{"name", "二"}, {"operation_id", "op"}}));
    ASSERT_TRUE(draft) << draft.error().message;
    // The draft was posted through the first handle, so finding it through this one shows the
    // write was not kept in that handle alone.
    auto opened = store->open_project(dir / "new");
    ASSERT_TRUE(opened);
    auto seen = (*opened)->request("GET", "/worlds/" + world + "/drafts/" + (*draft)["id"].get<std::string>(),
                                   Json::object());
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ((*seen)["name"], "二");
    EXPECT_EQ((*opened)->request("GET", "/nothing", Json::object()).error(), unknown_route_error());
}

// The workspace tools over the real store: create, then open the folder
// from a second connection, as a second MCP process would.
TEST(FolderProjectStore, WorkspaceCreateThenOpenElsewhere) {
    TempDir dir;
    auto store = folder_project_store();
    auto first = *open_mcp_workspace(dir.path().native(), store);
    first.permissions.draft_edit_mode = authoring::DraftEditMode::Copy;
    auto created = call_mcp_tool(first, "create_project", Json::object({{"relative_path", "w1"}, {"name", "一"}}));
    ASSERT_TRUE(created) << created.error().message;
    // A reference into `created`, which therefore has to stay alive until the last comparison
    // below.
    const auto& described = (*created)["structuredContent"]["result"];
    EXPECT_EQ(described["writable_drafts"].size(), 1u);
    EXPECT_EQ(described["project"]["name"], "一");

    // The second connection has its own selection and permissions; it shares just the store object
    // and the workspace root.
    auto second = *open_mcp_workspace(dir.path().native(), store);
    auto opened = call_mcp_tool(second, "open_project", Json::object({{"relative_path", "w1"}}));
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["structuredContent"]["result"]["project"]["id"], described["project"]["id"]);
}

}  // namespace
}  // namespace corvalen::local_authoring
