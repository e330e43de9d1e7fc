/*
 * Checks the tick that decides whether areas need evaluating at all, and the collider shapes the
 * evaluation rests on. step_area_physics compares a signature of its inputs with the stored one
 * and evaluates only when they differ. Given an AreaStepCache, it also keeps objects, colliders
 * and membership between ticks. The cache tests therefore run the same changes on one state with a
 * cache and one without, compare what both store, and use the cache's counters to see how much
 * work was redone. For such a pair the changes and the time must be the same on both sides.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "browser_host/areas/area_fixture.h"
#include "corvalen/domain/areas/area_physics.h"
#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json_digest.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using session_detail::writable_runtime_object;

using namespace testing;
using runtime_core::Ball;
using runtime_core::Box;
using runtime_core::Capsule;

// The participant stands inside the area from the start, so the first step on this world causes an
// entry.
Json area_world() {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_participant(state, "p1", "local-author", 0, 0, 0);
    return state;
}

// Shows the three stages of settling: a tick that changes the membership and stores no signature,
// a tick that finds nothing new and stores it, and later ticks that stop at the signature.
TEST(StepAreaPhysics, EvaluatesOnlyWhenTheSignatureChanged) {
    Json state = area_world();
    EXPECT_TRUE(step_area_physics(state, kAreaNow));
    // Membership changed: no signature yet, so the next tick looks again.
    EXPECT_EQ(state["_physics_area_signatures"]["shared"], nullptr);
    // The evaluation runs again here, finds the same members and returns false. The state is still
    // written, as the signature is stored now.
    EXPECT_FALSE(step_area_physics(state, kAreaNow + 10));
    const Json signature = state["_physics_area_signatures"]["shared"];
    ASSERT_TRUE(signature.is_string());
    EXPECT_EQ(signature, area_signature(state, effective_objects(state, std::nullopt)));

    // Settled: a later tick finds the signature and evaluates nothing, even
    // with the record damaged behind its back.
    state["area_membership"]["shared"]["members"]["a"] = Json::object();
    const Json before = state;
    // A minute has passed, but time by itself does not change this world's signature. Had the area
    // been evaluated, the emptied members would have been filled again.
    EXPECT_FALSE(step_area_physics(state, kAreaNow + 60000));
    EXPECT_EQ(state, before);
}

TEST(StepAreaPhysics, TheSignatureIsTheDigestOfItsInput) {
    Json state = area_world();
    // A lease that ran out long ago still belongs to the input: the leases go in as they are
    // stored, without a look at the time.
    state["leases"]["l"] = json(R"({"holder": "p1", "expires_at": 5})");
    const ObjectList objects = effective_objects(state, std::nullopt);
    // These are the things that can change a membership or the effect of its events. Objects and
    // automations go in as digests, participants and leases in full.
    Json input{{"browser", 1},
               {"epoch", state["state_epoch"]},
               {"leases", state["leases"]},
               {"objects", area_objects_digest(objects)},
               {"participants", state["participants"]},
               {"rules", json_sha256(state["document"]["automations"])}};
    EXPECT_EQ(area_signature(state, objects), json_sha256(input));
    // A missing epoch is hashed as null and not left out, so the input has the same members in
    // either case.
    state.erase("state_epoch");
    input["epoch"] = nullptr;
    EXPECT_EQ(area_signature(state, objects), json_sha256(input));
}

// The digest of the objects is the sum of each object's: one object's
// change is taken out and put in without the others, and an object put
// back as it was gives the digest back.
TEST(StepAreaPhysics, TheObjectsDigestIsTheSumOfEachObjects) {
    // Splits the 64 hex digits into four numbers of 64 bits, 16 digits each. The sum is formed
    // separately in each of them.
    const auto lanes = [](const std::string& hex) {
        std::array<std::uint64_t, 4> out{};
        for (std::size_t i = 0; i < 4; ++i) out[i] = std::stoull(hex.substr(i * 16, 16), nullptr, 16);
        return out;
    };
    // The id is hashed together with the object, which is why the same object under another id
    // gives another part.
    const auto part = [&](const char* id, const Json& object) {
        return lanes(json_sha256(Json::array({id, object})));
    };
    const Json a = json(R"({"kind": "mesh", "transform": {"position": [0, 1, 0]}})");
    const Json b = json(R"({"kind": "trigger", "order": 1.0})");
    const auto sum = lanes(area_objects_digest(AreaObjectMap{{"a", a}, {"b", b}}));
    const auto pa = part("a", a);
    const auto pb = part("b", b);
    // The addition is unsigned and wraps at 64 bits, with no carry from one lane into the next.
    // That makes it possible to subtract one object's part again exactly.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sum[i], pa[i] + pb[i]) << i;
    // A sum of no parts is zero in each lane, written with all its leading zeros.
    EXPECT_EQ(area_objects_digest(AreaObjectMap{}), std::string(64, '0'));

    Json moved = a;
    // Even a thousandth of a unit has to show, as there is no rounding before the hash.
    moved["transform"]["position"][0] = 0.001;
    const std::string before = area_objects_digest(AreaObjectMap{{"a", a}, {"b", b}});
    EXPECT_NE(area_objects_digest(AreaObjectMap{{"a", moved}, {"b", b}}), before);
    // The integer 1 and the float 1.0 are different texts.
    Json integer = b;
    integer["order"] = 1;
    EXPECT_NE(area_objects_digest(AreaObjectMap{{"a", a}, {"b", integer}}), before);
    // An object under another id is another object.
    EXPECT_NE(area_objects_digest(AreaObjectMap{{"a", a}, {"c", b}}), before);
}

// The host keeps each scene's objects and colliders between ticks and
// redoes only what moved. Every change below, made alike to a state the
// step meets afresh each tick and to one whose cache it keeps, must leave
// the two with the same memberships, signatures and gimmick effects.
TEST(StepAreaPhysics, WhatTheHostKeepsBetweenTicksComesToTheSameAsAFreshStep) {
    Json start = area_session();
    add_box_area(start, "a", 0, 1, 0);
    add_area_automation(start, "on_a", "area.entered", "a");
    add_area_automation(start, "off_a", "area.exited", "a");
    start["document"]["objects"]["grp"] = json(R"({"kind": "group", "transform": {"position": [20, 0, 0],
        "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    // The position is relative to the group, so with the group at x = 20 this area stands at (20,
    // 1, 0), and it moves whenever the group does.
    add_box_area(start, "g", 0, 1, 0);
    start["document"]["objects"]["g"]["parent_id"] = "grp";
    add_area_automation(start, "on_g", "area.entered", "g");
    add_ball(start, "ball", 5, 1, 0);
    // The rider hangs on the group as well: its own (0, 3, 0) puts it at (20, 3, 0) in the world.
    add_ball(start, "rider", 0, 3, 0);
    start["document"]["objects"]["rider"]["parent_id"] = "grp";
    // A static crate is not tracked without a lease. It stands at z = 8, outside both areas, until
    // the lease step moves it.
    start["document"]["objects"]["crate"] = json(R"({"kind": "mesh", "transform": {"position": [0, 1, 8],
        "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}, "components": {"collision": {"shape": "box"},
        "physics": {"body_type": "static"}}})");
    // The author starts outside both areas, but has to be present, since a scene with nobody in it
    // is skipped.
    add_participant(start, "p1", "local-author", 40, 0, 40);

    // One change with its name for failure messages. The change is a plain function without
    // captures, so it cannot carry anything over from the one state to the other.
    struct Step {
        const char* name;
        void (*change)(Json&, std::int64_t now);
    };
    // The order matters, as each step builds on the state the earlier ones left. For example, the
    // group can carry its area onto the ball at x = 5 only because the ball rolled out to there
    // one step before.
    const Step steps[] = {
        {"nothing moves", [](Json&, std::int64_t) {}},
        {"the ball falls into the area", [](Json& s, std::int64_t) { move_object(s, "ball", 0, 1, 0); }},
        {"the ball rests", [](Json&, std::int64_t) {}},
        {"the ball wobbles inside", [](Json& s, std::int64_t) { move_object(s, "ball", 0.01, 1, 0); }},
        {"the ball rolls out", [](Json& s, std::int64_t) { move_object(s, "ball", 5, 1, 0); }},
        {"the group carries its area onto the ball",
         [](Json& s, std::int64_t) { writable_runtime_object(s, "grp")["transform"] = transform_at(5, 0, 0); }},
        {"an animation starts to carry the ball away",
         [](Json& s, std::int64_t now) {
             // The animation lasts 1000 ms and the steps are 500 ms apart, so the next step falls
             // in the middle of it and the one after at its end. In both the ball's place depends
             // on the time alone, with no change to the stored state.
             s["animations"]["anim"] = Json{{"kind", "transform"}, {"target_object_id", "ball"},
                                             {"from", transform_at(5, 1, 0)}, {"to", transform_at(5, 1, 30)},
                                             {"started_at", now}, {"duration_ms", 1000}};
         }},
        {"the animation goes on", [](Json&, std::int64_t) {}},
        {"the animation is over", [](Json&, std::int64_t) {}},
        {"the animation is removed", [](Json& s, std::int64_t) { s["animations"].erase("anim"); }},
        {"a lease makes the static crate tracked",
         [](Json& s, std::int64_t) {
             // The expiry lies far beyond the times used here, so this lease ends only when a
             // later step erases it.
             s["leases"]["l"] = json(R"({"holder": "p1", "object_ids": ["crate"], "expires_at": 1800000000000})");
             move_object(s, "crate", 0, 1, 0.5);
         }},
        {"the lease ends", [](Json& s, std::int64_t) { s["leases"].erase("l"); }},
        {"the document gains an area around the crate",
         [](Json& s, std::int64_t) {
             // The document is changed through its writable accessor while the cache is in use, so
             // the cache has to notice a new area as well as moved objects.
             Json& objects = session_detail::writable_document(s)["objects"];
             objects["b"] = objects["a"];
             objects["b"]["transform"] = transform_at(0, 1, 8);
         }},
        {"a ball is spawned in the area",
         [](Json& s, std::int64_t) {
             // The copy takes over the ball's components from the document and gets a place of its
             // own inside area a.
             s["runtime_spawned"]["spawned"] = s["document"]["objects"]["ball"];
             s["runtime_spawned"]["spawned"]["transform"] = transform_at(0, 1, 0);
         }},
        {"the author walks into the area", [](Json& s, std::int64_t) {
             s["participants"]["p1"]["body_position"] = Json::array({0, 0, 0});
         }},
        {"a run-time entry turns the spawned ball's collision off",
         [](Json& s, std::int64_t) {
             // The object loses its collider without being removed, so a kept collider has to be
             // dropped.
             writable_runtime_object(s, "spawned")["components"]["collision"] = json(R"({"enabled": false})");
         }},
        {"the group moves on with the rider", [](Json& s, std::int64_t) {
             // Moves the area g and the rider together: both take their place in the world from
             // the group.
             writable_runtime_object(s, "grp")["transform"] = transform_at(0, 0, 0);
         }},
        {"a gimmick hides the ball", [](Json& s, std::int64_t) { writable_runtime_object(s, "ball")["visible"] = false; }},
        {"a gimmick shows it again", [](Json& s, std::int64_t) { writable_runtime_object(s, "ball")["visible"] = true; }},
        {"a run-time entry takes the rider off the group",
         [](Json& s, std::int64_t) { writable_runtime_object(s, "rider")["parent_id"] = nullptr; }},
        {"the group moves without the rider", [](Json& s, std::int64_t) {
             // The rider was taken off the group in the step before, so a kept link from parent to
             // child would now move it wrongly.
             writable_runtime_object(s, "grp")["transform"] = transform_at(20, 0, 0);
         }},
        {"a run-time entry puts the ball on the group",
         [](Json& s, std::int64_t) { writable_runtime_object(s, "ball")["parent_id"] = "grp"; }},
        {"the group carries the ball back", [](Json& s, std::int64_t) {
             // The ball was put on the group by a run-time entry, not by the document, and has to
             // follow it all the same.
             writable_runtime_object(s, "grp")["transform"] = transform_at(0, 0, 0);
         }},
        {"a run-time entry deletes the ball",
         [](Json& s, std::int64_t) { writable_runtime_object(s, "ball")["deleted"] = true; }},
        {"the entry brings it back", [](Json& s, std::int64_t) { writable_runtime_object(s, "ball")["deleted"] = false; }},
        {"a new epoch", [](Json& s, std::int64_t) { s["state_epoch"] = 2; }},
    };
    Json fresh = start;
    Json kept = start;
    // Belongs to the kept state alone and lives through all the steps. The fresh state is taken in
    // anew on each tick.
    AreaStepCache cache;
    std::int64_t now = kAreaNow;
    for (const Step& step : steps) {
        now += 500;
        // Both states get the same time, because the animation step writes it into the state as
        // its start.
        step.change(fresh, now);
        step.change(kept, now);
        // Two ticks each: a changed membership is evaluated again.
        for (int tick = 0; tick < 2; ++tick) {
            // The second tick comes one millisecond after the first. When the first changed a
            // membership, the second is the one that can store the signature.
            const bool changed_fresh = step_area_physics(fresh, now + tick);
            const bool changed_kept = step_area_physics(cache, kept, now + tick);
            EXPECT_EQ(changed_kept, changed_fresh) << step.name << " " << tick;
            for (const char* member : {"area_membership", "_physics_area_signatures", "variables",
                                       "physics_diagnostics"}) {
                // Compared as text, so that a number stored as an integer on one side and as a
                // float on the other would show as well.
                EXPECT_EQ(compact(member_or_null(kept, member)), compact(member_or_null(fresh, member)))
                    << step.name << " " << tick << " " << member;
            }
        }
    }
    // The changes made the gimmicks run: the comparison saw every path.
    EXPECT_EQ(compact(kept["variables"]["session"]), R"({"off_a":true,"on_a":true,"on_g":true})");
}

// An automation that counts the events of `trigger` on `area` in the
// session variable `id`.
void add_counting_automation(Json& state, const std::string& id, std::string_view trigger, std::string_view area) {
    // Counts instead of setting a flag, so that an event that is lost or applied twice changes the
    // final number.
    state["document"]["automations"][id] = Json{
        {"id", id},
        {"title", "数える"},
        {"trigger", {{"type", trigger}, {"object_id", area}}},
        {"actions", Json::array({Json{{"type", "state.increment"}, {"scope", "session"}, {"key", id}, {"value", 1}}})},
        {"capabilities", {{"actions", {"state.increment"}}, {"objects", Json::array()}}}};
}

// Areas a and b, each with a ball at rest inside, eight balls at rest
// outside both, a walker ball between them and the author far away.
Json settled_bodies_world() {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_box_area(state, "b", 10, 1, 0);
    // Each area gets two counters, such as in_a and out_a, named after the direction and the area.
    for (const std::string area : {"a", "b"}) {
        add_counting_automation(state, "in_" + area, "area.entered", area);
        add_counting_automation(state, "out_" + area, "area.exited", area);
    }
    add_ball(state, "rest_a", 0, 1, 0);
    add_ball(state, "rest_b", 10, 1, 0);
    // The balls stand at x = 20, 22 and so on up to 34, clear of area b at x = 10.
    for (int i = 0; i < 8; ++i) add_ball(state, "rest_" + std::to_string(i), 20 + 2 * i, 1, 0);
    add_ball(state, "walker", 5, 1, 0);
    // The author is far from both areas at first, but is needed so that the scene is evaluated and
    // the balls have an identity to act under.
    add_participant(state, "p1", "local-author", 40, 0, 40);
    return state;
}

// A step together with the amount of work it may cost. SIZE_MAX as the count means that only the
// results are compared.
struct KeptStep {
    const char* name;
    void (*change)(Json&, std::int64_t now);
    // Tracked objects the kept evaluation tests against the areas.
    std::size_t retested;
};

// Runs the steps on a state with the host's cache and on a copy without,
// comparing what each stores after every step; the kept state at the end.
Json run_kept_steps(const Json& start, std::span<const KeptStep> steps) {
    Json fresh = start;
    Json kept = start;
    AreaStepCache cache;
    std::int64_t now = kAreaNow;
    // This step comes before the listed ones. It fills the cache and applies the entries of the
    // things already inside, which is why the final counts are higher than the steps alone
    // explain.
    EXPECT_TRUE(step_area_physics(cache, kept, now));
    EXPECT_TRUE(step_area_physics(fresh, now));
    for (const KeptStep& step : steps) {
        now += 500;
        step.change(fresh, now);
        step.change(kept, now);
        // There is only one tick for each step. The next change arrives while the last one may not
        // have settled, so the kept membership must be right without a quiet tick in between.
        EXPECT_EQ(step_area_physics(cache, kept, now), step_area_physics(fresh, now)) << step.name;
        for (const char* member : {"area_membership", "_physics_area_signatures", "variables", "physics_diagnostics"}) {
            EXPECT_EQ(compact(member_or_null(kept, member)), compact(member_or_null(fresh, member)))
                << step.name << " " << member;
        }
        if (step.retested != SIZE_MAX) {
            // The counter covers the evaluation just made, not the sum of all of them: the
            // expected values fall back to 0 after a 1.
            EXPECT_EQ(cache.scenes.at("shared").membership.retested, step.retested) << step.name;
        }
    }
    return kept;
}

// Only x and z are given, as the participant stays on the ground at y = 0.
void walk(Json& state, double x, double z) { state["participants"]["p1"]["body_position"] = Json::array({x, 0, z}); }

TEST(StepAreaPhysics, AWalkAmongSettledBodiesRetestsOnlyWhatMoved) {
    // The two balls resting in the areas, the eight outside and the walker make 11.
    constexpr std::size_t kTracked = 11;
    // A walk by the author costs 0, because only tracked objects are counted and none of them
    // moved. A rolling ball costs 1. Moving an area costs 11, since each object may now be inside
    // or outside it. When the walker goes from x = 10 to x = -5 it ends outside both areas, and
    // its visit to a at x = 0 is found only by the sweep.
    const KeptStep steps[] = {
        {"the author walks into a", [](Json& s, std::int64_t) { walk(s, 0, 0); }, 0},
        {"the walker rolls into b", [](Json& s, std::int64_t) { move_object(s, "walker", 10, 1, 0); }, 1},
        {"the author walks out of a", [](Json& s, std::int64_t) { walk(s, 40, 40); }, 0},
        {"the author walks into b", [](Json& s, std::int64_t) { walk(s, 10, 0); }, 0},
        {"the walker rolls through a and on", [](Json& s, std::int64_t) { move_object(s, "walker", -5, 1, 0); }, 1},
        {"the author walks out of b", [](Json& s, std::int64_t) { walk(s, 40, 40); }, 0},
        {"area a moves onto b's bodies",
         [](Json& s, std::int64_t) { s["runtime_objects"]["a"]["transform"] = transform_at(10, 1, 0); }, kTracked},
        {"the author walks into both", [](Json& s, std::int64_t) { walk(s, 10, 0); }, 0},
    };
    const Json kept = run_kept_steps(settled_bodies_world(), steps);
    // Entries: the two resting balls, the author into a, the walker into b,
    // the walker through a, the author into b, b's ball into the moved a,
    // the author into both. Exits: the author out of a, the walker out of b
    // and, after its pass, out of a, the author out of b, a's ball out of
    // the moved a.
    EXPECT_EQ(compact(kept["variables"]["session"]), R"({"in_a":5.0,"in_b":4.0,"out_a":3.0,"out_b":2.0})");
}

// A gimmick that shows, hides or switches an object on a large world takes
// in that object alone; what may bring an object into the scene takes the
// scene in afresh.
TEST(StepAreaPhysics, AGimmicksChangeToAnObjectIsTakenInWithoutTheWholeScene) {
    // A change and the number of times the whole scene may be taken in again because of it, 0 or
    // 1.
    struct Case {
        const char* name;
        void (*change)(Json&);
        std::uint64_t afresh;
    };
    // Hiding, switching off or dropping an entry concerns an object the cache already holds, or
    // one that is in no scene. A deleted ball that comes back and a spawned ball are new to the
    // cache, so they cost 1.
    const Case cases[] = {
        {"a ball hidden", [](Json& s) { writable_runtime_object(s, "rest_3")["visible"] = false; }, 0},
        {"area b switched off",
         [](Json& s) { writable_runtime_object(s, "b")["components"]["trigger"] = json(R"({"enabled": false})"); }, 0},
        {"a ball's entry dropped", [](Json& s) { s["runtime_objects"].erase("rest_0"); }, 0},
        {"an object of no scene given an entry", [](Json& s) { writable_runtime_object(s, "nowhere")["visible"] = true; }, 0},
        {"a deleted ball brought back", [](Json& s) { writable_runtime_object(s, "rest_5")["deleted"] = false; }, 1},
        {"a ball spawned", [](Json& s) { s["runtime_spawned"]["spawned"] = s["document"]["objects"]["rest_a"]; }, 1},
    };
    for (const Case& c : cases) {
        // Each case has its own world and cache, so no case depends on what another one did.
        Json state = settled_bodies_world();
        // This entry has to exist before the cache is filled, or the case that drops it would
        // change nothing. The deleted rest_5 is prepared for its case in the same way.
        writable_runtime_object(state, "rest_0")["visible"] = true;
        writable_runtime_object(state, "rest_5")["deleted"] = true;
        AreaStepCache cache;
        // The first step takes the scene in and fills the cache. What it costs is left out by
        // reading the counter afterwards.
        step_area_physics(cache, state, kAreaNow);
        const std::uint64_t before = cache.scenes.at("shared").taken_afresh;
        c.change(state);
        step_area_physics(cache, state, kAreaNow + 500);
        // The counter runs on for the life of the cache, so the cost of the change is the
        // difference between the two readings.
        EXPECT_EQ(cache.scenes.at("shared").taken_afresh - before, c.afresh) << c.name;
    }
}

// Changes leases, identities, scale, areas and the epoch. Each of these can alter a membership
// although no object has moved, so a cache that watched positions only would go wrong here.
TEST(StepAreaPhysics, TheKeptMembershipFollowsWhatChangesBesideTheMovers) {
    Json start = settled_bodies_world();
    // A second identity, to which a lease can hand an object.
    add_participant(start, "p2", "guest", 40, 0, 40);
    // The crate stands inside b but is static, so it becomes a member only while a lease lists it.
    start["document"]["objects"]["crate"] = json(R"({"kind": "mesh", "transform": {"position": [10, 1, 0.5],
        "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}, "components": {"collision": {"shape": "box"},
        "physics": {"body_type": "static"}}})");
    // Just outside b.
    start["document"]["objects"]["rest_0"]["transform"] = transform_at(12.5, 1, 0);
    // Only the growing ball has its work counted. The other steps check that the results are the
    // same as without a cache.
    const KeptStep steps[] = {
        {"a ball is spawned in a",
         [](Json& s, std::int64_t) {
             s["runtime_spawned"]["spawned"] = s["document"]["objects"]["rest_a"];
             s["runtime_spawned"]["spawned"]["transform"] = transform_at(0, 1, 0);
         },
         SIZE_MAX},
        {"the spawned ball is deleted", [](Json& s, std::int64_t) { s["runtime_spawned"].erase("spawned"); }, SIZE_MAX},
        {"the guest's lease lends a's ball to the guest",
         [](Json& s, std::int64_t) {
             // The ball stays where it is. What changes is whose identity it acts under, which is
             // stored with the member.
             s["leases"]["l"] = json(R"({"holder": "p2", "object_ids": ["rest_a"], "expires_at": 1800000000000})");
         },
         SIZE_MAX},
        {"the lease ends", [](Json& s, std::int64_t) { s["leases"].erase("l"); }, SIZE_MAX},
        {"a timed lease makes the static crate in b tracked",
         [](Json& s, std::int64_t now) {
             // The lease runs out after 200 ms and the next step comes after 500 ms. By then its
             // entry is still in the state, so the cache has to look at the time and not only at
             // the stored leases.
             s["leases"]["t"] = Json{{"holder", "p1"}, {"object_ids", {"crate"}}, {"expires_at", now + 200}};
         },
         SIZE_MAX},
        {"the lease runs out while the author walks", [](Json& s, std::int64_t) { walk(s, 30, 30); }, SIZE_MAX},
        {"b's ball passes to an owner who is not here",
         [](Json& s, std::int64_t) { s["runtime_objects"]["rest_b"]["owner"] = "someone"; }, SIZE_MAX},
        {"a ball outside b grows into it where it stands",
         [](Json& s, std::int64_t) {
             Json grown = transform_at(12.5, 1, 0);
             // The position stays at 12.5 and only the scale grows. The ball must be tested again
             // all the same, and it alone.
             grown["scale"] = Json::array({8, 8, 8});
             s["runtime_objects"]["rest_0"]["transform"] = std::move(grown);
         },
         1},
        {"area b is switched off",
         [](Json& s, std::int64_t) {
             // A switched-off area stops counting as an area. The next step removes the entry, and
             // the area as the document has it is back.
             s["runtime_objects"]["b"]["components"]["trigger"] = json(R"({"enabled": false})");
         },
         SIZE_MAX},
        {"area b is switched on", [](Json& s, std::int64_t) { s["runtime_objects"].erase("b"); }, SIZE_MAX},
        {"the author is banned", [](Json& s, std::int64_t) { s["participants"]["p1"]["banned"] = true; }, SIZE_MAX},
        {"a new epoch", [](Json& s, std::int64_t) { s["state_epoch"] = 2; }, SIZE_MAX},
    };
    const Json kept = run_kept_steps(start, steps);
    // The changes made the gimmicks of both areas run both ways.
    EXPECT_EQ(compact(kept["variables"]["session"]), R"({"in_a":3.0,"in_b":7.0,"out_a":1.0,"out_b":1.0})");
}

// In these cases the step must return before it writes anything, down to the signature and the
// diagnostics.
TEST(StepAreaPhysics, SkipsWhatHasNoAreasOrNobodyToTest) {
    struct Case {
        const char* name;
        void (*change)(Json&);
    };
    const Case cases[] = {
        {"paused", [](Json& s) { s["status"] = "paused"; }},
        {"no areas", [](Json& s) { s["document"]["objects"] = Json::object(); }},
        {"nobody", [](Json& s) { s["participants"] = Json::object(); }},
        {"only the banned", [](Json& s) { s["participants"]["p1"]["banned"] = true; }},
        {"areas in another scene", [](Json& s) { s["document"]["objects"]["a"]["scene_id"] = "cellar"; }},
    };
    // Every case starts from a world that would cause an entry, so a false result can only come
    // from the case's own change.
    for (const auto& c : cases) {
        Json state = area_world();
        c.change(state);
        const Json before = state;
        EXPECT_FALSE(step_area_physics(state, kAreaNow)) << c.name;
        // The whole state is compared, because a step that returned false might still have stored
        // a signature.
        EXPECT_EQ(state, before) << c.name;
    }
}

// Two participants in two scenes, each with one area: every scene gets a record of its own and
// sees only its own people and areas.
TEST(StepAreaPhysics, ScenesAreEvaluatedOncePerSceneOfItsParticipants) {
    Json state = area_world();
    // p2, whose scene the test does not set, is evaluated in this active scene.
    state["active_scene_id"] = "hall";
    add_participant(state, "p2", "id2", 0, 0, 0);
    state["participants"]["p1"]["scene_id"] = nullptr;  // no scene, despite the active one
    // Both areas have the same position, so it is the scene and not the place that keeps p1 out of
    // a and p2 out of shared_area.
    state["document"]["objects"]["a"]["scene_id"] = "hall";
    add_box_area(state, "shared_area", 0, 1, 0);
    ASSERT_TRUE(step_area_physics(state, kAreaNow));
    EXPECT_EQ(state["area_membership"]["shared"]["members"],
              json(R"({"shared_area": {"participant:p1": {"identity": "local-author", "payload": {"participant_id": "p1"}}}})"));
    // A scene with an id is stored under "scene:" and that id, which keeps it apart from the key
    // "shared".
    EXPECT_EQ(state["area_membership"]["scene:hall"]["members"]["a"].size(), 1u);
    EXPECT_TRUE(state["area_membership"]["scene:hall"]["members"]["a"].contains("participant:p2"));
    // Only the participants of the scene are recorded, so p1 must not appear here.
    EXPECT_EQ(state["area_membership"]["scene:hall"]["generations"], json(R"({"p2": "gen_1"})"));
}

TEST(StepAreaPhysics, DiagnosticsReplacePhysicsDiagnostics) {
    Json state = area_world();
    // A leftover from an earlier tick, which has to be gone afterwards and not be merged with the
    // new entries.
    state["physics_diagnostics"] = json(R"({"old": 1})");
    // An area automation whose action cannot run fails its event.
    state["document"]["automations"]["on_enter"] =
        json(R"({"id": "on_enter", "trigger": {"type": "area.entered", "object_id": "a"},
                 "actions": [{"type": "no.such_action"}]})");
    // The step counts as a change although the event failed, because the membership and the
    // diagnostics were written.
    EXPECT_TRUE(step_area_physics(state, kAreaNow));
    ASSERT_TRUE(state["physics_diagnostics"].contains("area:a:participant:p1"));
    EXPECT_FALSE(state["physics_diagnostics"].contains("old"));
    // As in the evaluation itself, a failed event does not keep the member from being stored.
    EXPECT_TRUE(state["area_membership"]["shared"]["members"]["a"].contains("participant:p1"));
}

// Looks the body up with at, so an id without a collider ends the test instead of giving an empty
// body.
const AreaBody& body_of(const AreaColliderSet& set, const char* id) { return set.bodies.at(id); }

TEST(BuildAreaColliders, ShapesFollowCollisionSizeRadiusAndScale) {
    // Each entry differs in what its shape is taken from: a radius, a size, the geometry or the
    // default. The last five, from "off" on, must give no body.
    const AreaObjectMap objects{
        {"ball", json(R"({"transform": {"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [2, 1, 3]},
                          "components": {"collision": {"shape": "sphere", "radius": 0.5}}})")},
        {"ball2", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": {"shape": "sphere", "size": [2, 2, 2]}}})")},
        {"short", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": {"shape": "capsule", "size": [1, 1, 1], "radius": 0.5}}})")},
        {"tall", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                          "components": {"collision": {"shape": "capsule", "size": [1, 3, 1], "radius": 0.5}}})")},
        {"plain", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": true}})")},
        {"sized", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": true, "geometry": {"size": [4, 2, 6]}}})")},
        {"off", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                         "components": {"collision": {"enabled": false}}})")},
        {"mesh", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                          "components": {"collision": {"shape": "mesh"}}})")},
        {"loop1", json(R"({"parent_id": "loop2", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": true}})")},
        {"loop2", json(R"({"parent_id": "loop1", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})")},
        {"none", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})")},
    };
    const AreaColliderSet set = build_area_colliders(objects);
    // The bodies are ball, ball2, short, tall, plain and sized.
    EXPECT_EQ(set.bodies.size(), 6u);
    // The radius grows with the largest of the three scales: 0.5 times 3 is 1.5.
    EXPECT_FLOAT_EQ(std::get<Ball>(body_of(set, "ball").shape).radius, 1.5f);
    EXPECT_EQ(body_of(set, "ball").pose.position, (Vec3f{1, 2, 3}));
    // With no radius given, half of the size is used: 2 / 2 = 1.
    EXPECT_FLOAT_EQ(std::get<Ball>(body_of(set, "ball2").shape).radius, 1.0f);
    // Half the height less the radius is 0.5 - 0.5 = 0, which would leave the capsule without a
    // length, so a minimum of 0.01 takes its place.
    EXPECT_FLOAT_EQ(std::get<Capsule>(body_of(set, "short").shape).b[1], 0.01f);
    // Here the height is large enough: 3 / 2 - 0.5 = 1.
    EXPECT_FLOAT_EQ(std::get<Capsule>(body_of(set, "tall").shape).b[1], 1.0f);
    // Without any size the box is one unit wide in each direction, so its half extents are 0.5.
    EXPECT_EQ(std::get<Box>(body_of(set, "plain").shape).half_extents, (Vec3f{0.5f, 0.5f, 0.5f}));
    // The collision gives no size of its own, so the geometry's 4, 2, 6 is halved to 2, 1, 3.
    EXPECT_EQ(std::get<Box>(body_of(set, "sized").shape).half_extents, (Vec3f{2, 1, 3}));
    // In turn: collision switched off, a shape that gets no collider here, two objects that are
    // each other's parent and so have no place in the world, and an object without collision.
    for (const char* skipped : {"off", "mesh", "loop1", "loop2", "none"}) {
        EXPECT_FALSE(set.bodies.contains(skipped)) << skipped;
    }
}

}  // namespace
}  // namespace corvalen::domain
