// One host tick of a trial play with trigger areas.
//
// Per-pair cost: one scene with A box areas (16, 64, 256) on a grid, P
// participants (8, 32, 128) and 200 dynamic balls that move a little every
// tick, so that every tick evaluates the scene. The figure is the tick's
// time divided by A × (P + 200), the area × actor pairs; from the smallest
// case to the largest it may grow at most 1.5x.
//
// Idle tick: a 10,000-object scene whose area inputs did not change. The
// tick costs at most 1.3x the effective object list plus the digest of that
// list, measured in the same run.
//
// Events: a tick that applies 128 area events which start no automation on
// a 10,000-object session costs at most 3x one deep copy of the state.
//
// Records: recording one area event after 10,000 others (4,096 of them
// kept) costs at most 1.5x recording one while a few hundred are kept.
//
// Everything runs on the trial-play host itself: its record, effective
// object list and event entry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/external_events.h"
#include "corvalen/domain/host_tick.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_digest.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr int kBalls = 200;
constexpr int kLargeObjects = 10'000;
constexpr double kSpacing = 10.0;

Json transform_at(double x, double y, double z) {
    return Json{{"position", {x, y, z}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}};
}

Json session() {
    return Json{{"id", "sess"},          {"world_id", "w"},        {"world_version_id", "v"},
                {"status", "open"},      {"owner", "local-author"}, {"state_epoch", 1},
                {"state_revision", 0},   {"participants", Json::object()},
                {"leases", Json::object()}, {"runtime_objects", Json::object()},
                {"runtime_spawned", Json::object()}, {"timers", Json::object()},
                {"document", {{"objects", Json::object()}, {"automations", Json::object()}}}};
}

// Grid cell i of a square of `per_row` cells.
std::pair<double, double> cell(int i, int per_row) { return {(i % per_row) * kSpacing, (i / per_row) * kSpacing}; }

void add_area(Json& state, int i, double x, double z) {
    Json object{{"kind", "trigger"}, {"transform", transform_at(x, 1, z)}};
    object["components"]["collision"] = Json{{"shape", "box"}, {"size", {2, 2, 2}}, {"is_trigger", true}};
    state["document"]["objects"]["area_" + std::to_string(i)] = std::move(object);
}

void add_participant(Json& state, int i, double x, double z) {
    const std::string id = "p" + std::to_string(i);
    state["participants"][id] = Json{{"id", id},
                                     {"identity_id", "id_" + id},
                                     {"role", "player"},
                                     {"connected", true},
                                     {"ready", true},
                                     {"presence_generation", "gen"},
                                     {"body_position", {x, 0, z}},
                                     {"body_rotation", {0, 0, 0, 1}}};
}

std::string ball_id(int i) { return "ball_" + std::to_string(i); }

void add_ball(Json& state, int i, double x, double z) {
    Json object{{"kind", "mesh"}, {"owner", "id_p0"}, {"transform", transform_at(x, 1, z)}};
    object["components"]["collision"] = Json{{"shape", "sphere"}, {"radius", 0.25}};
    object["components"]["physics"] = Json{{"body_type", "dynamic"}};
    state["document"]["objects"][ball_id(i)] = std::move(object);
}

domain::BrowserHost host_of(Json state) {
    domain::BrowserHost host;
    host.state = std::make_shared<Json>(std::move(state));
    host.next_receipt_sweep_at = INT64_MIN;
    return host;
}

void tick(domain::BrowserHost& host, std::int64_t now) {
    auto changed = domain::host_tick(host, now);
    if (!changed) throw std::runtime_error(changed.error().message);
    benchmark::DoNotOptimize(changed);
}

// The session rules accepted `count` area events, none of them failed.
void expect_applied_events(const domain::BrowserHost& host, std::size_t count) {
    const Json& state = *host.state;
    const std::size_t applied = state.contains("external_events") ? state["external_events"].size() : 0;
    if (applied != count || state.contains("physics_diagnostics")) {
        throw std::runtime_error("the fixture's area events were not all applied");
    }
}

// ---- per-pair cost ---------------------------------------------------------

void BM_AreaTickPerPair(benchmark::State& bench) {
    const int areas = static_cast<int>(bench.range(0));
    const int participants = static_cast<int>(bench.range(1));
    int per_row = 1;
    while (per_row * per_row < areas) ++per_row;
    Json state = session();
    for (int i = 0; i < areas; ++i) {
        const auto [x, z] = cell(i, per_row);
        add_area(state, i, x, z);
    }
    // Every fourth participant and ball stands in an area, the rest between.
    for (int i = 0; i < participants; ++i) {
        const auto [x, z] = cell(i % areas, per_row);
        add_participant(state, i, x + (i % 4 == 0 ? 0.0 : kSpacing / 2), z);
    }
    for (int i = 0; i < kBalls; ++i) {
        const auto [x, z] = cell(i % areas, per_row);
        add_ball(state, i, x + (i % 4 == 0 ? 0.2 : kSpacing / 2), z + 0.1);
    }
    domain::BrowserHost host = host_of(std::move(state));
    std::int64_t now = kStart;
    tick(host, now);
    tick(host, ++now);
    const double pairs = static_cast<double>(areas) * (participants + kBalls);
    int step = 0;
    for (auto _ : bench) {
        // Every ball moves by a millimetre, so the scene is evaluated again.
        // The member is handed out whole, as a rule that rewrites it would
        // take it: the host compares every entry again.
        Json& runtime = *domain::find_member(domain::writable_host_state(host), "runtime_objects");
        const double dx = (++step % 2) * 0.001;
        for (int i = 0; i < kBalls; ++i) {
            const auto [x, z] = cell(i % areas, per_row);
            runtime[ball_id(i)]["transform"] = transform_at(x + (i % 4 == 0 ? 0.2 : kSpacing / 2) + dx, 1, z + 0.1);
        }
        const auto begin = std::chrono::steady_clock::now();
        tick(host, ++now);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        bench.SetIterationTime(elapsed.count() / pairs);
    }
    bench.counters["pairs"] = pairs;
}
BENCHMARK(BM_AreaTickPerPair)
    ->ArgsProduct({{16, 64, 256}, {8, 32, 128}})
    ->UseManualTime()
    // The manual time is per pair, far below the real time: a fixed count
    // keeps the run as long as the ticks it measures.
    ->Iterations(40)
    ->Unit(benchmark::kNanosecond);

// ---- idle tick -------------------------------------------------------------

Json large_scene() {
    Json state = session();
    for (int i = 0; i < kLargeObjects; ++i) {
        Json object{{"kind", "mesh"}, {"name", "物体 " + std::to_string(i)}, {"transform", transform_at(i % 100, 0, i / 100)}};
        object["components"]["geometry"] = Json{{"size", {1, 1, 1}}};
        if (i % 10 == 0) object["components"]["collision"] = Json{{"shape", "box"}};
        state["document"]["objects"]["obj_" + std::to_string(i)] = std::move(object);
    }
    add_area(state, 0, 500, 500);
    return state;
}

void BM_IdleTick10000Objects(benchmark::State& bench) {
    Json state = large_scene();
    add_participant(state, 0, 0, 0);
    domain::BrowserHost host = host_of(std::move(state));
    std::int64_t now = kStart;
    tick(host, now);
    tick(host, ++now);
    for (auto _ : bench) tick(host, ++now);
}
BENCHMARK(BM_IdleTick10000Objects)->Unit(benchmark::kMillisecond);

void BM_EffectiveObjectsAndDigest10000Objects(benchmark::State& bench) {
    Json state = large_scene();
    add_participant(state, 0, 0, 0);
    for (auto _ : bench) {
        const domain::ObjectList objects = domain::effective_objects(state, std::nullopt);
        Json list = Json::object();
        for (const auto& [id, object] : objects) list[id] = object;
        benchmark::DoNotOptimize(corvalen::json_sha256(list));
    }
}
BENCHMARK(BM_EffectiveObjectsAndDigest10000Objects)->Unit(benchmark::kMillisecond);

// ---- 128 events ----------------------------------------------------------

void BM_Tick128AreaEvents10000Objects(benchmark::State& bench) {
    Json state = large_scene();
    for (int i = 0; i < 128; ++i) add_participant(state, i, 500, 500);
    domain::BrowserHost host = host_of(std::move(state));
    std::int64_t now = kStart;
    tick(host, now);
    tick(host, ++now);
    expect_applied_events(host, 128);
    bool inside = true;
    for (auto _ : bench) {
        // All 128 walk out of the area, or back in: 128 events this tick.
        bench.PauseTiming();
        inside = !inside;
        for (auto& participant : domain::writable_host_state(host)["participants"]) {
            participant["body_position"] = Json{inside ? 500 : 520, 0, 500};
        }
        bench.ResumeTiming();
        tick(host, ++now);
    }
}
BENCHMARK(BM_Tick128AreaEvents10000Objects)->Unit(benchmark::kMillisecond);

// ---- event records ---------------------------------------------------------

Json exit_event(std::uint64_t n) {
    // Ids that fall as the play goes on: their order is not the records'.
    return Json{{"id", "ev_" + std::to_string(999'999'999 - n)},
                {"type", "area.exited"},
                {"expected_epoch", 1},
                {"area_id", "area_0"}};
}

void record_exit(Json& state, std::uint64_t n) {
    auto ack = domain::apply_external_event(state, "id_p0", exit_event(n), kStart);
    if (!ack) throw std::runtime_error(ack.error().message);
    benchmark::DoNotOptimize(ack);
}

// One area event recorded after `range(0)` others. The fewer side starts
// again from no record every 512 events, outside the timing.
void BM_AreaEventRecordAfter(benchmark::State& bench) {
    const auto earlier = static_cast<std::uint64_t>(bench.range(0));
    Json state = session();
    add_participant(state, 0, 0, 0);
    std::uint64_t n = 0;
    for (; n < earlier; ++n) record_exit(state, n);
    for (auto _ : bench) {
        if (earlier == 0 && n % 512 == 0) {
            bench.PauseTiming();
            state.erase("external_events");
            state.erase("external_event_order");
            bench.ResumeTiming();
        }
        record_exit(state, n++);
    }
}
BENCHMARK(BM_AreaEventRecordAfter)->Arg(0)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_DeepCopyOfState10000Objects(benchmark::State& bench) {
    Json state = large_scene();
    for (int i = 0; i < 128; ++i) add_participant(state, i, 500, 500);
    for (auto _ : bench) {
        Json copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyOfState10000Objects)->Unit(benchmark::kMillisecond);

}  // namespace
