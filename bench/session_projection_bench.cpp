// The per-viewer projection runs for every view the trial host hands out and
// inside every Lua context build, so it must stay close to the cost of
// copying the state once.
//
// A session of 10,000 objects, 2,000 chat messages, 200 playback entries and
// 50 participants, projected for a GM and for a player: each should cost at
// most 1.5x one deep copy of the same state, measured in the same run. The
// three are measured in turns, fifteen times each, and the table reads the
// CPU time of their thread: all three run on one thread, and on a loaded
// machine a second apart is a different machine.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/session_projection.h"
#include "corvalen/domain/session_state.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kObjects = 10000;
constexpr int kMessages = 2000;
constexpr int kPlaybackEntries = 200;
constexpr int kParticipants = 50;

Json transform(double x) {
    return Json::object({{"position", Json::array({x, 0.0, 1.0})},
                         {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
                         {"scale", Json::array({1.0, 1.0, 1.0})}});
}

// Objects in chains of four, nine in ten in the scene "s1" where every
// participant stands, the rest in "s2"; every object shows a model, every
// tenth is narrowed to two participants, every hundredth has a run-time
// override.
Json world_document() {
    Json document = Json::object();
    document["root_object_id"] = "root";
    Json& objects = document["objects"];
    objects["root"] = Json::object({{"id", "root"}, {"kind", "group"}, {"transform", transform(0)}});
    for (int i = 0; i < kObjects; ++i) {
        const std::string id = "obj_" + std::to_string(i);
        Json object = Json::object({{"id", id},
                                    {"kind", "mesh"},
                                    {"name", "物体" + std::to_string(i)},
                                    {"order", i},
                                    {"transform", transform(i)}});
        if (i % 4 == 0) {
            object["scene_id"] = i % 40 == 0 ? "s2" : "s1";
            object["parent_id"] = "root";
        } else {
            object["parent_id"] = "obj_" + std::to_string(i - 1);
        }
        object["components"]["model"] = Json::object({{"asset_id", "model_" + std::to_string(i % 50)}});
        if (i % 10 == 0) {
            object["components"]["visibility"]["audience"] =
                Json::object({{"scope", "participants"}, {"participant_ids", Json::array({"p_0", "p_1"})}});
        }
        objects[id] = std::move(object);
    }
    document["scene_presets"] = Json::object({{"s1", Json::object({{"id", "s1"}, {"order", 1}})},
                                              {"s2", Json::object({{"id", "s2"}, {"order", 2}})}});
    Json lod = Json::object();
    for (int i = 0; i < 50; i += 5) lod["model_" + std::to_string(i)] = Json::array({"lod_a", "lod_b"});
    document["model_lod_sets"] = std::move(lod);
    return document;
}

Json session() {
    Json state = domain::create_session_state("bench", "world", "v", "i_0", "bench", world_document());
    state["active_scene_id"] = "s1";
    Json& participants = state["participants"];
    participants = Json::object();
    for (int i = 0; i < kParticipants; ++i) {
        const std::string id = "p_" + std::to_string(i);
        participants[id] = Json::object({{"id", id},
                                         {"identity_id", "i_" + std::to_string(i)},
                                         {"display_name", "参加者" + std::to_string(i)},
                                         {"role", i < 2 ? "gm" : "pl"},
                                         {"capabilities", i < 2 ? Json::array({"session_editor", "moderator"})
                                                                : Json::array()},
                                         {"scene_id", "s1"},
                                         {"connected", true},
                                         {"ready", true},
                                         {"body_position", Json::array({1.0, 0.0, 2.0})}});
    }
    state["channels"] = Json::object({{"main", Json::object({{"id", "main"}})},
                                      {"gm", Json::object({{"id", "gm"}, {"audience", {{"scope", "gm"}}}})}});
    Json& messages = state["messages"];
    messages = Json::array();
    for (int i = 0; i < kMessages; ++i) {
        const int poster = i % kParticipants;
        Json message = Json::object({{"id", "m_" + std::to_string(i)},
                                     {"kind", "text"},
                                     {"channel_id", i % 10 == 0 ? "gm" : "main"},
                                     {"owner", "i_" + std::to_string(poster)},
                                     {"participant_id", "p_" + std::to_string(poster)},
                                     {"speaker_name", "参加者"},
                                     {"text", "こんにちは " + std::to_string(i)},
                                     {"created_at", 1000 + i}});
        if (i % 25 == 0) message["visibility"] = "sealed";
        messages.push_back(std::move(message));
    }
    for (int i = 0; i < kPlaybackEntries; ++i) {
        const std::string id = "fx_" + std::to_string(i);
        Json entry = Json::object({{"id", id},
                                   {"kind", "sparkle"},
                                   {"scene_id", "s1"},
                                   {"target_object_id", "obj_" + std::to_string(i * 7 + 1)},
                                   {"started_at", 5000},
                                   {"parameters", Json::object({{"u_color", "#ff8800"}, {"volume", 0.5}})},
                                   {"audience", Json::object({{"scope", "all"}})}});
        if (i % 4 == 0) entry["source_message_id"] = "m_" + std::to_string(i * 9);
        state[i % 2 == 0 ? "effects" : "animations"][id] = std::move(entry);
    }
    for (int i = 0; i < kObjects; i += 100) {
        state["runtime_objects"]["obj_" + std::to_string(i + 1)] = Json::object({{"transform", transform(-i)}});
    }
    return state;
}

void project(benchmark::State& bench, const char* identity) {
    const Json state = session();
    std::size_t objects = 0;
    for (auto _ : bench) {
        auto projection = domain::project_session(state, identity);
        if (!projection) {
            bench.SkipWithError("projection refused");
            break;
        }
        objects = (*projection)["objects"].size();
        benchmark::DoNotOptimize(projection);
    }
    // How much of the world the viewer received.
    bench.counters["objects"] = static_cast<double>(objects);
}

void BM_ProjectSessionGm(benchmark::State& bench) { project(bench, "i_0"); }
// Each repetition builds its state again; one or two runs of the measured
// work each, fifteen repetitions taken in turns with the other two.
constexpr int kRepetitions = 15;
constexpr double kMinSeconds = 0.1;

BENCHMARK(BM_ProjectSessionGm)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MinTime(kMinSeconds);

void BM_ProjectSessionPlayer(benchmark::State& bench) { project(bench, "i_7"); }
BENCHMARK(BM_ProjectSessionPlayer)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MinTime(kMinSeconds);

// Baseline: one deep copy of the same session state.
void BM_DeepCopyProjectedState(benchmark::State& bench) {
    const Json state = session();
    for (auto _ : bench) {
        Json copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyProjectedState)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MinTime(kMinSeconds);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
