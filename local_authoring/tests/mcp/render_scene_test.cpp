// render_scene through the tool entry with a stand-in capture: the request
// it hands over, every refusal before a capture starts, the checks of the
// PNG that comes back, and the result with the image first.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "corvalen/asset_validation/base64.h"
#include "mcp/render_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::make_png;
using testing::RenderFixture;

// Sends render_scene calls through the tool entry and checks both the answer and what the
// fixture's capture recorded. Arguments are built from the draft as stored on disk, the tool
// checks them and hands the capture a snapshot, and the PNG and metadata that come back are
// checked and turned into the result. Each test makes its own fixture, so recorded requests and
// project files never carry over. Tests that compare files read them in binary, after the
// arguments are built, because reading the revision opens the project. The last test calls the
// camera helpers directly, with no fixture.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The revision is read from disk at the moment of the call, so the arguments match the draft as it
// stands then. Members of extra are assigned last and replace the defaults, which lets a row send
// draft_revision as "1" or -1 while the draft id stays valid.
Json render_arguments(RenderFixture& f, Json extra = Json::object()) {
    Json arguments = {{"draft_id", f.draft_id()}, {"draft_revision", f.revision()}};
    for (auto& [key, value] : extra.items()) arguments[key] = value;
    return arguments;
}

// With no scene, camera or size given, the size falls back to 960 by 540 while the scene and
// camera stay unset in the request, leaving that choice to the capture.
TEST(RenderScene, DefaultsRenderTheDraftAsReadAndPutTheImageFirst) {
    RenderFixture f;
    auto result = f.call("render_scene", render_arguments(f));
    ASSERT_TRUE(result) << result.error().message;
    // Stops the test here if the capture did not run exactly once, since the lines below index the
    // first recorded request and project.
    ASSERT_EQ(f.requests.size(), 1u);
    const auto& request = f.requests[0];
    EXPECT_EQ(f.projects[0], f.root());
    EXPECT_EQ(request.width, 960u);
    EXPECT_EQ(request.height, 540u);
    EXPECT_FALSE(request.scene_id);
    EXPECT_FALSE(request.camera);
    EXPECT_FALSE(request.arrangement);
    auto draft = f.call("get_draft", {{"draft_id", f.draft_id()}});
    ASSERT_TRUE(draft);
    // The capture must get the same draft form that get_draft shows an agent, so the picture
    // matches what the agent has read.
    EXPECT_TRUE(json_equal(request.snapshot, (*draft)["structuredContent"]["result"]));

    EXPECT_FALSE(result->contains("isError"));
    const Json& content = (*result)["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "image");
    EXPECT_EQ(content[0]["mimeType"], "image/png");
    // The fixture made its PNG with the same make_png call, so equality after decoding the base64
    // shows the image bytes pass through unchanged.
    EXPECT_EQ(asset_validation::decode_base64(content[0]["data"].get<std::string>()), make_png(960, 540));
    EXPECT_EQ(content[1]["type"], "text");
    const Json& summary = (*result)["structuredContent"]["result"];
    EXPECT_EQ((*result)["structuredContent"]["ok"], true);
    // The text block is the compact form of the structured result, so a client reading either one
    // gets the same facts.
    EXPECT_EQ(content[1]["text"], to_compact_json(summary));
    // The fixture's metadata names a scene but no camera. So scene_id is filled from the capture's
    // report, camera is null, and both requested_ members are null because the call asked for
    // neither.
    const Json expected = {{"camera", nullptr},
                           {"draft_id", f.draft_id()},
                           {"draft_revision", f.revision()},
                           {"height", 540},
                           {"render", {{"scene_id", "scene.start"}}},
                           {"requested_camera", nullptr},
                           {"requested_scene_id", nullptr},
                           {"scene_id", "scene.start"},
                           {"width", 960}};
    EXPECT_TRUE(json_equal(summary, expected)) << summary.dump();
}

// The capture's metadata names a different scene and camera than the call did. The summary gives
// the reported values under scene_id and camera, and keeps the asked-for ones under the requested_
// names, so an agent can see that they differ.
TEST(RenderScene, ReportedSceneAndCameraWinOverTheRequestedOnes) {
    RenderFixture f;
    f.metadata = {{"camera", {{"fov", 35.0}}}, {"scene_id", "scene.other"}, {"material_choices", Json::object()}};
    auto result = f.call("render_scene",
                         render_arguments(f, {{"scene_id", "scene.start"},
                                              {"camera", {{"projection", "orthographic"}, {"view", "top"}}},
                                              {"width", 256},
                                              {"height", 2048}}));
    ASSERT_TRUE(result) << result.error().message;
    const Json& summary = (*result)["structuredContent"]["result"];
    EXPECT_EQ(summary["scene_id"], "scene.other");
    EXPECT_EQ(summary["requested_scene_id"], "scene.start");
    EXPECT_TRUE(json_equal(summary["camera"], Json({{"fov", 35.0}})));
    // The call gave a projection and a view and no fov. The requested camera is written back with
    // its default filled in, hence 50.0 here against the reported 35.0.
    EXPECT_TRUE(json_equal(summary["requested_camera"],
                           Json({{"fov", 50.0}, {"projection", "orthographic"}, {"view", "top"}})));
    EXPECT_TRUE(json_equal(summary["render"], f.metadata));
    // 256 and 2048 are the two ends of the allowed range, so this call also shows that both bounds
    // are inclusive. The refusal rows further down cover 255 and 2049.
    EXPECT_EQ(summary["width"], 256);
    EXPECT_EQ(summary["height"], 2048);
}

// Each row is refused before any capture starts.
TEST(RenderScene, ArgumentRefusalsStartNoCapture) {
    // One bad argument set with the error it must give. A null message means that just the code is
    // compared for that row.
    struct Row {
        Json extra;
        const char* code;
        const char* message;
    };
    // One ID more than the 128 allowed. The IDs are distinct, so the duplicate rule does not
    // apply, and the row expects the count message rather than not_found: the size of the list is
    // judged before its IDs are looked up.
    const std::string ids_129 = [] {
        Json ids = Json::array();
        for (int i = 0; i < 129; ++i) ids.push_back("o" + std::to_string(i));
        return ids.dump();
    }();
    // Two kinds of camera refusal are kept apart. A value of the wrong shape, such as an unknown
    // field, a number in place of the camera or a null fov, gives invalid_json. A readable camera
    // that breaks a rule gives invalid_request: a position without a target, the two points 0.0009
    // apart, a fov of 9.99 or 120.01, an orthographic_size under the default perspective
    // projection, or object_ids without the selection fit. IDs that are well formed but not in the
    // draft give not_found.
    const std::vector<Row> rows = {
        {{{"draft_revision", "1"}}, "invalid_request", "draft_revisionを0以上の整数で指定してください。"},
        {{{"draft_revision", -1}}, "invalid_request", "draft_revisionを0以上の整数で指定してください。"},
        {{{"scene_id", "a/b"}}, "invalid_request", "scene_idの形式が不正です。"},
        {{{"scene_id", " "}}, "invalid_request", "scene_idは1〜200文字で指定してください。"},
        {{{"scene_id", "scene.none"}}, "not_found", "指定したローカルデータがありません。"},
        {{{"camera", {{"zoom", 2}}}}, "invalid_json",
         "unknown field `zoom`, expected one of `projection`, `view`, `position`, `target`, `fov`, "
         "`orthographic_size`, `fit`, `object_ids`"},
        {{{"camera", 5}}, "invalid_json", "invalid type: integer `5`, expected struct Camera"},
        {{{"camera", "top"}}, "invalid_json", "invalid type: string \"top\", expected struct Camera"},
        {{{"camera", {{"fov", nullptr}}}}, "invalid_json", nullptr},
        {{{"camera", Json::parse("[\"perspective\",\"free\",null,null,50,null,null,null,1]")}}, "invalid_json",
         nullptr},
        {{{"camera", {{"view", "TOP"}}}}, "invalid_request", "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"projection", "ortho"}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"position", {0, 1, 2}}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"position", {0, 0, 0}}, {"target", {0, 0, 0.0009}}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"position", {1000000.5, 0, 0}}, {"target", {0, 0, 0}}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"fov", 9.99}}}}, "invalid_request", "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"fov", 120.01}}}}, "invalid_request", "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"orthographic_size", 1.0}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"fit", "selection"}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"object_ids", {"box.a"}}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"fit", "scene"}, {"object_ids", {"box.a"}}}}}, "invalid_request",
         "カメラの投影・向き・位置・表示範囲を確認してください。"},
        {{{"camera", {{"fit", "selection"}, {"object_ids", {"box.a", "box.a"}}}}}, "invalid_request",
         "重複のないObject IDを1〜128件で指定してください。"},
        {{{"camera", {{"fit", "selection"}, {"object_ids", {"  "}}}}}, "invalid_request",
         "重複のないObject IDを1〜128件で指定してください。"},
        {{{"camera", {{"fit", "selection"}, {"object_ids", {std::string(201, 'a')}}}}}, "invalid_request",
         "重複のないObject IDを1〜128件で指定してください。"},
        {{{"camera", {{"fit", "selection"}, {"object_ids", Json::parse(ids_129)}}}}, "invalid_request",
         "重複のないObject IDを1〜128件で指定してください。"},
        {{{"camera", {{"fit", "selection"}, {"object_ids", {"box.zz"}}}}}, "not_found",
         "指定したローカルデータがありません。"},
        {{{"width", 255}}, "invalid_request", "画像サイズは256〜2048ピクセルです。"},
        {{{"width", 2049}}, "invalid_request", "画像サイズは256〜2048ピクセルです。"},
        {{{"width", -1}}, "invalid_request", "画像サイズは256〜2048ピクセルです。"},
        {{{"width", 960.5}}, "invalid_request", "画像サイズは256〜2048ピクセルです。"},
        {{{"width", "960"}}, "invalid_request", "画像サイズは256〜2048ピクセルです。"},
        {{{"width", nullptr}}, "invalid_request", "画像サイズは256〜2048ピクセルです。"},
        {{{"height", 100}}, "invalid_request", "画像サイズは256〜2048ピクセルです。"},
    };
    // A new fixture for each row keeps the recorded requests of one row from hiding or causing a
    // failure in another.
    for (const auto& row : rows) {
        RenderFixture f;
        auto result = f.call("render_scene", render_arguments(f, row.extra));
        ASSERT_FALSE(result) << row.extra.dump();
        EXPECT_EQ(result.error().code, row.code) << row.extra.dump();
        if (row.message != nullptr) {
            EXPECT_EQ(result.error().message, row.message) << row.extra.dump();
        }
        // The capture records the request before it does anything else, so an empty list proves
        // that it was never entered.
        EXPECT_TRUE(f.requests.empty()) << row.extra.dump();
    }
}

// The conflict answer tells the agent to read the draft again, so it must come before any
// rendering. The three calls cover an old revision of a real draft, a malformed draft ID and a
// well-formed ID that names no draft.
TEST(RenderScene, StaleRevisionAndBadDraftIdAreRefusedFirst) {
    RenderFixture f;
    auto stale = f.call("render_scene", {{"draft_id", f.draft_id()}, {"draft_revision", f.revision() - 1}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "conflict");
    EXPECT_EQ(stale.error().message, "下書きが更新されています。読み直してから撮影してください。");
    auto bad_id = f.call("render_scene", {{"draft_id", "a b"}, {"draft_revision", 0}});
    EXPECT_EQ(bad_id.error().message, "draft_idの形式が不正です。");
    // Revision 0 cannot be compared with a draft that does not exist, so the answer is not_found
    // and not a conflict.
    auto unknown = f.call("render_scene", {{"draft_id", "draft_none"}, {"draft_revision", 0}});
    EXPECT_EQ(unknown.error().code, "not_found");
    EXPECT_TRUE(f.requests.empty());
}

// The accepting side of the camera rules: each row holds a camera as sent and the full form
// expected back as requested_camera.
TEST(RenderScene, CameraFormsAndBoundsThatPass) {
    struct Row {
        Json camera;
        Json written;
    };
    // An empty object and an empty array both give the defaults. The array form fills members by
    // position, so its first two entries are projection and view. Integers come back as floating
    // point, 10 as 10.0, and a null fit is left out of the written form. A fov of exactly 10 or
    // 120 and a coordinate of exactly 1000000 pass, where 9.99, 120.01 and 1000000.5 are refused
    // above.
    const std::vector<Row> rows = {
        {Json::object(), {{"fov", 50.0}, {"projection", "perspective"}, {"view", "free"}}},
        {Json::array(), {{"fov", 50.0}, {"projection", "perspective"}, {"view", "free"}}},
        {Json::array({"orthographic", "top"}), {{"fov", 50.0}, {"projection", "orthographic"}, {"view", "top"}}},
        {{{"fov", 10}}, {{"fov", 10.0}, {"projection", "perspective"}, {"view", "free"}}},
        {{{"fov", 120.0}, {"fit", nullptr}}, {{"fov", 120.0}, {"projection", "perspective"}, {"view", "free"}}},
        {{{"projection", "orthographic"}, {"orthographic_size", 0.1}},
         {{"fov", 50.0}, {"orthographic_size", 0.1}, {"projection", "orthographic"}, {"view", "free"}}},
        {{{"position", {1000000, 0, 0}}, {"target", {0, 0, 0}}},
         {{"fov", 50.0},
          {"position", {1000000.0, 0.0, 0.0}},
          {"projection", "perspective"},
          {"target", {0.0, 0.0, 0.0}},
          {"view", "free"}}},
        {{{"fit", "selection"}, {"object_ids", {"box.a", "box.b"}}},
         {{"fit", "selection"},
          {"fov", 50.0},
          {"object_ids", {"box.a", "box.b"}},
          {"projection", "perspective"},
          {"view", "free"}}},
    };
    for (const auto& row : rows) {
        RenderFixture f;
        auto result = f.call("render_scene", render_arguments(f, {{"camera", row.camera}}));
        ASSERT_TRUE(result) << row.camera.dump() << ": " << result.error().message;
        EXPECT_TRUE(json_equal((*result)["structuredContent"]["result"]["requested_camera"], row.written))
            << (*result)["structuredContent"]["result"]["requested_camera"].dump();
    }
    RenderFixture f;
    // An explicit null means the same as leaving the member out, so neither optional is set in the
    // request.
    ASSERT_TRUE(f.call("render_scene", render_arguments(f, {{"camera", nullptr}, {"scene_id", nullptr}})));
    EXPECT_FALSE(f.requests[0].camera);
    EXPECT_FALSE(f.requests[0].scene_id);
}

// Every row is a capture that reports success but hands back bytes the tool must not pass on. All
// of them end in render_failed, and the message tells the agent whether a smaller size would help.
TEST(RenderScene, ReturnedPngIsChecked) {
    struct Row {
        std::vector<std::uint8_t> png;
        const char* message;
    };
    // Zero-filled buffers at the byte limit and one byte over it. The pair shows that the size
    // check comes first and lets the limit itself through to decoding.
    std::vector<std::uint8_t> at_limit(kMaxRenderPngBytes, 0);
    std::vector<std::uint8_t> over_limit(kMaxRenderPngBytes + 1, 0);
    // For a 960 by 540 request, a PNG larger in either direction, such as 961 by 540, is refused
    // as not valid, while 959 by 540 decodes and then fails the size comparison. That is why two
    // images one pixel off get different messages. The empty row still replaces the fixture's
    // default image, because the optional is set even though its vector is empty.
    const std::vector<Row> rows = {
        {over_limit, "画像の容量が大きすぎます。width/heightを小さくして撮影してください。"},
        // At the limit the bytes are decoded, and these are no PNG.
        {at_limit, "描画結果が有効なPNG画像ではありません。"},
        {make_png(961, 540), "描画結果が有効なPNG画像ではありません。"},
        {make_png(960, 541), "描画結果が有効なPNG画像ではありません。"},
        {make_png(959, 540), "描画画像のサイズが一致しません。"},
        {{}, "描画結果が有効なPNG画像ではありません。"},
    };
    // The same answers whether the check decodes or the service's own
    // decode answers for it.
    for (const bool measured : {false, true}) {
        // With measured set, the fixture decodes under limits of 2048 by 2048, so the 961-wide
        // image decodes there although it exceeds the request. The tool must still give the same
        // message as when it decodes under its own limits.
        for (const auto& row : rows) {
            RenderFixture f;
            f.png = row.png;
            f.measured = measured;
            auto result = f.call("render_scene", render_arguments(f));
            ASSERT_FALSE(result) << row.message;
            EXPECT_EQ(result.error().code, "render_failed");
            EXPECT_EQ(result.error().message, row.message) << measured;
        }
    }
    // The counterpart to the refusals: a correct image with a measured decode attached is
    // accepted, so the failures above come from the images and not from the attached decode.
    RenderFixture f;
    f.measured = true;
    EXPECT_TRUE(f.call("render_scene", render_arguments(f)).has_value());
}

// An error from the capture keeps its own message, so the agent learns what the capture reported.
TEST(RenderScene, CaptureFailurePassesThroughAndNoServiceIsNotAvailable) {
    RenderFixture f;
    f.failure = api_error("render_failed", "画像を作成できませんでした。");
    auto failed = f.call("render_scene", render_arguments(f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "画像を作成できませんでした。");

    // An empty function stands for a connection without a capture service. The failure set above
    // no longer matters, since there is nothing left to call.
    f.connection().capture = nullptr;
    auto missing = f.call("render_scene", render_arguments(f));
    EXPECT_EQ(missing.error().code, "not_available");
}

// A render reads the draft and nothing else: the project files stay as
// they were, byte for byte.
TEST(RenderScene, ChangesNothingOfTheProject) {
    RenderFixture f;
    // Built before the files are read: render_arguments opens the project to get the revision, and
    // an open commits, which could change the project file between the two readings.
    const Json arguments = render_arguments(f);
    const std::string project_before = read_text(f.root() / ".corvalen" / "project.json");
    const std::string world_before = read_text(f.root() / "world.json");
    const std::string manifest_before = read_text(f.root() / "manifest.json");
    ASSERT_TRUE(f.call("render_scene", arguments));
    EXPECT_EQ(read_text(f.root() / ".corvalen" / "project.json"), project_before);
    EXPECT_EQ(read_text(f.root() / "world.json"), world_before);
    EXPECT_EQ(read_text(f.root() / "manifest.json"), manifest_before);
}

// The capture process opens the project like any open, which commits: the
// project file may then carry a new generation and updated_at, and the
// author's drafts, versions, assets and world.json document stay the same.
TEST(RenderScene, AnOpeningCaptureChangesNothingTheAuthorMade) {
    RenderFixture f;
    const Json arguments = render_arguments(f);
    // Reading the stored state opens the project as well, so it comes before the raw files are
    // read and its own commit is part of the starting point.
    const ProjectState before = f.stored_state();
    const Json world_before = Json::parse(read_text(f.root() / "world.json"));
    Json project_before = Json::parse(read_text(f.root() / ".corvalen" / "project.json"));
    // The hook runs inside the capture call, when the tool has already handed over its snapshot. A
    // failed ASSERT in the lambda marks the test as failed but leaves just the lambda.
    f.during_render = [&] { ASSERT_TRUE(open_project_session(f.root())); };
    ASSERT_TRUE(f.call("render_scene", arguments));

    const ProjectState after = f.stored_state();
    EXPECT_TRUE(json_equal(Json(after.drafts), Json(before.drafts)));
    EXPECT_TRUE(json_equal(Json(after.versions), Json(before.versions)));
    EXPECT_TRUE(json_equal(Json(after.assets), Json(before.assets)));
    // Compares the document member alone, because the rest of world.json may change with a commit.
    EXPECT_TRUE(json_equal(Json::parse(read_text(f.root() / "world.json"))["document"], world_before["document"]));
    Json project_after = Json::parse(read_text(f.root() / ".corvalen" / "project.json"));
    // The two members a commit may change are removed from both sides, so the comparison below
    // still catches a change in any other part of the project file.
    for (Json* project : {&project_before, &project_after}) {
        project->erase("generation");
        if (project->contains("world")) (*project)["world"].erase("updated_at");
    }
    EXPECT_TRUE(json_equal(project_after, project_before)) << project_after.dump().substr(0, 400);
}

// A change made while the capture runs does not reach the request: the
// capture renders the snapshot read before it.
TEST(RenderScene, SnapshotIsTheDraftAsChecked) {
    RenderFixture f;
    // Taken before the call because the hook moves the stored revision on. The result must carry
    // this older number, which names the draft the picture shows.
    const auto revision = f.revision();
    f.during_render = [&] { f.edit_elsewhere("box.a", 9.0); };
    // The call succeeds even though the draft moves on during the capture: the revision is checked
    // against the draft read beforehand, not against the one stored when the capture ends.
    auto result = f.call("render_scene", render_arguments(f));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(f.requests[0].snapshot["draft_revision"], revision);
    EXPECT_EQ((*result)["structuredContent"]["result"]["draft_revision"], revision);
    // Confirms that the hook's edit really reached the disk. Without this, the two checks above
    // would also pass if no edit had happened.
    EXPECT_EQ(f.revision(), revision + 1);
}

TEST(CameraUtilities, WritingReadingAndDistances) {
    Camera camera;
    EXPECT_TRUE(json_equal(write_camera_fields(camera),
                           Json({{"fov", 50.0}, {"projection", "perspective"}, {"view", "free"}})));
    // JSON has no form for NaN or infinity, so such numbers are written as null while the member
    // or array slot stays in place.
    camera.fov = std::nan("");
    camera.position = std::array<double, 3>{1.0, std::numeric_limits<double>::infinity(), 3.0};
    const Json written = write_camera_fields(camera);
    EXPECT_TRUE(written["fov"].is_null());
    EXPECT_TRUE(written["position"][1].is_null());

    // Called directly, the reader refuses null, although the tool takes a null camera as absent.
    // The messages also tell a short position from a long one: two numbers give the length found,
    // four give "fewer elements".
    const std::vector<std::pair<Json, std::string>> refusals = {
        {nullptr, "invalid type: null, expected struct Camera"},
        {true, "invalid type: boolean `true`, expected struct Camera"},
        {1.5, "invalid type: floating point `1.5`, expected struct Camera"},
        {{{"position", {1, 2}}}, "invalid length 2, expected an array of length 3"},
        {{{"position", {1, 2, 3, 4}}}, "invalid length 4, expected fewer elements in array"},
        {{{"target", {1, "a", 3}}}, "invalid type: string \"a\", expected f64"},
    };
    for (const auto& [value, message] : refusals) {
        auto read = capture::read_camera_from_json_value(value);
        ASSERT_FALSE(read) << value.dump();
        EXPECT_EQ(read.error(), message) << value.dump();
    }

    // A snapshot without a document counts as holding no objects, so any ID is missing from it,
    // while an empty ID list has nothing to miss. The last case shows that the key alone decides:
    // the value 1 is not an object, yet the ID is found.
    const std::vector<std::string> ids = {"a"};
    EXPECT_TRUE(any_object_id_missing(ids, Json::object()));
    EXPECT_FALSE(any_object_id_missing({}, Json::object()));
    EXPECT_TRUE(any_object_id_missing(ids, Json({{"document", {{"objects", Json::object()}}}})));
    EXPECT_FALSE(any_object_id_missing(ids, Json({{"document", {{"objects", {{"a", 1}}}}}})));

    const std::array<double, 3> p{1, 2, 3};
    const std::array<double, 3> q{1, 2, 3.001};
    // The points differ by 0.001 on one axis, and the square of that is 0.000001. The tolerance is
    // needed because 3.001 has no exact binary form.
    EXPECT_NEAR(squared_distance(p, q), 0.000001, 1e-12);
    // The two inputs may differ in length, and two empty ones give 0.0.
    const std::array<double, 2> short_one{0, 0};
    EXPECT_EQ(squared_distance(std::array<double, 3>{0, 0, 0}, short_one), 0.0);
    EXPECT_EQ(squared_distance({}, {}), 0.0);
}

}  // namespace
}  // namespace corvalen::local_authoring
