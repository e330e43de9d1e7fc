/*
 * Checks the JSON form of a transform: the forgiving reader, the writer and the schema. The reader
 * does not fail on bad input; each of position, rotation and scale falls back to its own default
 * when it is malformed. It also normalises rotations and raises small scales, so a transform comes
 * back unchanged only if it already meets those rules. The writer's output is compared as text,
 * which fixes key order and number format as well as values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "corvalen/runtime_core/runtime_core.h"

namespace corvalen::runtime_core {
namespace {

Json parse_transform(std::string_view text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : Json();
}

TEST(LenientTransform, NonObjectsAndEmptyObjectsGiveTheIdentity) {
    // Covers a JSON null, string, array and number, an empty object, and an object with only an
    // unknown key, which is ignored.
    for (const char* json : {"null", R"("transform")", "{}", "[1, 2, 3]", "5", R"({"other": 1})"}) {
        EXPECT_EQ(transform_from_json(parse_transform(json)), Transform::identity()) << json;
    }
}

TEST(LenientTransform, VectorsAreAllOrNothing) {
    struct Case {
        const char* position;
        Vec3 expected;
    };
    // One bad element or a wrong length discards the whole vector, so [1, null, 3] gives zeros and
    // not (1, 0, 3). Booleans are not taken as numbers, while integers beyond the signed 64-bit
    // range are.
    const Case cases[] = {
        {"[1, 2]", {0, 0, 0}},
        {"[1, 2, 3, 4]", {0, 0, 0}},
        {R"([1, "2", 3])", {0, 0, 0}},
        {"[1, null, 3]", {0, 0, 0}},
        {"[true, 2, 3]", {0, 0, 0}},
        {"[1, -2, 3]", {1.0, -2.0, 3.0}},
        {"[1.5, 0, 18446744073709551615]", {1.5, 0.0, 18446744073709551615.0}},
    };
    for (const auto& c : cases) {
        const Json v = parse_transform(std::string(R"({"position": )") + c.position + "}");
        EXPECT_EQ(transform_from_json(v).position, c.expected) << c.position;
    }
    // The fallback differs from zero to show that the caller's value is returned, not a built-in
    // default.
    EXPECT_EQ(json_vec3(parse_transform("[7, 8]"), {4, 5, 6}), (Vec3{4, 5, 6}));
    // Built in code because JSON text has no way to write NaN.
    EXPECT_EQ(json_vec3(Json::array({1.0, std::nan(""), 2.0}), {4, 5, 6}), (Vec3{4, 5, 6}));
}

TEST(LenientTransform, RotationIsNormalised) {
    struct Case {
        const char* rotation;
        Quat expected;
    };
    // Length decides the outcome: [0, 3, 0, 4] is divided by 5, while [1e-13, 0, 0, 0] is too
    // short to have a usable direction and becomes the identity. In the last case each square,
    // 1e308, still fits, but their sum of 2e308 overflows. The sign is kept, so w = −1 stays −1.
    const Case cases[] = {
        {"[0, 0, 0, 2]", {0, 0, 0, 1}},
        {"[0, 0, 0, 0]", {0, 0, 0, 1}},
        {"[0, 0, 0, -1]", {0, 0, 0, -1}},
        {"[1, 1, 1, 1]", {0.5, 0.5, 0.5, 0.5}},
        {"[0, 0, 1]", {0, 0, 0, 1}},
        {R"([0, 0, 0, "1"])", {0, 0, 0, 1}},
        {"[1e-13, 0, 0, 0]", {0, 0, 0, 1}},
        {"[0, 3, 0, 4]", {0, 0.6, 0, 0.8}},
        // The squared length overflows: the identity, never all zeros.
        {"[1e200, 0, 0, 0]", {0, 0, 0, 1}},
        {"[1e154, 1e154, 0, 0]", {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        const Json v = parse_transform(std::string(R"({"rotation": )") + c.rotation + "}");
        const Quat q = transform_from_json(v).rotation;
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(q[i], c.expected[i]) << c.rotation << " component " << i;
    }
}

TEST(LenientTransform, TheQuaternionThresholdIsExclusive) {
    // Squared lengths just below and just above 1e-24.
    EXPECT_EQ(normalize_quaternion({9e-13, 0, 0, 0}), (Quat{0, 0, 0, 1}));
    // 1.1e-12 squared is 1.21e-24, so the direction is kept and scaled up to unit length; 9e-13
    // squared is 8.1e-25, which gives the identity.
    EXPECT_EQ(normalize_quaternion({0, 0, 1.1e-12, 0}), (Quat{0, 0, 1, 0}));
}

TEST(LenientTransform, ScaleHasAFloor) {
    // The floor of 0.001 applies to each component separately, and a negative scale is raised to
    // it too, so a mirror does not survive reading.
    EXPECT_EQ(transform_from_json(parse_transform(R"({"scale": [0, -1, 5]})")).scale, (Vec3{0.001, 0.001, 5}));
    EXPECT_EQ(transform_from_json(parse_transform(R"({"scale": [0.001, 0.0005, 2]})")).scale, (Vec3{0.001, 0.001, 2}));
    // A wrong length gives the default scale of 1, not the floor.
    EXPECT_EQ(transform_from_json(parse_transform(R"({"scale": [2, 2]})")).scale, (Vec3{1, 1, 1}));
}

TEST(TransformWriter, KeysAndFloatNumbers) {
    const Transform t{{1, -2, 0.5}, {0, 0, 0, 1}, {1, 1, 1}};
    // Whole numbers keep their ".0", so they remain floating-point values in the text.
    EXPECT_EQ(to_compact_json(write_transform(t)),
              R"({"position":[1.0,-2.0,0.5],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0]})");
    // JSON has no NaN or infinity, so each is written as null. Read back, a null makes the whole
    // vector fall back to its default.
    const Transform bad{{std::nan(""), 0, 0}, {0, 0, 0, 1}, {INFINITY, 1, 1}};
    EXPECT_EQ(to_compact_json(write_transform(bad)),
              R"({"position":[null,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[null,1.0,1.0]})");
}

TEST(TransformWriter, LenientReadingRestoresWhatWasWritten) {
    // The rotation already has length 1 and each scale is above the floor, so reading has nothing
    // to adjust and exact equality can hold.
    const Transform t{{1.25, -7, 3e-7}, {0, 0.6, 0, 0.8}, {2, 0.5, 4}};
    EXPECT_EQ(transform_from_json(write_transform(t)), t);
}

TEST(TransformSchema, Content) {
    EXPECT_EQ(kTransformSchemaName, "Transform");
    const Json expected = parse_transform(R"({
        "type": "object",
        "properties": {
            "position": {"type": "array", "items": {"type": "number", "format": "double"}, "minItems": 3, "maxItems": 3},
            "rotation": {"type": "array", "items": {"type": "number", "format": "double"}, "minItems": 4, "maxItems": 4},
            "scale": {"type": "array", "items": {"type": "number", "format": "double"}, "minItems": 3, "maxItems": 3}
        },
        "required": ["position", "rotation", "scale"]
    })");
    // The schema is stricter than the reader: it requires all three keys and exact array lengths,
    // where the reader would fill in defaults.
    EXPECT_TRUE(json_equal(transform_schema(), expected)) << to_pretty_json(transform_schema());
}

}  // namespace
}  // namespace corvalen::runtime_core
