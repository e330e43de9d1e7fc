// Cost of one store round trip on a large world (open, then one request:
// lock, reload, commit) against the bare cost of reading, parsing,
// serialising and writing the same three files once with fsync. Both run in
// the same process on the same disk, in turns, so their ratio is what
// matters.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/local_authoring/project.h"
#include "fixtures/in_turns_main.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;


void BM_BaselineReadParseWriteOnce(benchmark::State& state) { bench::measure_store_floor(state); }
BENCHMARK(BM_BaselineReadParseWriteOnce)->Apply(bench::large_project_in_turns);

void BM_StoreOpenReloadCommit(benchmark::State& state) {
    bench::LargeProject project;
    if (!project.ready(state)) return;
    const auto round_trip = [&]() -> std::expected<void, la::LocalApiError> {
        auto opened = la::load_project(project.session().root);
        if (!opened) return std::unexpected(opened.error());
        auto lock = la::acquire_project_lock(opened->root);
        if (!lock) return std::unexpected(lock.error());
        if (auto reloaded = la::reload_project_state(opened->root, opened->state); !reloaded) return reloaded;
        opened->state.world["description"] = std::to_string(opened->state.generation);
        return la::commit_project_state(opened->root, opened->state);
    };
    for (auto _ : state) {
        if (auto done = round_trip(); !done) {
            state.SkipWithError(la::format_local_error(done.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_StoreOpenReloadCommit)->Apply(bench::large_project_in_turns);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
