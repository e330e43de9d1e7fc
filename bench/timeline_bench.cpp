// The timeline pass copies the whole session state for every same-time
// group it runs, so that a failing step leaves nothing behind. One tick
// with 128 due single-step groups on a session of 5,000 objects should cost
// at most 1.5x making 128 deep copies of that state (same run). The pass's
// own 100 ms budget would end such a tick after a few groups (the rest run
// on the next ticks), so the tick here runs on a clock that stands still:
// what is measured is the whole work of the 128 groups.
//
// A performance group rewrites the cue list of its run: a group that ends
// with 300 cues (cut to the newest 256) is compared with copying that cue
// list once, the two in turns and as CPU time (both run on one thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/performance.h"
#include "corvalen/domain/timeline.h"
#include "corvalen/domain/timeline_driver.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr int kObjects = 5000;
constexpr int kRuns = 128;

Json participant(const char* id, const char* identity, const char* role) {
    return {{"id", id}, {"identity_id", identity}, {"role", role}, {"scene_id", "hall"}};
}

// An open session in "hall" with a GM, a player, 5,000 objects and one
// gimmick that may start timelines of "state.set" steps.
Json large_session() {
    Json state = Json::object();
    state["status"] = "open";
    state["owner"] = "id_gm";
    state["state_epoch"] = "epoch_1";
    state["state_revision"] = 1;
    state["active_scene_id"] = "hall";
    state["participants"]["p_gm"] = participant("p_gm", "id_gm", "gm");
    state["participants"]["p_pl"] = participant("p_pl", "id_pl", "pl");
    Json& document = state["document"];
    document["root_object_id"] = "root";
    document["scene_presets"]["hall"] = {{"id", "hall"}};
    document["objects"]["root"] = {{"id", "root"}, {"kind", "group"}, {"parent_id", nullptr}, {"components", Json::object()}};
    for (int i = 0; i < kObjects; ++i) {
        const std::string id = "object_" + std::to_string(i);
        document["objects"][id] = {
            {"id", id},
            {"kind", "mesh"},
            {"parent_id", "root"},
            {"name", "物体 " + std::to_string(i)},
            {"components", {{"visibility", {{"render_enabled", true}}}}},
            {"transform",
             {{"position", Json::array({i * 0.5, 0.0, -i * 0.25})},
              {"rotation", Json::array({0.0, 0.0, 0.0, 1.0})},
              {"scale", Json::array({1, 1, 1})}}}};
    }
    document["automations"]["g"] = {
        {"id", "g"},
        {"title", "進行"},
        {"trigger", {{"type", "custom.go"}}},
        {"capabilities", {{"actions", Json::array({"timeline.start", "state.set"})}}}};
    return state;
}

// The session with 128 timelines, each with one "state.set" step due now.
Json due_timelines() {
    Json state = large_session();
    const Json gm = state["participants"]["p_gm"];
    for (int i = 0; i < kRuns; ++i) {
        Json action = {{"type", "timeline.start"},
                       {"id", "tl_" + std::to_string(i)},
                       {"_automation_id", "g"},
                       {"steps", Json::array({{{"at_ms", 0},
                                               {"action",
                                                {{"type", "state.set"},
                                                 {"scope", "session"},
                                                 {"key", "k" + std::to_string(i)},
                                                 {"value", i}}}}})}};
        if (!domain::start_timeline(state, gm, action, kNow)) return Json();
    }
    return state;
}

void BM_TickWith128DueTimelineGroups(benchmark::State& bench) {
    const Json prepared = due_timelines();
    if (prepared.is_null()) {
        bench.SkipWithError("the timelines were refused");
        return;
    }
    domain::AutomationTickServices services = domain::default_automation_tick_services();
    const domain::MonotonicClock still = [] { return std::chrono::nanoseconds(0); };
    services.advance_timelines = [&](Json& state, std::int64_t now, domain::PerformanceHold hold) {
        return domain::advance_timelines(state, now, hold, still);
    };
    for (auto _ : bench) {
        bench.PauseTiming();
        Json state = prepared;
        bench.ResumeTiming();
        auto level = domain::advance_automation_tick(state, kNow, domain::PerformanceHold::No, services);
        if (!level || *level != domain::ChangeLevel::Changed || state["timelines"].size() != 0) {
            bench.SkipWithError("the steps did not run");
        }
        benchmark::DoNotOptimize(state);
    }
}
BENCHMARK(BM_TickWith128DueTimelineGroups)->Unit(benchmark::kMillisecond);

void BM_Baseline128DeepCopies(benchmark::State& bench) {
    const Json prepared = due_timelines();
    for (auto _ : bench) {
        for (int i = 0; i < kRuns; ++i) {
            Json copy = prepared;
            benchmark::DoNotOptimize(copy);
        }
    }
}
BENCHMARK(BM_Baseline128DeepCopies)->Unit(benchmark::kMillisecond);

// A run "r" under "tl" whose group at 1000 ms plays two effects, with 298
// cues of earlier groups of the run already in the list: the group ends
// with 300 cues.
struct CueFixture {
    Json state;
    Json before;
    Json run;
};

CueFixture cue_fixture() {
    CueFixture fixture;
    Json& state = fixture.state;
    state = large_session();
    state["document"]["objects"] = Json::object();
    for (int i = 0; i < 8; ++i) {
        const std::string id = "p_" + std::to_string(i);
        state["participants"][id] = {{"id", id}, {"identity_id", "id_" + std::to_string(i)}, {"role", "pl"},
                                     {"scene_id", "hall"}};
    }
    state["timelines"]["tl"] = {
        {"run_id", "r"},
        {"scene_id", nullptr},
        {"steps", Json::array({{{"at_ms", 1000}, {"action", {{"type", "effect.play"}, {"asset_id", "a"}, {"id", "e1"}}}},
                               {{"at_ms", 1000}, {"action", {{"type", "effect.play"}, {"asset_id", "a"}, {"id", "e2"}}}},
                               {{"at_ms", 2000}, {"sync_with_previous_effect", true}, {"action", {{"type", "state.set"}}}}})}};
    state["timeline_receipts"]["r"] = {{"next_index", 2}, {"terminated", false}};
    Json cues = Json::array();
    for (int i = 0; i < 298; ++i) {
        Json recipients = Json::object();
        for (int p = 0; p < 8; ++p) recipients["p_" + std::to_string(p)] = "hall";
        cues.push_back({{"epoch", "epoch_1"},
                        {"timeline_id", "tl"},
                        {"run_id", "r"},
                        {"at_ms", 0},
                        {"step_index", i},
                        {"recipients", recipients},
                        {"expires_at", kNow + 30000},
                        {"effect", {{"id", "old_" + std::to_string(i)}, {"asset_id", "a"}, {"duration_ms", 800}}}});
    }
    state["performance_cues"] = cues;
    fixture.before = state;
    for (const char* id : {"e1", "e2"}) {
        state["effects"][id] = {{"id", id},
                                {"event_id", std::string("r.") + (id[1] == '1' ? "0" : "1")},
                                {"asset_id", "a"},
                                {"duration_ms", 800},
                                {"remaining_ms", 800}};
    }
    fixture.run = state["timelines"]["tl"];
    return fixture;
}

void BM_PerformanceGroupEndingWith300Cues(benchmark::State& bench) {
    const CueFixture fixture = cue_fixture();
    const auto group = domain::find_performance_group(fixture.run, 0);
    if (!group) {
        bench.SkipWithError("no performance group");
        return;
    }
    for (auto _ : bench) {
        bench.PauseTiming();
        Json state = fixture.state;
        bench.ResumeTiming();
        domain::run_performance_timeline(*group, domain::BeforeOperation(fixture.before), state, "tl", kNow, domain::PerformanceHold::No);
        if (state["performance_cues"].size() != domain::kMaxPerformanceCues) bench.SkipWithError("cues not capped");
        benchmark::DoNotOptimize(state);
    }
}
BENCHMARK(BM_PerformanceGroupEndingWith300Cues)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

void BM_BaselineCopyCueListOnce(benchmark::State& bench) {
    const CueFixture fixture = cue_fixture();
    const Json& cues = fixture.state["performance_cues"];
    for (auto _ : bench) {
        Json copy = cues;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BaselineCopyCueListOnce)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
