/*
 * Covers how an MCP connection selects a project in three scopes: a registered list, a workspace
 * folder and a single fixed project. Tools run against a fake store and a fake list, with
 * temporary folders underneath. In registered scope, listing hands out a key per entry, opening
 * takes that key back, and later calls check the selection against the list again. The fakes are
 * shared with the connection by pointer, so a test can change an entry or a world between two
 * calls and watch the selection react.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::FakeSource;
using testing::FakeStore;
using testing::FakeWorld;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(RegisteredProjectKey, HashesIdZeroBytePath) {
    const RegisteredProject entry{"world_1", "名前", "/home/u/worlds/a"};
    // sha256("world_1\0/home/u/worlds/a")
    EXPECT_EQ(registered_project_key(entry).size(), 64u);
    // The name takes no part in the key, so a renamed project can still be opened with a key
    // handed out earlier.
    RegisteredProject renamed = entry;
    renamed.name = "other";
    EXPECT_EQ(registered_project_key(renamed), registered_project_key(entry));
    // Joined without a separator, both entries would give "world_1/home/u/worlds/a". The zero byte
    // marks where the id ends, so moving the "1" into the path changes the key.
    RegisteredProject shifted{"world_", "名前", "1/home/u/worlds/a"};
    EXPECT_NE(registered_project_key(shifted), registered_project_key(entry));
    RegisteredProject moved = entry;
    moved.path += "b";
    EXPECT_NE(registered_project_key(moved), registered_project_key(entry));
    // A fixed value, so keys stay stable across versions: sha256 of "a\0b".
    EXPECT_EQ(registered_project_key(RegisteredProject{"a", "", "b"}), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(MirrorVersionEntry, IdFromTheWebIdAsGiven) {
    // The name is trimmed before it is stored: "  初版 " becomes "初版".
    const auto entry = mirror_version_entry("v1", "  初版 ");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "初版");
    EXPECT_EQ(entry->id, "version_3bfc269594ef649228e9a74bab00f042efc91d5acc6fbee31a382e80d42388fe");
    // The web id is not trimmed before it is turned into an id, so " v1" and "v1" stay two
    // versions. An id made of spaces alone still counts as missing, as the next check shows.
    EXPECT_NE(mirror_version_entry(" v1", "n")->id, entry->id);
    EXPECT_EQ(mirror_version_entry("  ", "n"), std::unexpected(invalid_request_error("Web版のバージョンIDがありません。")));
    EXPECT_EQ(mirror_version_entry("v", ""), std::unexpected(invalid_request_error("nameは1〜120文字で指定してください。")));
    EXPECT_EQ(write_draft_edit_mode(authoring::DraftEditMode::Copy), Json("copy"));
    EXPECT_EQ(write_draft_edit_mode(authoring::DraftEditMode::Overwrite), Json("overwrite"));
}

// Registers two folders that hold the same world id, as a copied project would. The id cannot tell
// them apart, so a test that reaches the right folder must have gone by the path or the key.
class Selection : public ::testing::Test {
protected:
    Selection()
        : store_(std::make_shared<FakeStore>()),
          source_(std::make_shared<FakeSource>(*store_, dir_ / "worlds")),
          connection_(open_mcp_registered(source_, store_)) {
        fs::create_directories(dir_ / "worlds");
        one_ = store_->add_world(dir_ / "one", FakeWorld{"world_same", {"d1"}, "d1", {}});
        two_ = store_->add_world(dir_ / "two", FakeWorld{"world_same", {"d2"}, "d2", {}});
        // The paths come from what add_world returned, and later tests use the same strings to
        // look up store_->worlds.
        source_->entries = {{"world_same", "Copy one", one_.native()}, {"world_same", "Copy two", two_.native()}};
    }

    // Passes a tool error through unchanged and unwraps a success down to its result, so tests can
    // compare either one directly.
    std::expected<Json, LocalApiError> call(std::string_view tool, Json arguments = Json::object()) {
        auto result = call_mcp_tool(connection_, tool, arguments);
        if (!result) return result;
        return (*result)["structuredContent"]["result"];
    }

    // Members are initialised in this order: source_ is built from dir_ and store_, and
    // connection_ from both pointers. Moving one above what it uses would read an unconstructed
    // member.
    TempDir dir_;
    std::shared_ptr<FakeStore> store_;
    std::shared_ptr<FakeSource> source_;
    McpConnection connection_;
    fs::path one_;
    fs::path two_;
};

TEST_F(Selection, ListsEntriesWithKeysInListOrder) {
    const auto listed = call("list_projects");
    ASSERT_TRUE(listed);
    const auto& projects = (*listed)["projects"];
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0]["id"], projects[1]["id"]);
    EXPECT_NE(projects[0]["project_key"], projects[1]["project_key"]);
    EXPECT_EQ(projects[0]["project_key"], registered_project_key(source_->entries[0]));
    // Comparing the text pins the exact fields and their order, which a field-by-field check would
    // miss.
    EXPECT_EQ(to_compact_json(projects[1]),
              "{\"id\":\"world_same\",\"name\":\"Copy two\",\"path\":\"" + two_.native() +
                  "\",\"project_key\":\"" + registered_project_key(source_->entries[1]) + "\"}");

    // An empty list is a success with an empty array, while a failure to read the list reaches the
    // caller unchanged.
    source_->entries.clear();
    EXPECT_TRUE(*call("list_projects") == Json::object({{"projects", Json::array()}}));
    source_->list_error = api_error("registry_error", "制作ツールのワールド一覧を読み書きできません。");
    EXPECT_EQ(call("list_projects"), std::unexpected(*source_->list_error));
}

TEST_F(Selection, OpenByKeyOpensThatFolder) {
    // Starts with the second entry: a lookup that matched on the shared world id and stopped at
    // the first hit would open the wrong folder here.
    for (const std::size_t entry : {1u, 0u}) {
        const auto key = registered_project_key(source_->entries[entry]);
        const auto described = call("open_project", Json::object({{"project_key", key}}));
        ASSERT_TRUE(described);
        EXPECT_EQ((*described)["scope"], source_->entries[entry].path);
        EXPECT_EQ((*described)["mode"], "registered");
    }
}

TEST_F(Selection, MalformedKeyFailsBeforeTheListIsRead) {
    // Acts as a tripwire: if the list were read before the key was checked, both calls would
    // return this error instead.
    source_->list_error = api_error("registry_error", "x");
    // One character over the limit of 200; the next key is short enough but contains a slash.
    EXPECT_EQ(call("open_project", Json::object({{"project_key", std::string(201, 'a')}})),
              std::unexpected(invalid_request_error("project_keyは1〜200文字で指定してください。")));
    EXPECT_EQ(call("open_project", Json::object({{"project_key", "a/b"}})),
              std::unexpected(invalid_request_error("project_keyの形式が不正です。")));
}

TEST_F(Selection, MovedOrReplacedFolderIsNoLongerRegistered) {
    const auto key = registered_project_key(source_->entries[0]);
    ASSERT_TRUE(call("open_project", Json::object({{"project_key", key}})));
    // The desktop drops the entry: the next project tool deselects.
    source_->entries.erase(source_->entries.begin());
    // The first call after the entry is gone reports the error and drops the selection. The second
    // then succeeds with a null project, so the error is reported once.
    EXPECT_EQ(call("get_project"), std::unexpected(project_not_registered_error()));
    EXPECT_TRUE((*call("get_project"))["project"].is_null());
    EXPECT_EQ(call("open_project", Json::object({{"project_key", key}})),
              std::unexpected(project_not_registered_error()));

    // The folder now holds another world: open refuses it.
    store_->worlds[two_.native()].id = "world_other";
    // After the erase, entries[0] is "Copy two". Its key still matches the list, so the refusal
    // comes from the entry's id, "world_same", differing from the world now in the folder.
    EXPECT_EQ(call("open_project", Json::object({{"project_key", registered_project_key(source_->entries[0])}})),
              std::unexpected(project_not_registered_error()));
}

TEST_F(Selection, FolderReplacedByALinkIsNoLongerRegistered) {
    ASSERT_TRUE(call("open_project", Json::object({{"project_key", registered_project_key(source_->entries[0])}})));
    // The rename frees the old name for the link. The registered path then still leads to the same
    // content, so a check that merely followed the path would notice nothing.
    fs::rename(one_, dir_ / "one-moved");
    fs::create_directory_symlink(dir_ / "one-moved", one_);
    EXPECT_EQ(call("get_project"), std::unexpected(project_not_registered_error()));
    EXPECT_EQ(connection_.selected_project, nullptr);
}

TEST_F(Selection, ConflictIsReplacedOnlyWhenTheWorldChanged) {
    ASSERT_TRUE(call("open_project", Json::object({{"project_key", registered_project_key(source_->entries[0])}})));
    const auto conflict = api_error("conflict", "別のウィンドウがこのプロジェクトを保存しています。再試行してください。");
    // While the world is unchanged the recheck succeeds and keeps the selection. Once the id
    // differs it returns the registration error and clears the selection.
    EXPECT_EQ(recheck_registration_after_conflict(connection_), (std::expected<void, LocalApiError>{}));
    EXPECT_NE(connection_.selected_project, nullptr);
    store_->worlds[one_.native()].id = "world_other";
    EXPECT_EQ(recheck_registration_after_conflict(connection_), std::unexpected(project_not_registered_error()));
    EXPECT_EQ(connection_.selected_project, nullptr);
}

TEST_F(Selection, FailedOpenInRegisteredScopeLeavesNothingSelected) {
    ASSERT_TRUE(call("open_project", Json::object({{"project_key", registered_project_key(source_->entries[0])}})));
    // Grants belong to the selected project, so a failed open has to drop them together with the
    // selection.
    connection_.permissions.grant_writable("d1");
    EXPECT_FALSE(call("open_project", Json::object({{"project_key", "nope"}})));
    EXPECT_EQ(connection_.selected_project, nullptr);
    EXPECT_TRUE(connection_.permissions.writable_drafts.empty());
}

TEST_F(Selection, CreateTwiceMakesTwoProjectsAndGrantsTheFirstDraft) {
    connection_.permissions.draft_edit_mode = authoring::DraftEditMode::Copy;
    const auto first = call("create_project", Json::object({{"name", "街"}}));
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)["writable_drafts"] == Json::array({"draft_first"}));
    ASSERT_TRUE(call("create_project", Json::object({{"name", "街"}})));
    EXPECT_EQ(store_->created, 2);
    // Two entries from the fixture plus one for each create; an equal name does not merge them.
    EXPECT_EQ(source_->entries.size(), 4u);
    EXPECT_NE(source_->entries[0].path, source_->entries[1].path);
    EXPECT_EQ(call("create_project", Json::object({{"name", std::string(121, 'n')}})),
              std::unexpected(invalid_request_error("nameは1〜120文字で指定してください。")));
}

// The temporary directory itself is the workspace root. The "alpha" world is added after the
// connection opens, so tools have to find it at call time.
class WorkspaceSelection : public ::testing::Test {
protected:
    WorkspaceSelection()
        : store_(std::make_shared<FakeStore>()), connection_(*open_mcp_workspace(dir_.path().native(), store_)) {
        store_->add_world(dir_ / "alpha", FakeWorld{"world_alpha", {"d"}, "d", {}});
    }
    TempDir dir_;
    std::shared_ptr<FakeStore> store_;
    McpConnection connection_;
};

TEST_F(WorkspaceSelection, CreateRefusesAnythingThatExists) {
    fs::create_directory(dir_ / "empty");
    // One folder holds a project and the other is bare; both are refused alike, and the counter
    // below shows that the store created nothing.
    for (const char* existing : {"alpha", "empty"}) {
        EXPECT_EQ(call_mcp_tool(connection_, "create_project",
                                Json::object({{"relative_path", existing}, {"name", "n"}})),
                  std::unexpected(api_error("already_exists", "新しい制作フォルダ名を指定してください。")));
    }
    EXPECT_EQ(store_->created, 0);
    auto created = call_mcp_tool(connection_, "create_project", Json::object({{"relative_path", "beta"}, {"name", "n"}}));
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["structuredContent"]["result"]["project"]["path"], (dir_ / "beta").native());
}

TEST_F(WorkspaceSelection, FailedOpenKeepsThePreviousProject) {
    ASSERT_TRUE(call_mcp_tool(connection_, "open_project", Json::object({{"relative_path", "alpha"}})));
    fs::create_directory(dir_ / "plain");
    // Unlike registered scope, where a failed open deselects, workspace scope keeps "alpha"
    // selected.
    EXPECT_EQ(call_mcp_tool(connection_, "open_project", Json::object({{"relative_path", "plain"}})).error().code,
              "project_required");
    ASSERT_NE(connection_.selected_project, nullptr);
    EXPECT_EQ(connection_.selected_project->root(), dir_ / "alpha");
}

TEST(ProjectScopeSelection, RefusesBothSelectionTools) {
    TempDir dir;
    auto store = std::make_shared<FakeStore>();
    store->add_world(dir / "p", FakeWorld{"w", {"d"}, "d", {}});
    auto connection = *open_mcp_project((dir / "p").native(), store);
    for (const char* tool : {"open_project", "create_project"}) {
        // The arguments are empty for both tools, yet the answer is about the scope, so the scope
        // is checked before missing arguments are reported.
        EXPECT_EQ(call_mcp_tool(connection, tool, Json::object()),
                  std::unexpected(api_error("scope_fixed", "この接続は起動時に指定したプロジェクト専用です。")));
    }
    EXPECT_NE(connection.selected_project, nullptr);
}

}  // namespace
}  // namespace corvalen::local_authoring
