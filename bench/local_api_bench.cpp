// Cost of local API requests through the entry (lock, reload, route,
// commit) on a 10,000-object world, to set against the store's floor on the
// same files (read, parse, serialise and write them once), measured in turns
// with the one-object edit.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

// The edits go round the first objects the fixture added.
constexpr int kEditedObjects = 1000;

void BM_BaselineReadParseWriteOnce(benchmark::State& state) { bench::measure_store_floor(state); }
BENCHMARK(BM_BaselineReadParseWriteOnce)->Apply(bench::large_project_in_turns);

// One "object.set_transform" edit of one object per request.
void BM_CommandsOneObjectEdit(benchmark::State& state) {
    bench::LargeProject project;
    if (!project.ready(state)) return;
    const std::string path = project.draft_path() + "/commands";
    int n = 0;
    for (auto _ : state) {
        ++n;
        Json edit = {{"type", "object.set_transform"},
                     {"target_object_id", "object.bench_" + std::to_string(n % kEditedObjects)},
                     {"transform",
                      {{"position", {n * 0.25, 2.0, 1.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}}};
        Json body = {{"operation_id", "bench-" + std::to_string(n)},
                     {"type", "edit.batch"},
                     {"payload", {{"operations", Json::array({std::move(edit)})}}}};
        auto answer = la::handle_api_request(project.session(), "POST", path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_CommandsOneObjectEdit)->Apply(bench::large_project_in_turns);

// What the project check adds to one edit batch of the route above: the
// check of the result (avatar sets, effect sync, asset kinds, handouts). The
// before side is the entry's own copy and is checked only after a failure.
void BM_CommandsProjectCheckShare(benchmark::State& state) {
    bench::LargeProject project;
    if (!project.ready(state)) return;
    const la::ProjectState& project_state = project.session().state;
    const Json& document = project_state.drafts.at(project_state.active_draft_id)["document"];
    for (auto _ : state) {
        auto checked = la::check_document_against_project(project_state, document);
        if (checked) checked = la::check_handout_assets(document, project_state);
        if (!checked) {
            state.SkipWithError(la::format_local_error(checked.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_CommandsProjectCheckShare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A small mutating request (a new draft from the template): the entry's own
// cost on the large project, whatever the route does.
void BM_EntryNewDraftRequest(benchmark::State& state) {
    bench::LargeProject project;
    if (!project.ready(state)) return;
    const std::string path = project.world_path() + "/drafts";
    int n = 0;
    for (auto _ : state) {
        ++n;
        Json body = {{"name", "d" + std::to_string(n)}, {"operation_id", "bench-" + std::to_string(n)}};
        auto answer = la::handle_api_request(project.session(), "POST", path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_EntryNewDraftRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A read: lock, reload, view of the world.
void BM_EntryWorldView(benchmark::State& state) {
    bench::LargeProject project;
    if (!project.ready(state)) return;
    for (auto _ : state) {
        auto answer = la::handle_api_request(project.session(), "GET", project.world_path(), Json::object());
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_EntryWorldView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
