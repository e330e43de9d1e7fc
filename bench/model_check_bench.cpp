// The model check runs on every model upload and on every world export: a
// large scene graph (10,000 nodes, 1,000 accessors) must stay cheap to check.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/asset_validation/model.h"
#include "gltf_fixtures.h"

namespace {

using corvalen::Json;
using corvalen::asset_validation::testing::as_bytes;
using corvalen::asset_validation::testing::Gltf;

// 500 one-triangle meshes (a POSITION and an index accessor each) under a
// tree of 10,000 nodes, every node with a transform and a name.
std::string large_scene() {
    Gltf g;
    constexpr std::size_t kMeshes = 500;
    constexpr std::size_t kNodes = 10'000;
    for (std::size_t m = 0; m < kMeshes; ++m) {
        const float x = static_cast<float>(m);
        const auto positions = g.add_positions({x, 0, 0, x + 1, 0, 0, x, 1, 0});
        g.json["accessors"].back()["min"] = Json::array({x, 0.0f, 0.0f});
        g.json["accessors"].back()["max"] = Json::array({x + 1, 1.0f, 0.0f});
        const auto indices = g.add_indices({0, 1, 2});
        Json primitive{{"attributes", Json{{"POSITION", positions}}}, {"indices", indices}};
        g.json["meshes"].push_back(Json{{"primitives", Json::array({primitive})}});
    }
    for (std::size_t i = 0; i < kNodes; ++i) {
        Json node{{"name", "node " + std::to_string(i)},
                  {"translation", Json::array({0.5, 0.25, -1.0})},
                  {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                  {"scale", Json::array({1.0, 1.0, 1.0})}};
        if (i < kMeshes) node["mesh"] = i;
        // A tree of fan-out 4 rooted at node 0.
        Json children = Json::array();
        for (std::size_t c = 4 * i + 1; c <= 4 * i + 4 && c < kNodes; ++c) children.push_back(c);
        if (!children.empty()) node["children"] = std::move(children);
        g.json["nodes"].push_back(std::move(node));
    }
    g.set_scene({0});
    return g.glb();
}

void BM_ModelCheckLargeScene(benchmark::State& state) {
    const std::string glb = large_scene();
    for (auto _ : state) {
        auto result = corvalen::asset_validation::validate_model(as_bytes(glb), 100'663'296, 100'663'296);
        if (!result) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * glb.size()));
}
BENCHMARK(BM_ModelCheckLargeScene)->Unit(benchmark::kMillisecond);

}  // namespace
