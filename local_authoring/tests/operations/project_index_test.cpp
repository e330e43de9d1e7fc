/*
 * Writes project state files by hand into a temporary folder and checks what read_project_index
 * makes of them: the exact JSON listing, or the exact error. The fixture supplies the folder and a
 * builder for state texts, so a test varies the drafts and the members after them. Later tests
 * compare the index with project_overview, which builds the same listing from a state in memory,
 * and check the queries for an object's collision model. The folder test builds on its own earlier
 * steps, so their order matters.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Expected when the folder exists but has no state file, also when a directory stands under the
// state file's name.
const LocalApiError kProjectRequired =
    api_error("project_required", "制作ツールでプロジェクトを開いてから再試行してください。");
// Expected for text that has the right shape but breaks a rule on its values: a format other than
// 1, or a world id that is absent or not a string. A wrong shape gives invalid_json instead.
const LocalApiError kBadProject = invalid_request_error("ローカルプロジェクトの形式が不正です。");

// A project folder holding exactly the given state file.
class ProjectIndexTest : public ::testing::Test {
protected:
    // The root is the folder above .corvalen, not .corvalen itself.
    fs::path root() const { return dir_.path(); }
    void write_state(const std::string& text) { write_text(dir_ / ".corvalen/project.json", text); }
    std::expected<Json, LocalApiError> index() { return read_project_index(root()); }

    // Both arguments are pasted in as raw JSON. `drafts` need not be an object, so a case can pass
    // `[]`, and `extra` lands after it inside the outer object, so it has to begin with a comma.
    // The active draft is fixed as draft_b, whether or not `drafts` holds it.
    static std::string state_text(const std::string& drafts, const std::string& extra = "") {
        return R"({"format_version": 1, "generation": 3, "world": {"id": "world_1", "name": "街",
          "settings": {"dice_system": "DiceBot"}}, "active_draft_id": "draft_b", "drafts": )" +
               drafts + extra + "}";
    }

    // GoogleTest builds a new fixture object for each test, so one test's state file is not seen
    // by the next.
    TempDir dir_;
};

// The file gives the drafts as c, a, b. The active draft_b comes first and the rest follow by key,
// giving b, a, c. draft_a is in the array form, read by position as id, name and revision. The odd
// `history` and `document` values do no harm because the index skips them.
TEST_F(ProjectIndexTest, ActiveDraftFirstThenKeyOrder) {
    write_state(state_text(R"({
        "draft_c": {"id": "draft_c", "name": "三", "draft_revision": 0, "document": {"huge": [1, 2]}},
        "draft_a": ["draft_a", "一", 5],
        "draft_b": {"id": "draft_b", "name": "二", "draft_revision": 2, "history": 7}})",
                           R"(, "versions": {"v2": {"id": "v2", "name": "後", "created_at": -5},
                                 "v1": {"id": "v1", "name": "前", "document": null}}, "unknown": 1)"));
    auto listed = index();
    ASSERT_TRUE(listed) << listed.error().message;
    // The versions have no active entry, so v1 simply precedes v2 although the file has them the
    // other way round. v1 has no created_at and is listed with null, while -5 shows that a
    // negative time is accepted. `generation` and `unknown` leave no trace in the result.
    EXPECT_EQ(*listed, Json::object({
                           {"drafts", json_text(R"([{"draft_revision": 2, "id": "draft_b", "name": "二"},
                                                   {"draft_revision": 5, "id": "draft_a", "name": "一"},
                                                   {"draft_revision": 0, "id": "draft_c", "name": "三"}])")},
                           {"id", "world_1"},
                           {"local", true},
                           {"name", "街"},
                           {"path", root().native()},
                           {"settings", {{"dice_system", "DiceBot"}}},
                           {"versions", json_text(R"([{"created_at": null, "id": "v1", "name": "前"},
                                                     {"created_at": -5, "id": "v2", "name": "後"}])")},
                       }));
}

// The active id "gone" matches no draft, so nothing is moved to the front and key order alone
// decides: a, then b. Absent members differ in outcome: `versions` becomes an empty array, `name`
// and `settings` become null.
TEST_F(ProjectIndexTest, StaleActiveDraftAndNoVersions) {
    write_state(R"({"format_version": 1, "world": {"id": "w"}, "active_draft_id": "gone", "drafts": {
        "b": {"id": "b", "name": "b", "draft_revision": 1}, "a": {"id": "a", "name": "a", "draft_revision": 1}}})");
    auto listed = index();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ((*listed)["drafts"][0]["id"], "a");
    EXPECT_EQ((*listed)["drafts"][1]["id"], "b");
    EXPECT_EQ((*listed)["versions"], Json::array());
    EXPECT_TRUE((*listed)["name"].is_null());
    EXPECT_TRUE((*listed)["settings"].is_null());
}

// The two files name different worlds, world_1 in the state and world_2 in the journal, so the id
// in the result tells which of them was read.
TEST_F(ProjectIndexTest, PendingJournalWins) {
    write_state(state_text("{}"));
    write_text(dir_ / ".corvalen/transaction.json",
               R"({"format_version": 1, "world": {"id": "world_2"}, "active_draft_id": "", "drafts": {}})");
    auto listed = index();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ((*listed)["id"], "world_2");
}

// Errors are compared whole, so the code and the full wording of the message are fixed here,
// positions included.
TEST_F(ProjectIndexTest, Refusals) {
    struct Case {
        const char* name;
        std::string text;
        LocalApiError error;
    };
    const auto invalid_json = [](std::string_view text) { return api_error("invalid_json", text); };
    const Case cases[] = {
        {"not JSON", "{\"format_version\": 1,\n  x}", invalid_json("key must be a string at line 2 column 3")},
        {"negative revision", state_text(R"({"d": {"id": "d", "name": "n", "draft_revision": -1}})"),
         invalid_json("invalid value: integer `-1`, expected u64")},
        {"missing name", state_text(R"({"d": {"id": "d", "draft_revision": 1}})"),
         invalid_json("missing field `name`")},
        {"short draft array", state_text(R"({"d": ["d", "n"]})"),
         invalid_json("invalid length 2, expected struct DraftIndex with 3 elements")},
        {"version array without created_at", state_text("{}", R"(, "versions": {"v": ["v", "n"]})"),
         invalid_json("invalid length 2, expected struct VersionIndex with 3 elements")},
        {"float created_at", state_text("{}", R"(, "versions": {"v": {"id": "v", "name": "n", "created_at": 1.5}})"),
         invalid_json("invalid type: floating point `1.5`, expected i64")},
        {"missing drafts", R"({"format_version": 1, "world": {"id": "w"}, "active_draft_id": ""})",
         invalid_json("missing field `drafts`")},
        {"drafts not a map", state_text("[]"), invalid_json("invalid type: sequence, expected a map")},
        {"top level text", "\"x\"", invalid_json("invalid type: string \"x\", expected struct ProjectIndex")},
        {"active draft written twice",
         R"({"format_version": 1, "world": {"id": "w"}, "active_draft_id": "a", "drafts": {}, "active_draft_id": "b"})",
         invalid_json("duplicate field `active_draft_id`")},
        {"draft member written twice", state_text(R"({"d": {"id": "d", "name": "n", "draft_revision": 1, "name": "m"}})"),
         invalid_json("duplicate field `name`")},
        {"version member written twice",
         state_text("{}", R"(, "versions": {"v": {"id": "v", "name": "n", "created_at": 1, "created_at": 2}})"),
         invalid_json("duplicate field `created_at`")},
        {"draft member twice in the array form", R"([1, {"id": "w"}, "", {"d": {"id": "d", "id": "e", "name": "n",
         "draft_revision": 1}}])", invalid_json("duplicate field `id`")},
        {"format 2", R"({"format_version": 2, "world": {"id": "w"}, "active_draft_id": "", "drafts": {}})", kBadProject},
        {"world without id", R"({"format_version": 1, "world": {}, "active_draft_id": "", "drafts": {}})", kBadProject},
        {"numeric world id", R"({"format_version": 1, "world": {"id": 5}, "active_draft_id": "", "drafts": {}})",
         kBadProject},
    };
    // All cases share one folder and replace the same state file in turn, so the case name in the
    // output is what tells them apart.
    for (const auto& c : cases) {
        write_state(c.text);
        auto listed = index();
        ASSERT_FALSE(listed) << c.name;
        EXPECT_EQ(listed.error(), c.error) << c.name;
    }
    // The array form of the state: members by position, versions optional.
    write_state(R"([1, {"id": "w"}, "", {}])");
    EXPECT_TRUE(index());
    // Five positions are known: format version, world, active draft, drafts and versions. The 6
    // stands in a sixth, and the error reports the full length of 6.
    write_state(R"([1, {"id": "w"}, "", {}, {}, 6])");
    EXPECT_EQ(index().error(), invalid_json("invalid length 6, expected fewer elements in array"));
}

// Repeats of what the index skips are skipped with it: members it does not
// know, the inside of the world record, a draft's document.
TEST_F(ProjectIndexTest, RepeatsOfSkippedMembersAreRead) {
    // `generation`, the world's `name` and the draft's `document` are each written twice. Had the
    // draft's own `name` been repeated, the read would fail as in Refusals.
    write_state(R"({"format_version": 1, "generation": 1, "generation": 2, "world": {"id": "w", "name": "a", "name": "b"},
        "active_draft_id": "", "drafts": {"d": {"id": "d", "name": "n", "draft_revision": 1, "document": 1,
        "document": 2}}})");
    auto listed = index();
    ASSERT_TRUE(listed) << listed.error().message;
    // The last of the repeated names in the world counts, so "b" replaces "a".
    EXPECT_EQ((*listed)["name"], "b");
}

TEST_F(ProjectIndexTest, FoldersThatAreNoProject) {
    // Root files alone are not a project for the index.
    write_text(dir_ / "world.json", "{}");
    write_text(dir_ / "manifest.json", "{}");
    EXPECT_EQ(index().error(), kProjectRequired);
    // From here on the name exists but is a directory, and the answer stays the same as for a
    // missing file.
    fs::create_directories(dir_ / ".corvalen/project.json");
    EXPECT_EQ(index().error(), kProjectRequired);
    // A folder that does not exist is told apart from one that is merely no project.
    EXPECT_EQ(read_project_index(dir_ / "missing").error().code, "io_error");
    // The link leads to the folder that has just answered project_required, so the different code
    // shows that the link itself is refused, whatever lies behind it.
    fs::create_directory_symlink(root(), dir_ / "link");
    EXPECT_EQ(read_project_index(dir_ / "link").error().code, "unsafe_path");
}

// Compares the state file's bytes before and after a read, and looks for temporary files left
// beside it, because listing a project must not write to it.
TEST_F(ProjectIndexTest, ReadingChangesNothing) {
    auto created = create_project_folder(dir_ / "p", "街");
    ASSERT_TRUE(created) << created.error().message;
    const std::string before = testing::read_text(dir_ / "p/.corvalen/project.json");
    // The path is given with a trailing `./`, yet the listing has to report the plain folder path.
    auto listed = read_project_index(dir_ / "p/./");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ((*listed)["path"], (dir_ / "p").native());
    EXPECT_EQ((*listed)["drafts"][0]["id"], created->state.active_draft_id);
    EXPECT_EQ(testing::read_text(dir_ / "p/.corvalen/project.json"), before);
    EXPECT_TRUE(testing::temp_files(dir_ / "p/.corvalen").empty());
    // The overview of the opened project says the same.
    EXPECT_EQ(project_overview(created->root, created->state), *listed);
}

// The overview copies values without checking their types, so the number 5 stays as id and 2 as
// name. Draft "b" comes first because the active id is compared with the map key, though its
// record calls itself "other". A missing member becomes null, and a record that is no object, as
// "c", gives null for all three.
TEST(ProjectOverview, CopiesMembersAsTheyAre) {
    ProjectState state;
    state.world = json_text(R"({"id": 5, "settings": [1]})");
    state.drafts.emplace("a", json_text(R"({"id": "a", "name": "一"})"));
    state.drafts.emplace("b", json_text(R"({"id": "other", "name": 2, "draft_revision": 1})"));
    state.drafts.emplace("c", Json("not a record"));
    state.versions.emplace("v", json_text(R"({"id": "v"})"));
    state.active_draft_id = "b";
    EXPECT_EQ(project_overview("/projects/x", state), json_text(R"({
        "drafts": [{"draft_revision": 1, "id": "other", "name": 2},
                   {"draft_revision": null, "id": "a", "name": "一"},
                   {"draft_revision": null, "id": null, "name": null}],
        "id": 5, "local": true, "name": null, "path": "/projects/x", "settings": [1],
        "versions": [{"created_at": null, "id": "v", "name": null}]})"));
    // A world that is no object is handled like one without members.
    state.world = nullptr;
    state.versions.clear();
    const Json overview = project_overview("/p", state);
    EXPECT_TRUE(overview["id"].is_null());
    EXPECT_EQ(overview["versions"], Json::array());
}

// The asset id comes back when `enabled` is the boolean true, `is_trigger` is not the boolean
// true, and `asset_id` is a string. The text "yes" therefore does not make a trigger, and the text
// "true" does not enable collision.
TEST(ObjectQueries, ModelCollision) {
    struct Case {
        const char* object;
        std::optional<std::string> asset;
    };
    const Case cases[] = {
        {R"({"components": {"collision": {"enabled": true}, "model": {"asset_id": "m"}}})", "m"},
        {R"({"components": {"collision": {"enabled": true, "is_trigger": false}, "model": {"asset_id": "m"}}})", "m"},
        {R"({"components": {"collision": {"enabled": true, "is_trigger": "yes"}, "model": {"asset_id": "m"}}})", "m"},
        {R"({"components": {"collision": {"enabled": true, "is_trigger": true}, "model": {"asset_id": "m"}}})",
         std::nullopt},
        {R"({"components": {"collision": {"enabled": "true"}, "model": {"asset_id": "m"}}})", std::nullopt},
        {R"({"components": {"collision": {"enabled": true}}})", std::nullopt},
        {R"({"components": {"collision": {"enabled": true}, "model": {"asset_id": 4}}})", std::nullopt},
        {R"({"components": {"model": {"asset_id": "m"}}})", std::nullopt},
        {R"({"components": []})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(object_has_model_collision(json_text(c.object)), c.asset) << c.object;
    // The plain model query needs no collision component: the same object without one gives
    // nullopt in the cases above.
    EXPECT_EQ(object_model_asset_id(json_text(R"({"components": {"model": {"asset_id": "m"}}})")), "m");
}

}  // namespace
}  // namespace corvalen::local_authoring
