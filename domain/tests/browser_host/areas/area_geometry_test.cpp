/*
 * Pins the results and exact error texts of the functions that read transforms from JSON, compose
 * them along the parent chain, and recognise areas, area automations and character entities. The
 * reader tests run tables of inputs through expect_reads. The matrix tests build object maps with
 * object_with or chain_of and use world_of, which starts from an empty cache; those that examine
 * the cache or the chain afterwards call area_object_world_matrix directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "corvalen/domain/areas/area_geometry.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

struct ReadCase {
    const char* text;
    const char* error;  // nullptr: accepted
};

// Generic over the reader because positions and rotations come back as different types. N is
// deduced from the array, so a new case needs no count.
template <class Reader, std::size_t N>
void expect_reads(Reader read, const ReadCase (&cases)[N]) {
    for (const auto& c : cases) {
        const auto value = read(json(c.text));
        if (c.error == nullptr) {
            EXPECT_TRUE(value.has_value()) << c.text;
        } else {
            // Has to stop here, since reading error() from a result that holds a value is
            // undefined. The ASSERT leaves only this helper; the calling test goes on.
            ASSERT_FALSE(value.has_value()) << c.text;
            EXPECT_EQ(value.error(), c.error) << c.text;
        }
    }
}

TEST(ReadAreaPosition, AcceptsBoundedNumbersOnly) {
    // A wrong element count and a bad element have separate messages. The limit of 100000 is
    // inclusive. 18446744073709551615 is the largest unsigned 64-bit integer; converted to signed
    // 64 bits it would become -1 and pass as a small coordinate.
    const ReadCase cases[] = {
        {"[1, 2, 3]", nullptr},
        {"[100000, -100000, 0]", nullptr},
        {"[1.5, 18446744073709551615, 0]", "位置が不正です"},
        {"[1, 2]", "位置は3要素です"},
        {"[1, 2, 3, 4]", "位置は3要素です"},
        {R"("1, 2, 3")", "位置は3要素です"},
        {"null", "位置は3要素です"},
        {R"([1, "2", 3])", "位置が不正です"},
        {"[100000.5, 0, 0]", "位置が不正です"},
        {"[0, true, 0]", "位置が不正です"},
        {"[0, null, 0]", "位置が不正です"},
    };
    expect_reads(read_area_position, cases);
    EXPECT_EQ(*read_area_position(json("[1, 2, 3]")), (Vec3f{1, 2, 3}));
    EXPECT_EQ((*read_area_position(json("[0.1, 0, 0]")))[0], 0.1f);
}

TEST(ReadAreaRotation, RefusesWhatIsNotNearlyUnitLength) {
    // Lengths 0.95 and 1.04 pass, 0.5 and 1.1 do not. 1e39 is a valid JSON number but too large
    // for a float, and must be refused as a length fault instead of yielding an infinite rotation.
    const ReadCase cases[] = {
        {"[0, 0, 0, 1]", nullptr},
        {"[0, 0, 0, 1.04]", nullptr},
        {"[0, 0, 0, 0.95]", nullptr},
        {"[0, 0, 0, 0.5]", "回転を正規化してください"},
        {"[0, 0, 0, 1.1]", "回転を正規化してください"},
        {"[0, 0, 0, 1e39]", "回転を正規化してください"},
        {"[0, 0, 0]", "回転は4要素です"},
        {"{}", "回転は4要素です"},
        {"[0, 0, null, 1]", "回転が不正です"},
        {R"([0, 0, "0", 1])", "回転が不正です"},
    };
    expect_reads(read_area_rotation, cases);
    // Divided by its length.
    EXPECT_EQ(*read_area_rotation(json("[0, 0, 0, 1.04]")), (Quatf{0, 0, 0, 1}));
}

// The parent is JSON text, so "5" gives a number and a string id needs its own inner quotes. A
// null pointer leaves parent_id out.
Json object_with(const char* transform, const char* parent = nullptr) {
    Json object{{"transform", json(transform)}};
    if (parent != nullptr) object["parent_id"] = json(parent);
    return object;
}

constexpr const char* kUnit = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

std::expected<Mat4f, std::string> world_of(const AreaObjectMap& objects, std::string_view id) {
    AreaWorldCache cache;
    AreaChain chain;
    return area_object_world_matrix(id, objects, cache, chain);
}

TEST(AreaObjectWorldMatrix, ReportsTheFirstFaultOfTheChain) {
    struct Case {
        const char* name;
        AreaObjectMap objects;
        const char* error;
    };
    // A missing scale reports the position text. The lower size limit also applies to the composed
    // matrix: 0.01 under 0.01 gives 0.0001 and fails like a direct 0.0001, while 0.001 passes. A
    // parent_id that is not text means no parent, but an unknown id is a fault.
    const Case cases[] = {
        {"flat scale", {{"a", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [1, 0, 1]})")}},
         "縮尺が不正です"},
        {"mirror", {{"a", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [-1, 1, 1]})")}},
         "縮尺が不正です"},
        {"no scale", {{"a", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,1]})")}}, "位置は3要素です"},
        {"no transform", {{"a", Json::object()}}, "位置は3要素です"},
        {"bad rotation", {{"a", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,2], "scale": [1,1,1]})")}},
         "回転を正規化してください"},
        {"cycle", {{"a", object_with(kUnit, R"("b")")}, {"b", object_with(kUnit, R"("a")")}}, "物体の階層が不正です"},
        {"missing parent", {{"a", object_with(kUnit, R"("ghost")")}}, "物体の親がありません"},
        {"tiny scale",
         {{"a", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [0.0001, 0.0001, 0.0001]})")}},
         "物体の変形が不正です"},
        {"small under small",
         {{"a", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [0.01, 0.01, 0.01]})", R"("p")")},
          {"p", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [0.01, 0.01, 0.01]})")}},
         "物体の変形が不正です"},
        {"fine scale",
         {{"a", object_with(R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [0.001, 0.001, 0.001]})")}},
         nullptr},
        {"number parent", {{"a", object_with(kUnit, "5")}}, nullptr},
        {"null parent", {{"a", object_with(kUnit, "null")}}, nullptr},
    };
    for (const auto& c : cases) {
        const auto world = world_of(c.objects, "a");
        if (c.error == nullptr) {
            // The streamed error() is evaluated only when the expectation fails, so it is not read
            // from a good result.
            EXPECT_TRUE(world.has_value()) << c.name << ": " << world.error();
        } else {
            ASSERT_FALSE(world.has_value()) << c.name;
            EXPECT_EQ(world.error(), c.error) << c.name;
        }
    }
    EXPECT_EQ(world_of({}, "nobody").error(), "物体の親がありません");
}

// o0 ← o1 ← … ← o{n-1}: each object the child of the one before, each one
// metre further along x.
AreaObjectMap chain_of(int n) {
    AreaObjectMap objects;
    for (int i = 0; i < n; ++i) {
        Json object{{"transform", json(R"({"position": [1, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})")}};
        // o0 stays the root, so the world x of object i is i + 1, and o127 ends at 128.
        if (i > 0) object["parent_id"] = "o" + std::to_string(i - 1);
        objects.emplace("o" + std::to_string(i), std::move(object));
    }
    return objects;
}

TEST(AreaObjectWorldMatrix, ComposesAtMost128UncachedObjects) {
    const auto ok = world_of(chain_of(128), "o127");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // Element 12 is the x translation. Whole metres of this size add exactly in float, so plain
    // equality works.
    EXPECT_EQ((*ok)[12], 128.0f);
    EXPECT_EQ(world_of(chain_of(129), "o128").error(), "物体の階層が不正です");

    // With the top ten cached, ten more fit.
    const AreaObjectMap longer = chain_of(138);
    AreaWorldCache cache;
    AreaChain top;
    ASSERT_TRUE(area_object_world_matrix("o9", longer, cache, top).has_value());
    AreaChain chain;
    // From o137 up to o10 there are 128 uncached objects, exactly the limit, and o9 comes from the
    // cache.
    const auto deep = area_object_world_matrix("o137", longer, cache, chain);
    ASSERT_TRUE(deep.has_value()) << deep.error();
    EXPECT_EQ((*deep)[12], 138.0f);
    EXPECT_EQ(cache.size(), 138u);
}

TEST(AreaObjectWorldMatrix, AFailedChainCachesNothing) {
    AreaObjectMap objects = chain_of(3);
    objects["o0"]["transform"]["scale"] = json("[0, 1, 1]");
    AreaWorldCache cache;
    AreaChain chain;
    EXPECT_EQ(area_object_world_matrix("o2", objects, cache, chain).error(), "縮尺が不正です");
    EXPECT_TRUE(cache.empty());
    // The chain still lists o2, o1 and o0 after the failure. The fault is at the root, so no
    // matrix below it could be valid to cache.
    EXPECT_EQ(chain.size(), 3u);
}

TEST(AreaPredicates, FollowTheirMembersStrictly) {
    EXPECT_TRUE(is_area_object(json(R"({"kind": "trigger"})")));
    EXPECT_TRUE(is_area_object(json(R"({"kind": "volume"})")));
    EXPECT_TRUE(is_area_object(json(R"({"kind": "mesh", "components": {"collision": {"is_trigger": true}}})")));
    // The text "true" is not the boolean, and kind is compared with its case.
    EXPECT_FALSE(is_area_object(json(R"({"kind": "mesh", "components": {"collision": {"is_trigger": "true"}}})")));
    EXPECT_FALSE(is_area_object(json(R"({"kind": "Trigger"})")));

    EXPECT_TRUE(is_area_automation(json(R"({"trigger": {"type": "area.exited"}})")));
    // The value false disables an automation, but 0 does not.
    EXPECT_TRUE(is_area_automation(json(R"({"enabled": 0, "trigger": {"type": "area.entered"}})")));
    EXPECT_FALSE(is_area_automation(json(R"({"enabled": false, "trigger": {"type": "area.entered"}})")));
    EXPECT_FALSE(is_area_automation(json(R"({"trigger": {"type": "timer.elapsed"}})")));

    EXPECT_TRUE(is_character_entity_of("c1", json(R"({"components": {"character_entity": {"character_id": "c1"}}})")));
    EXPECT_FALSE(is_character_entity_of("c1", json(R"({"components": {"character_entity": {"character_id": "C1"}}})")));
    EXPECT_FALSE(is_character_entity_of("c1", json(R"({"components": {"character_entity": "c1"}})")));
}

}  // namespace
}  // namespace corvalen::domain
