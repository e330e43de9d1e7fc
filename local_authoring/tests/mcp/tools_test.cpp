/*
 * Checks the MCP tool layer from the outside: the descriptors tool_definitions returns, and what
 * call_mcp_tool answers for a connection. The descriptor tests need no project. The dispatch tests
 * with FakeStore and FakeSource control which world stands in a folder and which error a request
 * gives, while the last two tests use folder_project_store on a project made in a temporary
 * folder. A successful answer is read at structuredContent.result, and a refusal is compared as a
 * whole LocalApiError, so message texts are part of what is pinned.
 */
#include <gtest/gtest.h>

#include <set>

#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "corvalen/validation/asset_kinds.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::FakeSource;
using testing::FakeStore;
using testing::TempDir;

// Keeps the order of the list, so the comparisons below also fail when two tools change places.
std::vector<std::string> names(const Json& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t["name"].get<std::string>());
    return out;
}

TEST(ToolDefinitions, TheTwoListsDifferOnlyInProjectSelection) {
    // The 21 tools both lists share, in the order they must follow the project tools. A new shared
    // tool goes here at its own position, and both sizes checked at the end grow by one.
    const std::vector<std::string> tail = {"get_world",          "get_draft",          "get_version",
                                           "create_draft",       "delete_draft",       "delete_version",
                                           "prepare_draft",      "create_working_draft", "edit_draft",
                                           "save_draft",         "draft_history",      "draft_lease",
                                           "validate_document",  "preview_automation", "list_assets",
                                           "get_asset_policy",   "upload_asset",       "save_version",
                                           "export_zip",         "arrange_objects",    "render_scene"};
    std::vector<std::string> registered = {"get_authoring_guide", "get_schema",   "get_project",
                                           "list_projects",       "open_project", "create_project"};
    // Without the registered flag list_projects is missing, while open_project and create_project
    // stay. From there on the two lists are shifted by one: index 4 is open_project in the
    // registered list and create_project in this one.
    std::vector<std::string> other = {"get_authoring_guide", "get_schema", "get_project", "open_project",
                                      "create_project"};
    registered.insert(registered.end(), tail.begin(), tail.end());
    other.insert(other.end(), tail.begin(), tail.end());
    EXPECT_EQ(names(tool_definitions(RegisteredFlag::Yes)), registered);
    EXPECT_EQ(names(tool_definitions(RegisteredFlag::No)), other);
    // 6 project and guide tools plus 21 shared ones make 27; the other list starts with 5 and
    // makes 26.
    EXPECT_EQ(registered.size(), 27u);
    EXPECT_EQ(other.size(), 26u);
}

// An agent that keeps to upload_asset's schema sends only types the asset
// rules take, and may send every type they take for a kind the schema
// offers (avatars as VRM, motions as VRMA among them).
TEST(ToolDefinitions, UploadAssetOffersExactlyTheTypesTheAssetRulesAccept) {
    Json schema;
    for (const auto& tool : tool_definitions(RegisteredFlag::Yes)) {
        if (tool["name"] == "upload_asset") schema = tool["inputSchema"]["properties"];
    }
    // schema stays null when no tool is called upload_asset, so a renamed tool stops the test here
    // instead of comparing empty sets.
    ASSERT_TRUE(schema.is_object());
    std::set<std::string> offered;
    for (const auto& mime : schema["mime_type"]["enum"]) offered.insert(mime.get<std::string>());
    // The candidates tried against the asset rules, aliases such as audio/mp3 and audio/x-wav
    // included. accepted can hold nothing outside this list, so a type newly offered by the schema
    // must be added here too or the sets differ.
    const std::vector<std::string> known = {
        "model/gltf-binary", "model/gltf+json", "application/vrm", "application/vrma", "application/json",
        "image/png", "image/jpeg", "image/webp", "image/gif", "audio/mpeg", "audio/mp3", "audio/ogg",
        "application/ogg", "audio/wav", "audio/wave", "audio/x-wav", "audio/flac", "application/octet-stream",
        "application/gltf-buffer", "application/zip", "application/vnd.corvalen.effect+zip"};
    std::set<std::string> accepted;
    // Takes the union over the kinds the schema offers. A type counts as accepted once one kind
    // takes it; which kind that was is not compared.
    for (const auto& kind : schema["kind"]["enum"]) {
        for (const auto& mime : known) {
            if (validation::asset_kind_accepts_mime(kind.get<std::string>(), mime)) accepted.insert(mime);
        }
    }
    EXPECT_EQ(offered, accepted);
    // The set comparison would still hold if schema and rules both lost these two types, so they
    // are asserted by name.
    EXPECT_TRUE(validation::asset_kind_accepts_mime("avatar_model", "application/vrm"));
    EXPECT_TRUE(validation::asset_kind_accepts_mime("avatar_motion", "application/vrma"));
}

// Compares serialized text rather than parsed values, so a changed key order, hint, limit or
// description shows up. The positions used as indexes are those fixed by the list test above.
TEST(ToolDefinitions, DescriptorsAreWrittenExactly) {
    const auto registered = tool_definitions(RegisteredFlag::Yes);
    EXPECT_EQ(to_compact_json(registered[4]),
              "{\"annotations\":{\"destructiveHint\":false,\"idempotentHint\":false,\"openWorldHint\":false,"
              "\"readOnlyHint\":false},\"description\":\"登録したワールドを選択。以前の下書きの編集許可は解除。\","
              "\"inputSchema\":{\"additionalProperties\":false,\"properties\":{\"project_key\":{\"pattern\":"
              "\"^[A-Za-z0-9_.-]{1,200}$\",\"type\":\"string\"}},\"required\":[\"project_key\"],\"type\":\"object\"},"
              "\"name\":\"open_project\"}");
    const auto other = tool_definitions(RegisteredFlag::No);
    // Index 4 is create_project here. Its text is pinned because the relative_path description has
    // to explain both modes: relative to the permitted folder, or to the selected world when
    // registered.
    EXPECT_EQ(to_compact_json(other[4]["inputSchema"]),
              "{\"additionalProperties\":false,\"properties\":{\"name\":{\"maxLength\":120,\"minLength\":1,\"type\":"
              "\"string\"},\"relative_path\":{\"description\":\"許可フォルダ（registered では選択中のワールド）からの相対"
              "パス。..・隠しパス・シンボリックリンク不可。\",\"maxLength\":1000,\"minLength\":1,\"type\":\"string\"}},"
              "\"required\":[\"relative_path\",\"name\"],\"type\":\"object\"}");
    EXPECT_EQ(to_compact_json(other[0]["annotations"]),
              "{\"destructiveHint\":false,\"idempotentHint\":true,\"openWorldHint\":false,\"readOnlyHint\":true}");
    // A tool without arguments still carries empty properties and required members and refuses
    // additional ones.
    EXPECT_EQ(to_compact_json(other[2]["inputSchema"]),
              "{\"additionalProperties\":false,\"properties\":{},\"required\":[],\"type\":\"object\"}");
}

TEST(GetAuthoringGuide, TopicArgument) {
    TempDir dir;
    McpConnection connection(WorkspaceScope{dir.path()}, std::make_shared<FakeStore>());
    connection.permissions.draft_edit_mode = authoring::DraftEditMode::Copy;
    // The topic is sent with a space on both sides and must come back as plain zip, so it is
    // trimmed before the lookup.
    auto result = call_mcp_tool(connection, "get_authoring_guide", Json::object({{"topic", " zip "}}));
    ASSERT_TRUE(result);
    const auto& value = (*result)["structuredContent"]["result"];
    EXPECT_EQ(value["topic"], "zip");
    EXPECT_EQ(value["draft_edit_mode"], "copy");
    // The expected text comes from authoring_guide_topic itself, so rewording the guide does not
    // break this test.
    EXPECT_EQ(value["guide"], *authoring_guide_topic("zip"));
    // 21 characters is one past the limit of 20 and must give the length error, not an answer
    // about an unknown topic.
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
    // The entry names the same id, w, and the same folder as the world just added. With that match
    // the project can be opened by the key derived from the entry.
    source->entries = {{"w", "p", root.native()}};
    auto connection = open_mcp_registered(source, store);
    ASSERT_TRUE(call_mcp_tool(connection, "open_project",
                              Json::object({{"project_key", registered_project_key(source->entries[0])}})));
    // Proves that there is a selection to lose; without it the null check at the end would hold
    // for the wrong reason.
    ASSERT_NE(connection.selected_project, nullptr);
    // An array is not a valid argument object, so this call fails. The selection must be gone all
    // the same, which shows that the reset happens before the arguments are looked at.
    EXPECT_EQ(call_mcp_tool(connection, "open_project", Json::array()).error().code, "invalid_request");
    EXPECT_EQ(connection.selected_project, nullptr);
}

// A conflict from a handler is reported as it is while the folder still
// holds the opened world, and as the registration error once it does not.
TEST(CallMcpTool, ConflictIsRecheckedAgainstTheFolder) {
    TempDir dir;
    auto store = std::make_shared<FakeStore>();
    auto source = std::make_shared<FakeSource>(*store, dir / "worlds");
    auto root = store->add_world(dir / "p", testing::FakeWorld{"w", {"d"}, "d", {}});
    source->entries = {{"w", "p", root.native()}};
    auto connection = open_mcp_registered(source, store);
    ASSERT_TRUE(call_mcp_tool(connection, "open_project",
                              Json::object({{"project_key", registered_project_key(source->entries[0])}})));
    const auto conflict = api_error("conflict", "別のウィンドウがこのプロジェクトを保存しています。再試行してください。");
    // Makes the store's next request fail with this error. It is set again before the second
    // get_world, so that both calls meet the same conflict and differ only in the folder's state.
    store->next_request_error = conflict;
    EXPECT_EQ(call_mcp_tool(connection, "get_world", Json::object()), std::unexpected(conflict));
    ASSERT_NE(connection.selected_project, nullptr);
    store->next_request_error = conflict;
    // The folder now holds world other while the connection opened w. The same conflict must
    // therefore turn into the registration error.
    store->worlds[root.native()].id = "other";
    EXPECT_EQ(call_mcp_tool(connection, "get_world", Json::object()), std::unexpected(project_not_registered_error()));
    EXPECT_EQ(connection.selected_project, nullptr);
    // The re-check dropped the selection.
    EXPECT_EQ(call_mcp_tool(connection, "get_world", Json::object()), std::unexpected(project_not_selected_error()));
}

// edit_draft on a real project: an operation whose member has the wrong
// type is refused with the draft command reader's text, and the draft
// keeps its revision (it used to be applied, the member taken as absent).
TEST(CallMcpTool, RegressionEditWithAMemberOfTheWrongTypeIsRefusedUnapplied) {
    TempDir dir;
    auto created = create_project_session(dir / "world", "読み取り");
    ASSERT_TRUE(created) << created.error().message;
    const std::string draft = created->state.active_draft_id;
    auto connection = open_mcp_project((dir / "world").native(), folder_project_store());
    ASSERT_TRUE(connection) << connection.error().message;
    // The grant comes before the edit, so the refusal expected below is about the member's type
    // and not about permission to edit.
    connection->permissions.grant_writable(draft);
    // force_release is the one wrong member: a string where a boolean is expected. The rest is a
    // valid rename, as the corrected call further down shows.
    const Json rename = {{"type", "object.rename"}, {"target_object_id", "object.spawn"}, {"name", "入口"},
                         {"force_release", "yes"}};
    const Json arguments = {{"draft_id", draft},
                            {"operation_id", "op-1"},
                            {"operations", Json::array({rename})},
                            {"preconditions", Json::array()}};
    // The reader's text, the member it stopped at before it, and the
    // operation beside it.
    LocalApiError refused = invalid_request_error("force_release: invalid type: string \"yes\", expected a boolean");
    // The bad operation is the first in the array, hence index 0. The index is part of the
    // compared error, so a refusal without it fails the test.
    refused.operation_index = 0;
    EXPECT_EQ(call_mcp_tool(*connection, "edit_draft", arguments), std::unexpected(refused));
    // Opens the folder anew, so the revision checked is the stored one and not something the
    // connection still holds in memory.
    auto reopened = open_project_session(dir / "world");
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_TRUE(json_equal(reopened->state.drafts.at(draft)["draft_revision"], Json(0)));
    // The same edit with a boolean is applied.
    Json fixed = arguments;
    // Only this member changes. The operation id op-1 is sent again, so a refused edit must not
    // have used it up.
    fixed["operations"][0]["force_release"] = false;
    ASSERT_TRUE(call_mcp_tool(*connection, "edit_draft", fixed));
    reopened = open_project_session(dir / "world");
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_TRUE(json_equal(reopened->state.drafts.at(draft)["draft_revision"], Json(1)));
}

// The bodies draft_history and draft_lease build read as draft commands:
// a lease taken, renewed and released, and the edit made under it undone
// and redone, on a real project.
TEST(CallMcpTool, HistoryAndLeaseBodiesReadAndApply) {
    TempDir dir;
    auto created = create_project_session(dir / "world", "読み取り");
    ASSERT_TRUE(created) << created.error().message;
    const std::string draft = created->state.active_draft_id;
    auto connection = open_mcp_project((dir / "world").native(), folder_project_store());
    ASSERT_TRUE(connection) << connection.error().message;
    connection->permissions.grant_writable(draft);
    // Adds the draft id to the arguments and unwraps the answer. A failed call is reported with
    // the tool's name and yields a null Json, because ASSERT_TRUE cannot be used in a lambda that
    // returns a value.
    const auto call = [&](std::string_view tool, Json arguments) {
        arguments["draft_id"] = draft;
        auto answer = call_mcp_tool(*connection, tool, arguments);
        EXPECT_TRUE(answer) << tool << ": " << (answer ? "" : format_local_error(answer.error()));
        return answer ? (*answer)["structuredContent"]["result"] : Json();
    };
    // The lease tool's answer has a result member of its own, so the token lies one level deeper
    // than the draft_revision read from the edits.
    const Json lease =
        call("draft_lease", {{"operation_id", "l1"}, {"action", "acquire"}, {"object_ids", {"object.spawn"}}})["result"];
    ASSERT_TRUE(lease.contains("token")) << to_compact_json(lease);
    const Json held = {{"token", lease["token"]}, {"generation", lease["generation"]}};
    // Renewing keeps the token, but the generation is taken from the renewed answer from here on,
    // for the edit as well as for the release.
    const Json renewed = call("draft_lease", {{"operation_id", "l2"}, {"action", "renew"}, {"token", held["token"]},
                                              {"generation", held["generation"]}})["result"];
    EXPECT_EQ(renewed["token"], held["token"]);
    const Json rename = {{"type", "object.rename"}, {"target_object_id", "object.spawn"}, {"name", "入口"}};
    // The edit names the lease it is made under by token and generation, and takes the draft from
    // revision 0 to 1.
    EXPECT_EQ(call("edit_draft", {{"operation_id", "e1"},
                                  {"operations", Json::array({rename})},
                                  {"preconditions", Json::array()},
                                  {"lease_token", held["token"]},
                                  {"lease_generation", renewed["generation"]}})["draft_revision"],
              Json(1));
    // Undo and redo are changes of their own: the revision goes on from 1 to 2 and 3 and does not
    // fall back to 0.
    EXPECT_EQ(call("draft_history", {{"operation_id", "u1"}, {"action", "undo"}})["draft_revision"], Json(2));
    EXPECT_EQ(call("draft_history", {{"operation_id", "r1"}, {"action", "redo"}})["draft_revision"], Json(3));
    // The answer is not compared, but call itself fails the test if the release is refused.
    call("draft_lease", {{"operation_id", "l3"}, {"action", "release"}, {"token", held["token"]},
                         {"generation", renewed["generation"]}});
}

}  // namespace
}  // namespace corvalen::local_authoring
