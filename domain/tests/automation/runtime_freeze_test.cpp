/*
 * Checks how freeze_runtime_state switches scenes between running and frozen, depending on where
 * the participants are. Freezing turns an entry's due_at into remaining_ms, and resuming turns it
 * back into a due_at counted from the given time. Timers, animations and effects follow the scene
 * named in their scene_id. Most tests start from moved_session(), where one scene has just emptied
 * and another has just filled.
 */
#include <gtest/gtest.h>

#include <limits>

#include "automation_fixture.h"
#include "corvalen/domain/runtime_freeze.h"

namespace corvalen::domain {
namespace {

using testing::automation_session;
using testing::compact;
using testing::json;

// The two ends of the 64-bit range serve as the current time in the saturation test.
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// "hall" was running and everyone has just moved to "cellar", which was
// frozen; "attic" has no flag and nobody in it.
Json moved_session() {
    Json state = automation_session();
    state["active_scene_id"] = "cellar";
    state["participants"]["p_gm"]["scene_id"] = "cellar";
    state["participants"]["p_pl"]["scene_id"] = "cellar";
    state["scene_states"] = json(R"({
        "hall": {"running": true, "audio": {"bgm": {"started_at": 0, "offset_ms": 0}}},
        "cellar": {"running": false},
        "attic": {}})");
    // Each timer stands for one case: running in the emptied scene, paused by hand there, waiting
    // in the filled scene, and tied to no scene.
    state["timers"] = json(R"({
        "hall_running": {"due_at": 2000, "remaining_ms": 1500, "scene_id": "hall", "started_at": 500, "elapsed_ms": 100},
        "hall_gm_paused": {"due_at": null, "remaining_ms": 700, "paused": true, "scene_id": "hall"},
        "cellar_waiting": {"due_at": null, "remaining_ms": 300, "scene_id": "cellar", "epoch": "old"},
        "sceneless": {"due_at": 2000, "remaining_ms": 5}})");
    // hall_late is already overdue at 1000, the time the tests freeze at. hall_done and hall_held
    // are expected to keep their due_at even though their scene freezes.
    state["animations"] = json(R"({
        "hall_anim": {"due_at": 1800, "started_at": 800, "elapsed_ms": 100, "scene_id": "hall"},
        "hall_late": {"due_at": 900, "scene_id": "hall"},
        "hall_done": {"due_at": 1800, "completed": true, "scene_id": "hall"},
        "hall_held": {"due_at": 1800, "_performance_pending": true, "scene_id": "hall"}})");
    // cellar_bare has neither due_at nor remaining_ms, so there is nothing to compute a due time
    // from when its scene resumes.
    state["effects"] = json(R"({"cellar_fx": {"due_at": null, "remaining_ms": 250, "scene_id": "cellar"},
        "cellar_bare": {"scene_id": "cellar"}})");
    // Resumed entries are stamped with this epoch, replacing the "old" one on cellar_waiting.
    state["state_epoch"] = "epoch_2";
    return state;
}

TEST(RuntimeFreeze, EmptiedSceneFreezesAndFilledSceneResumes) {
    Json state = moved_session();
    ASSERT_TRUE(freeze_runtime_state(state, 1000));

    EXPECT_EQ(state["scene_states"]["hall"]["running"], false);
    EXPECT_EQ(state["scene_states"]["cellar"]["running"], true);
    // A scene without a flag does not gain one, even though nobody is in it.
    EXPECT_FALSE(state["scene_states"]["attic"].contains("running"));
    EXPECT_TRUE(state["scene_states"]["hall"]["audio"]["bgm"]["started_at"].is_null());

    const Json& timers = state["timers"];
    // The remaining time is worked out anew as 2000 - 1000 = 1000, so the stored 1500 is dropped.
    // Elapsed time grows from 100 by 1000 - 500 to 600.
    EXPECT_EQ(compact(timers["hall_running"]),
              R"({"due_at":null,"elapsed_ms":600,"remaining_ms":1000,"scene_id":"hall","started_at":null})");
    EXPECT_EQ(compact(timers["hall_gm_paused"]), R"({"due_at":null,"paused":true,"remaining_ms":700,"scene_id":"hall"})");
    // Resuming at 1000 with 300 ms left makes the timer due at 1300.
    EXPECT_EQ(compact(timers["cellar_waiting"]),
              R"({"due_at":1300,"epoch":"epoch_2","remaining_ms":300,"scene_id":"cellar","started_at":1000})");
    EXPECT_EQ(compact(timers["sceneless"]), R"({"due_at":2000,"remaining_ms":5})");

    const Json& animations = state["animations"];
    // 1800 - 1000 leaves 800 ms, and 100 + (1000 - 800) gives 300 ms elapsed.
    EXPECT_EQ(compact(animations["hall_anim"]),
              R"({"due_at":null,"elapsed_ms":300,"remaining_ms":800,"scene_id":"hall","started_at":null})");
    // 900 - 1000 would be negative and is held at 0. Without a started_at no elapsed_ms is added.
    EXPECT_EQ(compact(animations["hall_late"]), R"({"due_at":null,"remaining_ms":0,"scene_id":"hall"})");
    EXPECT_EQ(compact(animations["hall_done"]), R"({"completed":true,"due_at":1800,"scene_id":"hall"})");
    EXPECT_EQ(compact(animations["hall_held"]), R"({"_performance_pending":true,"due_at":1800,"scene_id":"hall"})");
    EXPECT_EQ(compact(state["effects"]["cellar_fx"]),
              R"({"due_at":1250,"epoch":"epoch_2","remaining_ms":250,"scene_id":"cellar","started_at":1000})");
    // The entry gets a start time and the epoch, but no due_at is made up for it.
    EXPECT_EQ(compact(state["effects"]["cellar_bare"]), R"({"epoch":"epoch_2","scene_id":"cellar","started_at":1000})");

    // A second freeze at the same moment changes nothing.
    const Json once = state;
    ASSERT_TRUE(freeze_runtime_state(state, 1000));
    EXPECT_EQ(state, once);
}

TEST(RuntimeFreeze, BrokenTimerOfTheSceneFailsTheFreeze) {
    Json state = moved_session();
    // Unlike hall_gm_paused, this timer is paused and still has a due_at, a contradiction that is
    // reported as INVALID_TIMER.
    state["timers"]["hall_broken"] = json(R"({"due_at":5,"remaining_ms":1,"paused":true,"scene_id":"hall"})");
    const auto result = freeze_runtime_state(state, 1000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), domain_error("INVALID_TIMER", "タイマーの状態が不正です"));
    // The scene's entries and its flag are left as they were.
    EXPECT_EQ(state["scene_states"]["hall"]["running"], true);
    EXPECT_EQ(state["animations"]["hall_anim"]["due_at"], 1800);
}

TEST(RuntimeFreeze, SumsAndDifferencesSaturate) {
    Json state = moved_session();
    // Frozen at kMin, the time left would be kMaxTime - kMin, which does not fit and stops at
    // kMaxTime. started_at equals the current time, so elapsed_ms gains nothing and stays at its
    // maximum.
    state["animations"] = json(R"({"low": {"due_at": 9223372036854775807, "started_at": -9223372036854775808,
        "elapsed_ms": 9223372036854775807, "scene_id": "hall"}})");
    state["effects"] = json(R"({"high": {"remaining_ms": 9223372036854775807, "scene_id": "cellar"}})");
    ASSERT_TRUE(freeze_runtime_state(state, kMin));
    EXPECT_EQ(state["animations"]["low"]["remaining_ms"], kMaxTime);
    EXPECT_EQ(state["animations"]["low"]["elapsed_ms"], kMaxTime);
    EXPECT_EQ(state["effects"]["high"]["due_at"], -1);  // kMin + kMaxTime, no overflow
    // A fresh session is needed because the first call already set the cellar running, and its
    // effects would not resume a second time.
    Json later = moved_session();
    later["effects"] = json(R"({"high": {"remaining_ms": 9223372036854775807, "scene_id": "cellar"}})");
    ASSERT_TRUE(freeze_runtime_state(later, kMaxTime));
    EXPECT_EQ(later["effects"]["high"]["due_at"], kMaxTime);
}

TEST(RuntimeFreeze, ScenesWithoutStateOrFlagAreLeftAlone) {
    Json state = automation_session();
    state["timers"] = json(R"({"t":{"due_at":50,"remaining_ms":5,"scene_id":"hall"}})");
    // Comparing with a full copy also catches a flag or key that the call might add, not just a
    // change to the timer.
    const Json before = state;
    ASSERT_TRUE(freeze_runtime_state(state, 10));
    EXPECT_EQ(state, before);
}

}  // namespace
}  // namespace corvalen::domain
