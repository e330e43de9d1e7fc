/*
 * Checks leave_participant and the pair pause_game_clock and resume_game_clock. Leaving
 * disconnects a participant and drops their leases; when nobody stays connected the session is
 * paused, and the clock with it. Pausing turns the due and start times of timed entries into
 * remaining or elapsed milliseconds, and resuming turns them back into times counted from the new
 * moment, so the paused stretch costs nothing. The current time is passed in as an argument, which
 * lets the tests compare exact numbers.
 */
#include "corvalen/domain/game_clock.h"

#include <gtest/gtest.h>

#include <limits>

#include "automation/automation_fixture.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

// The due and start times in the JSON below are written around this value: 10005000, for example,
// lies 5000 ms ahead.
constexpr std::int64_t kClockNow = 10'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Both participants connected; each holds one lease; one pending dice job.
Json connected_session() {
    Json state = automation_session();
    state["participants"]["p_gm"]["connected"] = true;
    state["participants"]["p_pl"]["connected"] = true;
    state["participants"]["p_pl"]["ready"] = true;
    state["leases"] = json(R"({"l_gm": {"holder": "p_gm"}, "l_pl": {"holder": "p_pl"}})");
    state["dice_jobs"] = json(R"({"d1": {"id": "d1", "status": "pending"}})");
    state["state_epoch"] = 3U;
    return state;
}

TEST(ParticipantLeave, OneOfTwoLeaves) {
    Json state = connected_session();
    auto left = leave_participant(state, "id_pl", kClockNow);
    ASSERT_TRUE(left.has_value()) << left.error().message;
    EXPECT_EQ(compact(*left), R"({"participant_id":"p_pl","status":"open"})");
    EXPECT_EQ(state["participants"]["p_pl"]["connected"], false);
    EXPECT_EQ(state["participants"]["p_pl"]["ready"], false);
    EXPECT_EQ(compact(state["leases"]), R"({"l_gm":{"holder":"p_gm"}})");
    EXPECT_EQ(state["status"], "open");
    // The GM is still connected, so the epoch and the clock stay as they were; the leave itself
    // still raises the revision.
    EXPECT_EQ(state["state_epoch"], 3);
    EXPECT_EQ(state["state_revision"], 5);
    EXPECT_FALSE(state.contains("game_clock"));
}

TEST(ParticipantLeave, LastConnectedParticipantPausesTheSession) {
    Json state = connected_session();
    ASSERT_TRUE(leave_participant(state, "id_pl", kClockNow));
    // The second leave comes one millisecond later, so finished_at and paused_at show that the
    // moment of the last leave is the one recorded.
    auto left = leave_participant(state, "id_gm", kClockNow + 1);
    ASSERT_TRUE(left.has_value()) << left.error().message;
    EXPECT_EQ(compact(*left), R"({"participant_id":"p_gm","status":"paused"})");
    EXPECT_EQ(state["status"], "paused");
    EXPECT_EQ(compact(state["leases"]), "{}");
    EXPECT_EQ(state["dice_jobs"]["d1"]["status"], "cancelled");
    EXPECT_EQ(state["dice_jobs"]["d1"]["finished_at"], kClockNow + 1);
    EXPECT_EQ(state["state_epoch"], 4);
    EXPECT_EQ(state["state_revision"], 6);
    EXPECT_EQ(compact(state["game_clock"]), R"({"paused_at":10000001})");

    // Leaving a paused session pauses nothing again.
    state["participants"]["p_gm"]["removed"] = false;
    // This leave is counted, as the revision goes to 7, but the epoch and paused_at keep the
    // values of the first pause although the time passed in is later.
    auto again = leave_participant(state, "id_gm", kClockNow + 2);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(state["state_epoch"], 4);
    EXPECT_EQ(state["state_revision"], 7);
    EXPECT_EQ(compact(state["game_clock"]), R"({"paused_at":10000001})");
}

TEST(ParticipantLeave, RefusalsAndTimerErrorsChangeNothingBeforeThem) {
    Json state = connected_session();
    auto stranger = leave_participant(state, "nobody", kClockNow);
    ASSERT_FALSE(stranger.has_value());
    EXPECT_EQ(stranger.error().code, "not_member");

    state = connected_session();
    // Pausing needs the timers object. With the GM marked as disconnected, p_pl is the last one to
    // leave, so the call gets as far as the clock and meets the error there.
    state.erase("timers");
    state["participants"]["p_gm"]["connected"] = false;
    auto broken = leave_participant(state, "id_pl", kClockNow);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message, "タイマーの一覧が不正です");
}

TEST(GameClock, PauseAndResumeOfTimedEntries) {
    Json state = automation_session();
    state["participants"]["p_gm"]["scene_id"] = "hall";
    // Both timelines have 5000 ms left at the pause. They differ in scene alone, which decides at
    // the resume which of them runs on.
    state["timelines"] = json(R"({"t": {"due_at": 10005000, "scene_id": "hall"},
                                  "away": {"due_at": 10005000, "scene_id": "cellar"}})");
    // The late entry was due a million milliseconds ago and is left with 0, not a negative rest.
    // The completed one is converted too, from 10001000 to 1000, but is not started again by the
    // resume.
    state["animations"] = json(R"({"late": {"due_at": 9000000}, "done": {"due_at": 10001000, "completed": true}})");
    // The running stretch is added to what was stored: 10000000 - 9998000 = 2000, plus 500 gives
    // 2500.
    state["effects"] = json(R"({"e": {"started_at": 9998000, "elapsed_ms": 500}})");
    state["presentations"] = json(R"({"p": {"due_at": 10002000, "_performance_pending": true}})");
    // The first playback has no stored elapsed time and counts from 0, giving 1000. The second has
    // no start time either and ends at 0.
    state["avatar_motion_playbacks"] = json(R"({"m": {"started_at": 9999000}, "still": {}})");
    // A text epoch shows that the value is copied into the resumed entries as it stands, without
    // being read as a number.
    state["state_epoch"] = "e2";

    ASSERT_TRUE(pause_game_clock(state, kClockNow));
    EXPECT_EQ(compact(state["timelines"]["t"]), R"({"due_at":null,"remaining_ms":5000,"scene_id":"hall"})");
    EXPECT_EQ(state["animations"]["late"]["remaining_ms"], 0);
    EXPECT_EQ(state["animations"]["done"]["remaining_ms"], 1000);
    EXPECT_EQ(compact(state["effects"]["e"]), R"({"elapsed_ms":2500,"started_at":null})");
    EXPECT_EQ(compact(state["avatar_motion_playbacks"]["m"]), R"({"elapsed_ms":1000,"started_at":null})");
    EXPECT_EQ(compact(state["avatar_motion_playbacks"]["still"]), R"({"elapsed_ms":0,"started_at":null})");
    EXPECT_EQ(compact(state["game_clock"]), R"({"paused_at":10000000})");

    // A minute passes while paused. The timeline is then due 5000 ms after the resume, not at its
    // old time of 10005000, which has long gone by.
    const std::int64_t later = kClockNow + 60'000;
    ASSERT_TRUE(resume_game_clock(state, later));
    EXPECT_EQ(state["timelines"]["t"]["due_at"], later + 5000);
    EXPECT_EQ(state["timelines"]["t"]["remaining_ms"], 5000);
    EXPECT_EQ(state["timelines"]["t"]["epoch"], "e2");
    // Nobody stands in the cellar: its timeline stays paused.
    EXPECT_EQ(compact(state["timelines"]["away"]), R"({"due_at":null,"remaining_ms":5000,"scene_id":"cellar"})");
    EXPECT_EQ(state["animations"]["late"]["due_at"], later);
    // A missing epoch shows that the completed animation was left alone by the resume.
    EXPECT_FALSE(state["animations"]["done"].contains("epoch"));
    EXPECT_EQ(state["effects"]["e"]["started_at"], later);
    EXPECT_EQ(state["effects"]["e"]["elapsed_ms"], 2500);
    // A presentation whose performance is still pending gets the new epoch but no due time; its
    // 2000 ms stay in store.
    EXPECT_EQ(compact(state["presentations"]["p"]),
              R"({"_performance_pending":true,"due_at":null,"epoch":"e2","remaining_ms":2000})");
    EXPECT_EQ(state["avatar_motion_playbacks"]["still"]["started_at"], later);
    // Playbacks carry the epoch under state_epoch, where timelines and presentations use epoch.
    EXPECT_EQ(state["avatar_motion_playbacks"]["still"]["state_epoch"], "e2");
    EXPECT_EQ(state["scene_states"]["hall"]["running"], true);
    // Asking contains first lets the check hold both when the cellar has no state and when its
    // state lacks running.
    EXPECT_FALSE(state["scene_states"].contains("cellar") && state["scene_states"]["cellar"].contains("running"));
    EXPECT_EQ(compact(state["game_clock"]), R"({"resumed_at":10060000})");

    // A pause keeps the earlier resumed_at beside its own time, whereas the resume above removed
    // paused_at.
    ASSERT_TRUE(pause_game_clock(state, later + 1));
    EXPECT_EQ(compact(state["game_clock"]), R"({"paused_at":10060001,"resumed_at":10060000})");
}

TEST(GameClock, WithoutScenesTheEmptySceneRuns) {
    Json state = json(R"({"timers": {}, "participants": {}})");
    ASSERT_TRUE(pause_game_clock(state, kClockNow));
    ASSERT_TRUE(resume_game_clock(state, kClockNow + 1));
    EXPECT_EQ(state["scene_states"][""]["running"], true);
    // A clock that was not paused before, in a state without participants, can be resumed as well;
    // the clock then holds just the resume time.
    Json fresh = json(R"({"timers": {}})");
    ASSERT_TRUE(resume_game_clock(fresh, kClockNow));
    EXPECT_EQ(compact(fresh["game_clock"]), R"({"resumed_at":10000000})");
}

TEST(GameClock, TimeArithmeticSaturatesAtBothEnds) {
    Json state = json(R"({"timers": {}})");
    state["timelines"]["far"] = Json::object({{"due_at", kMax}});
    state["effects"]["old"] = Json::object({{"started_at", kMin}, {"elapsed_ms", kMax - 5}});
    state["avatar_motion_playbacks"]["m"] = Json::object({{"started_at", kMin}, {"elapsed_ms", 10}});
    // Signed overflow is undefined in C++, so the sums have to be clamped. kMax - (kMin + 10) does
    // not fit and becomes kMax; kMax - 5 plus 10 elapsed does the same. The playback shows that
    // values near kMin stay exact where they fit: 10 + 10 = 20.
    ASSERT_TRUE(pause_game_clock(state, kMin + 10));
    EXPECT_EQ(state["timelines"]["far"]["remaining_ms"], kMax);
    EXPECT_EQ(state["effects"]["old"]["elapsed_ms"], kMax);
    EXPECT_EQ(state["avatar_motion_playbacks"]["m"]["elapsed_ms"], 20);

    Json paused = json(R"({"timers": {}})");
    paused["timelines"]["long"] = Json::object({{"remaining_ms", kMax}});
    paused["timelines"]["negative"] = Json::object({{"remaining_ms", kMin}});
    // kMax - 1 plus a rest of kMax would pass the upper end, so the due time stops at kMax.
    ASSERT_TRUE(resume_game_clock(paused, kMax - 1));
    EXPECT_EQ(paused["timelines"]["long"]["due_at"], kMax);
    // Resuming keeps remaining_ms, so the same state serves for the lower end: kMin + 1 plus kMin
    // stops at kMin.
    ASSERT_TRUE(resume_game_clock(paused, kMin + 1));
    EXPECT_EQ(paused["timelines"]["negative"]["due_at"], kMin);
}

}  // namespace
}  // namespace corvalen::domain::testing
