// The whole-document check runs on every edit of a draft: a world of 10000
// objects in hierarchies 128 deep must be checked in time linear in its
// size, parent walks included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/document.h"

namespace {

using corvalen::Json;
namespace validation = corvalen::validation;

Json parse(const std::string& text) {
    auto value = corvalen::parse_json_value(text);
    return value ? *value : Json();
}

std::string object_key(std::int64_t i) {
    const std::string digits = std::to_string(i);
    return "o" + std::string(6 - digits.size(), '0') + digits;
}

// `count` objects: a root, then chains of `depth` objects each hanging from
// the root, every object with a transform, an audience and a mesh.
Json world(std::int64_t count, std::int64_t depth) {
    Json document = parse(R"({
        "schema_version": "1.0.0", "root_object_id": "root",
        "scene_presets": {}, "automations": {}, "lua_scripts": {}, "character_templates": {},
        "handouts": {}, "cutins": {}, "asset_refs": {},
        "feature_declarations": ["object.transform", "object.visibility", "material.preset"]
    })");
    const Json transform = parse(R"({"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})");
    const Json components = parse(R"({"visibility": {"audience": {"scope": "all"}},
        "geometry": {"primitive": "box", "size": [1, 1, 1]},
        "material": {"preset": "pbr", "parameters": {"base_color_asset_id": "albedo"}}})");
    Json& objects = document["objects"];
    objects["root"] = parse(R"({"id": "root", "kind": "group"})");
    objects["root"]["transform"] = transform;
    std::string parent = "root";
    for (std::int64_t i = 1; i < count; ++i) {
        const std::string key = object_key(i);
        Json object = parse(R"({"kind": "mesh"})");
        object["id"] = key;
        object["parent_id"] = (i - 1) % depth == 0 ? std::string("root") : parent;
        object["transform"] = transform;
        object["components"] = components;
        objects[key] = std::move(object);
        parent = key;
    }
    return document;
}

void BM_ValidateWorldDocument(benchmark::State& state) {
    const Json document = world(state.range(0), state.range(1));
    if (!validation::validate_world_document(document)) {
        state.SkipWithError("the benchmark world does not pass");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(validation::validate_world_document(document));
    state.SetComplexityN(state.range(0));
}
// Objects, depth of each chain: 128 deep as the world allows, and one
// chain of every object, the worst case for repeated parent walks.
BENCHMARK(BM_ValidateWorldDocument)
    ->Args({1000, 128})
    ->Args({10000, 128})
    ->Args({1000, 1000})
    ->Args({10000, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
