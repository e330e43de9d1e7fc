// Two session rules that run over every object of a large world.
//
// The per-viewer projection asks resource_visible_to once per object and
// viewer: over 10,000 objects for one player it should cost little more
// than a loop that only reads the members the test reads (target: at most
// 3x, measured in the same run).
//
// A reset activation walks every object's parent chain to find the scene's
// objects, initialises the scene and resolves its spawn point: on a
// 10,000-object scene it should cost at most 3x one deep copy of the
// session state (the cost a caller would pay to keep a state to fall back
// to).
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_activation.h"
#include "corvalen/domain/session_state.h"
#include "corvalen/protocol/json.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kObjects = 10000;

Json transform(double x) {
    return Json::object({{"position", Json::array({x, 0.0, 1.0})},
                         {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                         {"scale", Json::array({1.0, 1.0, 1.0})}});
}

// 10,000 objects of scene "s1" in chains of four below 2,500 roots, every
// tenth with its own audience, every hundredth narrowed in `resource_acl`.
Json world_state() {
    Json document = Json::object();
    Json& objects = document["objects"];
    Json overrides = Json::object();
    for (int i = 0; i < kObjects; ++i) {
        const std::string id = "obj_" + std::to_string(i);
        Json object = Json::object({{"id", id}, {"name", "物体" + std::to_string(i)}, {"transform", transform(i)}});
        if (i % 4 == 0) {
            object["scene_id"] = "s1";
        } else {
            object["parent_id"] = "obj_" + std::to_string(i - 1);
        }
        if (i % 10 == 0) {
            object["components"]["visibility"]["audience"] =
                Json::object({{"scope", "participants"}, {"participant_ids", Json::array({"p_gm", "p_pl"})}});
        }
        if (i % 10 == 0) overrides[id] = Json::object({{"color", "red"}});
        objects[id] = std::move(object);
    }
    objects["spawn"] = Json::object({{"id", "spawn"}, {"kind", "spawn"}, {"scene_id", "s1"}, {"transform", transform(3)}});
    document["scene_presets"] = Json::object({{"s1", Json::object({{"order", 1}, {"object_overrides", overrides}})},
                                              {"s2", Json::object({{"order", 2}})}});
    Json state = domain::create_session_state("bench", "world", "v", "owner", "bench", document);
    for (int i = 0; i < kObjects; i += 100) {
        state["resource_acl"]["object:obj_" + std::to_string(i)] = Json::object({{"scope", "gm"}});
    }
    state["participants"]["p_pl"] = Json::object({{"id", "p_pl"}, {"identity_id", "i_pl"}, {"role", "pl"}});
    return state;
}

// The copies the projection hands to the test: each object with its
// visibility audience as `audience`.
Json visibility_copies(const Json& state) {
    Json copies = Json::array();
    for (const auto& [id, object] : state["document"]["objects"].items()) {
        Json copy = object;
        copy["audience"] = domain::member_or_null(
            domain::member_or_null(domain::member_or_null(object, "components"), "visibility"), "audience");
        copies.push_back(std::move(copy));
    }
    return copies;
}

void BM_ResourceVisibleTo(benchmark::State& bench) {
    const Json state = world_state();
    const Json copies = visibility_copies(state);
    const Json& viewer = state["participants"]["p_pl"];
    for (auto _ : bench) {
        int visible = 0;
        for (const Json& object : copies) visible += domain::resource_visible_to(state, "object", object, viewer);
        benchmark::DoNotOptimize(visible);
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(copies.size()));
}
BENCHMARK(BM_ResourceVisibleTo)->Unit(benchmark::kMicrosecond);

// Baseline: the same members read, no decision made.
void BM_ReadVisibilityMembers(benchmark::State& bench) {
    const Json state = world_state();
    const Json copies = visibility_copies(state);
    const Json& viewer = state["participants"]["p_pl"];
    const Json& acl = state["resource_acl"];
    for (auto _ : bench) {
        std::size_t touched = 0;
        for (const Json& object : copies) {
            const Json& audience = domain::member_or_null(object, "audience");
            touched += domain::as_text(domain::member_or_null(object, "id")).value_or("").size();
            touched += domain::member_or_null(object, "owner").is_null();
            touched += domain::member_or_null(audience, "scope").is_string();
            touched += domain::member_or_null(audience, "include_gm").is_boolean();
            touched += domain::member_or_null(viewer, "role").is_string();
            touched += domain::member_or_null(viewer, "id").is_string();
            touched += acl.is_object();
        }
        benchmark::DoNotOptimize(touched);
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(copies.size()));
}
BENCHMARK(BM_ReadVisibilityMembers)->Unit(benchmark::kMicrosecond);

void BM_ResetActivation(benchmark::State& bench) {
    Json state = world_state();
    const domain::DocumentRules rules = domain::validation_document_rules();
    const domain::ParticipantMoveSeams seams{[](Json&, std::string_view) { return false; },
                                             [](Json&, std::string_view) {}};
    const Json payload = Json::object({{"scene_id", "s1"}, {"reset", true}, {"move_participants", true}});
    for (auto _ : bench) {
        // Every run resets the scene again, so each does the same work.
        auto result = domain::run_scene_activation(state, payload, 1000, rules, seams);
        if (!result) bench.SkipWithError("activation refused");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ResetActivation)->Unit(benchmark::kMillisecond);

// Baseline: one deep copy of the same session state.
void BM_DeepCopyState(benchmark::State& bench) {
    Json state = world_state();
    const domain::ParticipantMoveSeams seams{[](Json&, std::string_view) { return false; },
                                             [](Json&, std::string_view) {}};
    (void)domain::run_scene_activation(state, Json::object({{"scene_id", "s1"}, {"reset", true}}), 1000,
                                       domain::validation_document_rules(), seams);
    for (auto _ : bench) {
        Json copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyState)->Unit(benchmark::kMillisecond);

}  // namespace
