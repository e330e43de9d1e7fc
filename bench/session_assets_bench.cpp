// Two session rules that the host runs after every changing operation.
//
// The lighting bake key of a 10,000-object scene (64 boxes under groups six
// deep, the rest nothing to bake) should cost at most 3x one plain walk over
// the same objects that reads each one's effective kind and components.
//
// The new-asset scan of an upsert whose 10,000-element array with ids was
// reversed should cost at most 3x one plain deep walk of the new value. An
// element that uses nothing it may not use anew needs no old value; those
// that do are matched by id through an index, never by searching (the
// variant keeping a foreign asset in every element, printed beside). Both
// pairs are measured in turns, thirty times each, and compared on CPU time.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/asset_use.h"
#include "corvalen/domain/lighting_bake.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kObjects = 10000;
constexpr int kChains = 8;
constexpr int kChainDepth = 6;
constexpr int kBoxesPerChain = 8;

Json transform(double x) {
    return Json::object({{"position", Json::array({x, 0.0, 1.0})},
                         {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                         {"scale", Json::array({1.0, 1.0, 1.0})}});
}

Json bake_state() {
    Json objects = Json::object();
    Json overrides = Json::object();
    int count = 0;
    for (int chain = 0; chain < kChains; ++chain) {
        std::string parent;
        for (int level = 0; level < kChainDepth; ++level, ++count) {
            const std::string id = "group_" + std::to_string(chain) + "_" + std::to_string(level);
            Json group = Json::object({{"kind", "group"}, {"transform", transform(level)}});
            if (!parent.empty()) group["parent_id"] = parent;
            objects[id] = std::move(group);
            parent = id;
        }
        for (int b = 0; b < kBoxesPerChain; ++b, ++count) {
            Json box = Json::object({{"kind", "mesh"},
                                     {"parent_id", parent},
                                     {"transform", transform(b)},
                                     {"components", Json::object({{"geometry", Json::object({{"primitive", "box"},
                                                                                             {"size", Json::array({1.0, 2.0, 0.5})}})}})}});
            objects["box_" + std::to_string(chain) + "_" + std::to_string(b)] = std::move(box);
        }
    }
    for (int i = 0; count < kObjects; ++i, ++count) {
        const std::string id = "prop_" + std::to_string(i);
        objects[id] = Json::object({{"kind", "model"},
                                    {"transform", transform(i)},
                                    {"components", Json::object({{"model", Json::object({{"asset_id", "model.a"}})}})}});
        if (i % 10 == 0) overrides[id] = Json::object({{"visible", true}});
    }
    return Json::object({{"id", "session_1"},
                         {"document", Json::object({{"objects", std::move(objects)},
                                                    {"scene_presets", Json::object({{"s1", Json::object()}})}})},
                         {"runtime_objects", std::move(overrides)}});
}

void BM_LightingBakeKey(benchmark::State& state) {
    const Json session = bake_state();
    for (auto _ : state) {
        auto key = domain::compute_lighting_bake_key(session, "s1");
        if (!key) state.SkipWithError("no key");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_LightingBakeKey)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

void BM_BaselineEffectiveKindWalk(benchmark::State& state) {
    const Json session = bake_state();
    const Json& objects = session["document"]["objects"];
    const Json& overrides = session["runtime_objects"];
    for (auto _ : state) {
        std::size_t seen = 0;
        for (const auto& [id, object] : objects.items()) {
            const Json* runtime = domain::find_member(overrides, id);
            const Json* kind = runtime ? domain::find_member(*runtime, "kind") : nullptr;
            if (kind == nullptr) kind = &domain::member_or_null(object, "kind");
            const Json* components = runtime ? domain::find_member(*runtime, "components") : nullptr;
            if (components == nullptr) components = &domain::member_or_null(object, "components");
            seen += kind->is_string() + components->is_object();
        }
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_BaselineEffectiveKindWalk)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

struct UpsertPair {
    Json sources;
    Json previous;
    Json next;
};

// `asset`: "own", which the scanning identity may use anywhere, or
// "foreign", which it may keep only where the old value had it.
UpsertPair reversed_upsert(const char* asset = "own") {
    UpsertPair pair;
    pair.sources = Json::object({{"own", Json::object({{"owner_identity_id", "i1"}, {"kind", "image"}})},
                                 {"foreign", Json::object({{"owner_identity_id", "i2"}, {"kind", "image"}})}});
    Json elements = Json::array();
    for (int i = 0; i < kObjects; ++i)
        elements.push_back(Json::object({{"id", "element_" + std::to_string(i)},
                                         {"asset_id", asset},
                                         {"label", "項目" + std::to_string(i)},
                                         {"position", Json::array({i, 0, 1})}}));
    pair.previous = Json::object({{"id", "list"}, {"elements", elements}});
    Json reversed = Json::array();
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) reversed.push_back(*it);
    pair.next = Json::object({{"id", "list"}, {"elements", std::move(reversed)}});
    return pair;
}

void BM_ScanReversedUpsert(benchmark::State& state) {
    const UpsertPair pair = reversed_upsert();
    const Json session = Json::object({{"id", "session_1"}, {"_asset_use_sources", pair.sources}});
    for (auto _ : state) {
        auto result = domain::scan_new_asset_uses(session, pair.sources, "i1", pair.previous, pair.next);
        if (!result) state.SkipWithError("refused");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ScanReversedUpsert)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

// The same with every element keeping an asset it may not use anew: each
// one is matched with its old element through the index. Not in the table.
void BM_ScanReversedUpsertKeptForeign(benchmark::State& state) {
    const UpsertPair pair = reversed_upsert("foreign");
    const Json session = Json::object({{"id", "session_1"}, {"_asset_use_sources", pair.sources}});
    for (auto _ : state) {
        auto result = domain::scan_new_asset_uses(session, pair.sources, "i1", pair.previous, pair.next);
        if (!result) state.SkipWithError("refused");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ScanReversedUpsertKeptForeign)->Unit(benchmark::kMicrosecond);

std::size_t deep_walk(const Json& value) {
    std::size_t count = 1;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) count += key.size() + deep_walk(member);
    } else if (value.is_array()) {
        for (const Json& element : value) count += deep_walk(element);
    }
    return count;
}

void BM_BaselineDeepWalk(benchmark::State& state) {
    const UpsertPair pair = reversed_upsert();
    for (auto _ : state) benchmark::DoNotOptimize(deep_walk(pair.next));
}
BENCHMARK(BM_BaselineDeepWalk)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
