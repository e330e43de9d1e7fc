/*
 * Checks how the stored members of areas are compared with what stands inside them now, and which
 * entered and exited events follow. Tests build a session with the fixture, call evaluate, then
 * read the event records and the stored record of the shared scene. That stored record is the base
 * for the next evaluation, so many tests evaluate once to set it up, change the state and evaluate
 * again. Event records pile up in the state, so a test erases external_events when it wants to see
 * only the newer ones. The last test hands apply_area_events its members directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "browser_host/areas/area_fixture.h"
#include "corvalen/domain/areas/area_membership.h"
#include "corvalen/domain/areas/area_physics.h"
#include "corvalen/domain/external_events.h"
#include "corvalen/domain/host_physics.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Evaluates the shared scene (no scene id) at the fixed time kAreaNow. The colliders are rebuilt
// from the current objects on each call, so a test may change the state freely between calls. A
// test can pass its own applier to watch or disturb the way events are applied.
bool evaluate(Json& state, Json& diagnostics, const AreaEventApplier& apply = apply_external_event) {
    return evaluate_area_membership(state, std::nullopt, build_area_colliders(effective_objects(state, std::nullopt)),
                                    kAreaNow, diagnostics, apply);
}

// For tests in which no event may fail: a diagnostic fails the test here. A test that expects
// failures has to call the overload above with its own diagnostics.
bool evaluate(Json& state) {
    Json diagnostics = Json::object();
    const bool changed = evaluate(state, diagnostics);
    EXPECT_TRUE(diagnostics.empty()) << diagnostics.dump();
    return changed;
}

// "type area member" of the applied events, in the order they were applied.
std::vector<std::string> applied_events(const Json& state) {
    // The revision comes first in the pair, so the plain sort below orders by it and looks at the
    // text only on a tie.
    std::vector<std::pair<std::uint64_t, std::string>> events;
    for (const Json& record : state.value("external_events", Json::object())) {
        const Json& event = record["event"];
        const Json& payload = event["payload"];
        // The payload names a participant or an object, depending on what kind of member caused
        // the event.
        const std::string who = payload.contains("participant_id") ? payload["participant_id"].get<std::string>()
                                                                   : payload["object_id"].get<std::string>();
        events.emplace_back(record["ack"]["state_revision"].get<std::uint64_t>(),
                            event["type"].get<std::string>() + " " + event["object_id"].get<std::string>() + " " + who);
    }
    // The records are keyed by event id, which says nothing about time. The revision in the
    // acknowledgement gives the order in which they were applied.
    std::sort(events.begin(), events.end());
    std::vector<std::string> out;
    for (auto& [revision, text] : events) out.push_back(std::move(text));
    return out;
}

// Reads through a const state, so it cannot add a missing record. Call it only after an evaluation
// has stored one for the shared scene.
const Json& members_of(const Json& state, const char* area) { return state["area_membership"]["shared"]["members"][area]; }

TEST(EvaluateAreaMembership, EventsComeByAreaThenMemberKey) {
    Json state = area_session();
    // The areas and participants are added out of order, area_b before area_a and p3 before p1, so
    // that the expected list cannot come from the order of insertion.
    add_box_area(state, "area_b", 0, 1, 0);
    add_box_area(state, "area_a", 10, 1, 0);
    add_participant(state, "p3", "id3", 0, 0, 0);
    add_participant(state, "p1", "id1", 0, 0, 0);
    add_participant(state, "p2", "id2", 10, 0, 0);
    // The crate shares area_a with p2. Its key "object:crate" sorts before "participant:p2", so
    // its event comes first.
    add_ball(state, "crate", 10, 1, 0);

    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(applied_events(state), (std::vector<std::string>{"area.entered area_a crate", "area.entered area_a p2",
                                                               "area.entered area_b p1", "area.entered area_b p3"}));
    const Json& record = state["area_membership"]["shared"];
    EXPECT_EQ(record["epoch"], 1);
    // The generation of each participant is kept so that a later evaluation can tell a member who
    // came back under a new one from a member who stayed.
    EXPECT_EQ(record["generations"], json(R"({"p1": "gen_1", "p2": "gen_1", "p3": "gen_1"})"));
    EXPECT_EQ(members_of(state, "area_b")["participant:p1"],
              json(R"({"identity": "id1", "payload": {"participant_id": "p1"}})"));
    // Only the object has a pose here. It is the start of the sweep that the next evaluation makes
    // for objects.
    EXPECT_EQ(record["poses"], json(R"({"object:crate": {"position": [10.0, 1.0, 0.0], "rotation": [0.0, 0.0, 0.0, 1.0]}})"));
    const Json& event = state["external_events"].begin().value()["event"];
    EXPECT_TRUE(event["id"].get<std::string>().starts_with("area_event_"));
    EXPECT_EQ(event["id"].get<std::string>().size(), std::string("area_event_").size() + 32);
    EXPECT_EQ(event["_scene_id"], nullptr);
    // The event carries the epoch it was made in, the same 1 that the record holds.
    EXPECT_EQ(event["expected_epoch"], 1);

    // Nothing moved: the second evaluation changes nothing.
    const Json before = state;
    EXPECT_FALSE(evaluate(state));
    EXPECT_EQ(state, before);

    // p1 walks from area_b into area_a: the exit of b after the entry of a.
    state["participants"]["p1"]["body_position"] = json("[10, 0, 0]");
    // Drops the four entries from above, so that the list below holds only what the walk causes.
    state.erase("external_events");
    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(applied_events(state),
              (std::vector<std::string>{"area.entered area_a p1", "area.exited area_b p1"}));
}

TEST(EvaluateAreaMembership, AppliesAtMost128EventsAndKeepsTheRestForLater) {
    // Events are taken by area and then by member: the 130 entries into a come before q's exit
    // from b. The first pass applies 128 of them and leaves p128, p129 and q, and the second pass
    // applies those three.
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_box_area(state, "b", 50, 1, 0);
    add_participant(state, "q", "id_q", 50, 0, 0);
    ASSERT_TRUE(evaluate(state));
    // A copy, not a reference, because it is compared after the next evaluation has rewritten the
    // record.
    const Json b_members = members_of(state, "b");
    ASSERT_EQ(b_members.size(), 1u);

    // q leaves b while 130 participants enter a.
    state["participants"]["q"]["body_position"] = json("[80, 0, 0]");
    for (int i = 0; i < 130; ++i) {
        char id[8];
        // The zero padding makes text order equal number order, so p128 and p129 are the last two.
        // Four characters and the terminator fit into the eight bytes.
        std::snprintf(id, sizeof id, "p%03d", i);
        add_participant(state, id, std::string("id_") + id, 0, 0, 0);
    }
    // Removes the record of q's entry, which would otherwise count towards the size checked below.
    state.erase("external_events");
    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(state["external_events"].size(), kMaxAreaEventsPerEvaluation);
    EXPECT_EQ(members_of(state, "a").size(), 128u);
    // The entries p000 to p127 use up the limit, so p128 is the first one left out. It must not be
    // stored as a member yet, or its entry would be lost.
    EXPECT_FALSE(members_of(state, "a").contains("participant:p128"));
    // b's members stay exactly as they were: q's exit waits.
    EXPECT_EQ(members_of(state, "b"), b_members);

    // Nothing moves before this call. The waiting events are found again as the difference between
    // the stored members and the present ones.
    state.erase("external_events");
    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(applied_events(state), (std::vector<std::string>{"area.entered a p128", "area.entered a p129",
                                                               "area.exited b q"}));
    EXPECT_EQ(members_of(state, "a").size(), 130u);
    EXPECT_TRUE(members_of(state, "b").empty());
}

TEST(EvaluateAreaMembership, AnEpochMovedByAnEventEndsTheEvaluationUnstored) {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_participant(state, "p1", "id1", 0, 0, 0);
    add_participant(state, "p2", "id2", 0, 0, 0);
    int calls = 0;
    // Stands in for the real applier: it reports success but moves the state to epoch 2, as an
    // event that resets the session might.
    const AreaEventApplier new_epoch_on_first = [&calls](Json& s, std::string_view, const Json&, std::int64_t) {
        ++calls;
        s["state_epoch"] = 2;
        return std::expected<Json, DomainError>(Json::object());
    };
    Json diagnostics = Json::object();
    // The result is true although no membership is stored, because the applied event has already
    // changed the state.
    EXPECT_TRUE(evaluate(state, diagnostics, new_epoch_on_first));
    // Both participants are inside, but p2's event is not attempted once the epoch has moved.
    EXPECT_EQ(calls, 1);
    // A record computed for epoch 1 must not survive into epoch 2, where its members would count
    // as already entered.
    EXPECT_FALSE(state.contains("area_membership"));

    // The next evaluation, in the new epoch, enters everybody again.
    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(applied_events(state), (std::vector<std::string>{"area.entered a p1", "area.entered a p2"}));
    EXPECT_EQ(state["area_membership"]["shared"]["epoch"], 2);
}

TEST(EvaluateAreaMembership, FailedEventsAreDiagnosedAndStillStored) {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_participant(state, "p1", "id1", 0, 0, 0);
    // While the session is paused the real applier refuses the event with the error expected
    // below.
    state["status"] = "paused";
    Json diagnostics = Json::object();
    EXPECT_TRUE(evaluate(state, diagnostics));
    // The key is built from the area and the member key, so each failed event can be traced to its
    // pair.
    EXPECT_EQ(diagnostics, json(R"({"area:a:participant:p1": {"code": "not_authorized",
                                     "message": "入室準備が完了するまで操作できません"}})"));
    // The member is stored although its event failed: the record follows where things are, not
    // whether the events succeeded.
    EXPECT_TRUE(members_of(state, "a").contains("participant:p1"));
    EXPECT_FALSE(state.contains("external_events"));
}

// Contrasts three ways of dropping out: a ban gives no event, a new presence generation gives a
// fresh entry without an exit, and a lost connection gives an exit.
TEST(EvaluateAreaMembership, MembersLeaveSilentlyWhenTheyCannotActAnyMore) {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_participant(state, "p1", "id1", 0, 0, 0);
    add_participant(state, "p2", "id2", 0, 0, 0);
    ASSERT_TRUE(evaluate(state));

    // Banned: no active participant has the identity, so no event.
    state["participants"]["p1"]["banned"] = true;
    // A new presence generation: pruned and entered again, no exit.
    state["participants"]["p2"]["presence_generation"] = "gen_2";
    state.erase("external_events");
    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(applied_events(state), (std::vector<std::string>{"area.entered a p2"}));
    // Only p2 is left, as p1 was removed without an event.
    EXPECT_EQ(members_of(state, "a").size(), 1u);

    // Disconnected with the same generation: leaves with an event.
    state["participants"]["p2"]["connected"] = false;
    state.erase("external_events");
    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(applied_events(state), (std::vector<std::string>{"area.exited a p2"}));
}

TEST(EvaluateAreaMembership, ADynamicObjectThatJumpsThroughAThinAreaIsInsideOnce) {
    Json state = area_session();
    // The area is 0.02 thick along x. The ball goes from x = -3 to x = 3, so neither end position
    // touches it and only a sweep between the two can find the crossing.
    add_box_area(state, "gate", 0, 1, 0, {0.02, 4, 4});
    add_participant(state, "p1", "local-author", 20, 0, 0);
    add_ball(state, "ball", -3, 1, 0);
    // This first pass finds nobody inside, but it stores the ball's pose, without which the jump
    // would have no start point.
    ASSERT_TRUE(evaluate(state));
    EXPECT_TRUE(members_of(state, "gate").empty());

    move_object(state, "ball", 3, 1, 0);
    EXPECT_TRUE(evaluate(state));
    EXPECT_EQ(applied_events(state), (std::vector<std::string>{"area.entered gate ball"}));
    // The ball acts under the identity of the participant present, who stands far from the gate.
    EXPECT_EQ(members_of(state, "gate")["object:ball"],
              json(R"({"identity": "local-author", "payload": {"object_id": "ball"}})"));

    // It stays beyond the area: a member is never swept, so it leaves.
    move_object(state, "ball", 3.5, 1, 0);
    EXPECT_TRUE(evaluate(state));
    // The records were not erased after the jump, so both events are listed, in the order of their
    // revisions.
    EXPECT_EQ(applied_events(state), (std::vector<std::string>{"area.entered gate ball", "area.exited gate ball"}));
}

TEST(EvaluateAreaMembership, TracksObjectsThatCanMoveUnderTheRightIdentity) {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    // Both participants stand outside the area. They are here only to lend their identities to the
    // crate.
    add_participant(state, "p1", "id1", 20, 0, 0);
    state["participants"]["p1"]["role"] = "gm";
    add_participant(state, "p2", "id2", 20, 0, 0);
    // A static crate is tracked only while a live lease lists it.
    Json crate{{"id", "crate"}, {"transform", transform_at(0, 1, 0)}};
    crate["components"]["collision"] = Json{{"shape", "box"}};
    state["document"]["objects"]["crate"] = crate;
    state["leases"]["l1"] = json(R"({"holder": "p2", "object_ids": ["crate"], "expires_at": 1700000000000})");
    ASSERT_TRUE(evaluate(state));
    EXPECT_TRUE(members_of(state, "a").empty()) << "a lease expiring now does not hold";
    // An object that is not tracked must not leave a pose behind either.
    EXPECT_FALSE(state["area_membership"]["shared"]["poses"].contains("object:crate"));

    // One millisecond past the present is enough: a lease holds while its expiry is greater than
    // now.
    state["leases"]["l1"]["expires_at"] = kAreaNow + 1;
    state.erase("external_events");
    ASSERT_TRUE(evaluate(state));
    // The holder of the lease is p2, so the crate acts as id2 and not as the GM.
    EXPECT_EQ(members_of(state, "a")["object:crate"]["identity"], "id2");

    // Grabbable and unheld: the owner is nobody present, the session owner
    // neither, so the GM's identity.
    state["leases"] = Json::object();
    state["document"]["objects"]["crate"]["owner"] = "stranger";
    state["document"]["objects"]["crate"]["components"]["interaction"] = json(R"({"grabbable": true})");
    // The crate has not moved. The record still changes, since its identity goes from id2 to id1.
    ASSERT_TRUE(evaluate(state));
    EXPECT_EQ(members_of(state, "a")["object:crate"]["identity"], "id1");
}

TEST(EvaluateAreaMembership, AnEvaluationWithoutAreasClearsAStoredRecordOnly) {
    Json state = area_session();
    add_participant(state, "p1", "id1", 0, 0, 0);
    // With no area and no earlier record there is nothing to clear, so the state must not even
    // gain an empty record.
    EXPECT_FALSE(evaluate(state));
    EXPECT_FALSE(state.contains("area_membership"));

    add_box_area(state, "a", 0, 1, 0);
    ASSERT_TRUE(evaluate(state));
    state["document"]["objects"].erase("a");
    state.erase("external_events");
    EXPECT_TRUE(evaluate(state));
    EXPECT_FALSE(state.contains("external_events")) << "former members vanish without an exit";
    // The record itself stays, with an empty list of members.
    EXPECT_EQ(state["area_membership"]["shared"]["members"], Json::object());
}

// Both the event type and the area have to match the trigger; each of the two refused events
// differs in just one of them.
TEST(EventSelectsAutomations, OnlyMatchingAutomationsCount) {
    Json state = area_session();
    add_area_automation(state, "on_enter", "area.entered", "a");
    const Json entered = json(R"({"type": "area.entered", "object_id": "a", "payload": {}})");
    EXPECT_TRUE(event_selects_automations(state["document"], entered));
    EXPECT_FALSE(event_selects_automations(state["document"], json(R"({"type": "area.exited", "object_id": "a"})")));
    EXPECT_FALSE(event_selects_automations(state["document"], json(R"({"type": "area.entered", "object_id": "b"})")));
}

// Follows the events through to their effect: each automation leaves a session variable under its
// own id when it runs.
TEST(EvaluateAreaMembership, AreaAutomationsRunForTheirEvents) {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_area_automation(state, "on_enter", "area.entered", "a");
    add_area_automation(state, "on_exit", "area.exited", "a");
    add_participant(state, "p1", "local-author", 0, 0, 0);
    ASSERT_TRUE(evaluate(state));
    EXPECT_EQ(state["variables"]["session"]["on_enter"], true);
    // The entry must not set off the automation for exits on the same area.
    EXPECT_FALSE(state["variables"]["session"].contains("on_exit"));
    state["participants"]["p1"]["body_position"] = json("[9, 0, 0]");
    ASSERT_TRUE(evaluate(state));
    EXPECT_EQ(state["variables"]["session"]["on_exit"], true);
}

}  // namespace
}  // namespace corvalen::domain

namespace corvalen::domain {
namespace {

using namespace testing;

// The top-level members in which two states differ.
std::set<std::string> changed_members(const Json& before, const Json& after) {
    // Two passes are needed: the first finds members that were added or changed, the second those
    // that were removed. A change deep inside a member is reported under its top-level name.
    std::set<std::string> out;
    for (const auto& [key, value] : after.items()) {
        if (!before.contains(key) || before[key] != value) out.insert(key);
    }
    for (const auto& [key, value] : before.items()) {
        if (!after.contains(key)) out.insert(key);
    }
    return out;
}

TEST(ApplyAreaEvents, AnEventWithoutAutomationsChangesOnlyItsRecords) {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_participant(state, "p1", "id1", 0, 0, 0);
    const Json before = state;
    // The members are written by hand, so no collider or position plays a part in the outcome.
    const Json new_members = json(R"({"a": {"participant:p1": {"identity": "id1", "payload": {"participant_id": "p1"}}}})");
    Json diagnostics = Json::object();
    const AreaEventsOutcome outcome =
        apply_area_events(state, std::nullopt, Json(1), new_members, Json::object(), diagnostics, kAreaNow);
    EXPECT_TRUE(outcome.applied);
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_EQ(state["state_revision"], 1);
    ASSERT_EQ(state["external_events"].size(), 1u);
    const Json& record = state["external_events"].begin().value();
    EXPECT_EQ(record["identity"], "id1");
    EXPECT_EQ(record["ack"]["state_revision"], 1);
    // The event's payload is the member's own payload with the area's id added.
    EXPECT_EQ(record["event"]["payload"], json(R"({"area_object_id": "a", "participant_id": "p1"})"));
    // Besides the event's record (and the order the records expire in) and
    // the revision, only the run's own bookkeeping (its audit entry and
    // diagnostics) is written.
    for (const std::string& key : changed_members(before, state)) {
        // A name outside this list means that applying an event has begun to write to another part
        // of the state.
        EXPECT_TRUE(key == "external_events" || key == "external_event_order" || key == "state_revision" ||
                    key == "audit" || key.starts_with("automation"))
            << key;
    }
}

}  // namespace
}  // namespace corvalen::domain
