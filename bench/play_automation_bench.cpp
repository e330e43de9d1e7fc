// Gimmicks, timelines and trigger areas in the author's trial play, through
// the local API routes the play window sends to, each answer (and the
// author's view when it carries one) written in the window's form for a
// window holding the view before: on the authored mixed world (9,554
// objects: groups three deep, materials and sizes, models, 100 trigger
// areas with gimmicks, 500 bodies, crates, a gate that a timeline opens and
// closes, a banner the game master raises by hand) against its small world
// of the same kinds (16 objects). The rules a tick, a manual run or an area
// event runs must cost what they change and what can move (the
// participants, the bodies, the animated wings), not the world.
//
// - a tick that runs a step of a timeline: the game master started one
//   that slides the gate's left wing to and fro, a step every 20 ms (added
//   to both worlds for the benchmark: the world's own gate moves every 4 s),
//   and before each tick measured the benchmark waits, outside the timing,
//   until the next step is due, so that every tick runs one step and
//   samples the wing's slide;
// - a game master's run of a manual gimmick ("automation.run"): the
//   banner raised and lowered in turns, so that every run shows or hides
//   it (a run that sets what stands costs nothing to measure);
// - a presence sample that walks the author into the area at the start
//   point, whose gimmick starts the gate's timeline again, its first step
//   run by the same tick (the sample walking out again is not timed);
// - an idle tick: the author standing outside every area, nothing due.
//
// Every play is its own, built once; CPU time of the thread, in turns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "corvalen/domain/browser_host.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "fixtures/authored_world.h"
#include "fixtures/in_turns_main.h"
#include "fixtures/large_project.h"
#include "fixtures/trial_play.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

constexpr int kLargeWorldObjects = static_cast<int>(bench::kMixedWorldObjects);
constexpr int kSmallWorldObjects = static_cast<int>(bench::kSmallMixedWorldObjects);
constexpr int kInTurnsRepetitions = 30;
constexpr double kInTurnsMinSeconds = 0.05;

// Where the author stands: inside the area at the start point, and outside
// every area, clear of the crates.
constexpr double kInside[3] = {0.0, 0.0, 2.5};
constexpr double kOutside[3] = {3.0, 0.0, 4.0};
// Every operation leaves a record: the plays of the manual run and of the
// area are put back now and then, so that both sides are measured at the
// same length of session.
constexpr int kRunsBeforeRestore = 200;
// The timeline the benchmark adds to both worlds for the game master to
// start: the gate's left wing slid to and fro, one step every 20 ms, as
// many steps as a timeline holds.
constexpr std::string_view kBenchTimeline = "timeline.bench_gate";
constexpr std::string_view kBenchTimelineGimmick = "gimmick.bench_gate";
constexpr std::string_view kWing = "object.gate_left";
constexpr int kTimelineSteps = 128;
constexpr int kStepSpacingMs = 20;

Json wing_at(double x) {
    return Json{{"position", {x, 1.25, 0.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}};
}

// The game master's gimmick that starts the benchmark's timeline.
void add_bench_timeline(Json& document) {
    Json steps = Json::array();
    for (int i = 0; i < kTimelineSteps; ++i) {
        steps.push_back({{"at_ms", i * kStepSpacingMs},
                         {"action",
                          {{"type", "object.animate_transform"},
                           {"target_object_id", kWing},
                           {"transform", wing_at(i % 2 == 0 ? -1.5 : -1.0)},
                           {"duration_ms", 2000}}}});
    }
    document["automations"][std::string(kBenchTimelineGimmick)] = {
        {"id", kBenchTimelineGimmick},
        {"title", "門を揺らす"},
        {"enabled", true},
        {"scene_id", document["initial_scene_id"]},
        {"trigger", {{"type", "manual.triggered"}}},
        {"actions", Json::array({{{"type", "timeline.start"}, {"id", kBenchTimeline}, {"steps", std::move(steps)}}})},
        {"capabilities", {{"actions", {"object.animate_transform", "timeline.start"}}, {"objects", {kWing}}}},
    };
}

enum class Play { Timeline, ManualRun, AreaEnter, Idle };

// The trial play of a world of `objects` objects, its author ready and
// standing outside the area.
class AuthoredPlay {
public:
    explicit AuthoredPlay(int objects) {
        auto scratch = bench::ScratchFolder::create("corvalen-bench-automation");
        if (!scratch) {
            error_ = scratch.error();
            return;
        }
        folder_.emplace(std::move(*scratch));
        auto created = la::create_project_session(folder_->path() / "p", "ベンチ");
        if (!created) {
            error_ = "new project: " + la::format_local_error(created.error());
            return;
        }
        la::ProjectSession& session = session_.emplace(std::move(*created));
        const auto world_kind = objects == kLargeWorldObjects ? bench::AuthoredWorld::MixedWorld
                                                              : bench::AuthoredWorld::SmallMixedWorld;
        if (auto filled = bench::fill_authored_world(session, world_kind); !filled) {
            error_ = "world: " + filled.error();
            return;
        }
        add_bench_timeline(session.state.drafts.at(session.state.active_draft_id)["document"]);
        auto play = bench::open_trial_play(session);
        if (!play) {
            error_ = play.error();
            return;
        }
        path_ = std::move(play->path);
        epoch_ = play->opened["state_epoch"];
        auto ready = la::handle_api_request(session, "POST", path_ + "/commands",
                                            Json::object({{"expected_epoch", epoch_},
                                                          {"operation_id", "op.ready"},
                                                          {"payload", Json::object()},
                                                          {"type", "participant.ready"}}));
        if (!ready) {
            error_ = "ready: " + la::format_local_error(ready.error());
            return;
        }
        generation_ = (*ready)["ack"]["result"]["presence_generation"];
        world_objects_ = member(*session.preview_host->state, {"document", "objects"})->size();
        // Out of the area at the start point before the first tick.
        if (!presence(kOutside) || !tick()) return;
        saved_.emplace(*session.preview_host);
        saved_->state = std::make_shared<Json>(*session.preview_host->state);
    }

    bool ready(benchmark::State& state) const {
        if (error_.empty()) return true;
        state.SkipWithError(error_.c_str());
        return false;
    }
    const std::string& error() const { return error_; }
    std::size_t world_objects() const { return world_objects_; }

    // Puts the play back where the fixture left it, with a state of its own,
    // and ticks once: the first tick on a state put in whole works out every
    // object's colliders and view again, which no tick of a running play
    // pays. The host's copy keeps caches built on the fixture's state, so
    // the first answer after it that moves anything (a run, a walk into the
    // area) also works out the objects' projections, the bodies and the
    // lighting key afresh, some 130 ms on the mixed world: the caller takes
    // that answer once before the timing goes on.
    bool restore() {
        *session_->preview_host = *saved_;
        session_->preview_host->state = std::make_shared<Json>(*saved_->state);
        return tick();
    }

    bool tick() { return send("tick", Json::object()); }

    // The author's body at `at`.
    bool presence(const double (&at)[3]) {
        return send("presence", {{"body", {{"position", {at[0], at[1], at[2]}}, {"rotation", {0, 0, 0, 1}}}},
                                 {"head", {{"position", {at[0], at[1] + 1.6, at[2]}}, {"rotation", {0, 0, 0, 1}}}},
                                 {"presence_generation", generation_},
                                 {"state_epoch", epoch_}});
    }

    bool command(std::string_view type, Json payload) {
        return send("commands", {{"expected_epoch", epoch_},
                                 {"operation_id", "op." + std::to_string(++operations_)},
                                 {"payload", std::move(payload)},
                                 {"type", type}});
    }

    bool run(std::string_view gimmick) { return command("automation.run", {{"automation_id", gimmick}}); }

    // The session variable `key` (0 while unset).
    std::int64_t counted(std::string_view key) const {
        const Json* value = member(*session_->preview_host->state, {"variables", "session", key});
        // A sum is stored as a float.
        return value != nullptr && value->is_number() ? static_cast<std::int64_t>(value->get<double>()) : 0;
    }

    // The run id of the gate's first timeline, empty while it has none.
    std::string gate_run() const {
        const Json* run = member(*session_->preview_host->state, {"timelines", "timeline.gate_a", "run_id"});
        return run != nullptr && run->is_string() ? run->get<std::string>() : std::string();
    }

    // When the next step of the benchmark's timeline falls due, in
    // milliseconds since the epoch; none when it has no step left.
    std::optional<std::int64_t> next_step_at() const {
        const Json& state = *session_->preview_host->state;
        const std::string id(kBenchTimeline);
        const Json* completed = member(state, {"timelines", id, "completed"});
        if (completed != nullptr && completed->is_boolean() && completed->get<bool>()) return std::nullopt;
        const Json* due = member(state, {"timelines", id, "due_at"});
        if (due == nullptr || !due->is_number_integer()) return std::nullopt;
        return due->get<std::int64_t>();
    }

    int done = 0;

private:
    bool send(std::string_view route, Json body) {
        auto answer = la::handle_window_request_text(*session_, "POST", path_ + "/" + std::string(route),
                                                     std::move(body), std::nullopt, held_view_);
        if (!answer) {
            error_ = std::string(route) + ": " + la::format_local_error(answer.error());
            return false;
        }
        if (const auto view = bench::window_view_number(*answer)) held_view_ = *view;
        benchmark::DoNotOptimize(answer);
        return true;
    }

    // The member at the end of `path`, or none.
    static const Json* member(const Json& value, std::initializer_list<std::string_view> path) {
        const Json* at = &value;
        for (std::string_view key : path) {
            if (!at->is_object()) return nullptr;
            const auto found = at->find(std::string(key));
            if (found == at->end()) return nullptr;
            at = &*found;
        }
        return at;
    }

    std::optional<bench::ScratchFolder> folder_;
    std::optional<la::ProjectSession> session_;
    std::optional<corvalen::domain::BrowserHost> saved_;
    std::string path_;
    Json epoch_;
    Json generation_;
    std::uint64_t held_view_ = 0;
    std::size_t world_objects_ = 0;
    int operations_ = 0;
    std::string error_;
};

AuthoredPlay& play_of(Play kind, int objects) {
    static std::map<std::pair<Play, int>, std::unique_ptr<AuthoredPlay>> plays;
    auto& play = plays[{kind, objects}];
    if (!play) play = std::make_unique<AuthoredPlay>(objects);
    return *play;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sets the benchmark's timeline going when it has no step left, and waits
// until its next step is due.
bool await_next_step(AuthoredPlay& play) {
    if (!play.next_step_at()) {
        if (!play.run(kBenchTimelineGimmick) || !play.tick()) return false;
    }
    const auto due = play.next_step_at();
    if (!due) return false;
    while (now_ms() < *due) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
}

void skip(benchmark::State& state, const AuthoredPlay& play, const char* what) {
    const std::string message = play.error().empty() ? std::string(what) : play.error();
    state.SkipWithError(message.c_str());
}

void BM_PlayTickTimelineOnWorld(benchmark::State& state) {
    AuthoredPlay& play = play_of(Play::Timeline, static_cast<int>(state.range(0)));
    if (!play.ready(state)) return;
    state.counters["objects"] = static_cast<double>(play.world_objects());
    for (auto _ : state) {
        state.PauseTiming();
        const bool due = await_next_step(play);
        state.ResumeTiming();
        if (!due) {
            skip(state, play, "the timeline does not run");
            break;
        }
        if (!play.tick()) {
            skip(state, play, "tick");
            break;
        }
    }
}

void BM_PlayManualRunOnWorld(benchmark::State& state) {
    AuthoredPlay& play = play_of(Play::ManualRun, static_cast<int>(state.range(0)));
    if (!play.ready(state)) return;
    state.counters["objects"] = static_cast<double>(play.world_objects());
    const std::int64_t before = play.counted("祭り");
    if (!play.run(bench::kManualGimmick) || play.counted("祭り") != before + 1) {
        skip(state, play, "the manual gimmick did not run");
        return;
    }
    // Raised now: the next run lowers the banner, the one after raises it.
    bool raise = false;
    for (auto _ : state) {
        if (++play.done >= kRunsBeforeRestore) {
            state.PauseTiming();
            // Once untimed: the first run on the state put back.
            const bool restored = play.restore() && play.run(bench::kManualGimmick);
            raise = false;
            play.done = 0;
            state.ResumeTiming();
            if (!restored) {
                skip(state, play, "restore");
                break;
            }
        }
        if (!play.run(raise ? bench::kManualGimmick : bench::kManualLowerGimmick)) {
            skip(state, play, "automation.run");
            break;
        }
        raise = !raise;
    }
}

void BM_PlayAreaEnterOnWorld(benchmark::State& state) {
    AuthoredPlay& play = play_of(Play::AreaEnter, static_cast<int>(state.range(0)));
    if (!play.ready(state)) return;
    state.counters["objects"] = static_cast<double>(play.world_objects());
    for (auto _ : state) {
        state.PauseTiming();
        bool outside = true;
        if (++play.done >= kRunsBeforeRestore) {
            // Once untimed: the first walk in on the state put back.
            outside = play.restore() && play.presence(kInside) && play.tick();
            play.done = 0;
        }
        // Out of the area, and settled there, before the sample measured.
        outside = outside && play.presence(kOutside) && play.tick();
        const std::string run = play.gate_run();
        state.ResumeTiming();
        if (!outside || !play.presence(kInside)) {
            skip(state, play, "presence");
            break;
        }
        state.PauseTiming();
        // The area's gimmick started the gate's timeline anew.
        const bool fired = play.gate_run() != run && !play.gate_run().empty();
        state.ResumeTiming();
        if (!fired) {
            skip(state, play, "the area's gimmick did not run");
            break;
        }
    }
}

void BM_PlayIdleTickOnWorld(benchmark::State& state) {
    AuthoredPlay& play = play_of(Play::Idle, static_cast<int>(state.range(0)));
    if (!play.ready(state)) return;
    state.counters["objects"] = static_cast<double>(play.world_objects());
    for (auto _ : state) {
        if (!play.tick()) {
            skip(state, play, "tick");
            break;
        }
    }
}

void in_turns(benchmark::internal::Benchmark* registered) {
    registered->Unit(benchmark::kMillisecond)
        ->Repetitions(kInTurnsRepetitions)
        ->MinTime(kInTurnsMinSeconds)
        ->Arg(kSmallWorldObjects)
        ->Arg(kLargeWorldObjects);
}

BENCHMARK(BM_PlayTickTimelineOnWorld)->Apply(in_turns);
BENCHMARK(BM_PlayManualRunOnWorld)->Apply(in_turns);
BENCHMARK(BM_PlayAreaEnterOnWorld)->Apply(in_turns);
BENCHMARK(BM_PlayIdleTickOnWorld)->Apply(in_turns);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
