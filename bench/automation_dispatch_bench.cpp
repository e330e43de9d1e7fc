// A gimmick with a Lua condition makes the dispatch build the Lua script
// context, which projects the whole session as a spectator sees it. One
// dispatch of an event matching such a gimmick on a 10,000-object session
// should cost at most 4x one deep copy of the same state (same run).
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/protocol/json.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;

Json large_session() {
    Json state = Json::object();
    state["status"] = "open";
    state["state_epoch"] = "epoch_1";
    state["active_scene_id"] = "hall";
    state["participants"]["p_gm"] = {{"id", "p_gm"},     {"identity_id", "id_gm"}, {"role", "gm"},
                                     {"scene_id", "hall"}, {"capabilities", {"source_editor"}}};
    Json& document = state["document"];
    document["root_object_id"] = "root";
    document["scene_presets"]["hall"] = {{"id", "hall"}};
    Json& objects = document["objects"];
    objects["root"] = {{"id", "root"}, {"kind", "group"}, {"parent_id", nullptr}, {"components", Json::object()}};
    for (int i = 1; i < 10000; ++i) {
        const std::string id = "object_" + std::to_string(i);
        Json object = Json::object();
        object["id"] = id;
        object["kind"] = "mesh";
        object["name"] = "crate " + std::to_string(i);
        object["parent_id"] = "root";
        object["scene_id"] = "hall";
        object["transform"] = {{"position", {i * 0.5, 0.0, 1.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1.0, 1.0, 1.0}}};
        object["components"]["visibility"] = {{"render_enabled", true}};
        if (i % 10 == 0) object["components"]["visibility"]["audience"] = {{"scope", "gm"}};
        objects[id] = std::move(object);
    }
    document["lua_scripts"]["pred"] = {{"id", "pred"}, {"source", "event.payload().n == 1"}};
    document["automations"]["g1"] = {{"id", "g1"},
                                     {"trigger", {{"type", "interaction.use"}}},
                                     {"condition", {{"type", "lua.predicate"}, {"script_id", "pred"}}},
                                     {"capabilities", {{"actions", Json::array()}}}};
    return state;
}

void BM_DispatchLuaConditionOn10kObjects(benchmark::State& bench) {
    Json state = large_session();
    const Json actor = state["participants"]["p_gm"];
    const Json event = {{"type", "interaction.use"}, {"payload", {{"n", 1}}}};
    for (auto _ : bench) {
        auto outcome = domain::trigger_automations(state, actor, event, kNow);
        if (!outcome) bench.SkipWithError(outcome.error().message.c_str());
        // Keep the audit log from growing across iterations.
        state.erase("audit");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_DispatchLuaConditionOn10kObjects)->Unit(benchmark::kMillisecond);

void BM_BaselineDeepCopy10kObjects(benchmark::State& bench) {
    const Json state = large_session();
    for (auto _ : bench) {
        Json copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BaselineDeepCopy10kObjects)->Unit(benchmark::kMillisecond);

}  // namespace
