/*
 * Pins which participants and objects count as inside an area, which objects are areas at all, and
 * which collision shapes the host can check. The geometric tests set a box from box_at against a
 * JSON participant from standing_at or a second AreaBody, at distances worked out by hand. The
 * random test ties the cheap bounds to the exact tests, so that a pair skipped for its bounds is
 * not one that touches. The last tests give JSON documents to the functions that pick area ids and
 * judge shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "browser_host/areas/area_fixture.h"
#include "corvalen/domain/areas/area_colliders.h"

namespace corvalen::domain {
namespace {

using runtime_core::Ball;
using runtime_core::Box;
using runtime_core::Pose;
using testing::json;

// Takes half extents, not full sizes: a half height of 0.5 centred at y = 1.7 puts the underside
// at 1.2. The box is not turned, so gaps can be read straight from the numbers.
AreaBody box_at(Vec3f centre, Vec3f half) { return AreaBody{Box{half}, Pose{runtime_core::kIdentityQuatf, centre}}; }

// Returns a copy of the participant without its session, so a test can alter members freely. It is
// a connected, ready player with no _stance, which counts as standing; x, y, z is the point at the
// feet.
Json standing_at(double x, double y, double z) {
    Json state = testing::area_session();
    testing::add_participant(state, "p1", "local-author", x, y, z);
    return state["participants"]["p1"];
}

TEST(ParticipantInsideArea, TheCapsuleDependsOnTheStance) {
    // A wide box whose underside is 1.2 above the participant's feet.
    const AreaBody over_head = box_at({0, 1.2f + 0.5f, 0}, {2, 0.5f, 2});
    Json p = standing_at(0, 0, 0);
    EXPECT_TRUE(participant_inside_area(over_head, p));
    // The same box now misses, so the crouching capsule ends below 1.2.
    p["_stance"] = "crouching";
    EXPECT_FALSE(participant_inside_area(over_head, p));
    p["_stance"] = "Crouching";  // any other text stands
    EXPECT_TRUE(participant_inside_area(over_head, p));
    p["_stance"] = 3;
    EXPECT_TRUE(participant_inside_area(over_head, p));

    // Just touching: the standing capsule's top is 1.78 above the feet.
    EXPECT_TRUE(participant_inside_area(box_at({0, 1.78f + 0.5f, 0}, {2, 0.5f, 2}), standing_at(0, 0, 0)));
    // The gap is 1 mm, so any tolerance in the touch test has to stay below that.
    EXPECT_FALSE(participant_inside_area(box_at({0, 1.781f + 0.5f, 0}, {2, 0.5f, 2}), standing_at(0, 0, 0)));
}

TEST(ParticipantInsideArea, AProneBodyLiesAlongItsTurnedZAxis) {
    Json p = standing_at(0, 0, 0);
    p["_stance"] = "prone";
    // A quarter turn about y: the body lies along x, 0.75 to either side.
    p["body_rotation"] = json("[0, 0.70710678, 0, 0.70710678]");
    // Small cubes serve as probes: the 0.05 added to a centre puts the near face at the distance
    // written before it, such as x = 0.74.
    const Vec3f half{0.05f, 0.05f, 0.05f};
    EXPECT_TRUE(participant_inside_area(box_at({0.74f + 0.05f, 0.27f, 0}, half), p));
    EXPECT_FALSE(participant_inside_area(box_at({0.76f + 0.05f, 0.27f, 0}, half), p));
    EXPECT_TRUE(participant_inside_area(box_at({-0.74f - 0.05f, 0.27f, 0}, half), p));
    // Across the body a near face at 0.3 already misses, which tells the turned body from an
    // unturned one.
    EXPECT_FALSE(participant_inside_area(box_at({0, 0.27f, 0.3f + 0.05f}, half), p));
    // Unturned it lies along z.
    p["body_rotation"] = json("[0, 0, 0, 1]");
    EXPECT_TRUE(participant_inside_area(box_at({0, 0.27f, 0.74f + 0.05f}, half), p));
    // A rotation far from unit length counts as no turn.
    p["body_rotation"] = json("[0, 3, 0, 3]");
    // Normalised, [0, 3, 0, 3] would be the quarter turn again and this probe on the z axis would
    // miss. The hit shows that the value is dropped, not rescaled.
    EXPECT_TRUE(participant_inside_area(box_at({0, 0.27f, 0.74f + 0.05f}, half), p));
}

TEST(ParticipantInsideArea, OnlyPresentPlayersCount) {
    // Holds the whole standing capsule, with y from -1 to 3. Unless the case changes the position,
    // a false answer below comes from the member and not from distance.
    const AreaBody around = box_at({0, 1, 0}, {2, 2, 2});
    struct Case {
        const char* member;
        const char* value;
        bool inside;
    };
    // Flags are read strictly: connected = 1 is not true. A pending teleport excludes the
    // participant when it is an object, even an empty one, while a bare true is ignored. An
    // unreadable position excludes the player, but an unreadable rotation does not.
    const Case cases[] = {
        {"role", R"("player")", true},        {"role", R"("spectator")", false},
        {"connected", "false", false},        {"connected", "1", false},
        {"ready", "null", false},             {"removed", "true", false},
        {"banned", "true", false},            {"pending_teleport", "{}", false},
        {"pending_teleport", "true", true},   {"identity_id", "7", false},
        {"body_position", "[0, 0]", false},   {"body_position", "[0, 200000, 0]", false},
        {"body_rotation", "[0, 0]", true},
    };
    for (const auto& c : cases) {
        Json p = standing_at(0, 0, 0);
        p[c.member] = json(c.value);
        EXPECT_EQ(participant_inside_area(around, p), c.inside) << c.member << " = " << c.value;
    }
}

TEST(SweptInsideArea, CatchesAJumpThroughAThinArea) {
    const AreaBody thin = box_at({0, 0, 0}, {0.01f, 2, 2});
    const AreaBody ball_after{Ball{0.25f}, Pose{runtime_core::kIdentityQuatf, {3, 0, 0}}};
    const Json from_left = json(R"({"position": [-3, 0, 0], "rotation": [0, 0, 0, 1]})");
    // At its end pose the ball covers x from 2.75 to 3.25, clear of the slab that ends at 0.01, so
    // the end pose alone cannot show the crossing.
    EXPECT_FALSE(object_inside_area(thin, ball_after));
    EXPECT_TRUE(swept_inside_area(thin, ball_after, from_left));
    // Stayed on one side.
    EXPECT_FALSE(swept_inside_area(thin, ball_after, json(R"({"position": [2, 0, 0], "rotation": [0, 0, 0, 1]})")));
    // Moved less than 0.1 mm: not swept, even from inside the area.
    const AreaBody resting{Ball{0.25f}, Pose{runtime_core::kIdentityQuatf, {0, 0, 0.00005f}}};
    // The ball overlaps the slab here, yet the sweep says no. A resting object has to be found by
    // object_inside_area, so a caller needs both tests.
    EXPECT_FALSE(swept_inside_area(thin, resting, json(R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1]})")));
    // An unreadable stored pose is no sweep.
    EXPECT_FALSE(swept_inside_area(thin, ball_after, json(R"({"position": [-3, 0, 0], "rotation": [0, 0, 0, 5]})")));
    EXPECT_FALSE(swept_inside_area(thin, ball_after, json(R"({"rotation": [0, 0, 0, 1]})")));
}

// The bounds only spare the evaluation pairs that cannot touch: on random
// shapes and turned poses, every pair the inside test finds touching (and
// every path the swept test finds crossing the area) has bounds that meet,
// near the origin as far out in the world; and pairs well apart do not.
TEST(AreaBounds, EveryPairTheTestsFindTouchingHasBoundsThatMeet) {
    std::mt19937 random(20261229);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> size(0.05f, 2.0f);
    const auto shape = [&](int kind) -> runtime_core::Shape {
        if (kind == 0) return Ball{size(random)};
        if (kind == 1) return runtime_core::capsule_along_y(size(random), size(random) / 2);
        return Box{{size(random), size(random), size(random)}};
    };
    // Dividing by the length gives a unit quaternion, which stands for a pure turn without
    // scaling.
    const auto rotation = [&] {
        Quatf q{unit(random), unit(random), unit(random), unit(random)};
        const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (float& c : q) c /= length;
        return q;
    };
    int touching = 0;
    int swept = 0;
    int apart = 0;
    // At 90000 neighbouring floats are about 0.008 apart, so rounding is coarse enough to reveal
    // bounds that are too tight.
    for (const float far : {0.0f, 90000.0f}) {
        for (int i = 0; i < 4000; ++i) {
            const Vec3f base{far, far / 2, -far};
            const AreaBody area{shape(i % 3), Pose{rotation(), base}};
            const Vec3f at{base[0] + 3 * unit(random), base[1] + 3 * unit(random), base[2] + 3 * unit(random)};
            // The two index expressions run through all nine pairings of shapes in nine steps: i =
            // 5 gives a box area and a capsule object.
            const AreaBody object{shape(i / 3 % 3), Pose{rotation(), at}};
            const AreaBounds area_box = area_bounds(area);
            const AreaBounds object_box = area_bounds(object);
            if (object_inside_area(area, object)) {
                ++touching;
                EXPECT_TRUE(bounds_overlap(area_box, object_box)) << i << " " << far;
            } else if (!bounds_overlap(area_box, object_box)) {
                // Pairs that do not touch although their bounds meet are allowed and not counted:
                // bounds may be too large, but not too small. Counting the separated pairs keeps
                // bounds that always meet from passing.
                ++apart;
            }
            const Vec3f from{at[0] + 4 * unit(random), at[1] + 4 * unit(random), at[2] + 4 * unit(random)};
            // Start and end share one rotation, so the path is a pure shift that a single offset
            // can describe.
            const Pose stored{object.pose.rotation, from};
            if (swept_inside_area(area, object, stored)) {
                ++swept;
                // Runs from the end back to the start, because object_box was taken at the end
                // pose. With at = 1 and from = 4 on an axis it is +3.
                const Vec3f offset{from[0] - at[0], from[1] - at[1], from[2] - at[2]};
                EXPECT_TRUE(bounds_overlap(area_box, swept_bounds(object_box, offset))) << i << " " << far;
            }
        }
    }
    // Both answers were met often enough to mean something.
    EXPECT_GT(touching, 500);
    EXPECT_GT(swept, 500);
    EXPECT_GT(apart, 500);
    // Far apart on one axis only: the bounds do not meet.
    EXPECT_FALSE(bounds_overlap(area_bounds(box_at({0, 0, 0}, {1, 1, 1})), area_bounds(box_at({0, 0, 2.1f}, {1, 1, 0.05f}))));
}

TEST(AreaObjectIds, HoldsAreasAndTheObjectsAreaAutomationsName) {
    // An enabled area automation brings in x, although it is a plain mesh. y drops out because a2
    // is disabled, z because a timer is no area trigger, and ghost because no such object exists.
    // t qualifies both by kind and through a5.
    const Json document = json(R"({"automations": {
        "a1": {"trigger": {"type": "area.entered", "object_id": "x"}},
        "a2": {"enabled": false, "trigger": {"type": "area.exited", "object_id": "y"}},
        "a3": {"trigger": {"type": "timer.elapsed", "object_id": "z"}},
        "a4": {"trigger": {"type": "area.exited", "object_id": "ghost"}},
        "a5": {"trigger": {"type": "area.exited", "object_id": "t"}}
    }})");
    const AreaObjectMap objects{{"x", json(R"({"kind": "mesh"})")},
                                {"y", json(R"({"kind": "mesh"})")},
                                {"z", json(R"({"kind": "mesh"})")},
                                {"t", json(R"({"kind": "trigger"})")},
                                {"v", json(R"({"kind": "mesh", "components": {"collision": {"is_trigger": true}}})")}};
    EXPECT_EQ(area_object_ids(document, objects), (AreaIdSet{"t", "v", "x"}));
    EXPECT_TRUE(area_object_ids(json("{}"), {{"y", json(R"({"kind": "mesh"})")}}).empty());
    EXPECT_TRUE(area_object_ids(json(R"({"automations": []})"), {}).empty());
}

TEST(HasSupportedCollisionShape, AcceptsTheThreeShapesAndNoShape) {
    // Without a shape there is nothing to refuse, so absent or non-object collision data passes. A
    // shape that is given must match a supported name exactly, including case.
    const std::pair<const char*, bool> cases[] = {
        {R"({})", true},
        {R"({"components": {"collision": null}})", true},
        {R"({"components": {"collision": true}})", true},
        {R"({"components": {"collision": {}}})", true},
        {R"({"components": {"collision": {"shape": "box"}}})", true},
        {R"({"components": {"collision": {"shape": "sphere"}}})", true},
        {R"({"components": {"collision": {"shape": "capsule"}}})", true},
        {R"({"components": {"collision": {"shape": "mesh"}}})", false},
        {R"({"components": {"collision": {"shape": "Box"}}})", false},
        {R"({"components": {"collision": {"shape": ""}}})", false},
    };
    for (const auto& [text, supported] : cases) EXPECT_EQ(has_supported_collision_shape(json(text)), supported) << text;
}

TEST(LocalAreaChecksSupported, EveryAreaOfTheStateNeedsAShapeTheHostBuilds) {
    struct Case {
        const char* name;
        const char* state;
        bool supported;
    };
    // A mesh shape is refused on areas alone: the plain mesh in "no areas" passes, and the same
    // shape fails once is_trigger or an enabled automation makes the object an area. Spawned
    // objects, preset overrides and run-time entries count too. The override in s1 is judged
    // although the state names no current scene.
    const Case cases[] = {
        {"no document", "{}", true},
        {"no areas", R"({"document": {"objects": {"m": {"kind": "mesh",
             "components": {"collision": {"shape": "mesh"}}}}}})", true},
        {"box trigger", R"({"document": {"objects": {"t": {"kind": "mesh",
             "components": {"collision": {"shape": "box", "is_trigger": true}}}}}})", true},
        {"mesh trigger", R"({"document": {"objects": {"t": {"kind": "mesh",
             "components": {"collision": {"shape": "mesh", "is_trigger": true}}}}}})", false},
        {"volume without collision", R"({"document": {"objects": {"v": {"kind": "volume"}}}})", true},
        {"mesh named by an area gimmick", R"({"document": {
             "automations": {"g": {"trigger": {"type": "area.entered", "object_id": "m"}}},
             "objects": {"m": {"kind": "mesh", "components": {"collision": {"shape": "mesh"}}}}}})", false},
        {"mesh named by a disabled area gimmick", R"({"document": {
             "automations": {"g": {"enabled": false, "trigger": {"type": "area.entered", "object_id": "m"}}},
             "objects": {"m": {"kind": "mesh", "components": {"collision": {"shape": "mesh"}}}}}})", true},
        {"spawned mesh trigger", R"({"runtime_spawned": {"s": {"kind": "trigger",
             "components": {"collision": {"shape": "convex"}}}}})", false},
        {"override gives a trigger a mesh", R"({"document": {
             "objects": {"t": {"kind": "trigger", "components": {"collision": {"shape": "box"}}}},
             "scene_presets": {"s1": {"object_overrides": {"t": {"components": {"collision": {"shape": "mesh"}}}}}}}})",
         false},
        {"override without components", R"({"document": {
             "objects": {"t": {"kind": "trigger", "components": {"collision": {"shape": "box"}}}},
             "scene_presets": {"s1": {"object_overrides": {"t": {"visible": false}}}}}})", true},
        {"run-time entry gives a trigger a mesh", R"({"document": {
             "objects": {"t": {"kind": "trigger", "components": {"collision": {"shape": "box"}}}}},
             "runtime_objects": {"t": {"components": {"collision": {"shape": "mesh"}}}}})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(local_area_checks_supported(json(c.state)), c.supported) << c.name;
}

}  // namespace
}  // namespace corvalen::domain
