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
// A long play, as the window's host serves it: three participants on the
// same world use a button whose gimmick adds 1 to a session variable, post
// chat lines and carry crates, an operation every 100 ms of the session's
// clock. BM_OperationMixAfter/100000 is an operation of that mix after
// 100,000 others, BM_OperationMixAfter/50 one after 50: a long play must
// cost what a fresh one does. BM_HundredThousandOperations reports the
// long play's way there (the time of an operation, the serialised state and
// the resident memory at each waypoint, the seconds the 100,000 took) and
// the resident bytes an operation adds over the second half. The program is
// linked with the host's allocator (cmake/CorvalenAllocator.cmake).
// Every record, audit entry and chat line stays for the session's life, so
// the state grows with the play (about 430 bytes of text an operation);
// nothing an operation does walks or copies what the earlier ones left.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "corvalen/domain/command_router.h"
#include "corvalen/domain/operation_admission.h"
#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/session_projection.h"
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

// The three participants' records, as the router takes them.
std::array<Json, 3> participants_of(const Json& state) {
    std::array<Json, 3> participants;
    for (std::size_t i = 0; i < kIdentities.size(); ++i) {
        participants[i] = *domain::find_participant(state, kIdentities[i]).value();
    }
    return participants;
}

void BM_RouterInPlace(benchmark::State& bench) {
    Json state = warmed_session();
    const std::array<Json, 3> participants = participants_of(state);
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
    const std::array<Json, 3> participants = participants_of(state);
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

// ---- A long play: uses, chat lines and moves ----

// The mix of a play: of every five operations, three uses of the button
// (whose gimmick adds 1 to a session variable), one chat line and one move
// of the crate the sender holds, the three participants in turn, an
// operation every 100 ms of the session's clock (100,000 of them are a
// session of nearly three hours, and the chat receipts of the first
// quarter of an hour have long expired).
constexpr std::int64_t kMixStepMs = 100;

// The crates lie in the first scene, where the participants stand.
std::string crate_of(std::size_t participant) { return "object_" + std::to_string(3 * (participant + 1)); }

Json mixed_session(int world_objects) {
    Json state = busy_session(world_objects);
    Json& objects = state["document"]["objects"];
    objects["object_0"]["components"]["interaction"]["usable"] = true;
    for (std::size_t i = 0; i < kIdentities.size(); ++i) {
        objects[crate_of(i)]["components"]["interaction"]["grabbable"] = true;
    }
    state["document"]["automations"]["gimmick.use"] = Json::object(
        {{"id", "gimmick.use"},
         {"enabled", true},
         {"trigger", {{"type", "interaction.used"}, {"object_id", "object_0"}}},
         {"actions", Json::array({Json::object(
                         {{"type", "state.increment"}, {"scope", "session"}, {"key", "uses"}, {"value", 1}})})},
         {"capabilities", {{"actions", Json::array({"state.increment"})}}}});
    return state;
}

// A participant's grab of its crate, held for the whole session.
struct Held {
    Json token;
    Json generation;
};

class MixedPlay {
public:
    explicit MixedPlay(int objects = kBusyWorldObjects) : state_(mixed_session(objects)) {
        for (std::size_t i = 0; i < kIdentities.size(); ++i) {
            Json payload = Json::object({{"mode", "grab"}, {"object_ids", Json::array({crate_of(i)})}});
            auto ack = domain::admit_operation(state_, kIdentities[i],
                                               command("lease.acquire", std::move(payload)), now());
            if (!ack) {
                error_ = "grab: " + ack.error().message;
                return;
            }
            held_[i] = Held{(*ack)["result"]["token"], (*ack)["result"]["generation"]};
        }
    }

    const std::string& error() const { return error_; }
    const Json& state() const { return state_; }

    // The next operation of the mix.
    bool next() {
        const std::size_t who = static_cast<std::size_t>(sent_) % kIdentities.size();
        Json sent;
        switch (sent_ % 5) {
            case 2:
                sent = command_as("chat." + std::to_string(who) + "." + std::to_string(now()), "chat.send",
                                  Json::object({{"text", "こんにちは " + std::to_string(sent_)}, {"channel_id", "main"}}));
                break;
            case 4: {
                const double x = (sent_ / 5) % 2 == 0 ? 0.25 : 0.0;
                Json payload = Json::object(
                    {{"object_id", crate_of(who)},
                     {"token", held_[who].token},
                     {"generation", held_[who].generation},
                     {"transform", {{"position", Json::array({x, 0.5, 0.0})},
                                    {"rotation", Json::array({0, 0, 0, 1})},
                                    {"scale", Json::array({1, 1, 1})}}}});
                sent = command("object.grab_move", std::move(payload));
                break;
            }
            default:
                sent = command("interaction.use", Json::object({{"object_id", "object_0"}}));
        }
        auto ack = domain::admit_operation(state_, kIdentities[who], sent, now());
        if (!ack) {
            error_ = std::string(sent["type"].get<std::string>()) + ": " + ack.error().message;
            return false;
        }
        benchmark::DoNotOptimize(ack);
        return true;
    }

    std::int64_t operations() const { return sent_; }

private:
    std::int64_t now() const { return kStart + sent_ * kMixStepMs; }

    Json command(std::string_view type, Json payload) {
        return command_as("op-" + std::to_string(sent_), type, std::move(payload));
    }
    Json command_as(std::string operation_id, std::string_view type, Json payload) {
        Json sent = Json::object({{"operation_id", std::move(operation_id)},
                                  {"expected_epoch", state_["state_epoch"]},
                                  {"type", type},
                                  {"payload", std::move(payload)}});
        ++sent_;
        return sent;
    }

    Json state_;
    std::array<Held, 3> held_;
    std::int64_t sent_ = 0;
    std::string error_;
};

// What a play showed at one point on its way: the time of an operation
// since the point before, the serialised state and the resident memory.
struct Waypoint {
    std::int64_t operations = 0;
    double us_per_operation = 0;
    double state_kib = 0;
    double resident_kib = 0;
};

// A play of `operations` operations of the mix, and what it showed at each
// of `points` on its way.
struct PlayedMix {
    MixedPlay play;
    std::vector<Waypoint> waypoints;
    double seconds = 0;
};

std::unique_ptr<PlayedMix> play_mix(std::int64_t operations, std::span<const std::int64_t> points) {
    auto played = std::make_unique<PlayedMix>();
    MixedPlay& play = played->play;
    const auto started = std::chrono::steady_clock::now();
    auto since = started;
    for (std::int64_t point : points) {
        if (point > operations) break;
        const std::int64_t first = play.operations();
        while (play.error().empty() && play.operations() < point) play.next();
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double, std::micro> spent = now - since;
        since = now;
        played->waypoints.push_back(Waypoint{point, spent.count() / static_cast<double>(point - first),
                                             static_cast<double>(corvalen::to_compact_json(play.state()).size()) / 1024.0,
                                             resident_kib()});
    }
    while (play.error().empty() && play.operations() < operations) play.next();
    played->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return played;
}

// The long play is played once, by whichever benchmark asks first: the
// 100,000 operations take a minute.
constexpr std::int64_t kLongPlay = 100'000;
constexpr std::array<std::int64_t, 8> kWaypoints = {50, 100, 1'000, 10'000, 25'000, 50'000, 75'000, kLongPlay};
// The resident memory an operation adds is measured over the second half of
// the long play, when the chat receipts (kept a quarter of an hour, 9,000
// operations at the mix's pace) expire as fast as they are added and what
// stays is what every operation leaves behind for the session's life.
constexpr std::int64_t kMemoryFrom = 50'000;

PlayedMix& long_play() {
    static std::unique_ptr<PlayedMix> played = play_mix(kLongPlay, kWaypoints);
    return *played;
}

// The play after `earlier` operations of the mix, built once for every
// repetition that asks for it.
MixedPlay& mixed_play(std::int64_t earlier, benchmark::State& bench) {
    static std::map<std::int64_t, std::unique_ptr<PlayedMix>> plays;
    PlayedMix* played = nullptr;
    if (earlier == kLongPlay) {
        played = &long_play();
    } else {
        auto& short_play = plays[earlier];
        if (!short_play) short_play = play_mix(earlier, {});
        played = short_play.get();
    }
    if (!played->play.error().empty()) bench.SkipWithError(played->play.error().c_str());
    return played->play;
}

// Below this many earlier operations each repetition starts again from the
// play as it was built, so that it measures operations soon after the
// start and not after the thousands the earlier repetitions added.
constexpr std::int64_t kRestartedBelow = 1'000;

// One operation of the mix after `earlier` others: a long play must cost
// what a fresh one does. On the long play every operation measured adds to
// the earlier ones.
void BM_OperationMixAfter(benchmark::State& bench) {
    const std::int64_t earlier = bench.range(0);
    MixedPlay& built = mixed_play(earlier, bench);
    std::optional<MixedPlay> restarted;
    if (earlier < kRestartedBelow) restarted.emplace(built);
    MixedPlay& play = restarted ? *restarted : built;
    for (auto _ : bench) {
        if (!play.next()) {
            bench.SkipWithError(play.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_OperationMixAfter)
    ->Arg(50)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(30)
    ->MinTime(0.05);

// One operation of the mix soon after the start on a world of `objects`
// objects: every use comes while the other two participants hold their
// crates, so the check that nobody else holds the button must not cost the
// world.
void BM_OperationMixOnWorld(benchmark::State& bench) {
    static std::map<std::int64_t, std::unique_ptr<MixedPlay>> built;
    auto& play_of_world = built[bench.range(0)];
    if (!play_of_world) {
        play_of_world = std::make_unique<MixedPlay>(static_cast<int>(bench.range(0)));
        while (play_of_world->error().empty() && play_of_world->operations() < 50) play_of_world->next();
    }
    if (!play_of_world->error().empty()) {
        bench.SkipWithError(play_of_world->error().c_str());
        return;
    }
    MixedPlay play = *play_of_world;
    for (auto _ : bench) {
        if (!play.next()) {
            bench.SkipWithError(play.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_OperationMixOnWorld)
    ->Arg(kBusyWorldObjects)
    ->Arg(kLargeWorldObjects)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(30)
    ->MinTime(0.05);

// A participant's view of the play after `earlier` operations of the mix:
// past the first 2,000 the chat page is full, and a view must cost its
// page, not the log (a fifth of the operations are lines).
void BM_ViewAfter(benchmark::State& bench) {
    const MixedPlay& play = mixed_play(bench.range(0), bench);
    for (auto _ : bench) {
        auto view = domain::project_session(play.state(), kIdentities[1]);
        if (!view) {
            bench.SkipWithError(view.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_ViewAfter)->Arg(2'000)->Arg(40'000)->Unit(benchmark::kMicrosecond)->Repetitions(20)->MinTime(0.05);

// The long play's figures: at each waypoint the time of an operation since
// the one before, the serialised state and the resident memory; the
// seconds the 100,000 operations took; and the resident bytes an operation
// adds over the 50,000 operations of its second half, the figure the ratio
// table judges.
void BM_HundredThousandOperations(benchmark::State& bench) {
    for (auto _ : bench) {
        const PlayedMix& played = long_play();
        if (!played.play.error().empty()) {
            bench.SkipWithError(played.play.error().c_str());
            break;
        }
        double resident_from = 0;
        for (const Waypoint& point : played.waypoints) {
            const std::string label = std::to_string(point.operations);
            bench.counters["us_per_operation_" + label] = point.us_per_operation;
            bench.counters["state_kib_" + label] = point.state_kib;
            bench.counters["rss_kib_" + label] = point.resident_kib;
            if (point.operations == kMemoryFrom) resident_from = point.resident_kib;
        }
        bench.counters["seconds"] = played.seconds;
        bench.counters["bytes_per_operation"] = (played.waypoints.back().resident_kib - resident_from) * 1024.0 /
                                                static_cast<double>(kLongPlay - kMemoryFrom);
    }
}
BENCHMARK(BM_HundredThousandOperations)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
