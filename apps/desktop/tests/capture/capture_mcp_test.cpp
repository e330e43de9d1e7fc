// The MCP tools render_scene and arrange_objects over the real capture
// runner, whose child is the fake capture script: the job the child gets,
// the image and operations it hands back, and the runner's failures as the
// agent sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "capture_fixture.h"
#include "corvalen/asset_validation/base64.h"
#include "corvalen/desktop/capture_runner.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp.h"
#include "corvalen/local_authoring/mcp_connection.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"

namespace corvalen::desktop::capture {
namespace {

namespace la = corvalen::local_authoring;
using testing::make_png;
using testing::read_file;
using testing::write_file;

// Builds the string from the iterator pair, so zero bytes inside a PNG are kept and the length is
// that of the vector.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Runs the real project store, tool calls and capture runner on a project under /tmp; the child
// process alone is fake. A test places files in `orders_` before a call, and afterwards reads what
// the script left there, such as `job.json`.
class CaptureMcp : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/corvalen-capture-mcp-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        orders_ = root_ / "orders";
        std::filesystem::create_directories(orders_);
        std::filesystem::create_directories(root_ / "tmp");
        ::setenv("CORVALEN_FAKE_CAPTURE", orders_.c_str(), 1);
        // The script takes its orders folder from the environment variable set just above, which
        // the child has to inherit; no argument tells it where the folder is.
        options_.program = testing::write_fake_child(root_);
        options_.temporary_folder = root_ / "tmp";
        // A bound for the fake child, generous for a loaded machine; the
        // hanging child's case sets its own short one.
        options_.wait = std::chrono::milliseconds(30'000);

        auto session = la::create_project_session(root_ / "world", "街");
        ASSERT_TRUE(session) << session.error().message;
        project_ = session->root;
        draft_id_ = session->state.active_draft_id;
        // A reference into `session->state`: the boxes added through it are part of the state
        // committed below. A copy here would leave the saved draft without them.
        Json& document = session->state.drafts[draft_id_]["document"];
        la::add_template_box(document, "box.a", "A", "mesh", {0, 0.5, 0}, {1, 1, 1}, "#aa3333");
        la::add_template_box(document, "box.b", "B", "mesh", {2, 1.5, 0}, {1, 1, 1}, "#33aa33");
        {
            // The block ends the lock's lifetime right after the commit, so the fixture no longer
            // holds it when the connection is opened and its tools start to run.
            auto lock = la::acquire_project_lock(project_);
            ASSERT_TRUE(la::commit_project_state(project_, session->state));
        }
        // Opened from the path, after the commit, and not from `session`: the boxes reach the
        // tools by way of what was saved.
        auto connection = la::open_mcp_project(project_.native(), la::folder_project_store());
        ASSERT_TRUE(connection) << connection.error().message;
        connection_.emplace(std::move(*connection));
        // Captures `this` and reads `options_` at each call, not once at set-up. A test can
        // therefore change `options_.wait` later and have the next capture use it.
        connection_->capture = [this](const std::filesystem::path& project, const RenderSceneRequest& request) {
            return run_capture_job(project, request, options_);
        };
    }
    void TearDown() override {
        ::unsetenv("CORVALEN_FAKE_CAPTURE");
        std::filesystem::remove_all(root_);
    }

    // With no content the file is empty, which is enough for `hang` and `link-result`, where the
    // script tests only that the file exists. `status` needs its number as content.
    void order(std::string_view name, std::string_view content = "") { write_file(orders_ / name, content); }
    std::expected<Json, la::LocalApiError> call(std::string_view tool, const Json& arguments) {
        return la::call_mcp_tool(*connection_, tool, arguments);
    }
    // Asks the tool again on each call, so the revision and document are those stored at that
    // moment. Call it only where get_draft is expected to succeed.
    Json draft() {
        auto answer = call("get_draft", {{"draft_id", draft_id_}});
        return (*answer)["structuredContent"]["result"];
    }

    std::filesystem::path root_, orders_, project_;
    std::string draft_id_;
    CaptureRunOptions options_;
    std::optional<la::McpConnection> connection_;
};

TEST_F(CaptureMcp, RenderSceneHandsTheSnapshotToTheChildAndReturnsItsImage) {
    order("result.json", R"({"ok":true,"metadata":{"scene_id":"scene.start","camera":{"fov":50.0}}})");
    // The call below names no size, so the image has to have the default one, 960 by 540.
    order("scene.png", text_of(make_png(960, 540)));
    // Taken before the render, because it serves twice: its revision goes into the call, and the
    // whole of it is compared with the snapshot the child received.
    const Json before = draft();
    auto result = call("render_scene", {{"draft_id", draft_id_}, {"draft_revision", before["draft_revision"]}});
    ASSERT_TRUE(result) << result.error().message;
    // The encoder gives the same bytes for the same size and colour, so a second make_png call can
    // stand for the image ordered above.
    EXPECT_EQ(asset_validation::decode_base64((*result)["content"][0]["data"].get<std::string>()),
              make_png(960, 540));
    EXPECT_EQ((*result)["structuredContent"]["result"]["scene_id"], "scene.start");

    // The script copies its job file into the orders folder before it hands anything back; this
    // reads that copy.
    auto job = parse_capture_job(read_file(orders_ / "job.json"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->project_path, project_);
    EXPECT_EQ(job->request.width, 960u);
    EXPECT_TRUE(json_equal(job->request.snapshot, before));
    EXPECT_FALSE(job->request.arrangement);
}

TEST_F(CaptureMcp, ArrangeObjectsSavesTheChildsOperations) {
    // Prepared by hand, since the fake child works out no alignment. The test shows that the
    // operations a child returns are applied to the draft, and box.b ends with exactly this
    // transform.
    const Json moved = {{"position", {0.0, 1.5, 0.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1.0, 1.0, 1.0}}};
    const Json metadata = {{"arrangement_operations",
                            Json::array({{{"type", "object.set_transform"},
                                          {"target_object_id", "box.b"},
                                          {"transform", moved}}})}};
    order("result.json", to_compact_json(Json({{"ok", true}, {"metadata", metadata}})));
    order("scene.png", text_of(make_png(640, 360)));
    // Kept from before the change: the first call must raise it by exactly one, and the repeated
    // call below sends this same, by then outdated, number.
    const auto revision = draft()["draft_revision"].get<std::uint64_t>();
    const Json arguments = {{"draft_id", draft_id_},     {"draft_revision", revision}, {"operation_id", "op-1"},
                            {"mode", "align"},           {"object_ids", {"box.a", "box.b"}},
                            {"axis", "x"},               {"anchor", "min"}};
    auto result = call("arrange_objects", arguments);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["structuredContent"]["result"]["draft_revision"], revision + 1);
    EXPECT_TRUE(json_equal(draft()["document"]["objects"]["box.b"]["transform"], moved));

    auto job = parse_capture_job(read_file(orders_ / "job.json"));
    ASSERT_TRUE(job && job->request.arrangement);
    EXPECT_EQ(job->request.arrangement->mode, "align");
    EXPECT_EQ(job->request.width, 640u);

    // The script writes this file at the start of every run. Once it is removed, its absence after
    // the second call proves that no child was started.
    std::filesystem::remove(orders_ / "job.json");
    // Same `operation_id` and arguments: the stored outcome is returned with `replayed` set,
    // although the draft has moved on by one revision since.
    auto again = call("arrange_objects", arguments);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["structuredContent"]["result"]["replayed"], true);
    EXPECT_FALSE(std::filesystem::exists(orders_ / "job.json"));
}

// Over stdio, as a client sees it: one reply line per request, the image
// of exactly the requested size first.
TEST_F(CaptureMcp, RenderSceneOverStdio) {
    order("result.json", R"({"ok":true,"metadata":{"scene_id":"scene.start"}})");
    order("scene.png", text_of(make_png(1280, 720)));
    const auto revision = draft()["draft_revision"];
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", 2},
                       {"method", "tools/call"},
                       {"params",
                        {{"name", "render_scene"},
                         {"arguments",
                          {{"draft_id", draft_id_}, {"draft_revision", revision}, {"width", 1280}, {"height", 720}}}}}};
    write_file(root_ / "in",
               R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
               "\n" +
                   to_compact_json(call) + "\n");
    // Plain files take the place of pipes. The server reaches end of file after the second request
    // and returns, so the test needs no second thread, and no reply can block on a full pipe.
    const int in = ::open((root_ / "in").c_str(), O_RDONLY);
    const int out = ::open((root_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto served = la::serve_mcp_stdio(*connection_, in, out);
    ::close(in);
    ::close(out);
    ASSERT_TRUE(served) << served.error().message;

    std::istringstream lines(read_file(root_ / "out"));
    std::string line;
    std::vector<Json> replies;
    while (std::getline(lines, line)) replies.push_back(Json::parse(line));
    // Has to stop the test on failure, as `replies[1]` is read next. Reply 0 answers initialize.
    ASSERT_EQ(replies.size(), 2u);
    const Json& result = replies[1]["result"];
    EXPECT_EQ(replies[1]["id"], 2);
    EXPECT_FALSE(result.contains("isError"));
    EXPECT_EQ(result["content"][0]["type"], "image");
    EXPECT_EQ(asset_validation::decode_base64(result["content"][0]["data"].get<std::string>()), make_png(1280, 720));
    // The child's metadata held only `scene_id`, so both sizes were added on this side of the
    // child.
    EXPECT_EQ(result["structuredContent"]["result"]["width"], 1280);
    EXPECT_EQ(result["structuredContent"]["result"]["height"], 720);
}

// The runner's failures reach the agent with their code and message, and
// an arrangement that failed that way leaves no record.
TEST_F(CaptureMcp, CaptureFailuresBecomeToolErrors) {
    // `orders` are file names with their contents. A null `message` means that only the code is
    // compared.
    struct Row {
        std::vector<std::pair<std::string, std::string>> orders;
        const char* message;
        const char* code = "render_failed";
    };
    // A result that says ok does not outweigh the exit status: with status 3 the call still fails.
    // Status 1 with no result at all gives the start-up message, and `ok` false without an `error`
    // gives a general one.
    const std::vector<Row> rows = {
        {{{"status", "1"}},
         "描画環境を起動できませんでした。OSの画面表示環境とWebView・GPU設定を確認してください。"
         "編集・保存・ZIP出力は引き続き利用できます。"},
        {{{"result.json", R"({"ok":false,"error":"モデルを読めません。"})"}}, "モデルを読めません。"},
        {{{"result.json", R"({"ok":false})"}}, "画像を作成できませんでした。"},
        {{{"result.json", R"({"ok":true,"metadata":{}})"}, {"status", "3"}}, "描画処理が正常に終了しませんでした。"},
        {{{"result.json", R"({"ok":true,"metadata":{}})"}, {"scene.png", "not a png"}}, "画像の形式または大きさが不正です。"},
        // A result without its image: the file cannot be read.
        {{{"result.json", R"({"ok":true,"metadata":{}})"}}, nullptr, "io_error"},
    };
    for (const auto& row : rows) {
        // Clears the last row's orders and the script's own records; a `status` left over from one
        // row would otherwise decide the next.
        for (const auto& entry : std::filesystem::directory_iterator(orders_)) std::filesystem::remove(entry);
        for (const auto& [name, content] : row.orders) order(name, content);
        const auto revision = draft()["draft_revision"];
        auto rendered = call("render_scene", {{"draft_id", draft_id_}, {"draft_revision", revision}});
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error().code, row.code);
        if (row.message != nullptr) {
            EXPECT_EQ(rendered.error().message, row.message);
        }
        // Every row uses the same `operation_id`. If a failed run had left a record, a later row
        // would be answered from it instead of failing with its own code.
        auto arranged = call("arrange_objects", {{"draft_id", draft_id_},
                                                 {"draft_revision", revision},
                                                 {"operation_id", "op-f"},
                                                 {"mode", "ground"},
                                                 {"object_ids", {"box.b"}}});
        ASSERT_FALSE(arranged);
        EXPECT_EQ(arranged.error().code, row.code);
        EXPECT_EQ(draft()["draft_revision"], revision);
    }

    // Shortened from 30 seconds to 200 ms for the hanging child. The last row's `result.json` is
    // still there, but the script checks `hang` first and never gets to it. The message names 90
    // seconds whatever the wait is.
    options_.wait = std::chrono::milliseconds(200);
    order("hang");
    auto hung = call("render_scene", {{"draft_id", draft_id_}, {"draft_revision", draft()["draft_revision"]}});
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message,
              "画像確認が90秒以内に完了しませんでした。素材の読み込みと描画環境を確認してください。");
}

}  // namespace
}  // namespace corvalen::desktop::capture
