// One report appended to the diagnostics log through append_diagnostic:
// to the log that 10,000 earlier reports leave (the newest 200 INFO and
// 100 ERROR entries, the log's bound) against the first report of a fresh
// application folder, which makes the log folder, the lock file and the
// log. Beside them, the same append done by reading the whole log, adding
// the entry and rewriting it, as every append once did.
//
// The runs go in strict turns. A run after 10,000 reports writes their
// log before it starts and takes it up with one append, as a running
// application holds it; a run of first reports gives each its own folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "corvalen/desktop/diagnostics.h"
#include "fixtures/large_project.h"

namespace {

namespace diagnostics = corvalen::desktop::diagnostics;
using diagnostics::Entry;
using diagnostics::Level;

constexpr int kAppendsPerRun = 9;

// The n-th report of a run of reports: one in three an ERROR, as a page
// that meets failures now and then sends them.
Entry report(long n) {
    diagnostics::Diagnostic d;
    d.level = n % 3 == 2 ? Level::Error : Level::Info;
    d.operation = n % 2 ? diagnostics::Operation::Scene : diagnostics::Operation::Editor;
    if (d.level == Level::Error) d.kind = diagnostics::Kind::Unavailable;
    return diagnostics::make_entry_header_at(d, 1'767'000'000'000 + n);
}

const std::filesystem::path& scratch_folder() {
    static auto scratch = corvalen::bench::ScratchFolder::create("corvalen-bench-diagnostics");
    static const std::filesystem::path folder = scratch ? scratch->path() : std::filesystem::path();
    return folder;
}

// The log folder of the runs after earlier reports.
std::filesystem::path log_folder() { return scratch_folder() / "logs"; }

// The log that `earlier` reports leave, written whole.
bool write_log_after(long earlier) {
    std::vector<Entry> entries;
    for (long n = 0; n < earlier; ++n) entries.push_back(report(n));
    std::filesystem::create_directories(log_folder());
    return static_cast<bool>(diagnostics::write_diagnostics_log(log_folder() / diagnostics::kLogFileName, entries));
}

void BM_AppendAfterRecords(benchmark::State& state) {
    const long earlier = state.range(0);
    if (scratch_folder().empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    static long firsts = 0;
    long n = earlier;
    if (earlier > 0 && (!write_log_after(earlier) || !diagnostics::append_diagnostic(log_folder(), report(n++)))) {
        state.SkipWithError("the log after the earlier reports");
        return;
    }
    std::vector<std::filesystem::path> fresh;
    for (auto _ : state) {
        std::filesystem::path folder = log_folder();
        if (earlier == 0) folder = fresh.emplace_back(scratch_folder() / ("first-" + std::to_string(firsts++)) / "logs");
        auto appended = diagnostics::append_diagnostic(folder, report(n++));
        if (!appended) {
            state.SkipWithError(appended.error().c_str());
            break;
        }
    }
    const auto log = (fresh.empty() ? log_folder() : fresh.back()) / diagnostics::kLogFileName;
    state.counters["log_bytes"] = static_cast<double>(std::filesystem::file_size(log));
    for (const auto& folder : fresh) std::filesystem::remove_all(folder.parent_path());
}

// The first report of a log whose folder and lock file are there already
// (the log removed before each append, untimed), not judged:
// what an append after 10,000 reports costs over it is writing and syncing
// the trimmed log instead of one line.
void BM_FirstAppendToAnExistingFolder(benchmark::State& state) {
    const auto folder = scratch_folder() / "existing" / "logs";
    long n = 0;
    if (scratch_folder().empty() || !diagnostics::append_diagnostic(folder, report(n++))) {
        state.SkipWithError("no log folder");
        return;
    }
    for (auto _ : state) {
        std::filesystem::remove(folder / diagnostics::kLogFileName);
        const auto start = std::chrono::steady_clock::now();
        auto appended = diagnostics::append_diagnostic(folder, report(n++));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!appended) {
            state.SkipWithError(appended.error().c_str());
            break;
        }
        state.SetIterationTime(took.count());
    }
}
// The pair and the first report to an existing folder in strict turns,
// forty rounds of one run each: every append waits for the disk, whose time
// on a shared machine moves from one run to the next by more than the sides
// differ.
const bool registered_in_turns = [] {
    for (int round = 0; round < 40; ++round) {
        for (const long earlier : {0L, 10000L}) {
            benchmark::RegisterBenchmark("BM_AppendAfterRecords", BM_AppendAfterRecords)
                ->Arg(earlier)
                ->Iterations(kAppendsPerRun)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark("BM_FirstAppendToAnExistingFolder", BM_FirstAppendToAnExistingFolder)
            ->Iterations(kAppendsPerRun)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

// The append as a whole read and rewrite of the log after 10,000 reports.
void BM_AppendReadingTheWholeLog(benchmark::State& state) {
    const auto log = log_folder() / diagnostics::kLogFileName;
    if (!write_log_after(state.range(0))) {
        state.SkipWithError("the log after the earlier reports");
        return;
    }
    long n = state.range(0);
    for (auto _ : state) {
        auto entries = diagnostics::read_diagnostics_log(log);
        if (!entries) {
            state.SkipWithError(entries.error().c_str());
            break;
        }
        entries->push_back(report(n++));
        if (auto written = diagnostics::write_diagnostics_log(log, *entries); !written) {
            state.SkipWithError(written.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_AppendReadingTheWholeLog)->Arg(10000)->Repetitions(9)->Iterations(kAppendsPerRun)->Unit(benchmark::kMicrosecond);

}  // namespace
