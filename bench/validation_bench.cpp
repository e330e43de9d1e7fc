// Document rules run on every edit of every object, and Markdown bodies are
// scanned for asset images on every commit: these must stay linear.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/asset_refs.h"
#include "corvalen/validation/collision_shape.h"
#include "corvalen/validation/component_rules.h"
#include "corvalen/validation/handout_markdown.h"

namespace {

using corvalen::Json;
namespace validation = corvalen::validation;

// Text that does not parse becomes a null Json with no error raised, so a literal passed here must
// stay valid JSON for the benchmark to measure what it spells out.
Json parse(const std::string& text) {
    auto value = corvalen::parse_json_value(text);
    return value ? *value : Json();
}

// One object carrying seven components at once. Parsing happens before the loop, so only the rule
// check is timed.
void BM_ComponentRulesTypicalMesh(benchmark::State& state) {
    const Json kind = "mesh";
    const Json components = parse(R"({
        "description": {"text": "木製の扉。調べると鍵がかかっている。"},
        "visibility": {"audience": {"scope": "all"}},
        "interaction": {"storable": false},
        "geometry": {"primitive": "box", "size": [1, 2, 0.1]},
        "collision": {"enabled": true, "shape": "box", "size": [1, 2, 0.1]},
        "physics": {"body_type": "static", "friction": 0.6, "restitution": 0.1},
        "material": {"preset": "pbr", "parameters": {"base_color_asset_id": "door-albedo",
            "normal_asset_id": "door-normal", "alpha_mode": "opaque", "uv_transform": {"repeat": [2, 2]}}}
    })");
    for (auto _ : state) benchmark::DoNotOptimize(validation::validate_component_rules(kind, components));
}
BENCHMARK(BM_ComponentRulesTypicalMesh);

// A mesh collider of n vertices in a grid, two triangles per cell.
Json grid_mesh(int side) {
    // Coordinates lie flat, three numbers per vertex and row by row, so vertex (x, y) has index y
    // * side + x. A side of 2 gives 4 vertices and 12 numbers.
    Json vertices = Json::array();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            vertices.push_back(x * 0.5);
            // Small heights from 0 to 0.06 keep the grid from being one flat plane.
            vertices.push_back(0.01 * ((x * y) % 7));
            vertices.push_back(y * 0.5);
        }
    }
    Json indices = Json::array();
    // The last row and column start no cell, as their neighbours would lie outside the grid. A
    // side of 0 or 1 therefore yields no triangles.
    for (int y = 0; y + 1 < side; ++y) {
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x;
            // With side 3 and the cell at x = 1, y = 0, a is 1 and the triangles are 1, 2, 4 and
            // 2, 5, 4. They share the edge 2-4 and wind the same way.
            for (int i : {a, a + 1, a + side, a + 1, a + side + 1, a + side}) indices.push_back(i);
        }
    }
    return Json{{"shape", "mesh"}, {"vertices", vertices}, {"indices", indices}};
}

void BM_CollisionMesh(benchmark::State& state) {
    const Json collision = grid_mesh(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(validation::validate_collision_shape(collision));
    // N is the vertex count, not the side: 32, 100 and 316 become 1024, 10000 and 99856. Fitting
    // against the side would make linear work look quadratic.
    state.SetComplexityN(state.range(0) * state.range(0));
}
BENCHMARK(BM_CollisionMesh)->Arg(32)->Arg(100)->Arg(316)->Complexity(benchmark::oN);

std::string handout_text(int paragraphs, bool with_images) {
    std::string text;
    for (int i = 0; i < paragraphs; ++i) {
        text += "第" + std::to_string(i) + "章。探索者たちは古い屋敷の扉を開けた。*埃*の匂いがする。\n";
        if (with_images) text += "![屋敷の見取り図 " + std::to_string(i) + "](asset://map-" + std::to_string(i) + " \"図\")\n";
        text += "\n";
    }
    return text;
}

// The same prose with no image in it shows what the scan alone costs, as a rate over the text's
// bytes.
void BM_CollectMarkdownImagesWithoutImages(benchmark::State& state) {
    const std::string text = handout_text(static_cast<int>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(validation::collect_markdown_image_urls(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CollectMarkdownImagesWithoutImages)->Arg(10)->Arg(1000);

void BM_CollectMarkdownImages(benchmark::State& state) {
    const std::string text = handout_text(static_cast<int>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(validation::collect_markdown_image_urls(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // N counts images, one per paragraph, so the text grows almost in step with it.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CollectMarkdownImages)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

void BM_ProcessMarkdownRewritesEveryImage(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = handout_text(n, true);
    validation::AssetIdMapping mapping;
    for (int i = 0; i < n; ++i) mapping["map-" + std::to_string(i)] = "imported/map-" + std::to_string(i);
    for (auto _ : state) benchmark::DoNotOptimize(validation::process_handout_markdown(text, mapping));
    // The rate counts bytes of the input text, not of the rewritten result.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(n);
}
BENCHMARK(BM_ProcessMarkdownRewritesEveryImage)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

// Reference images in many paragraphs: whether their labels are defined is
// asked of cmark in one batch, not once per paragraph.
void BM_ProcessMarkdownReferenceImages(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string text;
    validation::AssetIdMapping mapping;
    // All uses come before all definitions, so a label cannot be resolved from its own paragraph:
    // ![図][ref0] at the top depends on a line after the last paragraph. The blank line ending each
    // paragraph also matters, since a definition cannot interrupt a paragraph.
    for (int i = 0; i < n; ++i) text += "段落 " + std::to_string(i) + " ![図][ref" + std::to_string(i) + "]\n\n";
    for (int i = 0; i < n; ++i) {
        text += "[ref" + std::to_string(i) + "]: asset://map-" + std::to_string(i) + "\n";
        mapping["map-" + std::to_string(i)] = "new-" + std::to_string(i);
    }
    for (auto _ : state) benchmark::DoNotOptimize(validation::process_handout_markdown(text, mapping));
    state.SetComplexityN(n);
}
BENCHMARK(BM_ProcessMarkdownReferenceImages)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

void BM_CollectAssetIdsOfDocument(benchmark::State& state) {
    Json document = {{"schema_version", "1.0.0"}, {"root_object_id", "root"}};
    // Ids repeat by design: i % 50 and i % 20 give 50 model and 20 texture ids, all 70 already
    // present at 100 objects. At 10000 objects there are still 70, so the scan grows while the
    // number of distinct ids does not.
    for (int i = 0; i < state.range(0); ++i) {
        const std::string id = "obj_" + std::to_string(i);
        document["objects"][id] = {
            {"id", id},
            {"kind", "mesh"},
            {"components", {{"model", {{"asset_id", "model-" + std::to_string(i % 50)}}},
                            {"material", {{"parameters", {{"base_color_asset_id", "tex-" + std::to_string(i % 20)}}}}}}},
        };
    }
    for (auto _ : state) {
        // A fresh set for each pass, so every iteration pays for inserting the ids instead of
        // finding them left over from the one before.
        validation::AssetIdSet ids;
        validation::collect_asset_ids(document, ids, validation::AssetScanMode::InUse);
        benchmark::DoNotOptimize(ids);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CollectAssetIdsOfDocument)->Arg(100)->Arg(10000)->Complexity(benchmark::oN);

}  // namespace
