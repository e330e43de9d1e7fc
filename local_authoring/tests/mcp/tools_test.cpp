#include <gtest/gtest.h>

#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::FakeSource;
using testing::FakeStore;
using testing::TempDir;

std::vector<std::string> names(const Json& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t["name"].get<std::string>());
    return out;
}

TEST(ToolDefinitions, TheTwoListsDifferOnlyInProjectSelection) {
    EXPECT_EQ(names(tool_definitions(RegisteredFlag::Yes)),
              (std::vector<std::string>{"get_authoring_guide", "get_project", "list_projects", "open_project",
                                        "create_project", "upload_asset", "export_zip"}));
    EXPECT_EQ(names(tool_definitions(RegisteredFlag::No)),
              (std::vector<std::string>{"get_authoring_guide", "get_project", "open_project", "create_project",
                                        "upload_asset", "export_zip"}));
}

TEST(ToolDefinitions, DescriptorsAreWrittenExactly) {
    const auto registered = tool_definitions(RegisteredFlag::Yes);
    EXPECT_EQ(to_compact_json(registered[3]),
              "{\"annotations\":{\"destructiveHint\":false,\"idempotentHint\":false,\"openWorldHint\":false,"
              "\"readOnlyHint\":false},\"description\":\"登録したワールドを選択。以前の下書きの編集許可は解除。\","
              "\"inputSchema\":{\"additionalProperties\":false,\"properties\":{\"project_key\":{\"pattern\":"
              "\"^[A-Za-z0-9_.-]{1,200}$\",\"type\":\"string\"}},\"required\":[\"project_key\"],\"type\":\"object\"},"
              "\"name\":\"open_project\"}");
    const auto other = tool_definitions(RegisteredFlag::No);
    EXPECT_EQ(to_compact_json(other[3]["inputSchema"]),
              "{\"additionalProperties\":false,\"properties\":{\"name\":{\"maxLength\":120,\"minLength\":1,\"type\":"
              "\"string\"},\"relative_path\":{\"description\":\"許可フォルダ（registered では選択中のワールド）からの相対"
              "パス。..・隠しパス・シンボリックリンク不可。\",\"maxLength\":1000,\"minLength\":1,\"type\":\"string\"}},"
              "\"required\":[\"relative_path\",\"name\"],\"type\":\"object\"}");
    EXPECT_EQ(to_compact_json(other[0]["annotations"]),
              "{\"destructiveHint\":false,\"idempotentHint\":true,\"openWorldHint\":false,\"readOnlyHint\":true}");
    EXPECT_EQ(to_compact_json(other[1]["inputSchema"]),
              "{\"additionalProperties\":false,\"properties\":{},\"required\":[],\"type\":\"object\"}");
}

TEST(GetAuthoringGuide, TopicArgument) {
    TempDir dir;
    McpConnection connection(WorkspaceScope{dir.path()}, std::make_shared<FakeStore>());
    connection.permissions.draft_edit_mode = authoring::DraftEditMode::Copy;
    auto result = call_mcp_tool(connection, "get_authoring_guide", Json::object({{"topic", " zip "}}));
    ASSERT_TRUE(result);
    const auto& value = (*result)["structuredContent"]["result"];
    EXPECT_EQ(value["topic"], "zip");
    EXPECT_EQ(value["draft_edit_mode"], "copy");
    EXPECT_EQ(value["guide"], *authoring_guide_topic("zip"));
    EXPECT_EQ(call_mcp_tool(connection, "get_authoring_guide", Json::object({{"topic", std::string(21, 'a')}})),
              std::unexpected(invalid_request_error("topicは1〜20文字で指定してください。")));
}

// The registration check runs before get_project, and a registered
// open_project drops the selection before anything else is checked.
TEST(CallMcpTool, RegisteredResetComesFirst) {
    TempDir dir;
    auto store = std::make_shared<FakeStore>();
    auto source = std::make_shared<FakeSource>(*store, dir / "worlds");
    auto root = store->add_world(dir / "p", testing::FakeWorld{"w", {"d"}, "d", {}});
    source->entries = {{"w", "p", root.native()}};
    auto connection = open_mcp_registered(source, store);
    ASSERT_TRUE(call_mcp_tool(connection, "open_project",
                              Json::object({{"project_key", registered_project_key(source->entries[0])}})));
    ASSERT_NE(connection.selected_project, nullptr);
    EXPECT_EQ(call_mcp_tool(connection, "open_project", Json::array()).error().code, "invalid_request");
    EXPECT_EQ(connection.selected_project, nullptr);
}

}  // namespace
}  // namespace corvalen::local_authoring
