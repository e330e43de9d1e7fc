// Cost of one store round trip on a large world (open, then one request:
// lock, reload, commit) against the bare cost of reading, parsing,
// serialising and writing the same three files once with fsync. Both run in
// the same process on the same disk, in turns, so their ratio is what
// matters.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "corvalen/local_authoring/project.h"
#include "fixtures/in_turns_main.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;

// A round trip takes about half a second: nine repetitions of a couple of
// runs each, the baseline's taken in turns with them.
constexpr int kInTurnsRepetitions = 9;
constexpr double kInTurnsMinSeconds = 0.8;

void BM_BaselineReadParseWriteOnce(benchmark::State& state) {
    bench::LargeProject project;
    if (!project.ready(state)) return;
    const auto copies = project.scratch() / "copies";
    std::filesystem::create_directories(copies);
    for (auto _ : state) {
        if (auto done = bench::read_parse_write_project_files(project, copies); !done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
    }
    state.counters["project_json_bytes"] =
        static_cast<double>(std::filesystem::file_size(project.session().root / ".corvalen/project.json"));
}
BENCHMARK(BM_BaselineReadParseWriteOnce)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kInTurnsRepetitions)
    ->MinTime(kInTurnsMinSeconds);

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
BENCHMARK(BM_StoreOpenReloadCommit)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kInTurnsRepetitions)
    ->MinTime(kInTurnsMinSeconds);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
