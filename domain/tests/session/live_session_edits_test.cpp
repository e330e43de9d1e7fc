/*
 * Runs edit commands against a small session with three scenes and checks the answer together with
 * the state left behind: which scenes may be deleted, which scene becomes active afterwards, and
 * how far the authoring revision moves. Most tests build a state, build a payload and pass both
 * through a helper to apply_edit_command, which changes the given state in place. One test goes
 * through admit_operation instead, because there a refused command has to leave the state exactly
 * as it was.
 */
#include "corvalen/domain/live_session_edits.h"

#include <gtest/gtest.h>

#include "automation/automation_fixture.h"
#include "corvalen/domain/operation_admission.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

// Handed over as the current time on both paths, so no expectation here depends on the wall clock.
constexpr std::int64_t kEditNow = 2'000'000;

// The GM (a source editor) stands in "hall", the player in "cellar"; "attic" is empty.
Json edit_session() {
    // The fixture brings the participants p_gm and p_pl, including the GM's place in the hall. The
    // lines below replace the document and adjust only what the deletion and revision tests rely
    // on.
    Json state = automation_session();
    Json document = json(R"({"schema_version": "1.0.0", "root_object_id": "root",
        "objects": {"root": {"id": "root", "kind": "group", "name": "root",
                             "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
                    "lamp": {"id": "lamp", "kind": "group", "name": "lamp", "parent_id": "root",
                             "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}},
        "scene_presets": {"hall": {"id": "hall", "name": "hall", "order": 0},
                          "cellar": {"id": "cellar", "name": "cellar", "order": 1},
                          "attic": {"id": "attic", "name": "attic", "order": 2}},
        "automations": {}, "lua_scripts": {}, "character_templates": {}, "handouts": {}, "cutins": {},
        "asset_refs": {}, "feature_declarations": []})");
    state["document"] = std::move(document);
    state["participants"]["p_pl"]["scene_id"] = "cellar";
    state["participants"]["p_gm"]["capabilities"] = json(R"(["session_editor", "moderator", "source_editor"])");
    // Starting at 4 and not at zero lets the tests tell a raised counter from a fresh one: one
    // edit must give 5, a second one 6.
    state["authoring_revision"] = 4U;
    return state;
}

Json delete_scene(std::string_view scene) {
    Json op = Json::object({{"type", "scene.delete"}, {"scene_id", std::string(scene)}});
    return Json::object({{"operations", Json::array({op})}});
}

std::expected<Json, DomainError> edit(Json& state, std::string_view actor, std::string_view type, const Json& payload) {
    // Held by value, because the call receives the state to change and this record to read at the
    // same time.
    const Json record = participant(state, actor);
    return apply_edit_command(state, record, type, payload, kEditNow, live_session_editing_services());
}

TEST(LiveSessionEdits, SceneWithAPresentParticipantCannotBeDeleted) {
    Json state = edit_session();
    auto refused = edit(state, "p_gm", "edit.batch", delete_scene("cellar"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "not_authorized");
    EXPECT_EQ(refused.error().message, "参加者がいるシーンは削除できません。先に別のシーンへ移動してください");

    for (const char* gone : {"removed", "banned"}) {
        // Each flag gets its own session, since a successful deletion removes the cellar and
        // raises the revision. The player's scene_id still says "cellar", so the flag alone turns
        // the refusal into a deletion, and the revision goes from 4 to 5.
        Json left = edit_session();
        left["participants"]["p_pl"][gone] = true;
        auto deleted = edit(left, "p_gm", "edit.batch", delete_scene("cellar"));
        ASSERT_TRUE(deleted.has_value()) << gone << ": " << deleted.error().message;
        EXPECT_FALSE(left["document"]["scene_presets"].contains("cellar"));
        EXPECT_EQ(left["authoring_revision"], 5);
    }
}

TEST(LiveSessionEdits, RefusedDeletionThroughAdmissionKeepsTheScene) {
    Json state = edit_session();
    Json command = json(R"({"operation_id": "del", "expected_epoch": "epoch_1", "type": "edit.batch"})");
    command["payload"] = delete_scene("cellar");
    // The whole state is compared as text, so a leftover in the history or in a counter would show
    // up as well as a missing scene.
    const std::string before = compact(state);
    auto refused = admit_operation(state, "id_gm", command, kEditNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "参加者がいるシーンは削除できません。先に別のシーンへ移動してください");
    // The batch had deleted the scene and written its history in the working
    // copy; none of it is kept.
    EXPECT_EQ(compact(state), before);
}

TEST(LiveSessionEdits, DeletedActiveSceneGivesWayToTheFirstSceneLeft) {
    Json state = edit_session();
    // The GM has to leave the hall first, or the presence rule would refuse the deletion. Cellar
    // (order 1) and attic (order 2) then remain, and the lower order wins.
    state["participants"]["p_gm"]["scene_id"] = "cellar";
    auto deleted = edit(state, "p_gm", "edit.batch", delete_scene("hall"));
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    EXPECT_EQ(state["active_scene_id"], "cellar");

    Json last = edit_session();
    last["document"]["scene_presets"].erase("cellar");
    last["document"]["scene_presets"].erase("attic");
    // Nobody may count as present here, or the refusal would be not_authorized and the search for
    // a successor scene would not be reached. The removed GM can still act, because the helper
    // calls apply_edit_command directly with a record that keeps its capabilities.
    for (const char* id : {"p_gm", "p_pl"}) last["participants"][id].erase("scene_id");
    last["participants"]["p_gm"]["removed"] = true;
    last["participants"]["p_pl"]["removed"] = true;
    auto refused = edit(last, "p_gm", "edit.batch", delete_scene("hall"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_scene");
    EXPECT_EQ(refused.error().message, "新しい参加先のシーンが必要です");
}

TEST(LiveSessionEdits, EveryEditRaisesTheAuthoringRevisionOnce) {
    Json state = edit_session();
    // Two operations in one batch: the revision counts the command and not its operations, so 4
    // becomes 5 and not 6.
    const Json rename = json(R"({"operations": [
        {"type": "object.rename", "target_object_id": "lamp", "name": "a"},
        {"type": "object.rename", "target_object_id": "lamp", "name": "b"}]})");
    auto renamed = edit(state, "p_gm", "edit.batch", rename);
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
    EXPECT_EQ(state["authoring_revision"], 5);
    // An undo is an edit of its own. It moves the revision on from 5 to 6 and does not bring back
    // 4.
    auto undone = edit(state, "p_gm", "edit.undo", Json::object());
    ASSERT_TRUE(undone.has_value()) << undone.error().message;
    EXPECT_EQ(state["authoring_revision"], 6);
    auto unknown = edit(state, "p_gm", "edit.copy", Json::object());
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "未対応の編集操作です");
}

}  // namespace
}  // namespace corvalen::domain::testing
