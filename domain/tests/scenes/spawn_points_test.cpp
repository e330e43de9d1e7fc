/*
 * Covers how scenes are ordered and how a spawn point becomes a position and an upright rotation.
 * Candidates are first ranked for a scene; the requested one, or else the best, is then resolved
 * through its parents' transforms, and its rotation is reduced to a heading about the vertical
 * axis. Without any candidate a fixed default point is used. Failures come back as error values
 * with a code and a message. Two small builders assemble the JSON for the states.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "corvalen/domain/scene_order.h"
#include "corvalen/domain/spawn_points.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

TEST(SceneOrder, NumbersOfAnyFormThenIdBytes) {
    const Json presets = json(R"({"b": {"order": 1}, "a": {"order": "9"}, "c": {}, "d": {"order": 1.5},
        "e": {"order": -3}, "ab": {"order": 1}, "z": "not a preset", "é": {"order": 1}})");
    const std::vector<std::string> expected = {"e", "a", "c", "z", "ab", "b", "é", "d"};
    EXPECT_EQ(scene_ids_by_order(presets), expected);
    // An order of 0.0 equals a missing one, so the id decides and "a" comes first.
    EXPECT_EQ(sorted_scene_presets(json(R"({"scene_presets": {"b": {}, "a": {"order": 0.0}}})")),
              std::optional<std::string>("a"));
    EXPECT_EQ(sorted_scene_presets(json(R"({"scene_presets": {}})")), std::nullopt);
    EXPECT_EQ(sorted_scene_presets(json(R"({"scene_presets": []})")), std::nullopt);
    EXPECT_TRUE(compare_scene_order("a", json("{}"), "ab", json("{}")) < 0);
    EXPECT_TRUE(compare_scene_order("a", json(R"({"order": 2})"), "b", json(R"({"order": 1})")) > 0);
    EXPECT_TRUE(compare_scene_order("a", json("{}"), "a", json(R"({"order": 0})")) == 0);
}

// A null is filled with the lowest-ordered scene, while an absent member is not added. An id with
// no scene left to point to becomes null.
TEST(EnsureInitialSceneId, OnlyWhenTheMemberIsPresent) {
    Json with_null = json(R"({"initial_scene_id": null, "scene_presets": {"s2": {"order": 2}, "s1": {"order": 1}}})");
    ensure_initial_scene_id(with_null);
    EXPECT_EQ(compact(with_null["initial_scene_id"]), R"("s1")");
    Json without = json(R"({"scene_presets": {"s1": {}}})");
    ensure_initial_scene_id(without);
    EXPECT_FALSE(without.contains("initial_scene_id"));
    Json no_scene = json(R"({"initial_scene_id": "gone", "scene_presets": {}})");
    ensure_initial_scene_id(no_scene);
    EXPECT_EQ(compact(no_scene["initial_scene_id"]), "null");
}

// Returns a single "id": {...} member without a trailing comma, so callers join several with
// commas. The extra text is inserted as raw JSON members, and nothing is escaped.
std::string spawn(const std::string& id, const std::string& extra, const char* rotation = "[0, 0, 0, 1]",
                  const char* position = "[1, 2, 3]") {
    return "\"" + id + "\": {\"kind\": \"spawn\", \"transform\": {\"position\": " + position + ", \"rotation\": " + rotation +
           ", \"scale\": [1, 1, 1]}" + (extra.empty() ? "" : ", " + extra) + "}";
}

// The objects argument is a bare list of members that gets its braces here, while the other three
// arguments must be complete JSON objects.
Json spawn_state(const std::string& objects, const char* presets = R"({"s1": {}, "s2": {}})",
                 const char* spawned = "{}", const char* overrides = "{}") {
    return json(R"({"document": {"scene_presets": )" + std::string(presets) + R"(, "objects": {)" + objects +
                R"(}}, "runtime_spawned": )" + spawned + R"(, "runtime_objects": )" + overrides + "}");
}

// The preset's preferred object comes first although its id sorts last, then those naming s1
// themselves in id order, then a_child, which inherits s1 from room, and the sceneless c_free.
// "box" qualifies because its spawned entry, of kind spawn, takes precedence over the document's.
// "gone" is dropped by its deleted override, and "other" belongs to s2.
TEST(SceneSpawnPoints, RankedPreferredThenOwnSceneThenInherited) {
    const std::string objects = spawn("z_pref", R"("scene_id": "s1")") + "," + spawn("b_own", R"("scene_id": "s1")") +
                                "," + spawn("a_child", R"("parent_id": "room")") + "," +
                                R"("room": {"scene_id": "s1", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},)" +
                                spawn("c_free", "") + "," + spawn("other", R"("scene_id": "s2")") + "," +
                                spawn("gone", R"("scene_id": "s1")") + "," +
                                R"("box": {"kind": "box", "scene_id": "s1"})";
    const Json state = spawn_state(objects, R"({"s1": {"spawn_object_id": "z_pref"}, "s2": {}, "": {"spawn_object_id": "c_free"}})",
                                   R"({"x_spawned": {"kind": "spawn", "scene_id": "s1"}, "box": {"kind": "spawn", "scene_id": "s1"}})",
                                   R"({"gone": {"deleted": true}})");
    const std::vector<std::string> s1 = {"z_pref", "b_own", "box", "x_spawned", "a_child", "c_free"};
    EXPECT_EQ(scene_spawn_points(state, "s1"), s1);
    const std::vector<std::string> none = {"c_free"};
    EXPECT_EQ(scene_spawn_points(state, std::nullopt), none);
    // A scene without a preset still offers the spawn point that has no scene.
    const std::vector<std::string> s3 = {"c_free"};
    EXPECT_EQ(scene_spawn_points(state, "s3"), s3);
}

// The only object is not a spawn point, so the default applies, and it carries no spawn_object_id.
TEST(ResolveSpawnPoint, DefaultPointIsWrittenWithIntegers) {
    const Json state = spawn_state(R"("box": {"kind": "box"})");
    auto point = resolve_spawn_point(state, "s1", std::nullopt, validation_document_rules());
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(compact(*point), R"({"position":[0,0,2],"rotation":[0,0,0,1]})");
    // The text alone cannot tell signed from unsigned integers, so the stored number type is
    // checked as well.
    EXPECT_TRUE((*point)["position"][2].is_number_unsigned());
    // An explicit request is never answered with the default point: naming an object that is not a
    // candidate is an error.
    EXPECT_EQ(resolve_spawn_point(state, "s1", "box", validation_document_rules()).error(),
              (DomainError{"not_authorized", "移動先のシーンにある出現地点を指定してください"}));
    auto position = spawn_point_position(state, "s1", validation_document_rules());
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(compact(*position), "[0,0,2]");
}

// The document holds integers, but a position that went through the transform calculation comes
// out as floats, and the chosen object's id is included.
TEST(ResolveSpawnPoint, ResolvedPointIsWrittenWithFloats) {
    const Json state = spawn_state(spawn("sp", R"("scene_id": "s1")"));
    auto point = resolve_spawn_point(state, "s1", std::nullopt, validation_document_rules());
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(compact(*point), R"({"position":[1.0,2.0,3.0],"rotation":[0.0,0.0,0.0,1.0],"spawn_object_id":"sp"})");
}

// "there" is a real spawn point, only of another scene. The request is refused without falling
// back to "here", which would have been available.
TEST(ResolveSpawnPoint, RequestedObjectMustBeACandidateOfTheScene) {
    const Json state = spawn_state(spawn("here", R"("scene_id": "s1")") + "," + spawn("there", R"("scene_id": "s2")"));
    EXPECT_EQ(resolve_spawn_point(state, "s1", "there", validation_document_rules()).error(),
              (DomainError{"not_authorized", "移動先のシーンにある出現地点を指定してください"}));
    auto chosen = resolve_spawn_point(state, "s1", "here", validation_document_rules());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(compact((*chosen)["spawn_object_id"]), R"("here")");
}

// The result keeps only the turn about y, as the quaternion [0, sin(yaw/2), 0, cos(yaw/2)]. For a
// yaw of 90 degrees that is about 0.7071 in both places. Normally the object's -z axis gives the
// heading; when that is vertical its x axis is used.
TEST(ResolveSpawnPoint, Heading) {
    const std::string h = "0.7071067811865476";
    struct Case {
        const char* name;
        std::string rotation;
        double yaw;
    };
    const std::vector<Case> cases = {
        {"identity", "[0, 0, 0, 1]", 0.0},
        // 90 degrees about y: -z points along -x.
        {"yaw 90", "[0, " + h + ", 0, " + h + "]", std::numbers::pi / 2},
        // Pitched down 90 degrees about x: -z is vertical, the x axis decides.
        {"pitch 90", "[-" + h + ", 0, 0, " + h + "]", 0.0},
        // Yaw 90 then pitch 90: x axis along -z gives the heading.
        {"yaw then pitch", "[-0.5, 0.5, 0.5, 0.5]", std::numbers::pi / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json state = spawn_state(spawn("sp", R"("scene_id": "s1")", c.rotation.c_str()));
        auto point = resolve_spawn_point(state, "s1", std::nullopt, validation_document_rules());
        ASSERT_TRUE(point.has_value()) << point.error().message;
        const Json& rotation = (*point)["rotation"];
        EXPECT_TRUE(rotation[0].is_number_float());
        EXPECT_NEAR(rotation[1].get<double>(), std::sin(c.yaw / 2), 1e-5);
        EXPECT_NEAR(rotation[3].get<double>(), std::cos(c.yaw / 2), 1e-5);
        // Comparing the text requires an exact zero and also rules out -0.0, which a numeric
        // comparison would accept.
        EXPECT_EQ(compact(rotation[0]), "0.0");
        EXPECT_EQ(compact(rotation[2]), "0.0");
    }
}

TEST(ResolveSpawnPoint, Refusals) {
    // A parent squashed flat on x and z, with a child turned so that both its
    // -z and its x axis point up or down: no horizontal heading remains.
    Json flattened = spawn_state(spawn("sp", R"("scene_id": "s1", "parent_id": "p")", "[0.5, 0, 0.5, 0.7071067811865476]") + "," +
                                 R"("p": {"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1e-12, 1, 1e-12]}})");
    // Before scaling, the child's x axis is about (0.5, 0.707, 0.5). The parent's 1e-12 shrinks
    // the horizontal parts to 5e-13, and the same happens to -z, so neither axis can give a
    // direction.
    EXPECT_EQ(resolve_spawn_point(flattened, "s1", std::nullopt, validation_document_rules()).error(),
              (DomainError{"invalid_transform", "出現地点の向きを水平にできません"}));

    // Parent and child offsets add up to 2e308, beyond the largest double, so the world position
    // is infinite. Such a point has to be refused, not passed on.
    Json far = spawn_state(spawn("sp", R"("scene_id": "s1", "parent_id": "p")", "[0, 0, 0, 1]", "[1e308, 0, 0]") + "," +
                           R"("p": {"transform": {"position": [1e308, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    EXPECT_EQ(resolve_spawn_point(far, "s1", std::nullopt, validation_document_rules()).error(),
              (DomainError{"not_authorized", "開始地点の座標が不正です"}));

    // An object of kind spawn is a candidate even without a transform. Resolving it then fails,
    // and the default point does not step in.
    const Json broken = spawn_state(R"("sp": {"kind": "spawn", "scene_id": "s1"})");
    EXPECT_EQ(resolve_spawn_point(broken, "s1", std::nullopt, validation_document_rules()).error().code,
              "invalid_transform");
}

}  // namespace
}  // namespace corvalen::domain
