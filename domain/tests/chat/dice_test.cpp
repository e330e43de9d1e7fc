/*
 * Checks the bookkeeping of dice jobs, which sit in the state under "dice_jobs" keyed by id and
 * begin as pending. A job leaves that status by being resolved, failed or cancelled, and
 * maintenance then cuts the finished record down and later drops it. Each test builds its own
 * state and passes the clock in as a number, so the boundary cases are exact to the millisecond.
 * Results are read back from the changed state, mostly as compact JSON text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "corvalen/domain/chat/dice.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kDiceNow = 1'700'000'000'000;
// 24 * 60 * 60 * 1000 milliseconds, the unit of all times here.
constexpr std::int64_t kDay = 86'400'000;

// Stores a copy of the jobs, so a test can build a second, untouched state from the same object
// after the first one was changed.
Json state_with_jobs(const Json& jobs) {
    Json state = json("{}");
    state["dice_jobs"] = jobs;
    return state;
}

TEST(DiceJobStatus, ReadsTheFiveStatuses) {
    // Unknown is the answer for a word outside the four, a status that is no string, a missing
    // status and a job that is no object; none of them may throw.
    const std::pair<const char*, DiceJobStatus> cases[] = {
        {R"({"status": "pending"})", DiceJobStatus::Pending},
        {R"({"status": "resolved"})", DiceJobStatus::Resolved},
        {R"({"status": "failed"})", DiceJobStatus::Failed},
        {R"({"status": "cancelled"})", DiceJobStatus::Cancelled},
        {R"({"status": "done"})", DiceJobStatus::Unknown},
        {R"({"status": 1})", DiceJobStatus::Unknown},
        {R"({})", DiceJobStatus::Unknown},
        {R"("pending")", DiceJobStatus::Unknown},
    };
    for (const auto& [job, status] : cases) EXPECT_EQ(dice_job_status(json(job)), status) << job;
}

TEST(DiceJobId, IsPrefixedHexThenTheTime) {
    const std::string id = new_dice_job_id(kDiceNow);
    ASSERT_EQ(id.size(), 5u + 32u + 1u + 13u);
    EXPECT_EQ(id.substr(0, 5), "dice_");
    // The search starts after the prefix and stops at index 37, the dot. That proves 5..36 are 32
    // lowercase hex digits, where the size check alone would accept other characters.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), 37u);
    EXPECT_EQ(id.substr(37), ".1700000000000");
}

// A finished job lives for less than one day: an age of exactly 86,400,000 ms is dropped, one
// millisecond less is kept. Survivors are rewritten with few fields, so the expected object also
// shows what compaction removes.
TEST(DiceMaintenance, ExpiresAtTheBoundaryMillisecondAndFallsBackToCreation) {
    Json jobs = Json::object();
    jobs["a_boundary"] = {{"status", "resolved"}, {"finished_at", kDiceNow - kDay}};
    jobs["b_after"] = {{"status", "resolved"}, {"finished_at", kDiceNow - kDay + 1}};
    // A float finish time is no time: the creation time decides.
    jobs["c_float_old"] = {{"status", "failed"}, {"finished_at", 1.5e12}, {"created_at", kDiceNow - kDay}};
    // Kept, because creation was 5 ms ago, and the compacted record gets that creation time as its
    // finished_at: 1,700,000,000,000 - 5 = 1,699,999,999,995.
    jobs["d_float_new"] = {{"status", "failed"}, {"finished_at", 1.5e12}, {"created_at", kDiceNow - 5}};
    // With neither time to go by, the job is dropped.
    jobs["e_no_time"] = {{"status", "resolved"}};
    // A finish time ahead of the clock is pulled back to now, otherwise the job would outlive its
    // day. The field "extra" does not survive.
    jobs["f_future"] = {{"status", "resolved"}, {"finished_at", kDiceNow + 1000}, {"extra", 1}};
    // An unknown status is dropped even though its finish time is fresh.
    jobs["g_done"] = {{"status", "done"}, {"finished_at", kDiceNow}};
    // An id of 161 bytes is too long to keep; the job is otherwise valid, so its length is the
    // sole reason.
    jobs[std::string(161, 'h')] = {{"status", "resolved"}, {"finished_at", kDiceNow}};
    Json state = state_with_jobs(jobs);
    maintain_dice_jobs(state, kDiceNow);
    EXPECT_EQ(compact(state["dice_jobs"]),
              compact(json(R"({"b_after": {"status": "resolved", "finished_at": 1699913600001},
                               "d_float_new": {"status": "failed", "finished_at": 1699999999995},
                               "f_future": {"status": "resolved", "finished_at": 1700000000000}})")));
}

// An oversized field is removed whole, not cut to length, and the job itself stays. Job "a" is
// over on message_id (129) and at the limit on error (512), job "b" the other way round (128 and
// 513), so each limit is tested from both sides.
TEST(DiceMaintenance, CompactionKeepsShortMessageIdsAndErrors) {
    Json jobs = Json::object();
    jobs["a"] = {{"status", "resolved"}, {"finished_at", kDiceNow}, {"message_id", std::string(129, 'm')},
                 {"error", std::string(512, 'e')}, {"command", "2d6"}};
    jobs["b"] = {{"status", "resolved"}, {"finished_at", kDiceNow}, {"message_id", std::string(128, 'm')},
                 {"error", std::string(513, 'e')}};
    Json state = state_with_jobs(jobs);
    maintain_dice_jobs(state, kDiceNow);
    const Json& a = state["dice_jobs"]["a"];
    EXPECT_FALSE(a.contains("message_id"));
    EXPECT_FALSE(a.contains("command"));
    EXPECT_EQ(a["error"].get<std::string>().size(), 512u);
    const Json& b = state["dice_jobs"]["b"];
    EXPECT_EQ(b["message_id"].get<std::string>().size(), 128u);
    EXPECT_FALSE(b.contains("error"));
}

TEST(DiceMaintenance, Keeps256NewestFinishedJobsBySmallestIdsFirstOnTies) {
    Json jobs = Json::object();
    for (int i = 0; i < 300; ++i) {
        char id[16];
        // The zero padding makes the text order of the ids match their numbers, which the tie rule
        // below depends on.
        std::snprintf(id, sizeof id, "job%03d", i);
        jobs[id] = {{"status", "resolved"}, {"finished_at", kDiceNow - 10}};
    }
    jobs["pending"] = {{"status", "pending"}, {"created_at", kDiceNow}};
    Json state = state_with_jobs(jobs);
    maintain_dice_jobs(state, kDiceNow);
    // 300 finished jobs less 256 leaves 44 to drop. All finished at the same moment, so the
    // smallest ids go: job000 to job043. The pending job is outside the quota and makes the total
    // 257.
    EXPECT_EQ(state["dice_jobs"].size(), 257u);
    EXPECT_FALSE(state["dice_jobs"].contains("job043"));
    EXPECT_TRUE(state["dice_jobs"].contains("job044"));
    EXPECT_TRUE(state["dice_jobs"].contains("pending"));

    // An older job goes before a newer one whatever its id.
    Json mixed = Json::object();
    for (int i = 0; i < 257; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "job%03d", i);
        // One job over the quota: job200 finished 90 ms before the rest and goes, although job000
        // has the smallest id.
        mixed[id] = {{"status", "resolved"}, {"finished_at", kDiceNow - (i == 200 ? 100 : 10)}};
    }
    Json second = state_with_jobs(mixed);
    maintain_dice_jobs(second, kDiceNow);
    EXPECT_EQ(second["dice_jobs"].size(), 256u);
    EXPECT_FALSE(second["dice_jobs"].contains("job200"));
}

TEST(DiceLifetime, FailsPendingJobsNoRollerTookInTenMinutes) {
    constexpr std::int64_t kLifetime = 600'000;
    Json jobs = Json::object();
    // Waiting exactly 600,000 ms already counts as stale; b_fresh, at 599,999 ms, is the one that
    // stays pending.
    jobs["a_boundary"] = {{"status", "pending"}, {"created_at", kDiceNow - kLifetime}, {"command", "2d6"}};
    jobs["b_fresh"] = {{"status", "pending"}, {"created_at", kDiceNow - kLifetime + 1}};
    jobs["c_no_time"] = {{"status", "pending"}};
    jobs["d_float"] = {{"status", "pending"}, {"created_at", 1.0}};
    Json state = state_with_jobs(jobs);
    EXPECT_EQ(fail_stale_dice_jobs(state, kDiceNow), 3u);
    EXPECT_EQ(count_pending_dice_jobs(state), 1u);
    const Json& failed = state["dice_jobs"]["a_boundary"];
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["finished_at"], kDiceNow);
    EXPECT_EQ(failed["error"], "ダイスロールが処理されませんでした");

    // The maintenance applies it first, then compacts what it failed.
    Json maintained = state_with_jobs(jobs);
    // c_no_time has no time of its own, but failing stamps finished_at with now, so the record
    // passes the age check that would otherwise drop it.
    maintain_dice_jobs(maintained, kDiceNow);
    EXPECT_EQ(compact(maintained["dice_jobs"]["c_no_time"]),
              R"({"error":"ダイスロールが処理されませんでした","finished_at":1700000000000,"status":"failed"})");
    EXPECT_EQ(maintained["dice_jobs"]["b_fresh"]["status"], "pending");

    // Saturates instead of wrapping at the low end of the clock.
    Json early = state_with_jobs(json(R"({"x": {"status": "pending", "created_at": -9223372036854775808}})"));
    // The clock is 5 past the smallest 64-bit value, so now - 600,000 cannot be represented. Held
    // at the minimum, that cutoff equals created_at, and the boundary counts as stale.
    EXPECT_EQ(fail_stale_dice_jobs(early, std::numeric_limits<std::int64_t>::min() + 5), 1u);
}

TEST(DiceCancellation, CancelsEveryPendingJobAndCompactsThem) {
    Json jobs = Json::object();
    for (int i = 0; i < 64; ++i) {
        jobs["p" + std::to_string(i)] = {{"status", "pending"}, {"created_at", kDiceNow}, {"command", "1d6"}};
    }
    Json state = state_with_jobs(jobs);
    EXPECT_EQ(count_pending_dice_jobs(state), 64u);
    // Cancelling one millisecond later than creation shows that finished_at is the time of the
    // call, not the job's created_at.
    cancel_dice_jobs(state, kDiceNow + 1);
    EXPECT_EQ(count_pending_dice_jobs(state), 0u);
    EXPECT_EQ(compact(state["dice_jobs"]["p7"]), R"({"finished_at":1700000000001,"status":"cancelled"})");

    // With nothing pending the maintenance still runs.
    Json quiet = state_with_jobs(json(R"({"old": {"status": "resolved", "finished_at": 1}})"));
    // The old job finished at 1, far more than a day ago, so an empty object proves that
    // maintenance ran.
    cancel_dice_jobs(quiet, kDiceNow);
    EXPECT_TRUE(quiet["dice_jobs"].empty());
    // A "dice_jobs" that is an array counts as no jobs.
    EXPECT_EQ(count_pending_dice_jobs(json(R"({"dice_jobs": []})")), 0u);
}

// The message is built from the job alone: the state holds no participants, channels or characters
// to look up. The job's actor becomes participant_id and identity_id becomes owner, while
// used_values stays out of the message. Its created_at is the time of the write-back, not the
// job's 1.
TEST(DiceWriteBack, OnlyAPendingJobIsFinishedAndItsPosterSpeaksTheResult) {
    Json state = state_with_jobs(json(R"({
        "j1": {"id": "j1", "status": "pending", "command": "1d6", "system_id": "DiceBot", "actor": "p1",
               "identity_id": "u1", "channel_id": "side", "audience": {"scope": "gm"}, "audience_policy": "channel",
               "secret": true, "secret_visibility": "gm", "character_id": "c1", "speaker_name": "Aki",
               "portrait_asset_id": "a1", "character_privacy": {"hidden": false}, "expression_id": "e1",
               "created_at": 1, "used_values": {"HP": 3}},
        "done": {"status": "resolved", "finished_at": 1}
    })"));
    state["messages"] = Json::array();
    const auto id = resolve_dice_job(state, "j1", "1D6 → 5", json(R"({"total": 5})"), kDiceNow);
    ASSERT_TRUE(id.has_value());
    // A copy, so erasing the generated id for the comparison leaves the stored message intact.
    Json message = state["messages"][0];
    EXPECT_EQ(message["id"], *id);
    message.erase("id");
    EXPECT_EQ(compact(message), R"({"audience":{"scope":"gm"},"audience_policy":"channel","channel_id":"side",)"
                                R"("character_id":"c1","character_privacy":{"hidden":false},"command":"1d6",)"
                                R"("created_at":1700000000000,"dice_job_id":"j1","expression_id":"e1","kind":"dice",)"
                                R"("owner":"u1","participant_id":"p1","portrait_asset_id":"a1","result":{"total":5},)"
                                R"("secret":true,"secret_visibility":"gm","speaker_name":"Aki","system_id":"DiceBot",)"
                                R"("text":"1D6 → 5"})");
    EXPECT_EQ(state["dice_jobs"]["j1"]["status"], "resolved");
    EXPECT_EQ(state["dice_jobs"]["j1"]["message_id"], *id);
    EXPECT_EQ(state["dice_jobs"]["j1"]["finished_at"], kDiceNow);

    const DomainError none{"not_found", "ダイス判定がありません"};
    // By now j1 is resolved as well. A finished job and a missing one give the same error, so a
    // second write-back cannot post the result twice.
    for (const char* job_id : {"j1", "done", "missing"}) {
        EXPECT_EQ(resolve_dice_job(state, job_id, "x", Json(), kDiceNow).error(), none) << job_id;
        EXPECT_EQ(fail_dice_job(state, job_id, "x", kDiceNow).error(), none) << job_id;
    }
    EXPECT_EQ(state["messages"].size(), 1u);
}

}  // namespace
}  // namespace corvalen::domain
