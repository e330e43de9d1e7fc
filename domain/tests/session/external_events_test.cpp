/*
 * Checks apply_external_event, which takes an event sent by an identity, runs the gimmicks it
 * selects and answers with the event id and the new state revision. The session keeps a record for
 * an applied event under external_events: a resend is answered from it, and the epoch and a cap
 * decide which records stay. The tests start from a session with one gimmick on area.entered and
 * vary a valid event for it.
 */
#include <gtest/gtest.h>

#include "automation/gimmick_world.h"
#include "corvalen/domain/external_events.h"

namespace corvalen::domain {
namespace {

using namespace testing;

constexpr std::int64_t kEventNow = 1'700'000'000'000;

// When g_enter runs it sets the session variable entered, which lets a test see that the
// automation ran. The epoch 1 set here has to match expected_epoch in area_event, or the event is
// refused as stale.
Json area_state() {
    Json state = gimmick_session();
    state["state_epoch"] = 1;
    add_gimmick(state, "g_enter", "area.entered", json(R"({"actions": [
        {"type": "state.set", "scope": "session", "key": "entered", "value": true}]})"),
                {"state.set"});
    return state;
}

Json area_event(std::string_view id) {
    Json event = json(R"({"type": "area.entered", "expected_epoch": 1, "area_id": "gate"})");
    event["id"] = id;
    return event;
}

TEST(ExternalEvents, ChecksComeInOrder) {
    struct Case {
        const char* name;
        const char* change;  // merged into the event
        const char* status;
        DomainError error;
    };
    // The row with two faults fixes the order: timer.elapsed with epoch 2 is refused as stale, so
    // the epoch is compared before the type. The epoch 1.0 is refused although it equals 1 as a
    // number, because an integer is required.
    const Case cases[] = {
        {"empty id", R"({"id": ""})", "open", domain_error("invalid_command", "idが必要です")},
        {"161 bytes", nullptr, "open", domain_error("INVALID_EVENT", "イベントIDが長すぎます")},
        {"float epoch", R"({"expected_epoch": 1.0})", "open", domain_error("stale_epoch", "古いイベントです")},
        {"no epoch", R"({"expected_epoch": null})", "open", domain_error("stale_epoch", "古いイベントです")},
        {"other type, wrong epoch", R"({"type": "timer.elapsed", "expected_epoch": 2})", "open",
         domain_error("stale_epoch", "古いイベントです")},
        {"other type", R"({"type": "timer.elapsed"})", "open",
         domain_error("INVALID_EVENT", "サーバー空間イベントではありません")},
        {"paused", "{}", "paused", domain_error("FORBIDDEN", "入室準備が完了するまで操作できません")},
    };
    for (const auto& c : cases) {
        Json state = area_state();
        state["status"] = c.status;
        Json event = area_event("e1");
        // A null change stands for the id that is too long: 161 letters, one more than the 160
        // accepted after the loop.
        if (c.change == nullptr) {
            event["id"] = std::string(161, 'e');
        } else {
            const Json change = json(c.change);
            for (const auto& [key, value] : change.items()) {
                // A null value removes the field, so the "no epoch" row sends an event without
                // expected_epoch instead of one holding null.
                if (value.is_null()) {
                    event.erase(key);
                } else {
                    event[key] = value;
                }
            }
        }
        // A refusal must leave neither a record nor a raised revision, so the whole state is
        // compared and not single fields.
        const Json before = state;
        auto ack = apply_external_event(state, "id_gm", event, kEventNow);
        ASSERT_FALSE(ack.has_value()) << c.name;
        EXPECT_EQ(ack.error(), c.error) << c.name;
        EXPECT_TRUE(json_equal(state, before)) << c.name;
    }
    Json state = area_state();
    // The limit is inclusive: an id of exactly 160 bytes is applied.
    EXPECT_TRUE(apply_external_event(state, "id_gm", area_event(std::string(160, 'e')), kEventNow));
    EXPECT_EQ(apply_external_event(state, "nobody", area_event("e2"), kEventNow).error().code, "not_member");
}

TEST(ExternalEvents, AnEventRunsOnceAndRepeatsItsAcknowledgement) {
    Json state = area_state();
    auto first = apply_external_event(state, "id_gm", area_event("e1"), kEventNow);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(compact(*first), R"({"event_id":"e1","state_revision":5})");
    EXPECT_EQ(state["variables"]["session"]["entered"], true);
    EXPECT_EQ(state["external_events"]["e1"]["identity"], "id_gm");

    // The resend gets the stored acknowledgement, still with revision 5, and the session stays at
    // 5. Had the event run twice, the revision would have moved on.
    auto again = apply_external_event(state, "id_gm", area_event("e1"), kEventNow);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(json_equal(*again, *first));
    EXPECT_EQ(state["state_revision"], 5);

    // A record ties its id to both the event's content and its sender. The same id with another
    // area_id, or the same event from id_pl, therefore counts as reuse and not as a resend.
    Json other = area_event("e1");
    other["area_id"] = "door";
    const DomainError reused = domain_error("OPERATION_MISMATCH", "イベントIDが再利用されています");
    EXPECT_EQ(apply_external_event(state, "id_gm", other, kEventNow).error(), reused);
    EXPECT_EQ(apply_external_event(state, "id_pl", area_event("e1"), kEventNow).error(), reused);
}

TEST(ExternalEvents, AFailedAutomationChangesNothing) {
    Json state = area_state();
    // Both gimmicks answer area.entered, and g_bad fails because it tries to store a list. The
    // event is refused as a whole, so whatever g_enter wrote must be gone too, in whichever order
    // the two run.
    add_gimmick(state, "g_bad", "area.entered", json(R"({"actions": [
        {"type": "state.set", "scope": "session", "key": "three", "value": [3]}]})"),
                {"state.set"});
    const Json before = state;
    EXPECT_FALSE(apply_external_event(state, "id_gm", area_event("e1"), kEventNow).has_value());
    EXPECT_TRUE(json_equal(state, before));
}

// "area.exited" selects no gimmick of the world: it is applied in place with
// the same bookkeeping as a run on a copy.
TEST(ExternalEvents, AnEventNoGimmickSelectsIsRecordedInPlace) {
    Json state = area_state();
    // This record belongs to epoch 0 while the session is in epoch 1, so applying the next event
    // has to drop it.
    state["external_events"]["stale"] = json(R"({"ack": {"state_revision": 1}, "event": {"expected_epoch": 0}})");
    Json exited = area_event("x1");
    exited["type"] = "area.exited";
    // These two lines secure the premise. If area.exited selected a gimmick, the test would pass
    // through the other path and prove nothing about this one.
    ASSERT_FALSE(event_selects_automations(state["document"], exited));
    ASSERT_TRUE(event_selects_automations(state["document"], area_event("e1")));

    // Reading with a default lets a session without variables compare as null before and after.
    const Json variables = state.value("variables", Json());
    const std::uint64_t revision = state["state_revision"].get<std::uint64_t>() + 1;
    auto ack = apply_external_event(state, "id_gm", exited, kEventNow);
    ASSERT_TRUE(ack.has_value()) << ack.error().message;
    EXPECT_EQ(*ack, Json::object({{"event_id", "x1"}, {"state_revision", revision}}));
    EXPECT_EQ(state["state_revision"], revision);
    EXPECT_FALSE(state["external_events"].contains("stale"));
    EXPECT_EQ(state["external_events"]["x1"]["identity"], "id_gm");
    EXPECT_EQ(state.value("variables", Json()), variables);
    // A resend on this path must not raise the revision or touch the records either.
    const Json after = state;
    EXPECT_EQ(apply_external_event(state, "id_gm", exited, kEventNow), ack) << "a resend answers the record";
    EXPECT_TRUE(json_equal(state, after));
}

TEST(ExternalEvents, OnlyTheCurrentEpochAndTheNewest4096AreKept) {
    Json state = area_state();
    Json records = Json::object();
    // Fills the records up to the cap, all in epoch 1, with revisions rising from 100 to 4195.
    // Starting the ids at 10000 keeps them at five digits, so their text order is also their
    // number order.
    for (std::size_t i = 0; i < kMaxExternalEventRecords; ++i) {
        records["old_" + std::to_string(10000 + i)] =
            Json::object({{"ack", Json::object({{"state_revision", 100 + i}})},
                          {"event", Json::object({{"expected_epoch", 1}})}});
    }
    // One record above the cap, but from epoch 0: it goes because of its epoch and does not use up
    // the one removal the cap calls for.
    records["stale"] = Json::object({{"ack", Json::object({{"state_revision", 1}})},
                                     {"event", Json::object({{"expected_epoch", 0}})}});
    // With two records at revision 100 the id decides: old_10000 goes and old_10001 stays.
    records["old_10001"]["ack"]["state_revision"] = 100;  // ties with old_10000
    state["external_events"] = records;
    // The new record gets a revision above 9000, beyond the 4195 of the filled ones, so it counts
    // as the newest.
    state["state_revision"] = 9000;
    ASSERT_TRUE(apply_external_event(state, "id_gm", area_event("new"), kEventNow));
    const Json& kept = state["external_events"];
    EXPECT_EQ(kept.size(), kMaxExternalEventRecords);
    EXPECT_FALSE(kept.contains("stale"));
    EXPECT_FALSE(kept.contains("old_10000"));
    EXPECT_TRUE(kept.contains("old_10001"));
    EXPECT_TRUE(kept.contains("new"));
}

// Over a long play the records that go first are those recorded first,
// whatever their ids' order; a record forgotten is applied anew when it
// comes back, and a new epoch forgets every record of the earlier one.
TEST(ExternalEvents, ALongPlayForgetsTheOldestRecordsOfItsEpochFirst) {
    Json state = area_state();
    const auto exited = [](std::size_t i, int epoch) {
        // The ids run from x900000 downwards and keep six digits, so their text order is the
        // reverse of the order of recording. Dropping by id would remove the newest records first
        // and fail the checks below.
        Json event = area_event("x" + std::to_string(900000 - i));  // ids fall as the play goes on
        event["type"] = "area.exited";
        event["expected_epoch"] = epoch;
        return event;
    };
    constexpr std::size_t kExtra = 300;
    // 4396 events are applied against a cap of 4096, so events 0 to 299 are forgotten and event
    // 300 is the oldest one kept.
    for (std::size_t i = 0; i < kMaxExternalEventRecords + kExtra; ++i) {
        ASSERT_TRUE(apply_external_event(state, "id_gm", exited(i, 1), kEventNow)) << i;
    }
    const auto kept = [&](std::size_t i) { return state["external_events"].contains(exited(i, 1)["id"]); };
    EXPECT_EQ(state["external_events"].size(), kMaxExternalEventRecords);
    EXPECT_FALSE(kept(0));
    EXPECT_FALSE(kept(kExtra - 1));
    EXPECT_TRUE(kept(kExtra));
    EXPECT_TRUE(kept(kMaxExternalEventRecords + kExtra - 1));

    const std::uint64_t revision = state["state_revision"].get<std::uint64_t>();
    auto again = apply_external_event(state, "id_gm", exited(0, 1), kEventNow);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ((*again)["state_revision"], revision + 1) << "a forgotten event is applied anew";
    EXPECT_TRUE(kept(0));
    EXPECT_FALSE(kept(kExtra)) << "the oldest kept goes in its place";
    EXPECT_TRUE(kept(kExtra + 1));
    EXPECT_EQ(state["external_events"].size(), kMaxExternalEventRecords);

    // The first event of epoch 2 clears out the full set of epoch 1 records, which leaves just the
    // two events sent here.
    state["state_epoch"] = 2;
    ASSERT_TRUE(apply_external_event(state, "id_gm", exited(1, 2), kEventNow));
    ASSERT_TRUE(apply_external_event(state, "id_gm", exited(2, 2), kEventNow));
    EXPECT_EQ(state["external_events"].size(), 2U);
    // Event 0 took revision + 1, and the two events of epoch 2 took + 2 and + 3. The resend of the
    // first must answer + 2, its own revision, although the session already stands at + 3.
    EXPECT_EQ(apply_external_event(state, "id_gm", exited(1, 2), kEventNow).value()["state_revision"], revision + 2)
        << "a resend in the new epoch answers its record";
}

}  // namespace
}  // namespace corvalen::domain
