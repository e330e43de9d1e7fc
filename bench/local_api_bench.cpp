// Cost of local API requests through the entry (lock, reload, route,
// commit) on a 10,000-object world, to set against the store's baseline in
// project_store_bench (read, parse, serialise and write the files once).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/protocol/json.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

// The edits go round the first objects the fixture added.
constexpr int kEditedObjects = 1000;

// The large project in a scratch folder; the benchmark reports `error` and
// measures nothing when it could not be built.
struct BenchSession {
    std::optional<bench::ScratchFolder> folder;
    std::optional<la::ProjectSession> session;
    std::string world_path;
    std::string draft_path;
    std::string error;

    BenchSession() {
        auto scratch = bench::ScratchFolder::create("corvalen-bench");
        if (!scratch) {
            error = scratch.error();
            return;
        }
        folder.emplace(std::move(*scratch));
        auto created = bench::create_large_project(folder->path() / "p");
        if (!created) {
            error = created.error();
            return;
        }
        auto draft = bench::active_draft_path(*created);
        if (!draft) {
            error = draft.error();
            return;
        }
        session.emplace(std::move(*created));
        draft_path = *draft;
        world_path = draft_path.substr(0, draft_path.find("/drafts/"));
    }
    // False (and the benchmark skipped with the reason) when there is no fixture.
    bool ready(benchmark::State& state) {
        if (error.empty()) return true;
        state.SkipWithError(error.c_str());
        return false;
    }
};

// One "object.set_transform" edit of one object per request.
void BM_CommandsOneObjectEdit(benchmark::State& state) {
    BenchSession bench;
    if (!bench.ready(state)) return;
    const std::string path = bench.draft_path + "/commands";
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
        auto answer = la::handle_api_request(*bench.session, "POST", path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_CommandsOneObjectEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A small mutating request (a new draft from the template): the entry's own
// cost on the large project, whatever the route does.
void BM_EntryNewDraftRequest(benchmark::State& state) {
    BenchSession bench;
    if (!bench.ready(state)) return;
    const std::string path = bench.world_path + "/drafts";
    int n = 0;
    for (auto _ : state) {
        ++n;
        Json body = {{"name", "d" + std::to_string(n)}, {"operation_id", "bench-" + std::to_string(n)}};
        auto answer = la::handle_api_request(*bench.session, "POST", path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_EntryNewDraftRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A read: lock, reload, view of the world.
void BM_EntryWorldView(benchmark::State& state) {
    BenchSession bench;
    if (!bench.ready(state)) return;
    for (auto _ : state) {
        auto answer = la::handle_api_request(*bench.session, "GET", bench.world_path, Json::object());
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_EntryWorldView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
