// The scene edits the editor's scenes section sends, through the real draft
// command route of a new world: the new scene's skeleton, renaming, making
// it first, its environment, deleting, and the draft's refusals.

#include <gtest/gtest.h>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

class SceneEditsTest : public testing::NewProjectTest {
protected:
    SceneEditsTest() : NewProjectTest("場面の村") {}

    std::expected<Json, LocalApiError> send(const Json& operation) {
        Json command = {{"operation_id", "op_" + std::to_string(++sent)},
                        {"type", "edit.batch"},
                        {"payload", {{"operations", Json::array({operation})}}}};
        return handle_api_request(session, "POST", commands_path(), std::move(command), std::nullopt);
    }

    void accepted(const Json& operation) {
        auto answer = send(operation);
        ASSERT_TRUE(answer.has_value()) << format_local_error(answer.error()) << "\n" << to_compact_json(operation);
    }

    void undo() {
        Json command = {{"operation_id", "op_" + std::to_string(++sent)}, {"type", "edit.undo"}, {"payload", Json::object()}};
        auto answer = handle_api_request(session, "POST", commands_path(), std::move(command), std::nullopt);
        ASSERT_TRUE(answer.has_value()) << format_local_error(answer.error());
    }

    std::string commands_path() const { return "/api/worlds/" + world + "/drafts/" + draft + "/commands"; }
    const Json& document() const { return session.state.drafts.at(draft)["document"]; }
    const Json& scenes() const { return document()["scene_presets"]; }

    int sent = 0;
};

// The skeleton the section makes for a second scene of a new world: the
// template's scene has no order, so the new one gets 1. Its id sorts
// before "scene.start", and it still comes after it.
Json new_scene() {
    return {{"id", "scene.0"},
            {"title", "シーン2"},
            {"audience", {{"scope", "all"}}},
            {"object_overrides", Json::object()},
            {"order", 1}};
}

Json upsert(const Json& value) {
    return {{"type", "scene.upsert"}, {"scene_id", value["id"]}, {"value", value}};
}

TEST_F(SceneEditsTest, TheNewSceneSkeletonIsAcceptedAndComesLast) {
    accepted(upsert(new_scene()));
    EXPECT_TRUE(json_equal(scenes()["scene.0"], new_scene())) << to_compact_json(scenes());
    EXPECT_EQ(document()["initial_scene_id"], "scene.start");

    Json renamed = new_scene();
    renamed["title"] = "<b>夜の森</b>";
    accepted(upsert(renamed));
    EXPECT_EQ(scenes()["scene.0"]["title"], "<b>夜の森</b>");

    accepted({{"type", "document.set_initial_scene"}, {"scene_id", "scene.0"}});
    EXPECT_EQ(document()["initial_scene_id"], "scene.0");
    EXPECT_TRUE(json_equal(scenes()["scene.0"]["order"], Json(-1.0)));

    undo();
    EXPECT_EQ(document()["initial_scene_id"], "scene.start");
    accepted({{"type", "scene.delete"}, {"scene_id", "scene.0"}});
    EXPECT_FALSE(scenes().contains("scene.0"));
    undo();
    EXPECT_EQ(scenes()["scene.0"]["title"], "<b>夜の森</b>");
}

TEST_F(SceneEditsTest, TheEnvironmentFieldsTheSectionOffersAreAccepted) {
    Json scene = new_scene();
    scene["environment"] = {{"background", "#87ceeb"},  {"ambient_color", "#ffeedd"}, {"ground_color", "#223344"},
                            {"ambient_intensity", 0.75}, {"fog_color", "#cccccc"},    {"fog_density", 0.05},
                            {"lantern", true}};
    accepted(upsert(scene));
    EXPECT_TRUE(json_equal(scenes()["scene.0"]["environment"], scene["environment"]));
}

TEST_F(SceneEditsTest, TheDraftsRefusalsAreItsOwnTexts) {
    struct Case {
        const char* name;
        Json operation;
        LocalApiError refusal;
    };
    Json turned_without_image = new_scene();
    turned_without_image["environment"] = {{"panorama_rotation_deg", 90}};
    // An operation's own refusal says which operation it was; the document
    // check after them all refuses the batch as a whole.
    LocalApiError of_the_operation = api_error("invalid_scene", "シーンが存在しません");
    of_the_operation.operation_index = 0;
    const std::vector<Case> cases = {
        // The template's objects stand in its start scene.
        {"a scene its objects stand in",
         {{"type", "scene.delete"}, {"scene_id", "scene.start"}},
         api_error("invalid_document", "場面参照が存在しません: scene.start")},
        {"a panorama's direction without its image", upsert(turned_without_image),
         api_error("invalid_document", "パノラマ背景の向きや明るさを指定するには画像が必要です")},
        {"first of a scene that does not exist",
         {{"type", "document.set_initial_scene"}, {"scene_id", "scene.gone"}},
         of_the_operation},
    };
    for (const Case& c : cases) {
        auto answer = send(c.operation);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), c.refusal) << c.name << ": " << format_local_error(answer.error());
    }
    EXPECT_TRUE(scenes().contains("scene.start"));
    EXPECT_FALSE(scenes().contains("scene.0"));
}

}  // namespace
}  // namespace corvalen::local_authoring
