// Using a button in the author's trial play, through the local API route
// the play window sends its commands to, its answer (the acknowledgement and
// the author's whole view) written as the text the window receives: a use
// after 1,000 earlier uses against the first use of a fresh play. A use must
// not cost more the longer the author plays: the operation records and the
// audit log grow with every use, and neither is copied or walked by the
// next one. Two gimmicks on the button: one whose actions add nothing (the
// pair of the ratio table), and one that plays an effect for an hour, so
// that each use leaves one more effect running, printed beside it: a view of
// a thousand running effects holds a thousand entries, and that use costs
// what they do. Both sides are measured in turns, thirty short repetitions
// each, and the table reads their CPU time: all of it runs on one thread.
//
// An operation must cost what it changes, not what the world holds: a use
// of a button whose gimmick adds 1 to a session variable, a chat line and a
// grab move of a held crate, each on a world of 9,900 objects (the new
// world's template, the button, the crate and boxes) against the same on a
// world of 10. Every answer carries the author's whole view, so what the
// large world's answer costs in writing its objects is part of each figure.
//
// The grid shows what a world's size costs, not what its content does: the
// same three operations also run on the mixed world an author builds
// (bench/fixtures/authored_world.h: 9,554 objects of groups three deep,
// boxes of 20 materials and 5 sizes, spheres, cylinders, models with a
// farther level, 100 areas with gimmicks, 500 dynamic bodies, a gate whose
// timeline runs on, a gimmick the game master runs by hand) against its
// small world of the same kinds (16 objects): the use of the crate ahead of
// the author, whose gimmick adds 1 to a session variable, a chat line, and
// a grab move of the crate beside the author, held; every body reported at
// rest first by the author's browser, as in a play once they fell and
// settled (a body that lies still must cost an answer nothing).
//
// The author's G on a crate at rest, in the window's form, on the harbour
// town of 150 lamps (9,497 objects) against the lit small world (316), the
// crates of both bodies: the host's side of what the window's G costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "corvalen/domain/browser_host.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/action_rules.h"
#include "fixtures/authored_world.h"
#include "fixtures/in_turns_main.h"
#include "fixtures/large_project.h"
#include "fixtures/trial_play.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

constexpr int kEarlierUses = 1000;
// The game master's view holds the newest 100 entries of the gimmick log,
// written from the play's state; from the 100th use on it is full and costs
// no more.
constexpr int kFullLogUses = 100;
constexpr int kInTurnsRepetitions = 30;
constexpr double kInTurnsMinSeconds = 0.05;

// The objects of the large and of the small world of the operation pairs.
constexpr int kCrowdedWorldObjects = 9900;
constexpr int kSmallWorldObjects = 10;
// Every operation leaves a record, and a chat line a receipt that stays
// live for minutes (a sender's live receipts are bounded): the plays of the
// two worlds are put back every 200 operations, so that both sides are
// measured at the same length of session, well before that bound.
constexpr int kOperationsBeforeRestore = 200;
// The objects of the lit small world and of the harbour town of 150 lamps.
constexpr int kLitSmallObjects = 316;
constexpr int kLitTownObjects = 9497;

enum class Gimmick { Nothing, LongEffect, AddOne };

// How a command reaches the play: through the commands route, the answer
// with the author's view as the local API writes it (Route) or in the
// window's form for a window holding the view before (Window); or handed
// to the host's operation alone, what the route runs before it writes the
// view.
enum class Path { Route, Window, Operation };

Json use_gimmick(Gimmick kind) {
    Json actions = Json::array();
    Json allowed = Json::array();
    Json objects = Json::array();
    if (kind == Gimmick::AddOne) {
        allowed.push_back("state.increment");
        actions.push_back(Json::object({{"type", "state.increment"}, {"scope", "session"}, {"key", "uses"}, {"value", 1}}));
    }
    if (kind == Gimmick::LongEffect) {
        allowed.push_back("effect.play");
        objects.push_back("object.button");
        actions.push_back(Json::object({{"type", "effect.play"},
                                        {"target_object_id", "object.button"},
                                        {"preset", "sparkle"},
                                        {"duration_ms", 3'600'000}}));
    }
    return Json::object({{"id", "gimmick.use"},
                         {"title", "ボタンを押したとき"},
                         {"trigger", {{"type", "interaction.used"}, {"object_id", "object.button"}}},
                         {"actions", std::move(actions)},
                         {"capabilities", {{"actions", std::move(allowed)}, {"objects", std::move(objects)}}}});
}

// The world of a play: the grid (the template, the button and its gimmick,
// and with `grid_objects` set a grabbable crate and boxes up to that many
// objects) or an authored world, whose own usable and grabbable crates
// stand for the button and the crate.
struct PlayWorld {
    std::size_t grid_objects = 0;
    std::optional<bench::AuthoredWorld> authored;
};

// A world with a usable button and its gimmick, committed, its trial play
// open with the author ready, and `uses` uses of the button made. A world
// with a grabbable crate has it held by the author.
class PlayedButton {
public:
    PlayedButton(Gimmick kind, int uses, PlayWorld of = {}) {
        auto scratch = bench::ScratchFolder::create("corvalen-bench-play");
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
        if (of.authored) {
            // The world's models are uploaded first: the uploads read the
            // project again, so the draft is taken from the state after.
            if (auto filled = bench::fill_authored_world(session, *of.authored); !filled) {
                error_ = "authored world: " + filled.error();
                return;
            }
            button_ = bench::kUsableCrate;
            crate_ = bench::kCarriedCrate;
            const Json& document = session.state.drafts.at(session.state.active_draft_id)["document"];
            carried_ = document["objects"][crate_]["transform"];
        } else {
            Json& document = session.state.drafts.at(session.state.active_draft_id)["document"];
            la::add_template_box(document, "object.button", "ボタン", "mesh", {0.0, 1.0, 0.0}, {0.3, 0.3, 0.3},
                                 "#ff3030");
            document["objects"]["object.button"]["components"]["interaction"]["usable"] = true;
            document["automations"]["gimmick.use"] = use_gimmick(kind);
            if (of.grid_objects > 0) {
                la::add_template_box(document, "object.crate", "木箱", "mesh", {1.0, 0.3, 0.0}, {0.6, 0.6, 0.6},
                                     "#a07030");
                document["objects"]["object.crate"]["components"]["interaction"]["grabbable"] = true;
                bench::fill_to_object_count(document, of.grid_objects);
                crate_ = "object.crate";
            }
            Json features = Json::array();
            for (const auto& feature : corvalen::validation::collect_document_capabilities(document)) {
                features.push_back(feature);
            }
            document["feature_declarations"] = std::move(features);
        }
        auto play = bench::open_trial_play(session);
        if (!play) {
            error_ = play.error();
            return;
        }
        path_ = std::move(play->path);
        epoch_ = play->opened["state_epoch"];
        if (!send("participant.ready", Json::object())) return;
        // An authored world's bodies fall and settle before anyone plays:
        // the author's browser reports each at rest, as a play has them.
        if (of.authored && !settle_bodies()) return;
        for (int i = 0; i < uses; ++i) {
            if (!use()) return;
        }
        if (!crate_.empty() && !grab()) return;
        world_objects_ = (*session.preview_host->state)["document"]["objects"].size();
        saved_.emplace(*session.preview_host);
        saved_->state = std::make_shared<Json>(*session.preview_host->state);
        saved_held_ = held_;
    }

    bool ready(benchmark::State& state) const {
        if (error_.empty()) return true;
        state.SkipWithError(error_.c_str());
        return false;
    }

    // Puts the play back where the fixture left it, with a state of its own.
    void restore() {
        *session_->preview_host = *saved_;
        session_->preview_host->state = std::make_shared<Json>(*saved_->state);
        held_ = saved_held_;
    }

    bool use() { return send("interaction.use", Json::object({{"object_id", button_}})); }

    // A chat line on the main channel, under an id of this moment's time.
    bool chat() {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        return send("chat.send", Json::object({{"text", "こんにちは"}, {"channel_id", "main"}}),
                    "chat.b" + std::to_string(sent_ + 1) + "." + std::to_string(now));
    }

    // The held crate carried a centimetre one way, then back.
    bool grab_move() {
        Json move = held_;
        move["transform"] = carried_;
        if (++moves_ % 2 != 0) move["transform"]["position"][0] = carried_["position"][0].get<double>() + 0.01;
        return send("object.grab_move", std::move(move));
    }

    // The held crate let go (put down where it is and its lease released,
    // as the window's G does), then grabbed again: the grab's answer is
    // what is timed, the letting go outside it.
    bool let_go() {
        if (!send("interaction.place", held_)) return false;
        Json lease = Json::object({{"token", held_["token"]}, {"generation", held_["generation"]}});
        return send("lease.release", std::move(lease));
    }
    bool grab_again() {
        std::string answer;
        if (!send("lease.acquire", Json::object({{"mode", "grab"}, {"object_ids", {crate_}}}), {}, &answer)) return false;
        // The window's form holds the route's answer under "answer".
        const Json parsed = Json::parse(answer, nullptr, false);
        const Json* result = parsed.is_object() && parsed.contains("answer") && parsed["answer"].contains("ack")
                                 ? &parsed["answer"]["ack"]["result"]
                                 : nullptr;
        if (result == nullptr || !result->is_object() || !result->contains("token")) {
            error_ = "lease.acquire: no lease in " + answer.substr(0, 300);
            return false;
        }
        hold(*result);
        return true;
    }

    const std::string& error() const { return error_; }

    void take(Path path) { path_kind_ = path; }

    // The objects of the play's world.
    std::size_t world_objects() const { return world_objects_; }

private:
    // The author's browser ready for the scene's bodies, then reporting each
    // at rest where its view puts it, at most 256 an update.
    bool settle_bodies() {
        auto view = la::handle_api_request(*session_, "GET", path_ + "/state", Json::object());
        if (!view) {
            error_ = "state: " + la::format_local_error(view.error());
            return false;
        }
        auto report = la::handle_api_request(*session_, "POST", path_ + "/physics-ready",
                                             Json::object({{"ready", true},
                                                           {"revision", (*view)["physics"]["revision"]},
                                                           {"scene_id", (*view)["physics"]["scene_id"]},
                                                           {"state_epoch", epoch_}}));
        if (!report) {
            error_ = "physics-ready: " + la::format_local_error(report.error());
            return false;
        }
        const Json physics = (*report)["state"]["physics"];
        const Json& objects = (*report)["state"]["objects"];
        if (physics["object_ids"].empty() || !physics["generation"].is_string()) {
            error_ = "no bodies for the author's browser to simulate";
            return false;
        }
        Json at_rest = Json::object();
        std::uint64_t sequence = 0;
        const auto report_rest = [&]() {
            auto applied = la::handle_api_request(*session_, "POST", path_ + "/physics-update",
                                                  Json::object({{"generation", physics["generation"]},
                                                                {"objects", std::move(at_rest)},
                                                                {"revision", physics["revision"]},
                                                                {"scene_id", physics["scene_id"]},
                                                                {"sequence", ++sequence},
                                                                {"state_epoch", epoch_}}));
            at_rest = Json::object();
            if (!applied) error_ = "physics-update: " + la::format_local_error(applied.error());
            return applied.has_value();
        };
        for (const Json& body : physics["object_ids"]) {
            const std::string& id = body.get_ref<const std::string&>();
            at_rest[id] = Json::object({{"angular_velocity", {0, 0, 0}},
                                        {"sleeping", true},
                                        {"transform", objects.at(id).at("transform")},
                                        {"velocity", {0, 0, 0}}});
            if (at_rest.size() == 256 && !report_rest()) return false;
        }
        return at_rest.empty() || report_rest();
    }

    bool grab() {
        std::string text;
        Json body = Json::object({{"expected_epoch", epoch_},
                                  {"operation_id", "op.grab"},
                                  {"payload", {{"mode", "grab"}, {"object_ids", {crate_}}}},
                                  {"type", "lease.acquire"}});
        auto answer = la::handle_api_request(*session_, "POST", path_ + "/commands", body);
        if (!answer) {
            error_ = "lease.acquire: " + la::format_local_error(answer.error());
            return false;
        }
        const Json& lease = (*answer)["ack"]["result"];
        hold(lease);
        return true;
    }

    // The crate held under `lease`, as the next moves and letting go name it.
    void hold(const Json& lease) {
        held_ = Json::object({{"object_id", crate_}, {"token", lease["token"]}, {"generation", lease["generation"]}});
    }

    bool send(std::string_view type, Json payload, std::string operation_id = {}, std::string* text = nullptr) {
        if (operation_id.empty()) operation_id = "op." + std::to_string(sent_ + 1);
        ++sent_;
        if (path_kind_ == Path::Operation) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            auto ack = corvalen::domain::host_apply_operation(
                *session_->preview_host, "local-author",
                Json::object({{"expected_epoch", epoch_},
                              {"operation_id", std::move(operation_id)},
                              {"payload", std::move(payload)},
                              {"type", type}}),
                now);
            if (!ack) {
                error_ = std::string(type) + ": " + ack.error().message;
                return false;
            }
            benchmark::DoNotOptimize(ack);
            return true;
        }
        Json body = Json::object({{"expected_epoch", epoch_},
                                  {"operation_id", std::move(operation_id)},
                                  {"payload", std::move(payload)},
                                  {"type", type}});
        auto answer = path_kind_ == Path::Window
                          ? la::handle_window_request_text(*session_, "POST", path_ + "/commands", std::move(body),
                                                           std::nullopt, held_view_)
                          : la::handle_api_request_text(*session_, "POST", path_ + "/commands", std::move(body));
        // An answer without a view ("view":null) leaves the window holding
        // the view it held: taken as view 0, the next answer would carry the
        // whole view again.
        if (answer && path_kind_ == Path::Window) {
            if (const auto view = bench::window_view_number(*answer)) held_view_ = *view;
        }
        if (!answer) {
            error_ = std::string(type) + ": " + la::format_local_error(answer.error());
            return false;
        }
        if (text != nullptr) *text = std::move(*answer);
        benchmark::DoNotOptimize(answer);
        return true;
    }

    std::optional<bench::ScratchFolder> folder_;
    std::optional<la::ProjectSession> session_;
    std::optional<corvalen::domain::BrowserHost> saved_;
    std::string path_;
    Json epoch_;
    // The button used, the crate grabbed (none on the smallest grid), and
    // where the crate is carried from.
    std::string button_ = "object.button";
    std::string crate_;
    Json carried_ = {{"position", {1.0, 0.3, 0.0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {0.6, 0.6, 0.6}}};
    Json held_;
    Json saved_held_;
    Path path_kind_ = Path::Route;
    std::uint64_t held_view_ = 0;
    std::size_t world_objects_ = 0;
    int sent_ = 0;
    int moves_ = 0;
    std::string error_;
};

// The play after `uses` earlier uses, built once for every repetition that
// asks for it (a thousand uses take seconds), each path a play of its own.
PlayedButton& played(Gimmick kind, int uses, Path path = Path::Route) {
    static std::map<std::tuple<Gimmick, int, Path>, std::unique_ptr<PlayedButton>> plays;
    auto& play = plays[{kind, uses, path}];
    if (!play) {
        play = std::make_unique<PlayedButton>(kind, uses);
        play->take(path);
    }
    return *play;
}

// The play of a world of `objects` objects, built once.
PlayedButton& crowded(int objects) {
    static std::map<int, std::unique_ptr<PlayedButton>> plays;
    auto& play = plays[objects];
    if (!play) {
        play = std::make_unique<PlayedButton>(Gimmick::AddOne, 0,
                                              PlayWorld{.grid_objects = static_cast<std::size_t>(objects), .authored = {}});
    }
    return *play;
}

// The play of the authored world of `objects` objects (the mixed world or
// its small one), built once.
PlayedButton& authored(int objects) {
    static std::map<int, std::unique_ptr<PlayedButton>> plays;
    auto& play = plays[objects];
    if (!play) {
        const auto world = static_cast<std::size_t>(objects) == bench::kMixedWorldObjects
                               ? bench::AuthoredWorld::MixedWorld
                               : bench::AuthoredWorld::SmallMixedWorld;
        play = std::make_unique<PlayedButton>(Gimmick::AddOne, 0, PlayWorld{.grid_objects = 0, .authored = world});
    }
    return *play;
}

// The play of the harbour town of 150 lamps or of the lit small world, by
// its objects (the town's count is the larger), built once: both have
// crates that are bodies, the first of them held by the author.
PlayedButton& lit(int objects) {
    static std::map<int, std::unique_ptr<PlayedButton>> plays;
    auto& play = plays[objects];
    if (!play) {
        const auto world = objects > kLitSmallObjects ? bench::AuthoredWorld::HarbourTown : bench::AuthoredWorld::LitSmall;
        play = std::make_unique<PlayedButton>(Gimmick::AddOne, 0, PlayWorld{.grid_objects = 0, .authored = world});
    }
    return *play;
}

// One operation after another on the play of a world of range(0) objects
// (the grid's, or with `of` the authored world's), the play put back
// (outside the timing) every kOperationsBeforeRestore.
void measure_on_world(benchmark::State& state, Path path, bool (PlayedButton::*operation)(),
                      PlayedButton& (*of)(int) = crowded) {
    PlayedButton& play = of(static_cast<int>(state.range(0)));
    if (!play.ready(state)) return;
    play.take(path);
    state.counters["objects"] = static_cast<double>(play.world_objects());
    static std::map<PlayedButton*, int> since_restore;
    int& done = since_restore[&play];
    // The benchmarks run in turns, and the plays of the others write their
    // own documents in between; a cache of this play takes any document
    // written in the process for one of its own (the editor's edits beside
    // a trial play are rare): one operation before the timing settles it.
    if (!(play.*operation)()) {
        state.SkipWithError(play.error().c_str());
        return;
    }
    ++done;
    for (auto _ : state) {
        if (++done >= kOperationsBeforeRestore) {
            state.PauseTiming();
            play.restore();
            // The first operation on a state put in whole works out every
            // object's view and bodies again, which no operation of a
            // running play pays: it is left out of the timing.
            const bool settled = (play.*operation)();
            done = 0;
            state.ResumeTiming();
            if (!settled) {
                state.SkipWithError(play.error().c_str());
                break;
            }
        }
        if (!(play.*operation)()) {
            state.SkipWithError(play.error().c_str());
            break;
        }
    }
}

void BM_PlayUseOnWorld(benchmark::State& state) { measure_on_world(state, Path::Window, &PlayedButton::use); }
void BM_PlayChatOnWorld(benchmark::State& state) { measure_on_world(state, Path::Window, &PlayedButton::chat); }
void BM_PlayGrabMoveOnWorld(benchmark::State& state) {
    measure_on_world(state, Path::Window, &PlayedButton::grab_move);
}
void BM_PlayUseRouteOnWorld(benchmark::State& state) { measure_on_world(state, Path::Route, &PlayedButton::use); }
void BM_PlayChatRouteOnWorld(benchmark::State& state) { measure_on_world(state, Path::Route, &PlayedButton::chat); }
void BM_PlayGrabMoveRouteOnWorld(benchmark::State& state) {
    measure_on_world(state, Path::Route, &PlayedButton::grab_move);
}
void BM_PlayUseOperationOnWorld(benchmark::State& state) {
    measure_on_world(state, Path::Operation, &PlayedButton::use);
}
void BM_PlayChatOperationOnWorld(benchmark::State& state) {
    measure_on_world(state, Path::Operation, &PlayedButton::chat);
}
void BM_PlayGrabMoveOperationOnWorld(benchmark::State& state) {
    measure_on_world(state, Path::Operation, &PlayedButton::grab_move);
}

void BM_PlayUseOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Window, &PlayedButton::use, authored);
}
void BM_PlayChatOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Window, &PlayedButton::chat, authored);
}
void BM_PlayGrabMoveOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Window, &PlayedButton::grab_move, authored);
}
void BM_PlayUseRouteOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Route, &PlayedButton::use, authored);
}
void BM_PlayChatRouteOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Route, &PlayedButton::chat, authored);
}
void BM_PlayGrabMoveRouteOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Route, &PlayedButton::grab_move, authored);
}
void BM_PlayUseOperationOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Operation, &PlayedButton::use, authored);
}
void BM_PlayChatOperationOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Operation, &PlayedButton::chat, authored);
}
void BM_PlayGrabMoveOperationOnMixedWorld(benchmark::State& state) {
    measure_on_world(state, Path::Operation, &PlayedButton::grab_move, authored);
}

// A grab of the crate, in the window's form: the author's G on a crate
// that has come to rest, on the lit town against the lit small world. The
// crate is let go between grabs, outside the timing, and the play put back
// every kOperationsBeforeRestore operations, so that both sides are
// measured at the same length of session.
void BM_PlayGrabOnLitWorld(benchmark::State& state) {
    PlayedButton& play = lit(static_cast<int>(state.range(0)));
    if (!play.ready(state)) return;
    play.take(Path::Window);
    state.counters["objects"] = static_cast<double>(play.world_objects());
    static std::map<PlayedButton*, int> since_restore;
    int& done = since_restore[&play];
    for (auto _ : state) {
        state.PauseTiming();
        // Three operations a grab: the place, the release and the grab.
        if ((done += 3) >= kOperationsBeforeRestore) {
            play.restore();
            done = 0;
        }
        const bool let_go = play.let_go();
        state.ResumeTiming();
        if (!let_go || !play.grab_again()) {
            state.SkipWithError(play.error().c_str());
            break;
        }
    }
}

// One use: on a fresh play (no earlier use), put back before each use; or
// on the play of 1,000 earlier uses, which every use measured adds to, so
// each is a use after at least 1,000 others, as in a long play. In the
// window's form, each use's answer is written for the window holding the
// view of the answer before (a fresh play's first, put back with it).
void measure_use(benchmark::State& state, Gimmick kind, Path path = Path::Route) {
    const int earlier = static_cast<int>(state.range(0));
    PlayedButton& play = played(kind, earlier, path);
    if (!play.ready(state)) return;
    for (auto _ : state) {
        if (earlier == 0) {
            state.PauseTiming();
            play.restore();
            state.ResumeTiming();
        }
        if (!play.use()) {
            state.SkipWithError(play.error().c_str());
            break;
        }
    }
}

void BM_PlayUse(benchmark::State& state) { measure_use(state, Gimmick::Nothing); }
void BM_PlayUseWindow(benchmark::State& state) { measure_use(state, Gimmick::Nothing, Path::Window); }
void BM_PlayUseLongEffect(benchmark::State& state) { measure_use(state, Gimmick::LongEffect); }

// Every benchmark here runs in turns with the others, in milliseconds.
void in_turns(benchmark::internal::Benchmark* registered) {
    registered->Unit(benchmark::kMillisecond)->Repetitions(kInTurnsRepetitions)->MinTime(kInTurnsMinSeconds);
}

BENCHMARK(BM_PlayUse)
    ->Arg(0)
    ->Arg(kFullLogUses)
    ->Arg(kEarlierUses)
    ->Apply(in_turns);
BENCHMARK(BM_PlayUseWindow)
    ->Arg(0)
    ->Arg(kEarlierUses)
    ->Apply(in_turns);
BENCHMARK(BM_PlayUseLongEffect)
    ->Arg(0)
    ->Arg(kEarlierUses)
    ->Apply(in_turns);

BENCHMARK(BM_PlayUseOnWorld)
    ->Arg(kSmallWorldObjects)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayChatOnWorld)
    ->Arg(kSmallWorldObjects)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayGrabMoveOnWorld)
    ->Arg(kSmallWorldObjects)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayUseRouteOnWorld)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayChatRouteOnWorld)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayGrabMoveRouteOnWorld)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayUseOperationOnWorld)
    ->Arg(kSmallWorldObjects)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayChatOperationOnWorld)
    ->Arg(kSmallWorldObjects)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);
BENCHMARK(BM_PlayGrabMoveOperationOnWorld)
    ->Arg(kSmallWorldObjects)
    ->Arg(kCrowdedWorldObjects)
    ->Apply(in_turns);

// The mixed world and its small world of the same kinds, by their objects.
constexpr auto kSmallAuthored = static_cast<std::int64_t>(bench::kSmallMixedWorldObjects);
constexpr auto kMixedAuthored = static_cast<std::int64_t>(bench::kMixedWorldObjects);

BENCHMARK(BM_PlayUseOnMixedWorld)->Arg(kSmallAuthored)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayChatOnMixedWorld)->Arg(kSmallAuthored)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayGrabMoveOnMixedWorld)->Arg(kSmallAuthored)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayUseRouteOnMixedWorld)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayChatRouteOnMixedWorld)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayGrabMoveRouteOnMixedWorld)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayUseOperationOnMixedWorld)->Arg(kSmallAuthored)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayChatOperationOnMixedWorld)->Arg(kSmallAuthored)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayGrabMoveOperationOnMixedWorld)->Arg(kSmallAuthored)->Arg(kMixedAuthored)->Apply(in_turns);
BENCHMARK(BM_PlayGrabOnLitWorld)->Arg(kLitSmallObjects)->Arg(kLitTownObjects)->Apply(in_turns);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
