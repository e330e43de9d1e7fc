/*
 * Checks the rules for moving an object held through a lease and for deciding who holds what, by
 * running the domain functions on small hand-built sessions. The grab tests build a session in
 * which one lease covers a box at the origin, send a move payload that matches that lease, and
 * read back the result, the error or the changed state. The other tests give the lookup functions
 * a fixed set of objects and check their answers about parents, children, expiry and overrides. An
 * accepted move changes the session, so a test that tries several moves rebuilds it before each
 * one.
 */
#include "corvalen/domain/held_objects.h"

#include <gtest/gtest.h>

#include <limits>

#include "automation/automation_fixture.h"
#include "corvalen/domain/objects.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

// Serves both as the default `last_update` of the lease and as the base of the times passed as
// now, so `kStart + n` means n milliseconds after the last move.
constexpr std::int64_t kStart = 1'000'000;
constexpr std::int64_t kLatestTime = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kEarliestTime = std::numeric_limits<std::int64_t>::min();

// The player holds the grabbable box "box" (at the origin) through the
// lease "L", last moved at `last_update`.
Json held_box_session(const Json& last_update = Json(kStart)) {
    // Two objects are set up for refusals: "handle" is a child of the box but is not listed in the
    // lease, and "plain" is listed but its interaction lacks `grabbable`.
    Json state = automation_session();
    state["document"]["objects"] = json(R"({
        "box": {"id": "box", "kind": "mesh", "scene_id": "hall",
                "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                "components": {"interaction": {"grabbable": true}}},
        "handle": {"id": "handle", "kind": "mesh", "parent_id": "box",
                   "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        "plain": {"id": "plain", "kind": "mesh", "scene_id": "hall",
                  "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                  "components": {"interaction": {}}}
    })");
    Json lease = json(R"({"expires_at": null, "generation": 1, "holder": "p_pl", "lifetime": "hold",
                          "mode": "grab", "object_ids": ["box", "plain"], "resource_ids": [], "token": "L"})");
    // A discarded value means "leave the key out", which lets a test cover a lease without any
    // `last_update`.
    if (!last_update.is_discarded()) lease["last_update"] = last_update;
    state["leases"] = Json::object({{"L", lease}});
    return state;
}

// Token and generation match the lease of `held_box_session`, so an unchanged payload gets past
// the lease check. The objects start at the origin and only x varies, so `x` is also the distance
// moved.
Json move_to(double x, std::string_view object_id = "box") {
    Json payload = json(R"({"token": "L", "generation": 1,
                            "transform": {"rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    payload["object_id"] = std::string(object_id);
    payload["transform"]["position"] = Json::array({x, 0.0, 0.0});
    return payload;
}

// The distance allowed grows with the time since `last_update`: 0.9 is refused after 10 ms while
// 20.5 passes after 1000 ms. It does not shrink to nothing, since 0.82 still passes after 0 ms.
TEST(GrabMove, SpeedLimitAfterTenMillisecondsAndOneSecond) {
    struct Case {
        std::int64_t after_ms;
        double distance;
        bool passes;
    };
    const Case cases[] = {
        {10, 0.5, true},  {10, 0.82, true}, {10, 0.9, false},
        {1000, 20.5, true}, {1000, 20.6, false}, {0, 0.82, true},
    };
    for (const Case& c : cases) {
        Json state = held_box_session();
        // Kept as a separate value because the call below changes `state`.
        const Json actor = participant(state, "p_pl");
        auto moved = apply_grab_move(state, actor, move_to(c.distance), kStart + c.after_ms);
        EXPECT_EQ(moved.has_value(), c.passes) << c.after_ms << " ms, " << c.distance;
        if (moved) {
            EXPECT_EQ(compact(*moved), R"({"object_id":"box"})");
            // The new position lands in `runtime_objects`; the lease's `last_update` moves to the
            // time of the call, so the next move is measured from there.
            EXPECT_EQ(state["runtime_objects"]["box"]["transform"]["position"][0], c.distance);
            EXPECT_EQ(state["leases"]["L"]["last_update"], kStart + c.after_ms);
            EXPECT_EQ(state["entity_revisions"]["object:box"], 1u);
        } else {
            EXPECT_EQ(moved.error().code, "move_limit");
            EXPECT_EQ(moved.error().message, "物体の移動速度が上限を超えています");
        }
    }
}

TEST(GrabMove, LastUpdateThatIsNoUsableTimeCountsAsNow) {
    // In turn: no key at all, a fraction, a string, and an unsigned number too large for a signed
    // 64-bit time.
    for (const Json& last_update : {Json(Json::value_t::discarded), Json(1.5), Json("x"),
                                    Json(std::numeric_limits<std::uint64_t>::max())}) {
        Json state = held_box_session(last_update);
        const Json actor = participant(state, "p_pl");
        EXPECT_TRUE(apply_grab_move(state, actor, move_to(0.8), kStart + 5000).has_value());
        // The accepted move has changed the position and `last_update`, so the second attempt
        // needs a fresh session.
        state = held_box_session(last_update);
        EXPECT_FALSE(apply_grab_move(state, actor, move_to(0.9), kStart + 5000).has_value());
    }
}

// The difference between the two extreme times does not fit in 64 signed bits, so a plain
// subtraction would overflow, which is undefined behaviour.
TEST(GrabMove, ElapsedTimeSaturatesAtBothEnds) {
    // Far in the past: the interval saturates at the largest time and any
    // move fits.
    Json state = held_box_session(Json(kEarliestTime));
    const Json actor = participant(state, "p_pl");
    EXPECT_TRUE(apply_grab_move(state, actor, move_to(1e6), kLatestTime).has_value());
    // Far in the future: the interval saturates at the smallest time and
    // counts as the shortest one.
    state = held_box_session(Json(kLatestTime));
    EXPECT_TRUE(apply_grab_move(state, actor, move_to(0.8), kEarliestTime).has_value());
    state = held_box_session(Json(kLatestTime));
    EXPECT_FALSE(apply_grab_move(state, actor, move_to(0.9), kEarliestTime).has_value());
}

// The cases fix which refusal wins. A spectator whose token matches no lease gets the lease
// message, not the spectator one, so the lease is checked before the role.
TEST(GrabMove, RefusalsInOrder) {
    struct Case {
        const char* name;
        const char* actor;
        Json payload;
        const char* message;
    };
    Json no_lease = move_to(0.1);
    no_lease["token"] = "other";
    Json bad_generation = move_to(0.1);
    bad_generation["generation"] = 2;
    Json bad_transform = move_to(0.1);
    bad_transform["transform"] = "none";
    const Case cases[] = {
        {"spectator without lease", "p_spec", no_lease, "保持権限が失効しています"},
        {"stale generation", "p_pl", bad_generation, "保持権限が失効しています"},
        {"not covered", "p_pl", move_to(0.1, "handle"), "保持権限が失効しています"},
        {"not grabbable", "p_pl", move_to(0.1, "plain"), "対象の操作権が失効しています"},
        {"spectator holding it", "p_spec", move_to(0.1), "観戦者は状態変更できません"},
    };
    for (const Case& c : cases) {
        Json state = held_box_session();
        state["participants"]["p_spec"] = json(R"({"id": "p_spec", "identity_id": "id_spec", "role": "spectator",
                                                  "scene_id": "hall"})");
        // Without this the spectator would be refused for not being the holder, and the last case
        // would never reach the role check. The first case still fails on its token, "other".
        if (std::string_view(c.actor) == "p_spec") state["leases"]["L"]["holder"] = "p_spec";
        // Taken after the setup above, so the comparison at the end shows that a refused move
        // leaves the whole session as it was.
        const std::string before = compact(state);
        auto moved = apply_grab_move(state, participant(state, c.actor), c.payload, kStart + 100);
        ASSERT_FALSE(moved.has_value()) << c.name;
        EXPECT_EQ(moved.error().message, c.message) << c.name;
        EXPECT_EQ(compact(state), before) << c.name;
    }
    // Kept out of the table because it checks the error code instead of the message. The lease,
    // the object and the actor are all valid here, which leaves the transform as the reason for
    // refusal.
    Json state = held_box_session();
    auto moved = apply_grab_move(state, participant(state, "p_pl"), bad_transform, kStart + 100);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().code, "invalid_transform");
}

TEST(ObjectHeldByOther, ParentsChildrenExpiryAndOwnLeases) {
    const Json state = json(R"({"document": {"objects": {"box": {"id": "box"},
                                                         "handle": {"id": "handle", "parent_id": "box"},
                                                         "other": {"id": "other"}}}})");
    const Json gm = json(R"({"id": "p_gm"})");
    const Json player = json(R"({"id": "p_pl"})");
    // Returns a copy of `state` with one lease held by "p_pl", so the cases do not affect each
    // other. For a "hold" lease `expires_at` is null and the number passed is ignored.
    auto holding = [&](const char* object, const char* lifetime, std::int64_t expires_at) {
        Json lease = json(R"({"generation": 1, "holder": "p_pl", "mode": "edit", "resource_ids": []})");
        lease["lifetime"] = lifetime;
        lease["expires_at"] = std::string_view(lifetime) == "hold" ? Json() : Json(expires_at);
        lease["object_ids"] = Json::array({object});
        Json held = state;
        held["leases"] = Json::object({{"L", lease}});
        return held;
    };
    // A lease reaches both ways along the parent chain: holding the box blocks its child, and
    // holding the child blocks the box. An unrelated object stays free.
    EXPECT_TRUE(object_held_by_other(holding("box", "hold", 0), gm, kStart, "handle"));
    EXPECT_TRUE(object_held_by_other(holding("handle", "hold", 0), gm, kStart, "box"));
    EXPECT_FALSE(object_held_by_other(holding("handle", "hold", 0), gm, kStart, "other"));
    // A timed lease ends at the very millisecond of `expires_at`: with `kStart + 1` it still holds
    // at `kStart`, with `kStart` it no longer does.
    EXPECT_TRUE(object_held_by_other(holding("box", "timed", kStart + 1), gm, kStart, "box"));
    EXPECT_FALSE(object_held_by_other(holding("box", "timed", kStart), gm, kStart, "box"));
    EXPECT_FALSE(object_held_by_other(holding("box", "hold", 0), player, kStart, "box"));
    Json malformed = state;
    // This lease names a holder and the object but lacks the other fields, such as `lifetime` and
    // `generation`; it blocks nobody.
    malformed["leases"] = json(R"({"L": {"holder": "p_pl", "object_ids": ["box"]}})");
    EXPECT_FALSE(object_held_by_other(malformed, gm, kStart, "box"));
    EXPECT_FALSE(object_held_by_other(state, gm, kStart, "box"));
}

// The walk up the parent chains answers what the whole world resolved at
// run time answers: the spawned objects, the overrides of `parent_id`, the
// deleted objects and cycles included.
TEST(ObjectWithin, AgreesWithTheSubtreeOfTheResolvedWorld) {
    const Json state = json(R"({
        "document": {"objects": {
            "root": {"id": "root"},
            "table": {"id": "table", "parent_id": "root"},
            "cup": {"id": "cup", "parent_id": "table"},
            "shelf": {"id": "shelf", "parent_id": "root"},
            "gone": {"id": "gone", "parent_id": "root", "deleted": true},
            "under_gone": {"id": "under_gone", "parent_id": "gone"},
            "loop_a": {"id": "loop_a", "parent_id": "loop_b"},
            "loop_b": {"id": "loop_b", "parent_id": "loop_a"},
            "orphan": {"id": "orphan", "parent_id": "missing"},
            "hidden": {"id": "hidden", "parent_id": "root"}}},
        "runtime_spawned": {"coin": {"id": "coin", "parent_id": "cup"},
                            "shelf": {"id": "shelf", "parent_id": "table"}},
        "runtime_objects": {"cup": {"parent_id": "shelf"}, "hidden": {"deleted": true}}})");
    // Includes "missing", which has no record but is the parent named by "orphan", so an unknown
    // id is tried both as the object and as the root.
    const std::vector<std::string> ids = {"root", "table", "cup", "shelf", "gone", "under_gone", "loop_a",
                                          "loop_b", "orphan", "hidden", "coin", "missing"};
    const Json world = document_with_spawned_objects(state);
    for (const std::string& root : ids) {
        // Every ordered pair of ids is compared, an id with itself included, so the two ways of
        // answering cannot drift apart on any of these shapes.
        const IdSet subtree = collect_subtree_ids(world, root);
        for (const std::string& id : ids) {
            EXPECT_EQ(object_within(state, id, root), subtree.contains(id)) << id << " within " << root;
        }
    }
    // The overrides decide: the cup stands on the spawned shelf, which the
    // spawned record put on the table.
    EXPECT_TRUE(object_within(state, "coin", "root"));
    EXPECT_TRUE(object_within(state, "cup", "shelf"));
    // A deleted parent cuts the chain, so "under_gone" does not reach the root through "gone". The
    // two loop objects name each other as parent, so the walk has to end without ever meeting the
    // root.
    EXPECT_FALSE(object_within(state, "under_gone", "root"));
    EXPECT_FALSE(object_within(state, "loop_a", "root"));
}

// The current position has a string as its second element and no third, and both count as 0:
// (1-1)² + (2-0)² + (2-0)² = 8.
TEST(GrabMove, SquaredDistanceReadsMissingCurrentElementsAsZero) {
    EXPECT_DOUBLE_EQ(move_distance_squared(json(R"({"transform": {"position": [1, 2, 2]}})"),
                                           json(R"({"position": [1, "x"]})")),
                     8.0);
}

}  // namespace
}  // namespace corvalen::domain::testing
