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

namespace {

namespace la = corvalen::local_authoring;
using corvalen::Json;

constexpr int kObjects = 10000;

struct BenchProject {
    std::filesystem::path root;

    BenchProject() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        auto opened = la::create_project_folder(std::filesystem::path(pattern) / "p", "ベンチ");
        if (!opened) std::abort();
        root = opened->root;
        Json& objects = opened->state.drafts.at(opened->state.active_draft_id)["document"]["objects"];
        for (int i = 0; i < kObjects; ++i) {
            const std::string id = "object.bench_" + std::to_string(i);
            objects[id] = {
                {"id", id},
                {"kind", "mesh"},
                {"name", "オブジェクト " + std::to_string(i)},
                {"parent_id", "object.root"},
                {"order", i},
                {"scene_id", "scene.start"},
                {"transform",
                 {{"position", {i * 0.5, 1.25, -3.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}},
                {"components", {{"model", {{"asset_id", "asset_" + std::to_string(i % 50)}}}}},
            };
        }
        if (!la::commit_project_state(root, opened->state)) std::abort();
    }
    ~BenchProject() {
        std::error_code ec;
        std::filesystem::remove_all(root.parent_path(), ec);
    }
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_synced(const std::filesystem::path& p, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
}

void BM_BaselineReadParseWriteOnce(benchmark::State& state) {
    BenchProject project;
    const auto copies = project.root / "copies";
    std::filesystem::create_directories(copies);
    for (auto _ : state) {
        auto project_json = corvalen::parse_json_value(slurp(project.root / ".corvalen/project.json"));
        auto world_json = corvalen::parse_json_value(slurp(project.root / "world.json"));
        auto manifest_json = corvalen::parse_json_value(slurp(project.root / "manifest.json"));
        if (!project_json || !world_json || !manifest_json) std::abort();
        auto parsed = la::read_project_state(std::move(*project_json));
        if (!parsed) std::abort();
        write_synced(copies / "project.json", la::write_project_state(*parsed));
        write_synced(copies / "world.json", corvalen::to_pretty_json(*world_json));
        write_synced(copies / "manifest.json", corvalen::to_pretty_json(*manifest_json));
    }
    state.counters["project_json_bytes"] =
        static_cast<double>(std::filesystem::file_size(project.root / ".corvalen/project.json"));
}
BENCHMARK(BM_BaselineReadParseWriteOnce)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StoreOpenReloadCommit(benchmark::State& state) {
    BenchProject project;
    for (auto _ : state) {
        auto opened = la::load_project(project.root);
        if (!opened) std::abort();
        auto lock = la::acquire_project_lock(opened->root);
        if (!lock) std::abort();
        if (!la::reload_project_state(opened->root, opened->state)) std::abort();
        opened->state.world["description"] = std::to_string(opened->state.generation);
        if (!la::commit_project_state(opened->root, opened->state)) std::abort();
    }
}
BENCHMARK(BM_StoreOpenReloadCommit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
