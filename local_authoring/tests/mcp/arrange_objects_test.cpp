// arrange_objects through the tool entry with a stand-in capture that
// answers with chosen operations, and the store's arrangement routine on
// its own: replay, refusals that save nothing, the edit batch's
// preconditions and a failed commit.
#include <gtest/gtest.h>

#include "mcp/render_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::RenderFixture;
using testing::set_transform;
using testing::transform_at;

// Starts from an align request that is valid for the fixture's current draft, then applies the
// overrides in extra. A null override removes the key instead of sending null, so {"anchor",
// nullptr} gives a request with no anchor at all. The revision is read on each call, so arguments
// built after an edit differ from those built before it.
Json align_arguments(RenderFixture& f, Json extra = Json::object()) {
    Json arguments = {{"draft_id", f.draft_id()},
                      {"draft_revision", f.revision()},
                      {"operation_id", "align-1"},
                      {"mode", "align"},
                      {"object_ids", {"box.a", "box.b"}},
                      {"axis", "x"},
                      {"anchor", "min"}};
    for (auto& [key, value] : extra.items()) {
        if (value.is_null()) {
            arguments.erase(key);
        } else {
            arguments[key] = value;
        }
    }
    return arguments;
}

// What the capture answers for an alignment to the x minimum: box.b goes from x 2 to x 0 at the
// same height, and box.a gets no operation.
Json aligned_operations() {
    return Json::array({set_transform("box.b", transform_at(0, 1.5, 0))});
}

// Looks in the saved state under draft id, ":arrange:" and operation id. The checks that expect no
// record mean something only while this key matches the store's format, which the checks that
// expect one confirm.
bool has_record(RenderFixture& f, const std::string& operation_id) {
    return f.stored_state().save_operations.contains(f.draft_id() + ":arrange:" + operation_id);
}

// Sends a request, then the same request again, then one with another anchor under the same
// operation id. The id decides whether the work is repeated, and the other arguments have to match
// what was saved with it.
TEST(ArrangeObjects, AlignsSavesOneBatchAndReplaysTheResend) {
    RenderFixture f;
    const auto before = f.revision();
    f.metadata = {{"arrangement_operations", aligned_operations()}, {"scene_id", "scene.start"}};
    // Built once and reused, because the resend has to carry the revision from before the edit. By
    // then the draft is at before + 1, so the resend succeeds only if the saved record is found
    // ahead of the stale revision check.
    const Json arguments = align_arguments(f);
    auto result = f.call("arrange_objects", arguments);
    ASSERT_TRUE(result) << result.error().message;

    ASSERT_EQ(f.requests.size(), 1u);
    const auto& request = f.requests[0];
    // The arguments name no size and no camera, so 640 by 360 and the "selection" fit are filled
    // in by the tool.
    EXPECT_EQ(request.width, 640u);
    EXPECT_EQ(request.height, 360u);
    ASSERT_TRUE(request.arrangement);
    EXPECT_EQ(request.arrangement->mode, "align");
    EXPECT_EQ(request.arrangement->axis, "x");
    EXPECT_EQ(request.arrangement->anchor, "min");
    ASSERT_TRUE(request.camera);
    EXPECT_EQ(request.camera->fit, "selection");

    const Json& content = (*result)["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "image");
    const Json& summary = (*result)["structuredContent"]["result"];
    // Compares the full key list, so a field added to or dropped from the result fails here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ack", "camera", "changed_object_ids", "draft_id", "draft_revision",
                                              "height", "operation_id", "render", "replayed", "requested_camera",
                                              "requested_scene_id", "scene_id", "source_draft_revision", "width"}));
    // One saved batch raises the revision by one, while source_draft_revision stays at the
    // revision that was rendered.
    EXPECT_EQ(summary["draft_revision"], before + 1);
    EXPECT_EQ(summary["source_draft_revision"], before);
    EXPECT_EQ(summary["replayed"], false);
    EXPECT_EQ(summary["width"], 640);
    EXPECT_TRUE(json_equal(summary["changed_object_ids"], Json::array({"box.b"})));
    EXPECT_TRUE(json_equal(summary["requested_camera"]["object_ids"], Json::array({"box.a", "box.b"})));
    EXPECT_TRUE(summary["ack"].is_object());

    const Json stored = f.stored_draft();
    EXPECT_EQ(stored["draft_revision"], before + 1);
    EXPECT_TRUE(json_equal(stored["document"]["objects"]["box.b"]["transform"], transform_at(0, 1.5, 0)));
    EXPECT_EQ(f.stored_state().active_draft_id, f.draft_id());
    ASSERT_TRUE(has_record(f, "align-1"));

    // The resend: the stored result, no image, no second render or edit.
    auto again = f.call("arrange_objects", arguments);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(f.requests.size(), 1u);
    EXPECT_EQ((*again)["content"].size(), 1u);
    EXPECT_EQ((*again)["content"][0]["type"], "text");
    const Json& replayed = (*again)["structuredContent"]["result"];
    EXPECT_EQ(replayed["replayed"], true);
    EXPECT_EQ(replayed["draft_revision"], before + 1);
    EXPECT_FALSE(replayed.contains("width"));
    EXPECT_EQ(f.revision(), before + 1);

    // Answering this with the saved result would report an alignment to min for a request that
    // asked for max.
    Json changed = arguments;
    changed["anchor"] = "max";
    auto mismatch = f.call("arrange_objects", changed);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, "operation_mismatch");
    EXPECT_EQ(mismatch.error().message, "同じ配置操作IDの内容を変更できません。");
}

// Each row changes a valid align request just enough to be refused, and the refusal has to come
// before a capture is asked for. The calls after the table cover the longest accepted id and a
// revision that is not current.
TEST(ArrangeObjects, ArgumentRefusals) {
    struct Row {
        Json extra;
        const char* code;
        const char* message;
    };
    const std::string max_id(160, 'o');
    // The shared message covers rules that depend on the mode. Align refuses a single object, a
    // missing anchor and surface ids; distribute refuses two objects, and also three when an
    // anchor is left in. Ground refuses an axis or an anchor, and its first two rows each remove
    // one of them so that the other is tested alone.
    const std::vector<Row> rows = {
        {{{"object_ids", {"box.a"}}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"anchor", nullptr}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"anchor", "middle"}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"axis", "X"}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"axis", "xy"}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"surface_object_ids", {"box.c"}}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"mode", "distribute"}, {"anchor", nullptr}}, "invalid_request",
         "配置の対象数・軸・揃え方を確認してください。"},
        {{{"mode", "distribute"}, {"object_ids", {"box.a", "box.b", "box.c"}}}, "invalid_request",
         "配置の対象数・軸・揃え方を確認してください。"},
        {{{"mode", "ground"}, {"anchor", nullptr}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"mode", "ground"}, {"axis", nullptr}}, "invalid_request", "配置の対象数・軸・揃え方を確認してください。"},
        {{{"mode", "ground"}, {"axis", nullptr}, {"anchor", nullptr}, {"surface_object_ids", Json::array()}},
         "invalid_request", "重複のないObject IDを1〜128件で指定してください。"},
        {{{"mode", "Align"}}, "invalid_request", "align・distribute・groundのいずれかを指定してください。"},
        {{{"object_ids", {"box.a", "box.a"}}}, "invalid_request", "重複のないObject IDを1〜128件で指定してください。"},
        {{{"operation_id", std::string(161, 'o')}}, "invalid_request", "operation_idは1〜160文字で指定してください。"},
        {{{"operation_id", " "}}, "invalid_request", "operation_idは1〜160文字で指定してください。"},
        {{{"scene_id", "a/b"}}, "invalid_request", "idの形式が不正です。"},
        {{{"scene_id", "scene.none"}}, "not_found", "指定したローカルデータがありません。"},
        {{{"object_ids", {"box.a", "box.zz"}}}, "not_found", "指定したローカルデータがありません。"},
        {{{"mode", nullptr}}, "invalid_json", "missing field `mode`"},
        {{{"draft_revision", -1}}, "invalid_json", nullptr},
        {{{"axis", 1}}, "invalid_json", nullptr},
    };
    for (const auto& row : rows) {
        RenderFixture f;
        auto result = f.call("arrange_objects", align_arguments(f, row.extra));
        ASSERT_FALSE(result) << row.extra.dump();
        EXPECT_EQ(result.error().code, row.code) << row.extra.dump();
        if (row.message != nullptr) {
            EXPECT_EQ(result.error().message, row.message) << row.extra.dump();
        }
        EXPECT_TRUE(f.requests.empty()) << row.extra.dump();
    }

    RenderFixture f;
    // An empty list is a valid answer, so the call with the longest id succeeds without moving an
    // object. With no list at all it would end in render_failed.
    f.metadata = {{"arrangement_operations", Json::array()}};
    EXPECT_TRUE(f.call("arrange_objects", align_arguments(f, {{"operation_id", max_id}})));
    // The id "x" has no record yet, so neither a replay nor a mismatch can answer ahead of the
    // revision check.
    auto stale = f.call("arrange_objects", align_arguments(f, {{"draft_revision", 1000}, {"operation_id", "x"}}));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "下書きが更新されています。読み直してから撮影してください。");
}

// Copy mode with nothing granted makes the draft unwritable. The request also lacks a revision and
// an operation id and names an unknown mode, so draft_not_writable shows that the permission is
// decided first.
TEST(ArrangeObjects, DraftNotWritableIsRefusedBeforeTheOtherArguments) {
    RenderFixture f;
    f.connection().permissions.draft_edit_mode = authoring::DraftEditMode::Copy;
    auto result = f.call("arrange_objects", {{"draft_id", f.draft_id()}, {"mode", "sideways"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "draft_not_writable");
}

// Every row fails after the render and leaves no change and no record, so
// the identical resend runs the whole flow again.
TEST(ArrangeObjects, RefusedOperationsSaveNothing) {
    struct Row {
        Json metadata;
        const char* code;
        const char* message;
    };
    // All 129 operations target box.a, which also breaks the rule against two operations for one
    // object. The limit message therefore shows that the count is checked first.
    Json too_many = Json::array();
    for (int i = 0; i < 129; ++i) too_many.push_back(set_transform("box.a", transform_at(i, 0, 0)));
    Json extra_member = set_transform("box.a", transform_at(0, 0, 0));
    extra_member["name"] = "A2";
    Json bad_transform = set_transform("box.a", transform_at(0, 0, 0));
    bad_transform["transform"]["scale"] = {0.0, 1.0, 1.0};
    // A missing list, an object in its place and null metadata count as a failed render, while a
    // list with bad contents counts as an invalid request. The delete row has a requested target
    // and a transform, so its type is what gets it refused.
    const std::vector<Row> rows = {
        {Json::object(), "render_failed", "描画結果に配置の更新内容がありません。"},
        {{{"arrangement_operations", Json::object()}}, "render_failed", "描画結果に配置の更新内容がありません。"},
        {nullptr, "render_failed", "描画結果に配置の更新内容がありません。"},
        {{{"arrangement_operations", too_many}}, "invalid_request", "配置結果が上限を超えています。"},
        {{{"arrangement_operations", {"box.a"}}}, "invalid_request", "配置結果の対象がありません。"},
        {{{"arrangement_operations", {{{"type", "object.set_transform"}, {"target_object_id", 7}}}}},
         "invalid_request", "配置結果の対象がありません。"},
        {{{"arrangement_operations", {{{"type", "object.set_transform"}, {"transform", transform_at(0, 0, 0)}}}}},
         "invalid_request", "配置結果の対象がありません。"},
        {{{"arrangement_operations", {set_transform("box.c", transform_at(0, 0, 0))}}}, "invalid_request",
         "要求した物体の位置・回転・大きさだけを更新できます。"},
        {{{"arrangement_operations", {set_transform("object.root", transform_at(0, 0, 0))}}}, "invalid_request",
         "要求した物体の位置・回転・大きさだけを更新できます。"},
        {{{"arrangement_operations",
           {set_transform("box.a", transform_at(0, 0, 0)), set_transform("box.a", transform_at(1, 0, 0))}}},
         "invalid_request", "要求した物体の位置・回転・大きさだけを更新できます。"},
        {{{"arrangement_operations", {extra_member}}}, "invalid_request",
         "要求した物体の位置・回転・大きさだけを更新できます。"},
        {{{"arrangement_operations",
           {{{"type", "object.delete"}, {"target_object_id", "box.a"}, {"transform", transform_at(0, 0, 0)}}}}},
         "invalid_request", "要求した物体の位置・回転・大きさだけを更新できます。"},
        {{{"arrangement_operations", {bad_transform}}}, "invalid_request", nullptr},
    };
    for (const auto& row : rows) {
        RenderFixture f;
        const auto before = f.revision();
        f.metadata = row.metadata;
        // The refused call leaves the revision alone, so the same arguments are still current for
        // the resend.
        const Json arguments = align_arguments(f);
        auto result = f.call("arrange_objects", arguments);
        ASSERT_FALSE(result) << row.metadata.dump().substr(0, 200);
        EXPECT_EQ(result.error().code, row.code) << row.metadata.dump().substr(0, 200);
        if (row.message != nullptr) {
            EXPECT_EQ(result.error().message, row.message);
        }
        EXPECT_EQ(f.revision(), before);
        EXPECT_FALSE(has_record(f, "align-1"));

        // The capture now gives a usable answer. The two requests counted below are one for the
        // refusal and one for the resend; a record left by the refusal would have kept the resend
        // from rendering.
        f.metadata = {{"arrangement_operations", aligned_operations()}};
        auto resent = f.call("arrange_objects", arguments);
        ASSERT_TRUE(resent) << resent.error().message;
        EXPECT_EQ(f.requests.size(), 2u);
        EXPECT_EQ(f.revision(), before + 1);
    }
}

// An empty operation list is a success with nothing to edit: ack is null and both revisions stay
// at before, yet the image is returned and the record is saved.
TEST(ArrangeObjects, NoOperationsStillStoresTheRecord) {
    RenderFixture f;
    const auto before = f.revision();
    f.metadata = {{"arrangement_operations", Json::array()}};
    auto result = f.call("arrange_objects",
                         align_arguments(f, {{"mode", "ground"}, {"axis", nullptr}, {"anchor", nullptr},
                                             {"object_ids", {"box.b"}}, {"surface_object_ids", {"object.floor"}}}));
    ASSERT_TRUE(result) << result.error().message;
    const Json& summary = (*result)["structuredContent"]["result"];
    EXPECT_TRUE(summary["ack"].is_null());
    EXPECT_TRUE(summary["changed_object_ids"].empty());
    EXPECT_EQ(summary["draft_revision"], before);
    EXPECT_EQ(summary["source_draft_revision"], before);
    EXPECT_EQ((*result)["content"][0]["type"], "image");
    EXPECT_TRUE(has_record(f, "align-1"));
    EXPECT_TRUE(f.requests[0].arrangement->surface_object_ids);
}

// Another window saves the draft while the capture runs: the second
// revision check refuses and nothing of the arrangement is kept.
TEST(ArrangeObjects, EditDuringTheRenderIsAConflict) {
    RenderFixture f;
    const auto before = f.revision();
    f.metadata = {{"arrangement_operations", aligned_operations()}};
    // Runs inside the capture, after the first revision check has passed, so the draft moves to
    // before + 1 while the arrangement is still being worked out.
    f.during_render = [&] { f.edit_elsewhere("box.c", 7.0); };
    auto result = f.call("arrange_objects", align_arguments(f));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "conflict");
    EXPECT_EQ(result.error().message, "描画中に下書きが更新されました。読み直してから配置してください。");
    // The one step up belongs to the other window's edit of box.c; a saved arrangement would have
    // added another.
    EXPECT_EQ(f.revision(), before + 1);
    EXPECT_FALSE(has_record(f, "align-1"));
    EXPECT_TRUE(json_equal(f.stored_draft()["document"]["objects"]["box.b"]["transform"]["position"],
                           Json::array({2.0, 1.5, 0.0})));
}

}  // namespace
}  // namespace corvalen::local_authoring
