// The automation tick runs on every front-end tick and presence report of a
// trial play, so its check that nothing is due must stay close to the cost
// of simply reading every entry's due time: on 128 timers and 2,000
// animations, effects and presentations, none due, at most 2x a plain loop
// over the same maps reading "due_at" (same run), without copying the state.
//
// Operation admission hashes every command: the streamed json_sha256 of a
// 1 MiB command should cost at most 1.2x writing its compact text and
// hashing that.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_digest.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::array<const char*, 3> kEntryMaps = {"animations", "effects", "presentations"};

// An open session with a GM in "hall", 128 running timers and 2,000 playback
// entries spread over the three maps, all due an hour from now.
Json idle_session() {
    Json state = Json::object();
    state["status"] = "open";
    state["owner"] = "id_gm";
    state["state_epoch"] = "epoch_1";
    state["participants"]["p_gm"] = {{"id", "p_gm"}, {"identity_id", "id_gm"}, {"role", "gm"}, {"scene_id", "hall"}};
    for (int i = 0; i < 128; ++i) {
        state["timers"]["timer_" + std::to_string(i)] = {{"due_at", kNow + 3'600'000},
                                                        {"remaining_ms", 3'600'000},
                                                        {"paused", false},
                                                        {"scene_id", "hall"},
                                                        {"epoch", "epoch_1"}};
    }
    for (int i = 0; i < 2000; ++i) {
        state[kEntryMaps[i % 3]]["entry_" + std::to_string(i)] = {{"due_at", kNow + 3'600'000},
                                                                  {"scene_id", "hall"},
                                                                  {"kind", "clip"},
                                                                  {"started_at", kNow},
                                                                  {"epoch", "epoch_1"}};
    }
    state["timelines"] = Json::object();
    return state;
}

void BM_TickQuickCheck(benchmark::State& bench) {
    Json state = idle_session();
    for (auto _ : bench) {
        auto level = domain::advance_automation_tick(state, kNow, domain::PerformanceHold::No);
        if (!level || *level != domain::ChangeLevel::Unchanged) bench.SkipWithError("the idle session changed");
        benchmark::DoNotOptimize(level);
    }
}
BENCHMARK(BM_TickQuickCheck);

void BM_BaselineReadDueTimes(benchmark::State& bench) {
    const Json state = idle_session();
    for (auto _ : bench) {
        std::size_t due = 0;
        for (const char* key : {"timers", "animations", "effects", "presentations"}) {
            for (const Json& entry : domain::member_or_null(state, key)) {
                const auto due_at = domain::as_int64(domain::member_or_null(entry, "due_at"));
                if (due_at && *due_at <= kNow) ++due;
            }
        }
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_BaselineReadDueTimes);

// About 1 MiB of compact text: chat-like strings, integers and floats.
Json large_command() {
    Json payload = Json::array();
    std::size_t approx = 0;
    for (int i = 0; approx < (1u << 20); ++i) {
        Json element = {{"id", "item_" + std::to_string(i)},
                        {"text", "コルバレンの長い文章 " + std::to_string(i * 7919)},
                        {"position", Json::array({i * 0.25, -1.5, 1e-7 * i})},
                        {"count", i}};
        approx += 110;
        payload.push_back(std::move(element));
    }
    return {{"type", "chat.send"}, {"operation_id", "op_1"}, {"payload", std::move(payload)}};
}

void BM_JsonSha256Streamed(benchmark::State& bench) {
    const Json command = large_command();
    for (auto _ : bench) {
        auto digest = corvalen::json_sha256(command);
        benchmark::DoNotOptimize(digest);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * corvalen::to_compact_json(command).size()));
}
BENCHMARK(BM_JsonSha256Streamed);

void BM_BaselineCompactTextThenHash(benchmark::State& bench) {
    const Json command = large_command();
    for (auto _ : bench) {
        auto digest = corvalen::sha256_hex(corvalen::to_compact_json(command));
        benchmark::DoNotOptimize(digest);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * corvalen::to_compact_json(command).size()));
}
BENCHMARK(BM_BaselineCompactTextThenHash);

}  // namespace
