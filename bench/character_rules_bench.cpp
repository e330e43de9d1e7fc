// Every update of a stowed character releases its body: the objects whose
// `character_entity` names the character and everything below them. On a
// session of 10,000 objects (authored, spawned and with run-time
// overrides) one "character.update" of such a character should cost at
// most 2x one plain walk over the objects that only reads each object's
// `components.character_entity` (measured in the same run, in turns, as
// CPU time: both run on one thread).
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kObjects = 10000;
constexpr std::int64_t kNow = 1'700'000'000'000;

Json transform(double x) {
    return Json::object({{"position", Json::array({x, 0.0, 1.0})},
                         {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                         {"scale", Json::array({1.0, 1.0, 1.0})}});
}

// 10,000 objects in chains of four below the root, every tenth with a mesh
// component and a run-time override, the last hundred spawned at run time;
// the body of "c1" is one of the chains (a root and its three descendants).
Json session_state() {
    Json state = Json::object();
    Json& objects = state["document"]["objects"];
    Json& spawned = state["runtime_spawned"];
    Json& runtime = state["runtime_objects"];
    objects["root"] = Json::object({{"id", "root"}, {"kind", "group"}, {"transform", transform(0)}});
    for (int i = 0; i < kObjects; ++i) {
        const std::string id = "obj_" + std::to_string(10000 + i);
        Json object = Json::object({{"id", id}, {"kind", "mesh"}, {"name", "物体" + std::to_string(i)},
                                    {"transform", transform(i)},
                                    {"parent_id", i % 4 == 0 ? std::string("root") : "obj_" + std::to_string(9999 + i)}});
        if (i % 10 == 0) object["components"]["mesh"] = Json::object({{"asset_id", "asset_mesh"}});
        if (i == 4000) object["components"]["character_entity"] = Json::object({{"character_id", "c1"}});
        if (i % 10 == 5) runtime[id] = Json::object({{"velocity", Json::array({0.5, 0.0, 0.0})}});
        (i >= kObjects - 100 ? spawned : objects)[id] = std::move(object);
    }
    runtime["obj_14001"]["holder"] = "p1";
    state["leases"] = Json::object({{"lease_a", Json::object({{"object_ids", Json::array({"obj_10001"})}})}});
    state["entity_revisions"] = Json::object();
    state["messages"] = Json::array();
    state["participants"]["g"] = Json::object({{"id", "g"}, {"identity_id", "ug"}, {"role", "gm"}});
    state["characters"]["c1"] = Json::object({
        {"id", "c1"}, {"owner", "u1"}, {"name", "Aki"}, {"kind", "pc"}, {"listed", false}, {"stowed", true},
        {"private_fields", Json::array()}, {"secret_profile", ""}, {"profile", ""},
        {"palette", Json::array()}, {"parameters", Json::array()},
        {"statuses", Json::array({Json::object({{"id", "hp"}, {"name", "HP"}, {"value", 10.0}, {"private", false}})})},
    });
    return state;
}

void BM_UpdateStowedCharacter10kObjects(benchmark::State& bench) {
    Json state = session_state();
    const Json gm = state["participants"]["g"];
    const Json payload = Json::object({{"character_id", "c1"}, {"changes", Json::object({{"name", "Aki"}})}});
    for (auto _ : bench) {
        auto result = domain::apply_character_command(state, gm, "character.update", payload, kNow);
        if (!result) bench.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_UpdateStowedCharacter10kObjects)->Repetitions(30)->MinTime(0.05);

// One walk over the document's and the spawned objects reading
// `components.character_entity`: the least any search for the body costs.
void BM_BaselineCharacterEntityWalk(benchmark::State& bench) {
    const Json state = session_state();
    for (auto _ : bench) {
        int found = 0;
        for (const char* layer : {"objects", "spawned"}) {
            const Json& objects = std::string_view(layer) == "objects" ? state["document"]["objects"]
                                                                       : state["runtime_spawned"];
            for (const auto& [id, object] : objects.items()) {
                const Json& entity = domain::member_or_null(domain::member_or_null(object, "components"),
                                                            "character_entity");
                found += entity.is_null() ? 0 : 1;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BaselineCharacterEntityWalk)->Repetitions(30)->MinTime(0.05);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
