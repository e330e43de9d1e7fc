// World ZIP export and import of a world with 200 assets totalling 200 MiB,
// against Info-ZIP's `zip -0 -r` and `unzip` on the same files, in the same
// run and on the same disk; the ratios of the pairs are what matter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

constexpr int kAssets = 200;
constexpr std::size_t kAssetBytes = 1 << 20;

// The fixture of all four: 200 assets of 1 MiB of random bytes in a
// project folder, the world ZIP exported from it, and the same files
// unpacked for the outside tools.
struct BenchWorld {
    std::optional<bench::ScratchFolder> scratch;
    std::filesystem::path base;
    std::filesystem::path root;
    Json package;
    Json records = Json::array();
    std::string error;

    BenchWorld() {
        auto made = bench::ScratchFolder::create("corvalen-archive-bench");
        if (!made) {
            error = made.error();
            return;
        }
        scratch.emplace(std::move(*made));
        base = scratch->path();
        root = base / "project";
        std::filesystem::create_directories(root / "assets");
        std::mt19937_64 random(7);
        std::string bytes(kAssetBytes, '\0');
        Json ids = Json::array();
        for (int i = 0; i < kAssets; ++i) {
            for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
                const std::uint64_t v = random();
                std::memcpy(bytes.data() + k, &v, 8);
            }
            const std::string id = "buffer" + std::to_string(i);
            const std::string path = "assets/" + id + ".bin";
            std::ofstream(root / path, std::ios::binary) << bytes;
            records.push_back({{"id", id}, {"name", id}, {"kind", "gltf_dependency"},
                               {"mime_type", "application/gltf-buffer"}, {"path", path}, {"status", "ready"}});
            ids.push_back(id);
        }
        Json document = la::default_world_document("empty");
        document["objects"].begin()->operator[]("asset_ids") = ids;
        package = {{"kind", "world"}, {"schema_version", "1.0.0"}, {"name", "Bench"}, {"document", document}};
        auto exported = la::export_world_zip(root, base / "world.zip", package, records);
        if (!exported) {
            error = "export of the fixture: " + la::format_local_error(exported.error());
            return;
        }
        // What the outside tools archive: the same two JSON files and assets.
        if (std::system(("cd '" + base.string() + "' && mkdir -p plain && cd plain && unzip -qq ../world.zip").c_str()) != 0) {
            error = "unzip of the fixture failed";
        }
    }
};

// Built once for the four benchmarks; nullptr (and the benchmark skipped
// with the reason) when it could not be.
BenchWorld* world(benchmark::State& state) {
    static BenchWorld instance;
    if (instance.error.empty()) return &instance;
    state.SkipWithError(instance.error.c_str());
    return nullptr;
}

// A command of the outside tools; false (and the benchmark skipped) when it fails.
bool run(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    state.SkipWithError(("failed: " + command).c_str());
    return false;
}

void BM_ExportWorldZip(benchmark::State& state) {
    BenchWorld* w = world(state);
    if (w == nullptr) return;
    for (auto _ : state) {
        auto result = la::export_world_zip(w->root, w->base / "out.zip", w->package, w->records);
        if (!result) {
            state.SkipWithError(la::format_local_error(result.error()).c_str());
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(w->base / "out.zip");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_ExportWorldZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_InfoZipStore(benchmark::State& state) {
    BenchWorld* w = world(state);
    if (w == nullptr) return;
    for (auto _ : state) {
        if (!run(state, "cd '" + (w->base / "plain").string() +
                            "' && zip -q -0 -r ../tool.zip world.json manifest.json assets")) {
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(w->base / "tool.zip");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_InfoZipStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ImportWorldZip(benchmark::State& state) {
    BenchWorld* w = world(state);
    if (w == nullptr) return;
    for (auto _ : state) {
        auto result = la::import_world_zip(w->base / "world.zip", w->base / "imported");
        if (!result) {
            state.SkipWithError(la::format_local_error(result.error()).c_str());
            break;
        }
        state.PauseTiming();
        std::filesystem::remove_all(w->base / "imported");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_ImportWorldZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_InfoUnzip(benchmark::State& state) {
    BenchWorld* w = world(state);
    if (w == nullptr) return;
    for (auto _ : state) {
        if (!run(state, "unzip -qq '" + (w->base / "world.zip").string() + "' -d '" + (w->base / "unzipped").string() + "'")) {
            break;
        }
        state.PauseTiming();
        std::filesystem::remove_all(w->base / "unzipped");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_InfoUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
