// Edit batches through the draft command route are checked against the
// project's assets as a save would check the result: a batch that leaves a
// reference the next save or export refuses is refused and writes nothing;
// a draft that already holds such a reference stays editable, and undo is
// never refused.

#include <gtest/gtest.h>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

// Refusals are compared whole, so this code and text must match what the command route returns
// exactly.
const LocalApiError kNotAModel =
    api_error("invalid_request", "配置モデルには検証済みのGLB/glTFまたはVRM 1.0素材を選択してください。");

// Each test starts from a committed project with a model asset, an image asset and a crate whose
// model names the first. Tests set up asset changes directly in session.state and commit them,
// then send the edits under test through the command route.
class DraftAssetChecksTest : public testing::NewProjectTest {
protected:
    DraftAssetChecksTest() : NewProjectTest("素材の村") {}

    void SetUp() override {
        NewProjectTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a half-made project.
        if (HasFatalFailure()) return;
        add_asset("asset_model", "model");
        add_asset("asset_image", "image");
        Json& objects = document()["objects"];
        objects["crate"] = {{"id", "crate"},
                            {"kind", "mesh"},
                            {"name", "箱"},
                            {"parent_id", document()["root_object_id"]},
                            {"order", 5},
                            {"scene_id", document()["initial_scene_id"]},
                            {"components", {{"model", {{"asset_id", "asset_model"}}}}},
                            {"transform", {{"position", {0, 0, 0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}}}};
        commit();
    }

    // Writes the id itself as the file's content, so the recorded size is true: "asset_model" is
    // 11 bytes. Only the kind marks an asset as a model here. The record stays in memory until
    // commit() is called.
    void add_asset(const std::string& id, const std::string& kind) {
        const std::string path = "assets/" + id + ".bin";
        testing::write_text(session.root / path, id);
        session.state.assets.insert_or_assign(id, Json{{"id", id},
                                                       {"kind", kind},
                                                       {"name", id},
                                                       {"path", path},
                                                       {"size", id.size()},
                                                       {"created_at", 1},
                                                       {"metadata", Json::object()},
                                                       {"status", "ready"}});
    }

    // A failed assertion here ends this helper, not the test that called it.
    void commit() { ASSERT_TRUE(commit_project_state(session.root, session.state)); }

    // Numbers the commands op_1, op_2 and so on, so no two in a test share an operation id.
    std::expected<Json, LocalApiError> command(const std::string& type, Json payload) {
        Json body = {{"operation_id", "op_" + std::to_string(++sent)}, {"type", type}, {"payload", std::move(payload)}};
        return handle_api_request(session, "POST", "/api/worlds/" + world + "/drafts/" + draft + "/commands",
                                  std::move(body), std::nullopt);
    }
    // Sends a batch of one, so a refusal can only come from that operation.
    std::expected<Json, LocalApiError> send(const Json& operation) {
        return command("edit.batch", {{"operations", Json::array({operation})}});
    }

    // Refers into the live state: copy the result to keep a value for comparison, and call again
    // after a command or reload, which may replace the node.
    Json& document() { return session.state.drafts.at(draft)["document"]; }
    Json revision() { return session.state.drafts.at(draft)["draft_revision"]; }

    int sent = 0;
};

Json set_model(const std::string& asset_id) {
    return {{"type", "object.set_component"},
            {"target_object_id", "crate"},
            {"component", "model"},
            {"value", {{"asset_id", asset_id}}}};
}

Json handout(const std::string& body, Json asset_ids) {
    return {{"type", "handout.upsert"},
            {"handout_id", "handout.map"},
            {"value",
             {{"id", "handout.map"},
              {"title", "地図"},
              {"body", body},
              {"asset_ids", std::move(asset_ids)},
              {"audience", {{"scope", "all"}}},
              {"order", 0}}}};
}

TEST_F(DraftAssetChecksTest, BatchesLeavingAReferenceTheProjectRefusesAreRefused) {
    struct Case {
        const char* name;
        Json operation;
        LocalApiError refusal;
    };
    // The model cases share one refusal whether the asset is missing or of the wrong kind. The
    // handout cases name the asset, and their ids differ, so the message shows which of the two
    // places was checked.
    const std::vector<Case> cases = {
        {"a model pointing to an image", set_model("asset_image"), kNotAModel},
        {"a model pointing to a missing asset", set_model("asset_gone"), kNotAModel},
        {"a handout body naming a missing asset", handout("![地図](asset://asset_gone)", Json::array()),
         api_error("missing_asset", "参照素材「asset_gone」がありません。")},
        {"a handout listing a missing asset", handout("地図", Json::array({"asset_lost"})),
         api_error("missing_asset", "参照素材「asset_lost」がありません。")},
    };
    const Json before = revision();
    // A copy, since a reference would compare the document with itself below.
    const Json document_before = document();
    for (const Case& c : cases) {
        auto answer = send(c.operation);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), c.refusal) << c.name << ": " << format_local_error(answer.error());
        EXPECT_EQ(revision(), before) << c.name;
        EXPECT_TRUE(json_equal(document(), document_before)) << c.name;
    }
    // The checks above see only memory; reloading from disk shows that no refused batch reached
    // the files.
    ASSERT_TRUE(reload_project_state(session.root, session.state));
    EXPECT_EQ(revision(), before);
}

TEST_F(DraftAssetChecksTest, BatchesNamingFittingAssetsAreAccepted) {
    add_asset("asset_model_2", "model");
    commit();
    // The image that is refused as a crate's model is accepted in a handout, here through both the
    // body and the list.
    for (const Json& operation :
         {set_model("asset_model_2"), handout("![地図](asset://asset_image)", Json::array({"asset_image"}))}) {
        auto answer = send(operation);
        ASSERT_TRUE(answer.has_value()) << format_local_error(answer.error()) << "\n" << to_compact_json(operation);
    }
    EXPECT_EQ(document()["objects"]["crate"]["components"]["model"]["asset_id"], "asset_model_2");
    EXPECT_EQ(document()["handouts"]["handout.map"]["asset_ids"], Json::array({"asset_image"}));
}

// A draft whose model asset was deleted after it was placed.
TEST_F(DraftAssetChecksTest, ADraftAlreadyFailingTheCheckStaysEditable) {
    // Drops only the asset's record; the crate still names it.
    session.state.assets.erase("asset_model");
    commit();
    // Confirms that the draft really fails the check, without which the accepted edits below would
    // prove nothing.
    ASSERT_FALSE(check_document_against_project(session.state, document()));

    auto renamed = send({{"type", "object.rename"}, {"target_object_id", "crate"}, {"name", "古い箱"}});
    ASSERT_TRUE(renamed.has_value()) << format_local_error(renamed.error());
    EXPECT_EQ(document()["objects"]["crate"]["name"], "古い箱");
    auto unrelated = send(handout("地図", Json::array()));
    ASSERT_TRUE(unrelated.has_value()) << format_local_error(unrelated.error());

    // A new bad reference elsewhere is still refused.
    Json second = document()["objects"]["crate"];
    second["id"] = "crate.2";
    // The crate's missing asset and this image give the same error, so a check that only compared
    // errors before and after the batch would let this one through.
    second["components"]["model"]["asset_id"] = "asset_image";
    auto worse = send({{"type", "object.create"}, {"object", second}});
    ASSERT_FALSE(worse.has_value());
    EXPECT_EQ(worse.error(), kNotAModel);
}

// Undo brings back the model the draft held, whose asset is gone since.
TEST_F(DraftAssetChecksTest, UndoIsNotRefusedForRestoringAFormerState) {
    add_asset("asset_model_2", "model");
    commit();
    ASSERT_TRUE(send(set_model("asset_model_2")).has_value());
    // Erased after the edit, so that undo is the step that brings the dangling reference back.
    session.state.assets.erase("asset_model");
    commit();

    auto undone = command("edit.undo", Json::object());
    ASSERT_TRUE(undone.has_value()) << format_local_error(undone.error());
    // The crate now names an asset the project lacks, which an edit.batch setting it would be
    // refused for.
    EXPECT_EQ(document()["objects"]["crate"]["components"]["model"]["asset_id"], "asset_model");
    auto redone = command("edit.redo", Json::object());
    ASSERT_TRUE(redone.has_value()) << format_local_error(redone.error());
    EXPECT_EQ(document()["objects"]["crate"]["components"]["model"]["asset_id"], "asset_model_2");
}

}  // namespace
}  // namespace corvalen::local_authoring
