// render_scene through the MCP tool entry (draft read, checks, capture, PNG
// check, Base64 image, reply text) against calling the capture runner
// directly, both with the same fake capture child, so the difference is
// what the MCP side adds to a render.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "capture_fixture.h"
#include "corvalen/desktop/capture_runner.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_connection.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_tools.h"

namespace {

namespace la = corvalen::local_authoring;
namespace capture = corvalen::desktop::capture;
using corvalen::Json;

// Holds everything both benchmarks share: a temporary folder, a project in it, an open connection
// and a ready-made request. The environment variable it sets belongs to the whole process, so only
// one instance may live at a time: a second would overwrite the value, and whichever is destroyed
// first would clear it for the other.
class RenderBench {
public:
    RenderBench() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/corvalen-render-bench-XXXXXX";
        root_ = mkdtemp(pattern);
        const auto orders = root_ / "orders";
        std::filesystem::create_directories(orders);
        std::filesystem::create_directories(root_ / "tmp");
        ::setenv("CORVALEN_FAKE_CAPTURE", orders.c_str(), 1);
        // Same size as request_ asks for below, 960 by 540.
        const auto png = capture::testing::make_png(960, 540);
        capture::testing::write_file(orders / "scene.png", std::string(png.begin(), png.end()));
        capture::testing::write_file(orders / "result.json",
                                     R"({"ok":true,"metadata":{"scene_id":"scene.start","camera":{"fov":50.0}}})");
        options_.program = capture::testing::write_fake_child(root_);
        options_.temporary_folder = root_ / "tmp";

        auto session = la::create_project_session(root_ / "world", "街");
        if (!session) std::abort();
        draft_id_ = session->state.active_draft_id;
        auto connection = la::open_mcp_project(session->root.native(), la::folder_project_store());
        if (!connection) std::abort();
        connection_.emplace(std::move(*connection));
        // Both paths end in the same runner with the same options_, but here the project and
        // request come from the tool call. The lambda keeps this, so the object must stay at its
        // address while connection_ is in use.
        connection_->capture = [this](const std::filesystem::path& project, const capture::RenderSceneRequest& r) {
            return capture::run_capture_job(project, r, options_);
        };
        auto draft = la::call_mcp_tool(*connection_, "get_draft", {{"draft_id", draft_id_}});
        if (!draft) std::abort();
        draft_ = (*draft)["structuredContent"]["result"];
        // Filled once here, so direct() spends no time reading the draft; through_mcp() takes only
        // the revision from it.
        request_.draft_id = draft_id_;
        request_.draft_revision = draft_["draft_revision"].get<std::uint64_t>();
        request_.width = 960;
        request_.height = 540;
        request_.snapshot = draft_;
        project_ = session->root;
    }
    ~RenderBench() {
        ::unsetenv("CORVALEN_FAKE_CAPTURE");
        std::filesystem::remove_all(root_);
    }

    // Serialises the whole reply, so the cost of producing its text is part of the measurement.
    std::size_t through_mcp() {
        auto result = la::call_mcp_tool(*connection_, "render_scene",
                                        {{"draft_id", draft_id_}, {"draft_revision", request_.draft_revision}});
        if (!result) std::abort();
        return corvalen::to_compact_json(*result).size();
    }

    std::size_t direct() {
        auto output = capture::run_capture_job(project_, request_, options_);
        if (!output) std::abort();
        return output->png.size();
    }

private:
    std::filesystem::path root_, project_;
    std::string draft_id_;
    Json draft_;
    capture::CaptureRunOptions options_;
    capture::RenderSceneRequest request_;
    // Empty until the constructor has a project to open.
    std::optional<la::McpConnection> connection_;
};

// The fixture is built before the loop, which keeps its set-up out of the measured time.
void BM_RenderSceneThroughMcp(benchmark::State& state) {
    RenderBench bench;
    for (auto _ : state) benchmark::DoNotOptimize(bench.through_mcp());
}
// A fixed count spares the library its trial runs, each of which would build the fixture again.
BENCHMARK(BM_RenderSceneThroughMcp)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_RunCaptureJobDirect(benchmark::State& state) {
    RenderBench bench;
    for (auto _ : state) benchmark::DoNotOptimize(bench.direct());
}
BENCHMARK(BM_RunCaptureJobDirect)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
