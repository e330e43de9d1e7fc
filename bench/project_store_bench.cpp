// Cost of one store round trip on a large world (open, then one request:
// lock, reload, commit) against the bare cost of reading, parsing,
// serialising and writing the same three files once with fsync. Both run in
// the same process on the same disk, so their ratio is what matters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_synced(const std::filesystem::path& p, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return written && synced;
}

void BM_BaselineReadParseWriteOnce(benchmark::State& state) {
    bench::LargeProject project;
    if (!project.ready(state)) return;
    const auto copies = project.scratch() / "copies";
    std::filesystem::create_directories(copies);
    for (auto _ : state) {
        auto project_json = corvalen::parse_json_value(slurp(project.session().root / ".corvalen/project.json"));
        auto world_json = corvalen::parse_json_value(slurp(project.session().root / "world.json"));
        auto manifest_json = corvalen::parse_json_value(slurp(project.session().root / "manifest.json"));
        if (!project_json || !world_json || !manifest_json) {
            state.SkipWithError("the project files do not parse");
            break;
        }
        auto parsed = la::read_project_state(std::move(*project_json));
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            break;
        }
        if (!write_synced(copies / "project.json", la::write_project_state(*parsed)) ||
            !write_synced(copies / "world.json", corvalen::to_pretty_json(*world_json)) ||
            !write_synced(copies / "manifest.json", corvalen::to_pretty_json(*manifest_json))) {
            state.SkipWithError("cannot write the copies");
            break;
        }
    }
    state.counters["project_json_bytes"] =
        static_cast<double>(std::filesystem::file_size(project.session().root / ".corvalen/project.json"));
}
BENCHMARK(BM_BaselineReadParseWriteOnce)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
BENCHMARK(BM_StoreOpenReloadCommit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
