/*
 * Builds a project in a temporary folder, adds a second draft over the API, saves the first
 * draft's initial scene as a snapshot and computes its insertion into the second draft's document.
 * The insert yields both a list of operations and a finished document. Sending the operations as
 * one command must bring the second draft to that same document, in the live session and again
 * after the project is reopened from its folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/scene_library.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::TempDir;

// A missing key and a non-string value both give an empty string, so callers that need the value
// assert that it is not empty.
std::string text_of(const Json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A scene saved from the new-world draft and inserted into a second draft:
// the insert's operations, sent through the draft commands route, leave the
// second draft equal to the document the insert returned.
TEST(SceneLibraryThroughTheLocalApi, InsertedOperationsGiveTheReturnedDocument) {
    TempDir dir;
    auto created = create_project_session(dir / "world", "テスト世界");
    ASSERT_TRUE(created.has_value()) << format_local_error(created.error());
    ProjectSession session = std::move(*created);
    const std::string world = text_of(session.state.world, "id");
    const std::string first = session.state.active_draft_id;
    const std::string world_path = "/api/worlds/" + world;

    auto second_answer = handle_api_request(session, "POST", world_path + "/drafts",
                                            Json{{"name", "二"}, {"operation_id", "d2"}}, std::nullopt);
    ASSERT_TRUE(second_answer.has_value()) << format_local_error(second_answer.error());
    const std::string second = text_of(*second_answer, "id");
    ASSERT_FALSE(second.empty());

    const domain::DocumentRules rules = domain::validation_document_rules();
    // Held by value, not by reference, so it still shows the first draft as it was before the
    // insert when the last check compares against it.
    const Json source = session.state.drafts.at(first)["document"];
    const std::string scene = text_of(source, "initial_scene_id");
    ASSERT_FALSE(scene.empty());
    auto snapshot = domain::save_scene_to_library(source, scene, rules);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
    EXPECT_EQ(to_compact_json((*snapshot)["warnings"]), "[]");

    // Nothing changes the second draft between this copy and the command below, so the operations
    // are applied to the same document they were computed from.
    const Json target = session.state.drafts.at(second)["document"];
    auto inserted = domain::insert_library_scene(*snapshot, target, Json::object(), rules);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().code << ": " << inserted.error().message;
    ASSERT_LE((*inserted)["operations"].size(), 128u);

    Json command = Json::object();
    command["operation_id"] = "insert-scene";
    command["type"] = "edit.batch";
    command["payload"]["operations"] = (*inserted)["operations"];
    auto ack = handle_api_request(session, "POST", world_path + "/drafts/" + second + "/commands", command, std::nullopt);
    ASSERT_TRUE(ack.has_value()) << format_local_error(ack.error());

    // Both in memory and as stored in the project folder.
    EXPECT_TRUE(json_equal(session.state.drafts.at(second)["document"], (*inserted)["document"]))
        << to_compact_json(session.state.drafts.at(second)["document"]) << "\n"
        << to_compact_json((*inserted)["document"]);
    // A second session loaded from the same root has its own state, so these checks do not just
    // reread the first session's memory.
    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_TRUE(json_equal(reopened->state.drafts.at(second)["document"], (*inserted)["document"]));
    // The first draft is untouched.
    EXPECT_TRUE(json_equal(reopened->state.drafts.at(first)["document"], source));
}

}  // namespace
}  // namespace corvalen::local_authoring
