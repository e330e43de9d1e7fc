// The item rules that run over a whole session.
//
// The stored-item guard runs after every admitted command that is not an
// item command. On a session of 10,000 objects with 200 stored items of 50
// objects each it should cost at most one deep copy of the session state
// (the copy the admission already makes to fall back to), measured in the
// same run.
//
// item_location is asked once per object when a GM's item list is built;
// the figures are per object over the same session, asking per object and
// with the item objects gathered once per pass.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/item_view.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/session_state.h"
#include "corvalen/protocol/json.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kItems = 200;
constexpr int kObjectsPerItem = 50;

Json transform(double x, double y) {
    return Json::object({{"position", Json::array({x, y, 0.0})},
                         {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                         {"scale", Json::array({1.0, 1.0, 1.0})}});
}

std::string object_id(int item, int part) { return "obj_" + std::to_string(item) + "_" + std::to_string(part); }

// 200 storable groups of 50 objects under one root, all of scene "s1",
// every one stored by the player the way "item.store" leaves it.
Json stored_session() {
    Json document = Json::object({{"schema_version", 1}, {"root_object_id", "root"}});
    document["scene_presets"]["s1"] = Json::object({{"order", 1}});
    Json& objects = document["objects"];
    objects["root"] = Json::object({{"id", "root"}, {"kind", "group"}, {"transform", transform(0, 0)}});
    for (int item = 0; item < kItems; ++item) {
        for (int part = 0; part < kObjectsPerItem; ++part) {
            const std::string id = object_id(item, part);
            Json object = Json::object({{"id", id}, {"kind", part == 0 ? "group" : "mesh"},
                                        {"name", "部品" + std::to_string(part)}, {"transform", transform(0.01 * part, 0)}});
            object["parent_id"] = part == 0 ? std::string("root") : object_id(item, 0);
            if (part == 0) {
                object["scene_id"] = "s1";
                object["components"]["interaction"]["storable"] = true;
                object["transform"] = transform(0, 0.001 * item);
            }
            objects[id] = std::move(object);
        }
    }
    Json state = domain::create_session_state("bench", "world", "v", "owner", "bench", document);
    state["participants"]["p_pl"] =
        Json::object({{"id", "p_pl"}, {"role", "pl"}, {"scene_id", "s1"}, {"body_position", Json::array({0, 0, 0})}});
    const domain::DocumentRules rules = domain::validation_document_rules();
    const Json player = state["participants"]["p_pl"];
    for (int item = 0; item < kItems; ++item) {
        auto stored = domain::apply_item_command(state, player, "item.store",
                                                 Json::object({{"object_id", object_id(item, 0)}}), 1000, rules);
        if (!stored) std::abort();
    }
    return state;
}

void BM_GuardStoredItems(benchmark::State& bench) {
    const Json before = stored_session();
    Json after = before;
    // A command that moved something else: every stored object is compared.
    after["runtime_objects"]["root"]["transform"] = transform(1, 0);
    for (auto _ : bench) {
        auto result = domain::guard_stored_items(domain::BeforeOperation(before), after);
        if (!result) bench.SkipWithError("guard refused");
        benchmark::DoNotOptimize(result);
    }
    bench.SetItemsProcessed(bench.iterations() * kItems * kObjectsPerItem);
}
BENCHMARK(BM_GuardStoredItems)->Unit(benchmark::kMillisecond);

// Baseline: one deep copy of the same session state.
void BM_DeepCopyStoredSession(benchmark::State& bench) {
    const Json state = stored_session();
    for (auto _ : bench) {
        Json copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyStoredSession)->Unit(benchmark::kMillisecond);

// item_location of every object of the session: the stored tops, the
// other objects of stored items, and the root.
void BM_ItemLocationPerObject(benchmark::State& bench) {
    const Json state = stored_session();
    const Json& objects = state["document"]["objects"];
    for (auto _ : bench) {
        int located = 0;
        for (const auto& [id, object] : objects.items()) located += domain::item_location(state, id).has_value();
        benchmark::DoNotOptimize(located);
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(objects.size()));
}
BENCHMARK(BM_ItemLocationPerObject)->Unit(benchmark::kMillisecond);

// The same pass with the item objects gathered once, as a GM's item list
// over the whole session does.
void BM_ItemLocationPerObjectGathered(benchmark::State& bench) {
    const Json state = stored_session();
    const Json& objects = state["document"]["objects"];
    for (auto _ : bench) {
        const auto gathered = domain::ItemObjectIds::of(state);
        int located = 0;
        for (const auto& [id, object] : objects.items()) located += domain::item_location(state, id, gathered).has_value();
        benchmark::DoNotOptimize(located);
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(objects.size()));
}
BENCHMARK(BM_ItemLocationPerObjectGathered)->Unit(benchmark::kMillisecond);

}  // namespace
