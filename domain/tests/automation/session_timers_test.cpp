/*
 * Checks the timer rules at three levels: whole commands run against a session, single transitions
 * on TimerClock values, and the helpers that pause, resume, prune and test the JSON records.
 * Command tests go through run, which looks up the actor and passes an explicit now, and error_of
 * flattens the outcome to one string. Commands change the state they are given, so later checks
 * read the record back from it. A running timer holds an absolute due_at; a waiting or paused one
 * holds a null due_at and the remaining_ms it still has.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "automation_fixture.h"
#include "corvalen/domain/session_timers.h"

namespace corvalen::domain {
namespace {

using testing::automation_session;
using testing::compact;
using testing::json;
using testing::only_timer;
using testing::participant;

// The two ends of the signed 64-bit range show that time sums and differences clamp. Plain signed
// overflow would be undefined behaviour.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::expected<Json, DomainError> run(Json& state, std::string_view actor, std::string_view type, std::string_view payload,
                                     std::int64_t now = 1000) {
    // Held as a separate value, so the command can change state without altering the actor record
    // it was handed.
    const Json actor_record = participant(state, actor);
    return apply_timer_command(state, actor_record, type, json(payload), now);
}

// Code and message are joined by one space so a table row can pin both in one literal. Success
// drops the value, so a test that cares about the reply has to read the result itself.
std::string error_of(const std::expected<Json, DomainError>& result) {
    return result ? std::string("ok") : result.error().code + " " + result.error().message;
}

TEST(TimerCommands, RefusalsAndAcceptanceTable) {
    struct Case {
        const char* actor;
        const char* type;
        const char* payload;
        const char* outcome;
    };
    // The rows also fix the order of checks: a player sending an unknown type gets not_authorized,
    // while a GM sending the same gets invalid_command. Both duration limits are inclusive, from 1
    // to 86400000 (24 * 60 * 60 * 1000). The JSON type matters as well as the value, so 1000.0 and
    // "1000" are refused. An unknown id is fine for cancel but not_found for pause, and a scene_id
    // that is not a string is not looked up as a scene.
    const Case cases[] = {
        {"p_pl", "timer.start", R"({"duration_ms":1000})", "not_authorized GM権限が必要です"},
        {"p_pl", "timer.bogus", "{}", "not_authorized GM権限が必要です"},
        {"p_gm", "timer.bogus", "{}", "invalid_command タイマー操作が不正です"},
        {"p_gm", "timer.start", R"({"duration_ms":1})", "ok"},
        {"p_gm", "timer.start", R"({"duration_ms":86400000})", "ok"},
        {"p_gm", "timer.start", R"({"duration_ms":0})", "invalid_duration timerは1msから24時間です"},
        {"p_gm", "timer.start", R"({"duration_ms":86400001})", "invalid_duration timerは1msから24時間です"},
        {"p_gm", "timer.start", R"({"duration_ms":-1})", "invalid_duration timerは1msから24時間です"},
        {"p_gm", "timer.start", R"({"duration_ms":1.5})", "invalid_duration timerは1msから24時間です"},
        {"p_gm", "timer.start", R"({"duration_ms":1000.0})", "invalid_duration timerは1msから24時間です"},
        {"p_gm", "timer.start", R"({"duration_ms":"1000"})", "invalid_duration timerは1msから24時間です"},
        {"p_gm", "timer.start", "{}", "invalid_duration timerは1msから24時間です"},
        {"p_gm", "timer.start", R"({"duration_ms":10,"scene_id":"attic"})", "not_found timerのシーンがありません"},
        {"p_gm", "timer.start", R"({"duration_ms":10,"scene_id":7})", "ok"},
        {"p_gm", "timer.cancel", "{}", "invalid_command timer_idが必要です"},
        {"p_gm", "timer.cancel", R"({"timer_id":""})", "invalid_command timer_idが必要です"},
        {"p_gm", "timer.cancel", R"({"timer_id":"timer_unknown"})", "ok"},
        {"p_gm", "timer.pause", R"({"timer_id":"timer_unknown"})", "not_found タイマーがありません"},
        {"p_gm", "timer.resume", R"({"timer_id":5})", "invalid_command timer_idが必要です"},
    };
    for (const auto& c : cases) {
        // Each row gets a new session, so a timer started by one row cannot affect the next.
        Json state = automation_session();
        EXPECT_EQ(error_of(run(state, c.actor, c.type, c.payload)), c.outcome) << c.type << " " << c.payload;
    }
    Json state = automation_session();
    state["participants"]["p_spec"] = json(R"({"id":"p_spec","identity_id":"id_spec","role":"spectator"})");
    // A participant with no role at all has no more rights than a spectator. For a GM this cancel
    // would succeed even with an unknown id, so the refusal can only come from the role.
    state["participants"]["p_none"] = json(R"({"id":"p_none","identity_id":"id_none"})");
    for (const char* actor : {"p_spec", "p_none"}) {
        EXPECT_EQ(error_of(run(state, actor, "timer.cancel", R"({"timer_id":"x"})")), "not_authorized GM権限が必要です");
    }
}

TEST(TimerCommands, StartWritesTheRecord) {
    Json state = automation_session();
    auto result = run(state, "p_gm", "timer.start", R"({"duration_ms":1500,"name":"砂時計","scene_id":"hall"})", 1000);
    ASSERT_TRUE(result) << error_of(result);
    // The id is generated during the start, so the expected strings below are built around the
    // value read back.
    const auto [id, record] = only_timer(state);
    EXPECT_EQ(compact(*result), R"({"timer_id":")" + id + R"("})");
    EXPECT_EQ(id.size(), 38u);
    // due_at is now plus duration, 1000 + 1500 = 2500, and remaining_ms keeps the full 1500 while
    // the timer runs. The actor field holds the identity id_gm, not the participant key p_gm.
    EXPECT_EQ(compact(record), R"({"actor":"id_gm","context_scene_id":"hall","due_at":2500,"epoch":"epoch_1","id":")" +
                                   id + R"(","name":"砂時計","paused":false,"remaining_ms":1500,"scene_id":"hall"})");
}

TEST(TimerCommands, StartWaitsOutsideAnOpenOccupiedScene) {
    Json state = automation_session();
    // The start is accepted although nobody is in the cellar; the countdown just does not begin,
    // and the full 50 ms are kept for later.
    ASSERT_TRUE(run(state, "p_gm", "timer.start", R"({"duration_ms":50,"scene_id":"cellar"})"));
    EXPECT_TRUE(only_timer(state).second["due_at"].is_null());
    EXPECT_EQ(only_timer(state).second["remaining_ms"], 50);

    Json paused_session = automation_session();
    // The hall is occupied, so the paused session status alone keeps this timer waiting.
    paused_session["status"] = "paused";
    ASSERT_TRUE(run(paused_session, "p_gm", "timer.start", R"({"duration_ms":50,"scene_id":"hall"})"));
    EXPECT_TRUE(only_timer(paused_session).second["due_at"].is_null());

    // No scene: running at once, scene_id null, the starter's scene kept.
    Json sceneless = automation_session();
    // With now at 7 the due time must be 7 + 50 = 57, which shows it is counted from the time
    // passed in.
    ASSERT_TRUE(run(sceneless, "p_gm", "timer.start", R"({"duration_ms":50})", 7));
    const Json record = only_timer(sceneless).second;
    EXPECT_EQ(record["due_at"], 57);
    EXPECT_TRUE(record["scene_id"].is_null());
    EXPECT_EQ(record["context_scene_id"], "hall");
}

TEST(TimerCommands, LimitCountsRecordsLeftAfterThePrune) {
    // Builds sessions with a chosen number of bare records. A record without a completed key
    // counts as live, and one_completed finishes just the first, t1000, without changing the
    // count.
    const auto with_records = [](std::size_t count, bool one_completed) {
        Json state = automation_session();
        for (std::size_t i = 0; i < count; ++i) {
            state["timers"]["t" + std::to_string(1000 + i)] = json(R"({"due_at":null,"remaining_ms":5})");
        }
        if (one_completed) state["timers"]["t1000"]["completed"] = true;
        return state;
    };
    // 127 live records plus the new one reach the limit of 128, which is still allowed. With 128
    // live the start is refused. With 128 of which one is completed, the prune first leaves 127,
    // so the start fits again.
    Json under = with_records(127, false);
    EXPECT_EQ(error_of(run(under, "p_gm", "timer.start", R"({"duration_ms":5})")), "ok");
    EXPECT_EQ(under["timers"].size(), 128u);
    Json full = with_records(128, false);
    EXPECT_EQ(error_of(run(full, "p_gm", "timer.start", R"({"duration_ms":5})")), "limit_exceeded timer数上限です");
    Json pruned = with_records(128, true);
    EXPECT_EQ(error_of(run(pruned, "p_gm", "timer.start", R"({"duration_ms":5})")), "ok");
    EXPECT_FALSE(pruned["timers"].contains("t1000"));
    // A refused start has still pruned.
    Json refused = with_records(3, true);
    // Duration 0 is refused, yet the three records drop to two. A caller therefore cannot take a
    // failed start to mean an unchanged state.
    EXPECT_FALSE(run(refused, "p_gm", "timer.start", R"({"duration_ms":0})"));
    EXPECT_EQ(refused["timers"].size(), 2u);
}

TEST(TimerCommands, PauseResumeAndCancel) {
    Json state = automation_session();
    // Pausing at 3500 leaves due_at minus now, 5000 - 3500 = 1500. The stored 4000 does not enter
    // that result.
    state["timers"]["t"] = json(R"({"id":"t","due_at":5000,"remaining_ms":4000,"paused":false,"scene_id":"hall"})");
    ASSERT_TRUE(run(state, "p_gm", "timer.pause", R"({"timer_id":"t"})", 3500));
    // Changing the session epoch here shows when a record takes it over: the pause above stored
    // epoch_1, a pause that does nothing leaves that in place, and the resume writes epoch_2.
    state["state_epoch"] = "epoch_2";
    EXPECT_EQ(compact(state["timers"]["t"]),
              R"({"due_at":null,"epoch":"epoch_1","id":"t","paused":true,"remaining_ms":1500,"scene_id":"hall","started_at":null})");
    // A second pause changes nothing.
    const Json paused = state["timers"]["t"];
    EXPECT_EQ(error_of(run(state, "p_gm", "timer.pause", R"({"timer_id":"t"})", 3600)), "ok");
    EXPECT_EQ(state["timers"]["t"], paused);
    // The new due time is 9000 + 1500 = 10500, and started_at marks where the next counted stretch
    // begins.
    ASSERT_TRUE(run(state, "p_gm", "timer.resume", R"({"timer_id":"t"})", 9000));
    EXPECT_EQ(compact(state["timers"]["t"]),
              R"({"due_at":10500,"epoch":"epoch_2","id":"t","paused":false,"remaining_ms":1500,"scene_id":"hall","started_at":9000})");
    // A resume of a running timer changes nothing; neither does a pause at
    // or after its due time.
    const Json running = state["timers"]["t"];
    EXPECT_TRUE(run(state, "p_gm", "timer.resume", R"({"timer_id":"t"})", 9100));
    // At 10500 no time is left to save, so the timer stays running and a tick can still finish it.
    EXPECT_TRUE(run(state, "p_gm", "timer.pause", R"({"timer_id":"t"})", 10500));
    EXPECT_EQ(state["timers"]["t"], running);
    // Cancelling erases the record instead of marking it completed, so nothing is left for a later
    // prune.
    auto cancelled = run(state, "p_gm", "timer.cancel", R"({"timer_id":"t"})");
    EXPECT_EQ(compact(*cancelled), R"({"cancelled":true})");
    EXPECT_TRUE(state["timers"].empty());
}

TEST(TimerCommands, ResumeIntoAnEmptySceneWaits) {
    Json state = automation_session();
    // Resuming lifts the GM's pause even though the cellar is empty. The timer then waits with its
    // 900 ms intact, and started_at stays null because nothing is being counted yet.
    state["timers"]["t"] = json(R"({"due_at":null,"remaining_ms":900,"paused":true,"scene_id":"cellar"})");
    ASSERT_TRUE(run(state, "p_gm", "timer.resume", R"({"timer_id":"t"})", 100));
    EXPECT_EQ(compact(state["timers"]["t"]),
              R"({"due_at":null,"epoch":"epoch_1","paused":false,"remaining_ms":900,"scene_id":"cellar","started_at":null})");
}

TEST(TimerClock, ReadingTable) {
    struct Case {
        const char* record;
        bool ok;
        // Compared only when ok is true; the empty braces in the failing rows are filler.
        TimerClockState state;
    };
    // completed wins over both paused and a set due_at, while paused together with a due_at is a
    // contradiction and is refused. A missing due_at reads as null, but remaining_ms must be
    // present as an integer of at least 0. Flags must be real booleans, so null and 1 are errors
    // and do not count as false or true. The largest unsigned value is refused because it does not
    // fit a signed 64-bit time.
    const Case cases[] = {
        {R"({"due_at":null,"remaining_ms":0})", true, TimerClockState::Waiting},
        {R"({"remaining_ms":3})", true, TimerClockState::Waiting},
        {R"({"due_at":-5,"remaining_ms":3})", true, TimerClockState::Running},
        {R"({"due_at":null,"remaining_ms":3,"paused":true})", true, TimerClockState::Paused},
        {R"({"due_at":9,"remaining_ms":3,"completed":true})", true, TimerClockState::Finished},
        {R"({"due_at":null,"remaining_ms":3,"paused":true,"completed":true})", true, TimerClockState::Finished},
        {R"({"due_at":5,"remaining_ms":3,"paused":true})", false, {}},
        {R"({"remaining_ms":3,"paused":null})", false, {}},
        {R"({"remaining_ms":3,"completed":1})", false, {}},
        {R"({"remaining_ms":-1})", false, {}},
        {R"({"remaining_ms":1.0})", false, {}},
        {R"({"due_at":null})", false, {}},
        {R"({"due_at":5.0,"remaining_ms":3})", false, {}},
        {R"({"due_at":18446744073709551615,"remaining_ms":3})", false, {}},
        {R"({"due_at":"5","remaining_ms":3})", false, {}},
        {"[]", false, {}},
    };
    for (const auto& c : cases) {
        const auto clock = read_timer_clock(json(c.record));
        ASSERT_EQ(clock.has_value(), c.ok) << c.record;
        if (clock) {
            EXPECT_EQ(clock->state, c.state) << c.record;
        } else {
            EXPECT_EQ(clock.error(), domain_error("INVALID_TIMER", "タイマーの状態が不正です"));
        }
    }
}

TEST(TimerClock, TransitionTable) {
    using K = TimerClockEventKind;
    // The second and third values are the due time and the remaining time. Finishing keeps both as
    // they were, as the Tick row at 100 shows.
    const TimerClock finished{TimerClockState::Finished, 10, 5, false, true};
    struct Case {
        TimerClock before;
        // The third event value matters for Resume: true starts a paused clock at once, false only
        // turns it into a waiting one.
        TimerClockEvent event;
        TimerClock after;
        bool fired;
    };
    // Pause and Suspend both save due minus now, 100 - 60 = 40, but end in different states. Pause
    // does nothing once the due time has come or no time remains, whereas Suspend still moves a
    // running clock to waiting and clamps at 0, as for due 100 at 160. Tick fires from the due
    // time on: 99 is too early, 100 fires. Activate starts waiting clocks but leaves one paused by
    // the GM alone.
    const Case cases[] = {
        {TimerClock::running(100, 50), {K::Pause, 60}, TimerClock::paused_by_gm(40), false},
        {TimerClock::running(100, 50), {K::Pause, 100}, TimerClock::running(100, 50), false},
        {TimerClock::running(100, 0), {K::Pause, 60}, TimerClock::running(100, 0), false},
        {TimerClock::running(100, 50), {K::Suspend, 60}, TimerClock::waiting(40), false},
        {TimerClock::running(100, 50), {K::Suspend, 160}, TimerClock::waiting(0), false},
        {TimerClock::running(100, 0), {K::Suspend, 60}, TimerClock::waiting(0), false},
        {TimerClock::running(100, 50), {K::Tick, 99}, TimerClock::running(100, 50), false},
        {TimerClock::running(100, 50), {K::Tick, 100}, TimerClock{TimerClockState::Finished, 100, 50, false, true}, true},
        {TimerClock::running(100, 50), {K::Activate, 0}, TimerClock::running(100, 50), false},
        {TimerClock::waiting(30), {K::Pause, 5}, TimerClock::paused_by_gm(30), false},
        {TimerClock::waiting(0), {K::Pause, 5}, TimerClock::waiting(0), false},
        {TimerClock::waiting(30), {K::Activate, 5}, TimerClock::running(35, 30), false},
        {TimerClock::waiting(0), {K::Activate, 5}, TimerClock::running(5, 0), false},
        {TimerClock::waiting(30), {K::Resume, 5, true}, TimerClock::waiting(30), false},
        {TimerClock::waiting(30), {K::Tick, 5}, TimerClock::waiting(30), false},
        {TimerClock::paused_by_gm(30), {K::Resume, 5, true}, TimerClock::running(35, 30), false},
        {TimerClock::paused_by_gm(30), {K::Resume, 5, false}, TimerClock::waiting(30), false},
        {TimerClock::paused_by_gm(0), {K::Resume, 5, true}, TimerClock::paused_by_gm(0), false},
        {TimerClock::paused_by_gm(30), {K::Suspend, 5}, TimerClock::paused_by_gm(30), false},
        {TimerClock::paused_by_gm(30), {K::Activate, 5}, TimerClock::paused_by_gm(30), false},
        {finished, {K::Tick, 500}, finished, false},
        {finished, {K::Activate, 500}, finished, false},
        // Saturation at both ends of the signed range.
        {TimerClock::waiting(kMax), {K::Activate, 10}, TimerClock::running(kMax, kMax), false},
        {TimerClock::paused_by_gm(5), {K::Resume, kMax - 1, true}, TimerClock::running(kMax, 5), false},
        {TimerClock::running(kMax, 5), {K::Pause, kMin}, TimerClock::paused_by_gm(kMax), false},
        {TimerClock::running(kMax, 5), {K::Suspend, kMin}, TimerClock::waiting(kMax), false},
        {TimerClock::running(kMin, 5), {K::Suspend, kMax}, TimerClock::waiting(0), false},
    };
    for (const auto& c : cases) {
        // In the saturation rows, resuming 5 ms at kMax - 1 would give kMax + 4 and clamps to
        // kMax. Suspending a clock due at kMin when now is kMax clamps the negative rest to 0.
        const auto transition = apply_timer_clock_event(c.before, c.event);
        EXPECT_EQ(transition.after, c.after) << static_cast<int>(c.before.state) << " " << static_cast<int>(c.event.kind);
        EXPECT_EQ(transition.fired, c.fired);
        // The helper must agree with a plain comparison, so an event without effect is never
        // reported as a change.
        EXPECT_EQ(timer_clocks_differ(transition), c.before != c.after);
    }
}

TEST(TimerClock, WritesOnlyTheChangedKeys) {
    Json record = json(R"({"due_at":100,"remaining_ms":50,"name":"x"})");
    // The tick at 100 finishes the clock. Only completed is added: no paused key appears for a
    // flag that stayed false, and unrelated keys such as name survive.
    const auto tick = apply_timer_clock_event(read_timer_clock(record).value(), {TimerClockEventKind::Tick, 100});
    write_timer_clock_changes(record, tick);
    EXPECT_EQ(compact(record), R"({"completed":true,"due_at":100,"name":"x","remaining_ms":50})");
}

TEST(GameClockTimers, PauseAddsTheCountedStretch) {
    // The stretch 1600 - 1000 = 600 is added to the earlier 200, giving 800, and 2000 - 1600 = 400
    // remains. Clearing started_at keeps the same stretch from being counted twice.
    Json record = json(R"({"due_at":2000,"remaining_ms":1500,"started_at":1000,"elapsed_ms":200})");
    ASSERT_TRUE(pause_timer(record, 1600));
    EXPECT_EQ(compact(record), R"({"due_at":null,"elapsed_ms":800,"remaining_ms":400,"started_at":null})");
    // Never resumed: no started_at, so elapsed_ms stays absent.
    Json fresh = json(R"({"due_at":2000,"remaining_ms":1500})");
    ASSERT_TRUE(pause_timer(fresh, 1600));
    EXPECT_EQ(compact(fresh), R"({"due_at":null,"remaining_ms":400})");
    // Waiting, paused and finished timers are left alone.
    for (const char* text : {R"({"due_at":null,"remaining_ms":5,"started_at":1})", R"({"remaining_ms":5,"paused":true})",
                             R"({"due_at":1,"remaining_ms":5,"completed":true,"started_at":0})"}) {
        Json untouched = json(text);
        ASSERT_TRUE(pause_timer(untouched, 1600));
        EXPECT_EQ(untouched, json(text));
    }
    // The stretch from the lowest to the highest value does not fit in 64 bits, and elapsed_ms is
    // already full, so both the difference and the sum have to clamp.
    Json extreme = json(R"({"due_at":9223372036854775807,"remaining_ms":5,"started_at":-9223372036854775808,"elapsed_ms":9223372036854775807})");
    ASSERT_TRUE(pause_timer(extreme, kMax));
    EXPECT_EQ(extreme["elapsed_ms"], kMax);
    Json broken = json(R"({"remaining_ms":-1})");
    EXPECT_EQ(pause_timer(broken, 0).error().code, "invalid_timer");
}

TEST(GameClockTimers, ResumeRestartsAWaitingTimer) {
    // With 0 ms left the timer still restarts, with a due_at equal to now, so it is due at once.
    Json record = json(R"({"due_at":null,"remaining_ms":0})");
    ASSERT_TRUE(resume_timer(record, 700, json(R"("epoch_9")")));
    EXPECT_EQ(compact(record), R"({"due_at":700,"epoch":"epoch_9","remaining_ms":0,"started_at":700})");
    // This helper does not lift a pause set by the GM, and it leaves the epoch unwritten too.
    Json gm_paused = json(R"({"due_at":null,"remaining_ms":5,"paused":true})");
    ASSERT_TRUE(resume_timer(gm_paused, 700, Json()));
    EXPECT_EQ(gm_paused, json(R"({"due_at":null,"remaining_ms":5,"paused":true})"));
}

TEST(TimerMap, ReadTimersAndPrune) {
    Json state = automation_session();
    EXPECT_TRUE(read_timers(state));
    state.erase("timers");
    EXPECT_EQ(read_timers(state).error(), domain_error("INVALID_TIMER", "タイマーの一覧が不正です"));
    // One bad entry fails the whole read although "a" is valid. The message differs from the one
    // for a missing map.
    state["timers"] = json(R"({"a":{"remaining_ms":1},"b":{"remaining_ms":1,"paused":null}})");
    EXPECT_EQ(read_timers(state).error(), domain_error("INVALID_TIMER", "タイマーの状態が不正です"));

    // Only the literal true is pruned, so the animation with completed set to 1 stays. The
    // presentations list is left alone even though its entry is completed.
    Json entries = json(R"({"timers":{"a":{"completed":true},"b":{}},"animations":{"c":{"completed":1}},
        "effects":{"d":{"completed":true}},"presentations":[{"completed":true}],"timelines":{"e":{"completed":true}}})");
    EXPECT_TRUE(prune_completed_runtime_entries(entries));
    EXPECT_EQ(compact(entries), R"({"animations":{"c":{"completed":1}},"effects":{},"presentations":[{"completed":true}],"timelines":{},"timers":{"b":{}}})");
    // Nothing is left to remove, so the return value works as a changed flag.
    EXPECT_FALSE(prune_completed_runtime_entries(entries));
}

TEST(TimerMap, DueTests) {
    Json state = automation_session();
    struct Case {
        const char* entry;
        bool timer_due;
        bool entry_due;
    };
    // An entry is due once its integer due_at is at or before now, here 100. The two tests differ
    // on paused, which blocks timer_is_due but not runtime_entry_is_due. The empty cellar blocks
    // both, while a scene_id that is not a string counts as no scene.
    const Case cases[] = {
        {R"({"due_at":100})", true, true},
        {R"({"due_at":101})", false, false},
        {R"({"due_at":100.0})", false, false},
        {R"({"due_at":100,"completed":true})", false, false},
        {R"({"due_at":100,"paused":true})", false, true},
        {R"({"due_at":100,"scene_id":"hall"})", true, true},
        {R"({"due_at":100,"scene_id":"cellar"})", false, false},
        {R"({"due_at":100,"scene_id":5})", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timer_is_due(state, 100, json(c.entry)), c.timer_due) << c.entry;
        EXPECT_EQ(runtime_entry_is_due(state, 100, json(c.entry)), c.entry_due) << c.entry;
    }
    // Removed and banned participants do not occupy a scene. With both gone the hall is empty, and
    // a timer that was due there no longer is.
    state["participants"]["p_gm"]["removed"] = true;
    state["participants"]["p_pl"]["banned"] = true;
    EXPECT_FALSE(timer_is_due(state, 100, json(R"({"due_at":100,"scene_id":"hall"})")));
}

}  // namespace
}  // namespace corvalen::domain
