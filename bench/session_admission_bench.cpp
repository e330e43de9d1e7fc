// Operation admission on a session of three busy participants.
//
// BM_AdmitOrdinaryOperation admits one ordinary operation per iteration,
// the whole pipeline: envelope, gate, asset checks, the working copy, the
// upgrades, the router, the bookkeeping and the record, on a world of 300
// objects; with /10000 on a world of 10,000, the largest the rules allow,
// which must cost about the same: the working copy lends the world
// documents instead of copying them.
// BM_RouterInPlace is its baseline: the same command on the same state,
// only the router, writing the state itself. Admission should keep at least
// half the baseline's rate. BM_RouterOnDeepCopy, the router on a deep copy
// of the state as admission once ran it, is printed beside it.
//
// BM_HundredThousandOperations admits 100,000 operations from the three
// participants and reports the size of the serialised state, the resident
// memory and the time of an operation along the way. Admission's own steps
// cost the same throughout, but with glibc's malloc the operation does not
// stay level: docs/benchmarks.md, "The allocator".
// Every record stays for the session's life, so the state and the memory
// grow by one record (its id, the digest of its command and its
// acknowledgement, a few hundred bytes) per operation, whatever the command
// carried.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "corvalen/domain/command_router.h"
#include "corvalen/domain/operation_admission.h"
#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/session_state.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::array<const char*, 3> kIdentities = {"owner", "alice", "bob"};

constexpr int kBusyWorldObjects = 300;
constexpr int kLargeWorldObjects = 10'000;

// A world of `objects` objects in three scenes, the owner (GM) and two
// players.
Json busy_session(int objects = kBusyWorldObjects) {
    Json document = Json::object();
    document["schema_version"] = "1.0.0";
    document["root_object_id"] = "root";
    const Json identity = Json::object({{"position", Json::array({0, 0, 0})},
                                        {"rotation", Json::array({0, 0, 0, 1})},
                                        {"scale", Json::array({1, 1, 1})}});
    document["objects"]["root"] = Json::object({{"id", "root"}, {"kind", "group"}, {"transform", identity}});
    for (int i = 0; i + 1 < objects; ++i) {
        const std::string id = "object_" + std::to_string(i);
        document["objects"][id] = Json::object({{"id", id},
                                                {"kind", "mesh"},
                                                {"name", "物体" + std::to_string(i)},
                                                {"parent_id", "root"},
                                                {"scene_id", "scene_" + std::to_string(i % 3)},
                                                {"transform", identity}});
    }
    for (int i = 0; i < 3; ++i) {
        const std::string id = "scene_" + std::to_string(i);
        document["scene_presets"][id] = Json::object({{"id", id}, {"name", id}, {"order", i}});
    }
    Json state = domain::create_session_state("session", "world", "version", "owner", "卓", document);
    (void)domain::join_participant(state, "alice", "アリス", "pl");
    (void)domain::join_participant(state, "bob", "ボブ", "pl");
    return state;
}

Json command_for(const Json& state, std::int64_t n) {
    Json payload = Json::object({{"ui", Json::object({{"panel", "chat"}, {"scale", n % 7}})}});
    return Json::object({{"operation_id", "op-" + std::to_string(n)},
                         {"expected_epoch", state["state_epoch"]},
                         {"type", "preferences.update"},
                         {"payload", std::move(payload)}});
}

bool admit(Json& state, std::int64_t n) {
    return domain::admit_operation(state, kIdentities[static_cast<std::size_t>(n) % kIdentities.size()],
                                   command_for(state, n), kStart + n)
        .has_value();
}

// Earlier operations of each participant before the measured ones: the
// records stay for the session's life, and an operation must not cost more
// for them.
constexpr std::size_t kWarmRecordsPerIdentity = 128;

// A session whose participants already have records.
Json warmed_session(int objects = kBusyWorldObjects) {
    Json state = busy_session(objects);
    const auto warm = static_cast<std::int64_t>(kWarmRecordsPerIdentity * kIdentities.size());
    for (std::int64_t n = 0; n < warm; ++n) admit(state, n);
    return state;
}

constexpr std::int64_t kFirstMeasured = 1'000'000;

void BM_AdmitOrdinaryOperation(benchmark::State& bench) {
    Json state = warmed_session(static_cast<int>(bench.range(0)));
    std::int64_t n = kFirstMeasured;
    for (auto _ : bench) {
        if (!admit(state, n++)) bench.SkipWithError("admission refused");
    }
}
BENCHMARK(BM_AdmitOrdinaryOperation)
    ->Arg(kBusyWorldObjects)
    ->Arg(kLargeWorldObjects)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(30)
    ->MinTime(0.05);

void BM_RouterInPlace(benchmark::State& bench) {
    Json state = warmed_session();
    std::array<Json, 3> participants;
    for (std::size_t i = 0; i < kIdentities.size(); ++i) {
        participants[i] = *domain::find_participant(state, kIdentities[i]).value();
    }
    std::int64_t n = kFirstMeasured;
    for (auto _ : bench) {
        const Json command = command_for(state, n);
        auto result = domain::route_session_command(state, participants[static_cast<std::size_t>(n) % 3],
                                                    "preferences.update", command["payload"],
                                                    command["operation_id"].get<std::string>(), kStart + n);
        if (!result) bench.SkipWithError("router refused");
        ++n;
    }
}
BENCHMARK(BM_RouterInPlace)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

void BM_RouterOnDeepCopy(benchmark::State& bench) {
    Json state = warmed_session();
    std::array<Json, 3> participants;
    for (std::size_t i = 0; i < kIdentities.size(); ++i) {
        participants[i] = *domain::find_participant(state, kIdentities[i]).value();
    }
    std::int64_t n = kFirstMeasured;
    for (auto _ : bench) {
        const Json command = command_for(state, n);
        Json copy = state;
        auto result = domain::route_session_command(copy, participants[static_cast<std::size_t>(n) % 3],
                                                    "preferences.update", command["payload"],
                                                    command["operation_id"].get<std::string>(), kStart + n);
        if (!result) bench.SkipWithError("router refused");
        state = std::move(copy);
        ++n;
    }
}
BENCHMARK(BM_RouterOnDeepCopy)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

double resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_HundredThousandOperations(benchmark::State& bench) {
    constexpr std::array<std::int64_t, 9> kPoints = {50, 100, 200, 1'000, 10'000, 25'000, 50'000, 75'000, 100'000};
    for (auto _ : bench) {
        Json state = busy_session();
        std::int64_t n = 0;
        for (std::int64_t point : kPoints) {
            const std::int64_t first = n;
            const auto started = std::chrono::steady_clock::now();
            for (; n < point; ++n) {
                if (!admit(state, n)) bench.SkipWithError("admission refused");
            }
            const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;
            const std::string label = std::to_string(point);
            bench.counters["us_per_operation_" + label] = spent.count() / static_cast<double>(point - first);
            bench.counters["state_kib_" + label] = static_cast<double>(corvalen::to_compact_json(state).size()) / 1024.0;
            bench.counters["rss_kib_" + label] = resident_kib();
        }
    }
}
BENCHMARK(BM_HundredThousandOperations)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
