// World ZIP export and import of a world with 200 assets totalling 200 MiB,
// against Info-ZIP's `zip -0 -r` and `unzip` on the same files, in the same
// run and on the same disk; the ratios of the pairs are what matter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json.h"

namespace {

namespace la = corvalen::local_authoring;
using corvalen::Json;

constexpr int kAssets = 200;
constexpr std::size_t kAssetBytes = 1 << 20;

struct BenchWorld {
    std::filesystem::path base;
    std::filesystem::path root;
    Json package;
    Json records = Json::array();

    BenchWorld() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-archive-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = pattern;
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
        if (!exported) std::abort();
        // What the outside tools archive: the same two JSON files and assets.
        if (std::system(("cd '" + base.string() + "' && mkdir -p plain && cd plain && unzip -qq ../world.zip").c_str()) != 0) {
            std::abort();
        }
    }
    ~BenchWorld() {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
};

BenchWorld& world() {
    static BenchWorld instance;
    return instance;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::abort();
}

void BM_ExportWorldZip(benchmark::State& state) {
    BenchWorld& w = world();
    for (auto _ : state) {
        auto result = la::export_world_zip(w.root, w.base / "out.zip", w.package, w.records);
        if (!result) state.SkipWithError(result.error().message.c_str());
        state.PauseTiming();
        std::filesystem::remove(w.base / "out.zip");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_ExportWorldZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_InfoZipStore(benchmark::State& state) {
    BenchWorld& w = world();
    for (auto _ : state) {
        run("cd '" + (w.base / "plain").string() + "' && zip -q -0 -r ../tool.zip world.json manifest.json assets");
        state.PauseTiming();
        std::filesystem::remove(w.base / "tool.zip");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_InfoZipStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ImportWorldZip(benchmark::State& state) {
    BenchWorld& w = world();
    for (auto _ : state) {
        auto result = la::import_world_zip(w.base / "world.zip", w.base / "imported");
        if (!result) state.SkipWithError(result.error().message.c_str());
        state.PauseTiming();
        std::filesystem::remove_all(w.base / "imported");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_ImportWorldZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_InfoUnzip(benchmark::State& state) {
    BenchWorld& w = world();
    for (auto _ : state) {
        run("unzip -qq '" + (w.base / "world.zip").string() + "' -d '" + (w.base / "unzipped").string() + "'");
        state.PauseTiming();
        std::filesystem::remove_all(w.base / "unzipped");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_InfoUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
