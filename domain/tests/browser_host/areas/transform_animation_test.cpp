/*
 * Follows a transform animation from its JSON entry to the objects it moves. The tests go in that
 * order: first the progress between 0 and 1 at a given time, then the pose blended at that
 * progress, then the poses written into a map of objects for one scene. Times are passed in as
 * plain numbers, and the entries for the last two steps have a fixed elapsed time, which keeps
 * them exactly halfway.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "browser_host/areas/area_fixture.h"
#include "corvalen/domain/areas/transform_animation.h"

namespace corvalen::domain {
namespace {

using testing::json;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Progress is elapsed_ms plus, while playing, the time since started_at, divided by the duration
// and held between 0 and 1. Started at 1000 and asked at 1250 with a duration of 1000, it is 250 /
// 1000 = 0.25. A paused entry counts its elapsed_ms alone, so 500 stays 0.5 however late the clock
// is.
TEST(TransformAnimationProgress, CountsPlayTimeOverDuration) {
    struct Case {
        const char* entry;
        std::int64_t now;
        float p;
    };
    // The "smooth" easing is p * p * (3 - 2p): for 0.25 that is 0.0625 * 2.5 = 0.15625, and 0.5
    // maps to itself. The name is case-sensitive, so "Smooth" stays linear.
    const Case cases[] = {
        {R"({"elapsed_ms": 500, "duration_ms": 1000})", 0, 0.5f},
        {R"({"elapsed_ms": 500})", 0, 0.5f},                           // absent: 1000 ms
        {R"({"elapsed_ms": 500, "duration_ms": 2.5})", 0, 0.5f},       // a float: 1000 ms
        {R"({"elapsed_ms": 1, "duration_ms": 0})", 0, 1.0f},           // at least 1 ms
        {R"({"elapsed_ms": 0, "duration_ms": -5, "started_at": 0})", 1, 1.0f},
        {R"({"started_at": 1000, "duration_ms": 1000})", 1250, 0.25f},
        {R"({"started_at": 2000, "duration_ms": 1000})", 1000, 0.0f},  // starts later
        {R"({"started_at": 0, "playing": false, "elapsed_ms": 500})", 999999, 0.5f},
        {R"({"elapsed_ms": -2000, "started_at": 0, "duration_ms": 1000})", 1000, 0.0f},
        {R"({"elapsed_ms": 250, "easing": "smooth"})", 0, 0.15625f},
        {R"({"elapsed_ms": 500, "easing": "smooth"})", 0, 0.5f},
        {R"({"elapsed_ms": 250, "easing": "Smooth"})", 0, 0.25f},
        // Far-apart clocks saturate instead of wrapping round.
        {R"({"started_at": -9223372036854775808, "duration_ms": 1000})", kMax, 1.0f},
        {R"({"started_at": 9223372036854775807, "duration_ms": 1000})", kMin, 0.0f},
        {R"({"started_at": 0, "elapsed_ms": 9223372036854775807, "duration_ms": 1000})", kMax, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(transform_animation_progress(json(c.entry), c.now), c.p) << c.entry << " at " << c.now;
    }
}

// 500 of 1000 ms gives 0.5, so the position comes out as [1, 2, -3] and the scale as [2, 1, 1];
// just the rotations vary between callers.
Json entry_between(const char* from_rotation, const char* to_rotation) {
    Json entry = json(R"({"kind": "transform", "target_object_id": "door", "elapsed_ms": 500, "duration_ms": 1000})");
    entry["from"] = json(R"({"position": [0, 0, 0], "scale": [1, 1, 1]})");
    entry["to"] = json(R"({"position": [2, 4, -6], "scale": [3, 1, 1]})");
    entry["from"]["rotation"] = json(from_rotation);
    entry["to"]["rotation"] = json(to_rotation);
    return entry;
}

TEST(SampleTransformAnimation, BlendsPositionScaleAndRotation) {
    const auto half_turn = sample_transform_animation(entry_between("[0, 0, 0, 1]", "[0, 1, 0, 0]"), 0);
    ASSERT_TRUE(half_turn.has_value());
    EXPECT_EQ((*half_turn)["position"], json("[1.0, 2.0, -3.0]"));
    EXPECT_EQ((*half_turn)["scale"], json("[2.0, 1.0, 1.0]"));
    // Halfway to a half turn about y is a quarter turn, whose y and w are both the sine of 45
    // degrees, 0.7071.
    EXPECT_NEAR((*half_turn)["rotation"][1].get<double>(), 0.70710678, 1e-6);
    EXPECT_NEAR((*half_turn)["rotation"][3].get<double>(), 0.70710678, 1e-6);

    // The opposite sign of the same rotation: it stays put.
    const auto same = sample_transform_animation(entry_between("[0, 0, 0, 1]", "[0, 0, 0, -1]"), 0);
    ASSERT_TRUE(same.has_value());
    // A quaternion and its negative are the same rotation. Blending these two without first
    // flipping one sign would give all zeros at the halfway point, which is no rotation at all.
    EXPECT_EQ((*same)["rotation"], json("[0.0, 0.0, 0.0, 1.0]"));

    Json no_scale = entry_between("[0, 0, 0, 1]", "[0, 0, 0, 1]");
    // Both ends need a full transform: a scale missing from one end gives no sample rather than a
    // default.
    no_scale["from"].erase("scale");
    EXPECT_FALSE(sample_transform_animation(no_scale, 0).has_value());
}

TEST(ApplyTransformAnimations, MovesOnlyTheTargetsOfThisScene) {
    Json state = testing::area_session();
    state["animations"]["a1"] = entry_between("[0, 0, 0, 1]", "[0, 0, 0, 1]");
    state["animations"]["a2"] = entry_between("[0, 0, 0, 1]", "[0, 0, 0, 1]");
    state["animations"]["a2"]["target_object_id"] = "lamp";
    state["animations"]["a2"]["scene_id"] = "cellar";
    state["animations"]["a3"] = entry_between("[0, 0, 0, 1]", "[0, 0, 0, 1]");
    // The map has no such object. The size check further down shows that the animation does not
    // add one.
    state["animations"]["a3"]["target_object_id"] = "ghost";
    state["animations"]["a4"] = entry_between("[0, 0, 0, 1]", "[0, 0, 0, 1]");
    state["animations"]["a4"]["kind"] = "material";
    const Json lamp = json(R"({"transform": {"position": [9, 9, 9], "extra": 1}})");
    AreaObjectMap objects{{"door", json(R"({"transform": {"position": [9, 9, 9], "extra": 1}})")}, {"lamp", lamp}};

    // With no scene given, a1 applies because it names none, while a2 is skipped because it names
    // the cellar.
    apply_transform_animations(state, std::nullopt, objects, 0);
    // The sampled pose replaces the whole transform rather than merging into it, so the "extra"
    // key is gone.
    EXPECT_EQ(objects["door"]["transform"], json(R"({"position": [1.0, 2.0, -3.0], "rotation": [0.0, 0.0, 0.0, 1.0],
                                                      "scale": [2.0, 1.0, 1.0]})"));
    EXPECT_EQ(objects["lamp"], lamp);
    EXPECT_EQ(objects.size(), 2u);

    // In the scene it names, a2 applies.
    apply_transform_animations(state, "cellar", objects, 0);
    EXPECT_EQ(objects["lamp"]["transform"]["position"], json("[1.0, 2.0, -3.0]"));
}

}  // namespace
}  // namespace corvalen::domain
