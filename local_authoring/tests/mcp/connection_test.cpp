/*
 * Checks the limits an MCP connection puts on what a caller can reach: folders, paths inside them,
 * and drafts. The folder given at the start goes through resolve_allowed_folder, and later
 * relative paths go through the stricter resolve_allowed_path. Draft access depends on the edit
 * mode and on the grants and working copies kept in the connection's permissions, which
 * writable_draft_path consults before it gives an API path. The fixture's connections share one
 * fake store, and tests that ask a workspace about drafts call open_project first.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "corvalen/local_authoring/mcp_connection.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::FakeSource;
using testing::FakeStore;
using testing::FakeWorld;
using testing::TempDir;
namespace fs = std::filesystem;

const LocalApiError kNotPlainFolder = api_error("unsafe_path", "通常のフォルダを指定してください。");

// A link is refused both as the folder itself and as a parent of it. A path with ".." is refused
// even though it leads back to the same real folder.
TEST(ResolveAllowedFolder, RefusesRelativeAndOddFolders) {
    TempDir dir;
    fs::create_directories(dir / "real/inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    std::ofstream(dir / "file") << "x";
    struct Case {
        // A std::string keeps the NUL in the last case, which is built with an explicit length; a
        // plain literal would end there and name the existing folder "real".
        std::string folder;
        LocalApiError error;
    };
    const Case cases[] = {
        {"", api_error("unsafe_path", "起動時の許可フォルダは絶対パスで指定してください。")},
        {"relative/folder", api_error("unsafe_path", "起動時の許可フォルダは絶対パスで指定してください。")},
        {(dir / "link").native(), kNotPlainFolder},
        {(dir / "link/inner").native(), kNotPlainFolder},
        {(dir / "file").native(), kNotPlainFolder},
        {(dir / "real/../real").native(), kNotPlainFolder},
        {(dir / "missing").native(), api_error("io_error", "ファイルかフォルダが見つかりません。")},
        {(dir / "real").native() + std::string("\0x", 2), api_error("io_error", "この場所では扱えません。")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_allowed_folder(c.folder), std::unexpected(c.error)) << c.folder;
    }
}

// Repeated slashes, a trailing slash and single dots are folded away, unlike "..", which is
// refused above.
TEST(ResolveAllowedFolder, SeparatorsAndDotsGiveTheCanonicalRoot) {
    TempDir dir;
    fs::create_directories(dir / "real/inner");
    const auto plain = dir.path().native() + "/real/inner";
    for (const std::string& form : {plain, plain + "/", dir.path().native() + "//real///inner//",
                                   dir.path().native() + "/./real/inner/."}) {
        EXPECT_EQ(resolve_allowed_folder(form), fs::path(plain)) << form;
    }
}

class Connection : public ::testing::Test {
protected:
    Connection() : store_(std::make_shared<FakeStore>()) {
        store_->add_world(dir_ / "alpha", FakeWorld{"world_alpha", {"draft_a", "draft_b"}, "draft_a", {}});
    }
    McpConnection workspace() { return *open_mcp_workspace(dir_.path().native(), store_); }

    TempDir dir_;
    std::shared_ptr<FakeStore> store_;
};

TEST_F(Connection, ResolveAllowedPathTable) {
    auto connection = workspace();
    fs::create_directories(dir_ / "alpha/assets");
    fs::create_directory_symlink(dir_ / "alpha", dir_ / "alias");
    const LocalApiError not_plain = api_error("unsafe_path", "許可フォルダ内の通常の相対パスを指定してください。");
    const LocalApiError no_links = api_error("unsafe_path", "シンボリックリンクは使用できません。");
    struct Case {
        std::string relative;
        std::expected<fs::path, LocalApiError> result;
    };
    // Paths have to be in plain form already: a leading "./", a double slash and a trailing slash
    // are refused here, although resolve_allowed_folder folds them. The target need not exist, as
    // alpha/new/deeper.png shows. A link is refused even when it points inside the allowed folder,
    // as alias does.
    const Case cases[] = {
        {"alpha/assets", dir_ / "alpha/assets"},
        {"alpha/new/deeper.png", dir_ / "alpha/new/deeper.png"},
        {"./alpha/assets", std::unexpected(not_plain)},
        {"alpha/assets/", std::unexpected(not_plain)},
        {".hidden/x", std::unexpected(not_plain)},
        {"alpha/../x", std::unexpected(not_plain)},
        {"alpha\\assets", std::unexpected(not_plain)},
        {"alpha//assets", std::unexpected(not_plain)},
        {"/etc/passwd", std::unexpected(not_plain)},
        {"", std::unexpected(not_plain)},
        {std::string(1001, 'a'), std::unexpected(not_plain)},
        {"alias/assets", std::unexpected(no_links)},
        {"alias", std::unexpected(no_links)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_allowed_path(connection, c.relative), c.result) << c.relative.substr(0, 40);
    }
    // 333 times "ab/" is 999 characters and "c" makes 1000, the longest accepted; the table
    // refuses 1001.
    std::string longest;
    for (int i = 0; i < 333; ++i) longest += "ab/";
    longest += "c";
    ASSERT_EQ(longest.size(), 1000u);
    EXPECT_EQ(resolve_allowed_path(connection, longest), dir_ / longest);
}

TEST_F(Connection, RegisteredWithNothingSelected) {
    FakeSource source(*store_, dir_ / "worlds");
    // The source lives on the stack, so the shared pointer gets a deleter that does nothing.
    // Declaring the source before the connection makes it outlive the connection.
    auto connection = open_mcp_registered(std::shared_ptr<FakeSource>(&source, [](auto*) {}), store_);
    EXPECT_TRUE(*describe_connection(connection) ==
                Json::object({{"draft_edit_mode", "overwrite"},
                              {"local", true},
                              {"mode", "registered"},
                              {"project", nullptr},
                              {"scope", nullptr},
                              {"writable_drafts", Json::array()}}));
    EXPECT_EQ(resolve_allowed_path(connection, "a.png"),
              std::unexpected(api_error("project_not_selected", "先にローカル制作プロジェクトを選択してください。")));
    EXPECT_EQ(call_connection_api(connection, "GET", "/worlds/x", Json::object()).error().code,
              "project_not_selected");
}

// Opening a project selects it without an open_project call, and the scope loses the trailing
// slash. A missing folder gives io_error, while an existing folder with no project in it gives
// project_required.
TEST_F(Connection, ProjectScopeSelectsItsFolderForGood) {
    auto connection = open_mcp_project((dir_ / "alpha").native() + "/", store_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->selected_project);
    const auto described = *describe_connection(*connection);
    EXPECT_EQ(described["mode"], "project");
    EXPECT_EQ(described["scope"], (dir_ / "alpha").native());
    EXPECT_EQ(open_mcp_project((dir_ / "nothing-here").native(), store_).error().code, "io_error");
    fs::create_directory(dir_ / "empty");
    EXPECT_EQ(open_mcp_project((dir_ / "empty").native(), store_).error().code, "project_required");
}

TEST(DraftPermissions, Rules) {
    DraftPermissions p;
    EXPECT_TRUE(p.is_draft_writable("any"));
    // In overwrite mode a draft is writable without a grant until it has a working copy; from then
    // on the source is refused, and granting it is not recorded.
    p.working_copies["src"] = "copy";
    EXPECT_FALSE(p.is_draft_writable("src"));
    p.grant_writable("src");
    EXPECT_FALSE(p.writable_drafts.contains("src"));

    p.draft_edit_mode = authoring::DraftEditMode::Copy;
    EXPECT_FALSE(p.is_draft_writable("any"));
    p.grant_writable("copy");
    EXPECT_TRUE(p.is_draft_writable("copy"));

    p.forget_draft("copy");
    EXPECT_FALSE(p.writable_drafts.contains("copy"));
    // Asserted before the lookup, because operator[] on a map would insert an empty entry and let
    // the next check pass for a missing key.
    ASSERT_TRUE(p.working_copies.contains("src"));
    EXPECT_EQ(p.working_copies["src"], std::nullopt);

    // The list passed to prune names the drafts that remain. The grant for "stale" goes because it
    // is not listed, and the entry for "gone" goes because its source is not, even though its copy
    // "copy2" is.
    p.working_copies["gone"] = "copy2";
    p.writable_drafts = {"copy2", "stale"};
    p.prune({"src", "copy2"});
    EXPECT_EQ(p.writable_drafts, (std::set<std::string>{"copy2"}));
    EXPECT_FALSE(p.working_copies.contains("gone"));
    p.working_copies["src"] = "deleted";
    p.prune({"src"});
    EXPECT_EQ(p.working_copies["src"], std::nullopt);

    // Clearing drops grants and working copies but leaves the edit mode, so the connection stays
    // in Copy.
    p.clear();
    EXPECT_TRUE(p.writable_drafts.empty());
    EXPECT_TRUE(p.working_copies.empty());
    EXPECT_EQ(p.draft_edit_mode, authoring::DraftEditMode::Copy);
}

// The list is worked out anew on each call: both drafts in overwrite mode, none right after the
// switch to Copy, then just the granted one.
TEST_F(Connection, WritableDraftsFollowTheEditMode) {
    auto connection = workspace();
    ASSERT_TRUE(call_mcp_tool(connection, "open_project", Json::object({{"relative_path", "alpha"}})));
    EXPECT_TRUE((*describe_connection(connection))["writable_drafts"] == Json::array({"draft_a", "draft_b"}));
    connection.permissions.draft_edit_mode = authoring::DraftEditMode::Copy;
    EXPECT_TRUE((*describe_connection(connection))["writable_drafts"] == Json::array());
    connection.permissions.grant_writable("draft_b");
    EXPECT_TRUE((*describe_connection(connection))["writable_drafts"] == Json::array({"draft_b"}));
}

// Shows the order of checks. "a/b" fails on its form with no project selected; "ok" passes that
// and fails for want of a project; in Copy mode the missing grant is reported ahead of the missing
// project.
TEST_F(Connection, WritableDraftPathChecksTheIdFirst) {
    auto connection = open_mcp_registered(std::make_shared<FakeSource>(*store_, dir_ / "worlds"), store_);
    EXPECT_EQ(writable_draft_path(connection, Json::object({{"draft_id", "a/b"}}), Writing::Yes),
              std::unexpected(invalid_request_error("draft_idの形式が不正です。")));
    EXPECT_EQ(writable_draft_path(connection, Json::object({{"draft_id", "ok"}}), Writing::Yes).error().code,
              "project_not_selected");
    connection.permissions.draft_edit_mode = authoring::DraftEditMode::Copy;
    EXPECT_EQ(writable_draft_path(connection, Json::object({{"draft_id", "ok"}}), Writing::Yes),
              std::unexpected(
                  api_error("draft_not_writable", "prepare_draftで編集先を取得し、返されたidを指定してください。")));
    auto ws = workspace();
    ASSERT_TRUE(call_mcp_tool(ws, "open_project", Json::object({{"relative_path", "alpha"}})));
    EXPECT_EQ(writable_draft_path(ws, Json::object({{"draft_id", " draft_a "}}), Writing::Yes),
              "/worlds/world_alpha/drafts/draft_a");
}

// Trimming comes before the length check and covers the wide space U+3000. Null, a number and an
// inner tab get the length message, while an inner space, a slash or a non-ASCII letter gets the
// one about form.
TEST(RequireIdentifierField, Table) {
    const auto too_long = invalid_request_error("keyは1〜200文字で指定してください。");
    const auto malformed = invalid_request_error("keyの形式が不正です。");
    struct Case {
        Json value;
        std::expected<std::string, LocalApiError> result;
    };
    const Case cases[] = {
        {"a-b.c_D9", "a-b.c_D9"},
        {"\u3000abc ", "abc"},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::unexpected(too_long)},
        {"", std::unexpected(too_long)},
        {"   ", std::unexpected(too_long)},
        {nullptr, std::unexpected(too_long)},
        {5, std::unexpected(too_long)},
        {"a\tb", std::unexpected(too_long)},
        {"a/b", std::unexpected(malformed)},
        {"a b", std::unexpected(malformed)},
        {"é", std::unexpected(malformed)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(require_identifier_field(Json::object({{"key", c.value}}), "key"), c.result);
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
