// The author's trial play through the local API entry on a 2,000-object
// world: a presence sample against a world view of the same project, and a
// repeated author's view against one projection of the trial-play state.
// The host's own view and the projection are measured in turns, fifteen
// times each, and the table reads their CPU time: both run on one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/session_projection.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

constexpr std::size_t kPreviewWorldObjects = 2000;
// Each repetition of the pair taken in turns opens its project again; a few
// runs of the measured work each.
constexpr int kInTurnsRepetitions = 15;
constexpr double kInTurnsMinSeconds = 0.2;

// The project with its draft's trial play open and the author ready.
struct OpenPreview {
    bench::LargeProject project{kPreviewWorldObjects};
    std::string preview_path;
    Json epoch;
    Json generation;
    std::string error;

    OpenPreview() {
        la::ProjectSession& session = project.session();
        const Json& draft = session.state.drafts.at(session.state.active_draft_id);
        preview_path = project.draft_path() + "/preview";
        auto opened = la::handle_api_request(session, "POST", preview_path,
                                             Json::object({{"draft_revision", draft.at("draft_revision")}}));
        if (!opened) {
            error = "opening: " + la::format_local_error(opened.error());
            return;
        }
        epoch = (*opened)["state_epoch"];
        auto ready = la::handle_api_request(session, "POST", preview_path + "/commands",
                                            Json::object({{"expected_epoch", epoch},
                                                          {"operation_id", "ready.1"},
                                                          {"payload", Json::object()},
                                                          {"type", "participant.ready"}}));
        if (!ready) {
            error = "ready: " + la::format_local_error(ready.error());
            return;
        }
        generation = (*ready)["ack"]["result"]["presence_generation"];
    }

    // Waits until the project's files have settled, as they have while the
    // author plays for a while without editing: the trial play's routes then
    // no longer read the unchanged project. Until then they read it for
    // every request, as the world view always does.
    void settle() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(la::kSettledStampMs + 200));
    }

    bool ready(benchmark::State& state) const {
        if (!project.ready(state)) return false;
        if (error.empty()) return true;
        state.SkipWithError(error.c_str());
        return false;
    }
};

void skip_on_error(benchmark::State& state, const std::expected<Json, la::LocalApiError>& answer) {
    if (!answer) state.SkipWithError(la::format_local_error(answer.error()).c_str());
}

// One presence sample: the pose check, the body move and the tick, on a
// settled project.
void BM_PreviewPresence(benchmark::State& state) {
    OpenPreview preview;
    if (!preview.ready(state)) return;
    preview.settle();
    const std::string path = preview.preview_path + "/presence";
    int n = 0;
    for (auto _ : state) {
        ++n;
        Json sample = {{"body", {{"position", {n * 0.01, 0.0, 1.0}}, {"rotation", {0, 0, 0, 1}}}},
                       {"head", {{"position", {n * 0.01, 1.6, 1.0}}, {"rotation", {0, 0, 0, 1}}}},
                       {"presence_generation", preview.generation},
                       {"state_epoch", preview.epoch}};
        auto answer = la::handle_api_request(preview.project.session(), "POST", path, std::move(sample));
        skip_on_error(state, answer);
        if (!answer) break;
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_PreviewPresence)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The world view of the same project: lock, reload and the world record.
void BM_PreviewWorldView(benchmark::State& state) {
    OpenPreview preview;
    if (!preview.ready(state)) return;
    for (auto _ : state) {
        auto answer = la::handle_api_request(preview.project.session(), "GET", preview.project.world_path(), Json());
        skip_on_error(state, answer);
        if (!answer) break;
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_PreviewWorldView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The author's view asked again and again without a change in between, on
// a settled project.
void BM_PreviewStateAgain(benchmark::State& state) {
    OpenPreview preview;
    if (!preview.ready(state)) return;
    preview.settle();
    const std::string path = preview.preview_path + "/state";
    skip_on_error(state, la::handle_api_request(preview.project.session(), "GET", path, Json()));
    for (auto _ : state) {
        auto answer = la::handle_api_request(preview.project.session(), "GET", path, Json());
        skip_on_error(state, answer);
        if (!answer) break;
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_PreviewStateAgain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The host's own part of that view, asked again without a change: the
// host's last projection, the cached bake key and bodies and the authority
// refresh.
void BM_PreviewHostSnapshotAgain(benchmark::State& state) {
    OpenPreview preview;
    if (!preview.ready(state)) return;
    corvalen::domain::BrowserHost& host = *preview.project.session().preview_host;
    if (auto first = corvalen::domain::host_snapshot(host, "local-author", 0); !first) {
        state.SkipWithError(first.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto view = corvalen::domain::host_snapshot(host, "local-author", 0);
        if (!view) {
            state.SkipWithError(view.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_PreviewHostSnapshotAgain)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kInTurnsRepetitions)
    ->MinTime(kInTurnsMinSeconds);

// One projection of the trial-play state for the author.
void BM_PreviewProjection(benchmark::State& state) {
    OpenPreview preview;
    if (!preview.ready(state)) return;
    const Json& session_state = *preview.project.session().preview_host->state;
    for (auto _ : state) {
        auto view = corvalen::domain::project_session(session_state, "local-author");
        if (!view) {
            state.SkipWithError(view.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_PreviewProjection)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kInTurnsRepetitions)
    ->MinTime(kInTurnsMinSeconds);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
