/*
 * Checks the tool catalogue and the tool handlers without the server loop: calls go straight to
 * call_mcp_tool and come back as a result or an error. The ToolSession fixture opens a fake
 * project with two drafts; its FakeStore records requests and bodies and returns answers set by
 * method and path. A typical test sets an answer, makes a call, then looks at the trimmed result,
 * the last request and the draft permissions. Those permissions live on the connection, so one
 * call changes what the next may do. The WorkingDrafts test works on the permissions alone.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "corvalen/local_authoring/world_template.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::FakeStore;
using testing::FakeWorld;
using testing::TempDir;

// Returns a pointer into `tools`, so the catalogue must outlive it, or nullptr when no entry has
// the name. Callers therefore keep the catalogue in a local variable and do not pass a temporary.
const Json* find_tool(const Json& tools, std::string_view name) {
    for (const auto& t : tools) {
        if (t["name"] == name) return &t;
    }
    return nullptr;
}

// Annotations and required lists of every tool, as agents read them.
TEST(ToolCatalogue, AnnotationsAndRequiredOfEveryTool) {
    // One expected catalogue entry. `required` is compared as a vector, so the order of the names
    // counts as well as the names.
    struct Row {
        const char* name;
        bool read_only, destructive, idempotent;
        std::vector<std::string> required;
    };
    // The rows are looked up by name, so their order need not follow the catalogue. A tool without
    // a row still gets the general checks in the loop below, but its hints and required list are
    // not compared; add a row when a tool is added.
    const std::vector<Row> rows = {
        {"get_authoring_guide", true, false, true, {}},
        {"get_schema", true, false, true, {"name"}},
        {"get_project", true, false, true, {}},
        {"get_world", true, false, true, {}},
        {"get_draft", true, false, true, {"draft_id"}},
        {"get_version", true, false, true, {"version_id"}},
        {"create_draft", false, false, true, {"name", "operation_id"}},
        {"delete_draft", false, true, true, {"draft_id", "expected_draft_revision", "operation_id", "confirm"}},
        {"delete_version", false, true, true, {"version_id", "operation_id", "confirm"}},
        {"prepare_draft", false, false, false, {"draft_id", "operation_id"}},
        {"create_working_draft", false, false, false, {"name", "operation_id"}},
        {"edit_draft", false, true, false, {"draft_id", "operation_id", "operations", "preconditions"}},
        {"save_draft", false, true, false, {"draft_id", "operation_id", "mode", "document"}},
        {"draft_history", false, true, false, {"draft_id", "operation_id", "action"}},
        {"draft_lease", false, false, false, {"draft_id", "operation_id", "action"}},
        {"validate_document", true, false, true, {"document"}},
        {"preview_automation", true, false, true, {"draft_id", "draft_revision", "event"}},
        {"list_assets", true, false, true, {}},
        {"get_asset_policy", true, false, true, {}},
        {"upload_asset", false, false, false, {"relative_path", "name", "kind", "mime_type"}},
        {"save_version", false, false, false, {"draft_id", "draft_revision", "name"}},
        {"export_zip", false, false, false, {"relative_path"}},
        {"arrange_objects", false, true, true, {"draft_id", "draft_revision", "operation_id", "mode", "object_ids"}},
        {"render_scene", true, false, true, {"draft_id", "draft_revision"}},
    };
    for (const auto flag : {RegisteredFlag::Yes, RegisteredFlag::No}) {
        const auto tools = tool_definitions(flag);
        for (const auto& tool : tools) {
            // The four members are the ones read in these tests: name, description, inputSchema
            // and annotations. A fifth member would fail here even if its content were right.
            EXPECT_EQ(tool.size(), 4u);
            EXPECT_EQ(tool["annotations"]["openWorldHint"], false);
            EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
            // Every required name is a property.
            for (const auto& r : tool["inputSchema"]["required"]) {
                EXPECT_TRUE(tool["inputSchema"]["properties"].contains(r.get<std::string>())) << tool["name"];
            }
        }
        for (const auto& row : rows) {
            const Json* tool = find_tool(tools, row.name);
            ASSERT_NE(tool, nullptr) << row.name;
            const auto& a = (*tool)["annotations"];
            EXPECT_EQ(a["readOnlyHint"], row.read_only) << row.name;
            EXPECT_EQ(a["destructiveHint"], row.destructive) << row.name;
            EXPECT_EQ(a["idempotentHint"], row.idempotent) << row.name;
            // A tool that requires nothing must still carry an empty array, because reading a
            // missing list as a vector would throw.
            EXPECT_EQ((*tool)["inputSchema"]["required"].get<std::vector<std::string>>(), row.required) << row.name;
        }
    }
    // Building the catalogue twice must give the same value, so a client that asks again sees no
    // change.
    EXPECT_TRUE(json_equal(tool_definitions(RegisteredFlag::Yes), tool_definitions(RegisteredFlag::Yes)));
}

// Compares schemas as compact text, so a changed bound, pattern, default or added key shows up.
// The keys appear in sorted order in that text, whatever order the code sets them in.
TEST(ToolCatalogue, SchemasWrittenExactly) {
    const auto tools = tool_definitions(RegisteredFlag::No);
    // The limits here, 1 to 128 operations and at most 2000 preconditions, are the ones the
    // handler enforces itself; EditingArgumentErrors tries 0, 129 and 2001. A change to one place
    // needs the same change in the other.
    EXPECT_EQ(to_compact_json((*find_tool(tools, "edit_draft"))["inputSchema"]["properties"]),
              "{\"draft_id\":{\"pattern\":\"^[A-Za-z0-9_.-]{1,200}$\",\"type\":\"string\"},"
              "\"lease_generation\":{\"minimum\":0,\"type\":\"integer\"},\"lease_token\":{\"type\":\"string\"},"
              "\"operation_id\":{\"maxLength\":160,\"minLength\":1,\"type\":\"string\"},"
              "\"operations\":{\"items\":{\"type\":\"object\"},\"maxItems\":128,\"minItems\":1,\"type\":\"array\"},"
              "\"preconditions\":{\"items\":{\"additionalProperties\":false,\"properties\":{\"entity_id\":{\"pattern\":"
              "\"^[A-Za-z0-9_.-]{1,200}$\",\"type\":\"string\"},\"entity_type\":{\"type\":\"string\"},\"revision\":{"
              "\"minimum\":0,\"type\":\"integer\"}},\"required\":[\"entity_type\",\"entity_id\",\"revision\"],\"type\":"
              "\"object\"},\"maxItems\":2000,\"type\":\"array\"}}");
    EXPECT_EQ(to_compact_json((*find_tool(tools, "draft_lease"))["inputSchema"]["properties"]["resource_ids"]),
              "{\"items\":{\"properties\":{\"collection\":{\"const\":\"lua_scripts\"},\"id\":{\"pattern\":"
              "\"^[A-Za-z0-9_.-]{1,200}$\",\"type\":\"string\"}},\"required\":[\"collection\",\"id\"],\"type\":"
              "\"object\"},\"maxItems\":128,\"type\":\"array\"}");
    EXPECT_EQ(to_compact_json(camera_input_schema()),
              "{\"additionalProperties\":false,\"properties\":{\"fit\":{\"enum\":[\"scene\",\"selection\"],\"type\":"
              "\"string\"},\"fov\":{\"default\":50,\"maximum\":120,\"minimum\":10,\"type\":\"number\"},\"object_ids\":{"
              "\"items\":{\"maxLength\":200,\"minLength\":1,\"type\":\"string\"},\"maxItems\":128,\"minItems\":1,"
              "\"type\":\"array\",\"uniqueItems\":true},\"orthographic_size\":{\"maximum\":1000000,\"minimum\":0.1,"
              "\"type\":\"number\"},\"position\":{\"items\":{\"type\":\"number\"},\"maxItems\":3,\"minItems\":3,"
              "\"type\":\"array\"},\"projection\":{\"default\":\"perspective\",\"enum\":[\"perspective\","
              "\"orthographic\"],\"type\":\"string\"},\"target\":{\"items\":{\"type\":\"number\"},\"maxItems\":3,"
              "\"minItems\":3,\"type\":\"array\"},\"view\":{\"default\":\"free\",\"enum\":[\"free\",\"top\",\"front\","
              "\"right\"],\"type\":\"string\"}},\"type\":\"object\"}");
    // These nine names are the whole choice that get_schema offers.
    // SchemaToolServesOnlyTheNineNames checks that the handler refuses names outside it, so the
    // list and the handler have to change together.
    EXPECT_EQ(to_compact_json((*find_tool(tools, "get_schema"))["inputSchema"]["properties"]["name"]["enum"]),
              "[\"world-document\",\"draft-command\",\"draft-ack\",\"draft-resource\",\"world-resource\","
              "\"asset-resource\",\"character-template-resource\",\"prefab-resource\",\"rendering-components\"]");
    EXPECT_EQ((*find_tool(tools, "render_scene"))["description"],
              "下書きとシーンを指定しPNG画像を返す。正投影・上/正面/右からの表示・全体/選択への自動構図に対応。render."
              "material_choicesはオブジェクトIDごとの材質index/name/supportedです。一覧省略時はrender.material_"
              "choices_truncatedがtrueです。camera.object_idsで対象を絞れます。SSSの対象選択と霧の見た目を実際の制作"
              "レンダラーで確認できます。Computer Use不要。");
}

// A project-scope connection on a fake project with the drafts "d1", "d2".
class ToolSession : public ::testing::Test {
protected:
    // The connection can't be built in an initializer list like the store, because it needs the
    // project opened from the folder that add_world returns. It is therefore held by a pointer and
    // made last.
    ToolSession() {
        root_ = store_->add_world(dir_ / "p", FakeWorld{"w1", {"d1", "d2"}, "d1", {}});
        connection_ = std::make_unique<McpConnection>(ProjectScope{}, store_, *store_->open_project(root_));
    }
    // Skips JSON-RPC parsing and the reply writer, so a refused call arrives as an error value
    // that can be compared directly, and the reply size limit plays no part.
    std::expected<Json, LocalApiError> call(std::string_view name, Json arguments) {
        return call_mcp_tool(*connection_, name, arguments);
    }
    // The reference points into `r`, so `r` must be a named variable that stays alive, and it must
    // hold a value. Tests assert success before they call this.
    static const Json& result_of(const std::expected<Json, LocalApiError>& r) {
        return (*r)["structuredContent"]["result"];
    }
    // Requests are recorded as method, space and path, such as "GET /assets". With nothing
    // recorded this gives an empty string, whereas last_body needs at least one recorded body.
    std::string last_request() const { return store_->requests.empty() ? "" : store_->requests.back(); }
    const Json& last_body() const { return store_->bodies.back(); }
    // Gives write access to the connection's own permissions, so a test can switch the edit mode
    // before a call and see afterwards which drafts the call made writable.
    DraftPermissions& permissions() { return connection_->permissions; }

    TempDir dir_;
    std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
    std::filesystem::path root_;
    std::unique_ptr<McpConnection> connection_;
};

// The first call has both an unknown name and an array as arguments, and the complaint about the
// arguments wins. The second passes draft_id to a tool that does not take it. list_projects is
// unknown in project scope. None of the three reaches the store.
TEST_F(ToolSession, FrameChecksComeInOrder) {
    EXPECT_EQ(call("no_such_tool", Json::array()),
              std::unexpected(invalid_request_error("ツールの引数はオブジェクトで指定してください。")));
    EXPECT_EQ(call("get_world", Json::object({{"draft_id", "d1"}})),
              std::unexpected(invalid_request_error(
                  "このツールで対応していない引数があります。tools/listで仕様を確認してください。")));
    EXPECT_EQ(call("list_projects", Json::object()).error().code, "unknown_tool");
    EXPECT_TRUE(store_->requests.empty());
}

// Names are matched with their case, so "World-Document" is refused. Spaces around a name are cut
// off first, which is why " world-document " is served and reported without them.
TEST_F(ToolSession, SchemaToolServesOnlyTheNineNames) {
    for (const char* refused : {"error-response", "session-command", "World-Document"}) {
        EXPECT_EQ(call("get_schema", Json::object({{"name", refused}})),
                  std::unexpected(invalid_request_error("対応する制作スキーマ名を指定してください。")))
            << refused;
    }
    auto world = call("get_schema", Json::object({{"name", " world-document "}}));
    ASSERT_TRUE(world);
    EXPECT_EQ(result_of(world)["name"], "world-document");
    EXPECT_EQ(result_of(world)["schema"]["title"], "WorldDocument");
    EXPECT_EQ(call("get_schema", Json::object()).error().message, "nameは1〜80文字で指定してください。");
}

TEST_F(ToolSession, ReadingToolsTrimAndRoute) {
    // Each kind of value in the answer tests one trimming rule. The draft object loses owner and
    // size, the string "odd" in the same list passes through because it is not an object, and the
    // version keeps its owner because versions are not trimmed here.
    store_->answers["GET /worlds/w1"] = Json::object(
        {{"drafts", Json::array({Json::object({{"id", "d1"}, {"name", "n"}, {"created_at", 1}, {"draft_revision", 2},
                                               {"owner", "x"}, {"size", 9}}),
                                 "odd"})},
         {"name", "world"},
         {"versions", Json::array({Json::object({{"id", "v"}, {"owner", "x"}})})}});
    auto world = call("get_world", Json::object());
    ASSERT_TRUE(world);
    EXPECT_EQ(to_compact_json(result_of(world)),
              "{\"drafts\":[{\"created_at\":1,\"draft_revision\":2,\"id\":\"d1\",\"name\":\"n\"},\"odd\"],\"name\":"
              "\"world\",\"versions\":[{\"id\":\"v\",\"owner\":\"x\"}]}");

    permissions().draft_edit_mode = authoring::DraftEditMode::Copy;  // d2 not writable: reading still works
    // owner and updated_at are there to be dropped, while assets and leases must survive. A read
    // sends an empty object as its body, which the check on last_body pins down.
    store_->answers["GET /worlds/w1/drafts/d2"] =
        Json::object({{"id", "d2"}, {"document", Json::object()}, {"leases", Json::array()}, {"owner", "x"},
                      {"assets", Json::array()}, {"updated_at", 5}});
    auto draft = call("get_draft", Json::object({{"draft_id", "d2"}}));
    ASSERT_TRUE(draft);
    EXPECT_EQ(to_compact_json(result_of(draft)), "{\"assets\":[],\"document\":{},\"id\":\"d2\",\"leases\":[]}");
    EXPECT_TRUE(json_equal(last_body(), Json::object()));

    // A dot is allowed in an id and goes into the path unchanged. No answer is set for these three
    // paths, so the calls are checked for success and route alone.
    ASSERT_TRUE(call("get_version", Json::object({{"version_id", "v.1"}})));
    EXPECT_EQ(last_request(), "GET /worlds/w1/versions/v.1");
    ASSERT_TRUE(call("list_assets", Json::object()));
    EXPECT_EQ(last_request(), "GET /assets");
    ASSERT_TRUE(call("get_asset_policy", Json::object()));
    EXPECT_EQ(last_request(), "GET /assets/policy");
    // A space and non-ASCII letters are refused, as the id pattern in the schemas says. This check
    // matters because the id becomes part of the request path.
    EXPECT_EQ(call("get_draft", Json::object({{"draft_id", "d 1"}})).error().message, "draft_idの形式が不正です。");
    EXPECT_EQ(call("get_draft", Json::object({{"draft_id", "下書き"}})).error().message, "draft_idの形式が不正です。");
}

TEST_F(ToolSession, WithoutProjectThePathComesFirst) {
    McpConnection workspace(WorkspaceScope{dir_.path()}, store_);
    // version_id is missing as well, but the error speaks of the project: without one there is no
    // path to ask for, and that is found out before the arguments are read.
    EXPECT_EQ(call_mcp_tool(workspace, "get_version", Json::object()), std::unexpected(project_not_selected_error()));
    EXPECT_EQ(call_mcp_tool(workspace, "list_assets", Json::object()), std::unexpected(project_not_selected_error()));
    // The guides tell agents to select a project before reading the policy.
    EXPECT_EQ(call_mcp_tool(workspace, "get_asset_policy", Json::object()),
              std::unexpected(api_error("project_not_selected", "先にローカル制作プロジェクトを選択してください。")));
    const Json document = default_world_document("empty");
    // Validation works without a project, but then the store is not asked and the result says so
    // with local_assets_checked set to false. A missing document is still an argument error.
    auto valid = call_mcp_tool(workspace, "validate_document", Json::object({{"document", document}}));
    ASSERT_TRUE(valid);
    EXPECT_EQ(to_compact_json(valid->at("structuredContent")["result"]),
              "{\"local_assets_checked\":false,\"valid\":true}");
    EXPECT_TRUE(store_->checked_documents.empty());
    EXPECT_EQ(call_mcp_tool(workspace, "validate_document", Json::object()).error().code, "invalid_request");
}

TEST_F(ToolSession, ValidateDocumentChecksAgainstTheProject) {
    const Json document = default_world_document("empty");
    // With a project open, the document first passes the general check and is then handed to the
    // store unchanged, and the result reports that local assets were checked.
    auto valid = call("validate_document", Json::object({{"document", document}}));
    ASSERT_TRUE(valid);
    EXPECT_EQ(result_of(valid)["local_assets_checked"], true);
    ASSERT_EQ(store_->checked_documents.size(), 1u);
    EXPECT_TRUE(json_equal(store_->checked_documents[0], document));
    store_->next_check_error = api_error("conflict", "別のウィンドウがこのプロジェクトを保存しています。再試行してください。");
    EXPECT_EQ(call("validate_document", Json::object({{"document", document}})).error().code, "conflict");
    // A broken document fails before the project is asked.
    EXPECT_EQ(call("validate_document", Json::object({{"document", Json::object()}})).error().code, "invalid_request");
    // The count is two: the valid document and the one answered with a conflict. The empty object
    // never got that far. These checks are not recorded as requests, so that list stays empty.
    EXPECT_EQ(store_->checked_documents.size(), 2u);
    EXPECT_TRUE(store_->requests.empty());
}

// In the default mode the draft itself is the place to edit, so preparing it is a single read with
// no copy made. The result drops the unknown `extra` field and adds the mode and the source id,
// here the same id as the draft.
TEST_F(ToolSession, PrepareDraftUnderDefaultOverwrite) {
    store_->answers["GET /worlds/w1/drafts/d1"] = Json::object({{"id", "d1"}, {"name", "n"}, {"extra", 1}});
    auto prepared = call("prepare_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "op"}}));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(to_compact_json(result_of(prepared)),
              "{\"id\":\"d1\",\"mode\":\"overwrite\",\"name\":\"n\",\"source_draft_id\":\"d1\"}");
    EXPECT_EQ(store_->requests, std::vector<std::string>{"GET /worlds/w1/drafts/d1"});
    EXPECT_TRUE(permissions().is_draft_writable("d1"));
}

TEST_F(ToolSession, PrepareDraftMakesOneCopyPerConnection) {
    permissions().draft_edit_mode = authoring::DraftEditMode::Copy;
    // The copy gets a new id, c1, and the answers are set for both the copy request and a later
    // read of c1. Since the call gives no name, the body must carry the default one.
    store_->answers["POST /worlds/w1/draft-copies"] = Json::object({{"id", "c1"}, {"name", "AI作業用"}});
    store_->answers["GET /worlds/w1/drafts/c1"] = Json::object({{"id", "c1"}});
    auto first = call("prepare_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "op"}}));
    ASSERT_TRUE(first);
    EXPECT_EQ(result_of(first)["mode"], "copy");
    EXPECT_EQ(result_of(first)["source_draft_id"], "d1");
    EXPECT_EQ(to_compact_json(last_body()), "{\"name\":\"AI作業用\",\"operation_id\":\"op\",\"source_draft_id\":\"d1\"}");
    // In copy mode the grant goes to the copy and the source stays closed for writing, so edits
    // can't land in the original by mistake.
    EXPECT_FALSE(permissions().is_draft_writable("d1"));
    EXPECT_TRUE(permissions().is_draft_writable("c1"));
    // The second call for the same source finds the recorded copy and reads it with a GET. Had a
    // new copy been made, the last request would be a POST to draft-copies, even though the
    // operation id differs this time.
    auto again = call("prepare_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "op2"}}));
    ASSERT_TRUE(again);
    EXPECT_EQ(result_of(again)["id"], "c1");
    EXPECT_EQ(last_request(), "GET /worlds/w1/drafts/c1");
    // An explicit overwrite ends the redirect.
    store_->answers["GET /worlds/w1/drafts/d1"] = Json::object({{"id", "d1"}});
    // Overwrite opens the source for writing and erases its entry in working_copies. If the entry
    // stayed, a later call without a mode would still be sent to c1.
    auto overwrite =
        call("prepare_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "op3"}, {"mode", "overwrite"}}));
    ASSERT_TRUE(overwrite);
    EXPECT_EQ(result_of(overwrite)["mode"], "overwrite");
    EXPECT_TRUE(permissions().is_draft_writable("d1"));
    EXPECT_FALSE(permissions().working_copies.contains("d1"));
}

// A copy that was asked for and failed is remembered as a key in working_copies with no value.
// That differs from a missing key, which means no copy was asked for. The state protects the
// source: it stays unwritable until a copy succeeds or overwrite is chosen.
TEST_F(ToolSession, PrepareDraftFailedCopyStaysDue) {
    store_->next_request_error = not_found_error();
    EXPECT_EQ(call("prepare_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "op"}, {"mode", "copy"},
                                                  {"name", "作業"}})),
              std::unexpected(not_found_error()));
    EXPECT_EQ(to_compact_json(last_body()), "{\"name\":\"作業\",\"operation_id\":\"op\",\"source_draft_id\":\"d1\"}");
    EXPECT_FALSE(permissions().is_draft_writable("d1"));
    EXPECT_EQ(permissions().working_copies.at("d1"), std::nullopt);
    // Next time without mode a copy is tried again; an answer without an id
    // is refused and the copy stays due.
    store_->answers["POST /worlds/w1/draft-copies"] = Json::object({{"id", 7}});
    // This call gives no mode, and the connection's default is overwrite, which would read d1 with
    // a GET. The POST shows that the remembered copy request wins over the default. The numeric id
    // 7 doesn't count as an id, so the answer is treated as not found.
    EXPECT_EQ(call("prepare_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "op"}})),
              std::unexpected(not_found_error()));
    EXPECT_EQ(last_request(), "POST /worlds/w1/draft-copies");
    EXPECT_EQ(permissions().working_copies.at("d1"), std::nullopt);
}

TEST_F(ToolSession, PrepareDraftArgumentErrorsChangeNothing) {
    // The table covers a missing draft_id, a missing operation_id, a name one character over the
    // limit of 120, and a mode with the wrong case. An explicit null for name or mode is refused
    // as a bad value and not treated as left out.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object({{"operation_id", "op"}}), "draft_idは1〜200文字で指定してください。"},
        {Json::object({{"draft_id", "d1"}}), "operation_idは1〜160文字で指定してください。"},
        {Json::object({{"draft_id", "d1"}, {"operation_id", "op"}, {"name", std::string(121, 'a')}}),
         "nameは1〜120文字で指定してください。"},
        {Json::object({{"draft_id", "d1"}, {"operation_id", "op"}, {"name", nullptr}}),
         "nameは1〜120文字で指定してください。"},
        {Json::object({{"draft_id", "d1"}, {"operation_id", "op"}, {"mode", nullptr}}),
         "modeはoverwriteまたはcopyを指定してください。"},
        {Json::object({{"draft_id", "d1"}, {"operation_id", "op"}, {"mode", "Copy"}}),
         "modeはoverwriteまたはcopyを指定してください。"},
    };
    for (const auto& [arguments, message] : cases) {
        EXPECT_EQ(call("prepare_draft", arguments), std::unexpected(invalid_request_error(message))) << message;
    }
    // Arguments are checked before any state changes. A bad call must neither reach the store nor
    // leave a pending copy behind, which would redirect the next valid call.
    EXPECT_TRUE(store_->requests.empty());
    EXPECT_TRUE(permissions().working_copies.empty());
}

// choose_prepare_target gives the id of a draft to use, or no value when a new copy has to be made
// first. record_working_copy then stores the outcome of that copy. Both work on the permissions
// alone, so the sequence runs without a store.
TEST(WorkingDrafts, ChainsFollowToTheLastCopy) {
    DraftPermissions p;
    p.draft_edit_mode = authoring::DraftEditMode::Copy;
    EXPECT_EQ(choose_prepare_target(p, "d", std::nullopt), std::nullopt);
    record_working_copy(p, "d", "c1");
    EXPECT_EQ(choose_prepare_target(p, "d", std::nullopt), "c1");
    // A copy of the copy: the first source now reaches the newest copy.
    EXPECT_EQ(choose_prepare_target(p, "c1", PrepareMode::Copy), std::nullopt);
    // Now d leads to c1 and c1 to c2, so asking for d must give c2. An explicit Copy mode gives c2
    // too: it means work on a copy, not make another one each time.
    record_working_copy(p, "c1", "c2");
    EXPECT_EQ(choose_prepare_target(p, "d", std::nullopt), "c2");
    EXPECT_EQ(choose_prepare_target(p, "d", PrepareMode::Copy), "c2");
    // The last copy deleted: a new copy of d is due.
    p.forget_draft("c2");
    // Forgetting c2 must not send d back to c1 or to itself. The entry for d stays without a
    // value, the same state that a failed copy leaves.
    EXPECT_EQ(choose_prepare_target(p, "d", std::nullopt), std::nullopt);
    EXPECT_EQ(p.working_copies.at("d"), std::nullopt);
    // A copy equal to its source changes nothing.
    record_working_copy(p, "x", "x");
    // An entry from x to itself would make a chain with no end, so none is stored.
    EXPECT_FALSE(p.working_copies.contains("x"));
}

// The three editing tools share one route and one envelope of operation_id, payload and type, and
// `type` selects the action. These checks fix how each tool's flat arguments are sorted into that
// envelope; the draft id goes into the path and not into the body.
TEST_F(ToolSession, EditingBodies) {
    const Json op = Json::object({{"type", "object.delete"}});
    // operation_id is trimmed before it is sent, so " op " becomes "op". lease_token moves into
    // the payload beside the operations, while the preconditions stay outside it at the top level.
    ASSERT_TRUE(call("edit_draft", Json::object({{"draft_id", "d1"}, {"operation_id", " op "},
                                                {"operations", Json::array({op})}, {"preconditions", Json::array()},
                                                {"lease_token", "t"}})));
    EXPECT_EQ(last_request(), "POST /worlds/w1/drafts/d1/commands");
    EXPECT_EQ(to_compact_json(last_body()),
              "{\"operation_id\":\"op\",\"payload\":{\"lease_token\":\"t\",\"operations\":[{\"type\":\"object.delete\"}"
              "]},\"preconditions\":[],\"type\":\"edit.batch\"}");
    ASSERT_TRUE(call("draft_history", Json::object({{"draft_id", "d1"}, {"operation_id", "u"}, {"action", "undo"}})));
    EXPECT_EQ(to_compact_json(last_body()), "{\"operation_id\":\"u\",\"payload\":{},\"type\":\"edit.undo\"}");
    // Acquiring adds mode "edit" to the payload although the caller gave none. Renew and release
    // do not add it; they pass on token and generation if these are given, and otherwise send an
    // empty payload.
    ASSERT_TRUE(call("draft_lease", Json::object({{"draft_id", "d1"}, {"operation_id", "l"}, {"action", "acquire"}})));
    EXPECT_EQ(to_compact_json(last_body()), "{\"operation_id\":\"l\",\"payload\":{\"mode\":\"edit\"},\"type\":\"lease.acquire\"}");
    ASSERT_TRUE(call("draft_lease", Json::object({{"draft_id", "d1"}, {"operation_id", "l"}, {"action", "renew"}})));
    EXPECT_EQ(to_compact_json(last_body()), "{\"operation_id\":\"l\",\"payload\":{},\"type\":\"lease.renew\"}");
    ASSERT_TRUE(call("draft_lease", Json::object({{"draft_id", "d1"}, {"operation_id", "l"}, {"action", "release"},
                                                 {"token", "t"}, {"generation", 3}})));
    EXPECT_EQ(to_compact_json(last_body()),
              "{\"operation_id\":\"l\",\"payload\":{\"generation\":3,\"token\":\"t\"},\"type\":\"lease.release\"}");
}

TEST_F(ToolSession, EditingArgumentErrors) {
    const Json one = Json::array({Json::object()});
    // Passing null for the preconditions leaves the key out altogether, so the same helper can
    // test a missing argument as well as a wrong one.
    const auto edit = [&](Json operations, Json preconditions) {
        Json args = Json::object({{"draft_id", "d1"}, {"operation_id", "op"}, {"operations", std::move(operations)}});
        if (!preconditions.is_null()) args["preconditions"] = std::move(preconditions);
        return call("edit_draft", args);
    };
    const auto ops_error = std::unexpected(invalid_request_error("編集操作を1〜128件で指定してください。"));
    const auto pre_error = std::unexpected(invalid_request_error("preconditionsを配列で指定してください。"));
    EXPECT_EQ(edit(Json::array(), Json::array()), ops_error);
    // 129 operations and 2001 preconditions are each one over the limit. The elements are empty
    // objects, so it is the count that is refused and not the content.
    EXPECT_EQ(edit(Json(std::vector<Json>(129, Json::object())), Json::array()), ops_error);
    EXPECT_EQ(edit(Json::object(), Json::array()), ops_error);
    EXPECT_EQ(edit(one, nullptr), pre_error);
    EXPECT_EQ(edit(one, Json::object()), pre_error);
    EXPECT_EQ(edit(one, Json(std::vector<Json>(2001, Json::object()))), pre_error);
    EXPECT_EQ(call("draft_history", Json::object({{"draft_id", "d1"}, {"operation_id", "u"}, {"action", "Undo"}})),
              std::unexpected(invalid_request_error("undoまたはredoを指定してください。")));
    EXPECT_EQ(call("draft_lease", Json::object({{"draft_id", "d1"}, {"operation_id", "u"}, {"action", "take"}})),
              std::unexpected(invalid_request_error("操作権の動作が不正です。")));
    // "overwrite" is a valid mode for prepare_draft but not here, where only new and update are
    // known.
    for (const char* mode : {"fork", "overwrite"}) {
        EXPECT_EQ(call("save_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "s"}, {"mode", mode},
                                                   {"document", Json::object()}})),
                  std::unexpected(invalid_request_error("保存方法はnewまたはupdateです。")));
    }
    // 3.0 is refused although its value is whole, because the number must be stored as an integer.
    // The calls also lack a document, so the revision is checked before the document is looked at.
    for (const Json& count : {Json(3.0), Json(-1), Json("3")}) {
        EXPECT_EQ(call("save_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "s"}, {"mode", "update"},
                                                   {"expected_draft_revision", count}})),
                  std::unexpected(invalid_request_error("expected_draft_revisionを0以上の整数で指定してください。")));
    }
    EXPECT_TRUE(store_->requests.empty());
}

TEST_F(ToolSession, WritingNeedsAWritableDraft) {
    permissions().draft_edit_mode = authoring::DraftEditMode::Copy;
    const auto refused = std::unexpected(
        api_error("draft_not_writable", "prepare_draftで編集先を取得し、返されたidを指定してください。"));
    // The calls carry nothing but the draft id, so the refusal also shows that the permission is
    // checked before the other arguments. An agent thus learns first that it must prepare the
    // draft.
    EXPECT_EQ(call("edit_draft", Json::object({{"draft_id", "d1"}})), refused);
    EXPECT_EQ(call("draft_history", Json::object({{"draft_id", "d1"}})), refused);
    EXPECT_EQ(call("draft_lease", Json::object({{"draft_id", "d1"}})), refused);
    EXPECT_EQ(call("save_draft", Json::object({{"draft_id", "d1"}})), refused);
    EXPECT_EQ(call("save_version", Json::object({{"draft_id", "d1"}})), refused);
    EXPECT_TRUE(store_->requests.empty());
    // Creating a draft grants it.
    store_->answers["POST /worlds/w1/drafts"] = Json::object({{"id", "d3"}, {"owner", "x"}, {"draft_revision", 0}});
    // The argument base_version_id is sent under the name version_id. The new draft becomes
    // writable even though the connection is in copy mode, because it was made by this connection
    // and has no original to protect.
    auto created = call("create_draft", Json::object({{"name", "新"}, {"operation_id", "c"}, {"base_version_id", "v1"}}));
    ASSERT_TRUE(created);
    EXPECT_EQ(to_compact_json(last_body()), "{\"name\":\"新\",\"operation_id\":\"c\",\"version_id\":\"v1\"}");
    EXPECT_EQ(to_compact_json(result_of(created)), "{\"draft_revision\":0,\"id\":\"d3\"}");
    EXPECT_TRUE(permissions().is_draft_writable("d3"));
    // Deleting a draft that is not writable succeeds and changes nothing else.
    ASSERT_TRUE(call("delete_draft", Json::object({{"draft_id", "d2"}, {"operation_id", "x"},
                                                  {"expected_draft_revision", 4}, {"confirm", true}})));
    EXPECT_EQ(last_request(), "DELETE /worlds/w1/drafts/d2");
    EXPECT_EQ(to_compact_json(last_body()), "{\"expected_draft_revision\":4,\"operation_id\":\"x\"}");
    EXPECT_TRUE(permissions().is_draft_writable("d3"));
    // The id loses its grant together with the draft, while the earlier deletion of d2 left the
    // grant of d3 alone.
    ASSERT_TRUE(call("delete_draft", Json::object({{"draft_id", "d3"}, {"operation_id", "y"},
                                                  {"expected_draft_revision", 0}, {"confirm", true}})));
    EXPECT_FALSE(permissions().is_draft_writable("d3"));
}

TEST_F(ToolSession, SavingAndCopyingBodies) {
    store_->answers["POST /worlds/w1/drafts/d1/save"] = Json::object({{"id", "d1"}, {"extra", 1}});
    const Json doc = default_world_document("empty");
    // d1 can be saved without prepare_draft because the connection is in the default overwrite
    // mode. The name and the expected revision travel with the document, and the reply is trimmed
    // to known fields.
    auto saved = call("save_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "s"}, {"mode", "update"},
                                                  {"expected_draft_revision", 2}, {"name", "名"}, {"document", doc}}));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(json_equal(last_body(), Json::object({{"document", doc}, {"expected_draft_revision", 2},
                                                     {"mode", "update"}, {"name", "名"}, {"operation_id", "s"}})));
    EXPECT_EQ(to_compact_json(result_of(saved)), "{\"id\":\"d1\"}");
    // A document that fails the check is never sent.
    const auto sent = store_->requests.size();
    EXPECT_EQ(call("save_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "s"}, {"mode", "new"},
                                               {"name", "名"}, {"document", Json::object()}}))
                  .error()
                  .code,
              "invalid_request");
    EXPECT_EQ(store_->requests.size(), sent);
    const auto both = std::unexpected(invalid_request_error("複製元の下書きかバージョンを一つ指定してください。"));
    // Exactly one source must be given. Two are refused, and so is a null, which counts as no
    // source here. Name and operation_id are missing too, so the source is checked before them.
    EXPECT_EQ(call("create_working_draft", Json::object({{"source_draft_id", "d1"}, {"base_version_id", "v"}})), both);
    EXPECT_EQ(call("create_working_draft", Json::object({{"source_draft_id", nullptr}})), both);
    store_->answers["POST /worlds/w1/draft-copies"] = Json::object({{"id", "c9"}});
    // A null source beside a real version is accepted, and the null key is left out of the body.
    ASSERT_TRUE(call("create_working_draft", Json::object({{"source_draft_id", nullptr}, {"base_version_id", "v"},
                                                          {"name", "写し"}, {"operation_id", "w"}})));
    EXPECT_EQ(to_compact_json(last_body()), "{\"base_version_id\":\"v\",\"name\":\"写し\",\"operation_id\":\"w\"}");
    EXPECT_TRUE(permissions().writable_drafts.contains("c9"));
    store_->answers["POST /worlds/w1/draft-copies"] = Json::object({{"name", "no id"}});
    // Without an id in the answer there is nothing to grant or to return, so the call reports not
    // found even though the request itself succeeded.
    EXPECT_EQ(call("create_working_draft", Json::object({{"source_draft_id", "d1"}, {"name", "写し"},
                                                        {"operation_id", "w2"}})),
              std::unexpected(not_found_error()));
    // Versions: the body carries exactly the three arguments.
    store_->answers["POST /worlds/w1/versions"] = Json::object({{"id", "v2"}, {"source_revision", 3}});
    auto version = call("save_version", Json::object({{"draft_id", "d1"}, {"draft_revision", 3}, {"name", "版"}}));
    ASSERT_TRUE(version);
    EXPECT_EQ(to_compact_json(last_body()), "{\"draft_id\":\"d1\",\"draft_revision\":3,\"name\":\"版\"}");
    EXPECT_EQ(to_compact_json(result_of(version)), "{\"id\":\"v2\",\"source_revision\":3}");
}

TEST_F(ToolSession, DeletionNeedsConfirmationFirst) {
    const auto refused =
        std::unexpected(api_error("confirmation_required", "利用者の削除依頼を確認し、confirm:trueを指定してください。"));
    // Only the JSON value true confirms; false, null and the string "true" do not. No other
    // argument is given, so the confirmation comes before the checks of the ids.
    for (const Json& confirm : {Json(false), Json("true"), Json(nullptr)}) {
        EXPECT_EQ(call("delete_draft", Json::object({{"confirm", confirm}})), refused);
        EXPECT_EQ(call("delete_version", Json::object({{"confirm", confirm}})), refused);
    }
    EXPECT_EQ(call("delete_version", Json::object()), refused);
    ASSERT_TRUE(call("delete_version", Json::object({{"version_id", "v1"}, {"operation_id", "x"}, {"confirm", true}})));
    EXPECT_EQ(last_request(), "DELETE /worlds/w1/versions/v1");
    EXPECT_EQ(to_compact_json(last_body()), "{\"operation_id\":\"x\"}");
}

TEST_F(ToolSession, LaterToolsSayTheyAreNotAvailable) {
    // The capture and the world archive are in this build: these check
    // their arguments first.
    for (const char* name : {"render_scene", "arrange_objects"}) {
        // An empty argument object gets as far as the first required argument, so the error names
        // draft_id and is not the one for an unavailable tool.
        EXPECT_EQ(call(name, Json::object()).error().message, "draft_idは1〜200文字で指定してください。") << name;
    }
    for (const char* name : {"upload_asset", "export_zip"}) {
        EXPECT_EQ(call(name, Json::object()).error().code, "invalid_request") << name;
    }
    EXPECT_EQ(call("preview_automation", Json::object({{"draft_id", "d1"}, {"draft_revision", -1}})).error().message,
              "draft_revisionを0以上の整数で指定してください。");
    // No tool call in this test gives this error, so its message is checked on the helper itself.
    EXPECT_EQ(tool_not_available_error().message, "このビルドではこのツールをまだ使えません。");
    EXPECT_TRUE(store_->requests.empty());
}

// The console of the draft's trial play answers; the tool hands its answer on.
TEST_F(ToolSession, PreviewAutomationAsksTheConsoleOfTheTrialPlay) {
    store_->answers["POST /worlds/w1/drafts/d1/automation/preview"] =
        Json::object({{"changes", Json::array()}, {"logs", Json::array()}, {"ok", true}, {"pending_dice_count", 0}});
    const Json event = Json::object({{"type", "area.entered"}});
    // The draft id goes into the path, while the revision and the event form the body. The event
    // is passed on as it came, and the answer returns with all its fields.
    auto answer = call("preview_automation", Json::object({{"draft_id", "d1"}, {"draft_revision", 3}, {"event", event}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(to_compact_json(result_of(answer)), "{\"changes\":[],\"logs\":[],\"ok\":true,\"pending_dice_count\":0}");
    EXPECT_EQ(last_request(), "POST /worlds/w1/drafts/d1/automation/preview");
    EXPECT_EQ(to_compact_json(last_body()), "{\"draft_revision\":3,\"event\":{\"type\":\"area.entered\"}}");
}

// Results that would break the budget fall back to the short summary; the
// preparation or the save itself has happened.
TEST_F(ToolSession, OversizeDocumentsFallBackToTheSummary) {
    // The string alone is as long as the budget, so the quotes and the key around it push the
    // document over.
    const std::string big(kDocumentBudgetBytes, 'x');
    store_->answers["GET /worlds/w1/drafts/d1"] =
        Json::object({{"id", "d1"}, {"document", Json::object({{"blob", big}})}, {"draft_revision", 4}});
    auto prepared = call("prepare_draft", Json::object({{"draft_id", "d1"}, {"operation_id", "op"}}));
    ASSERT_TRUE(prepared);
    // The summary takes over only fields that the answer has: this draft has no name, so none
    // appears. The created draft below has a name but no revision, and its summary says `saved`
    // where this one says `prepared`.
    EXPECT_EQ(to_compact_json(result_of(prepared)),
              "{\"document_omitted\":true,\"draft_revision\":4,\"id\":\"d1\",\"mode\":\"overwrite\",\"prepared\":true,"
              "\"source_draft_id\":\"d1\"}");
    store_->answers["POST /worlds/w1/drafts"] =
        Json::object({{"id", "d5"}, {"document", Json::object({{"blob", big}})}, {"name", "n"}});
    auto created = call("create_draft", Json::object({{"name", "n"}, {"operation_id", "c"}}));
    ASSERT_TRUE(created);
    EXPECT_EQ(to_compact_json(result_of(created)),
              "{\"document_omitted\":true,\"id\":\"d5\",\"name\":\"n\",\"saved\":true}");
    // The grant does not depend on the shape of the reply. If it were lost with the document, the
    // agent would hold the id of a draft it could not edit.
    EXPECT_TRUE(permissions().is_draft_writable("d5"));
}

}  // namespace
}  // namespace corvalen::local_authoring
