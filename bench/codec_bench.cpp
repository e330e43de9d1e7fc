// The transform core and the codec frame on document-sized inputs: a world of
// 10,000 objects reads and writes every transform on each commit, and the
// per-viewer projection orders the whole hierarchy on every view.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/value_records.h"
#include "corvalen/runtime_core/runtime_core.h"

namespace {

using corvalen::Json;
namespace protocol = corvalen::protocol;
namespace core = corvalen::runtime_core;

// Both the input size of the transform and hierarchy benchmarks and the factor in their
// SetItemsProcessed calls, so the items per second they report are objects per second.
constexpr int kObjects = 10000;

// Builds the input that both read benchmarks share, outside their timed loops. Only the x position
// varies, from 0 up to 4999.5 in steps of 0.5. The rotation is a unit quaternion with w last,
// since 0.3827² + 0.9239² is about 1.
Json transform_set() {
    Json all = Json::array();
    for (int i = 0; i < kObjects; ++i) {
        all.push_back(core::write_transform(core::Transform{
            {i * 0.5, 1.25, -3.0}, {0.0, 0.0, 0.38268343236508978, 0.92387953251128674}, {1.0, 2.0, 1.0}}));
    }
    return all;
}

void BM_ReadTransformsStrict(benchmark::State& state) {
    const Json all = transform_set();
    for (auto _ : state) {
        for (const Json& t : all) {
            auto r = protocol::read_transform(protocol::InputValue::buffered(t));
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ReadTransformsStrict);

// Reads the same set as the strict benchmark through the runtime core's own reader, so the two
// rates compare directly.
void BM_ReadTransformsLenient(benchmark::State& state) {
    const Json all = transform_set();
    for (auto _ : state) {
        for (const Json& t : all) {
            auto r = core::transform_from_json(t);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ReadTransformsLenient);

void BM_WriteTransforms(benchmark::State& state) {
    const core::Transform t{{1.5, 2.0, -3.0}, {0.0, 0.0, 0.0, 1.0}, {1.0, 1.0, 1.0}};
    for (auto _ : state) {
        // The array is rebuilt in each iteration, so the time covers making 10,000 JSON transforms
        // as well as turning them into text.
        Json all = Json::array();
        for (int i = 0; i < kObjects; ++i) all.push_back(core::write_transform(t));
        auto text = corvalen::to_compact_json(all);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_WriteTransforms);

// One chain as deep as the map is large: the worst case of the parent walk.
void BM_OrderDeepHierarchy(benchmark::State& state) {
    Json objects = Json::object();
    for (int i = 0; i < kObjects; ++i) {
        // Orders fall as the chain deepens: obj_0 gets 10000 and obj_9999 gets 1. Sorting by order
        // alone would therefore put every child ahead of its parent.
        Json o = {{"order", kObjects - i}};
        if (i > 0) o["parent_id"] = "obj_" + std::to_string(i - 1);
        objects["obj_" + std::to_string(i)] = o;
    }
    for (auto _ : state) {
        auto r = core::order_hierarchy(objects);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_OrderDeepHierarchy);

void BM_IdentifyKey(benchmark::State& state) {
    // Being constexpr, the table is built at compile time and the loop pays for lookups alone.
    constexpr auto table = protocol::make_name_table(
        "id", "cutin_id", "text", "title", "body", "subtitle", "image_asset_id", "audio_asset_id", "asset_id", "volume",
        "persistent", "one_shot", "duration_ms", "opacity", "fade_in_ms", "fade_out_ms", "scene_id", "audience");
    // Covers the first name in the table, the last, two between and one miss.
    const std::string_view keys[] = {"audience", "asset_id", "fade_out_ms", "unknown_key", "id"};
    for (auto _ : state) {
        for (auto k : keys) benchmark::DoNotOptimize(table.find(k));
    }
    // The 5 is the number of entries in keys and must change with it.
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_IdentifyKey);

void BM_ReadAudience(benchmark::State& state) {
    // A participants scope with three ids, so the input carries a list besides its scalar fields.
    const Json audience = {{"scope", "participants"}, {"participant_ids", {"p1", "p2", "p3"}}, {"include_gm", true}};
    for (auto _ : state) {
        auto r = protocol::read_audience(protocol::InputValue::buffered(audience));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadAudience);

}  // namespace
