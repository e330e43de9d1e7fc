/*
 * Pins down which JSON shapes the record readers accept and the exact error text they give for the
 * rest. Table-driven tests feed each JSON string through parse, a reader and outcome, then compare
 * the resulting string with the expected one, so a change of wording fails here just as a change
 * of behaviour does. Transform is read both straight from a Json value and through a buffered
 * InputValue, because the two routes word some length errors differently. Other tests compare the
 * decoded values themselves, since a plain "ok" says nothing about what was read.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {
namespace {

using runtime_core::Transform;
using testing::outcome;
using testing::parse;

struct RecordCase {
    // Raw JSON text, also printed when the row fails.
    const char* json;
    // Either "ok" or the complete error message, matched exactly and not as a substring.
    const char* outcome;
};

std::string strict_direct(const char* json) { return outcome(read_transform_value(parse(json))); }
// The parsed document stays in a local until outcome has built its string, so the result does not
// depend on whether InputValue copies it or refers to it.
std::string strict_buffered(const char* json) {
    const Json v = parse(json);
    return outcome(read_transform(InputValue::buffered(v)));
}

TEST(StrictTransform, DirectPath) {
    // With only scale given, both other fields are absent but position is reported, as the first
    // in field order. Unknown keys are ignored, and "Position" counts as one because names are
    // case-sensitive. Surplus elements give "expected fewer elements in array" with the full
    // count: five rotation numbers report length 5.
    const RecordCase cases[] = {
        {R"({"position": [0,0,0], "rotation": [0,0,0,1]})", "missing field `scale`"},
        {R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [1,1,1], "Position": "x"})", "ok"},
        {R"({"scale": [1,1,1]})", "missing field `position`"},
        {R"([[0,0,0], [0,0,0,1]])", "invalid length 2, expected struct Transform with 3 elements"},
        {R"([[0,0,0], [0,0,0,1], [1,1,1]])", "ok"},
        {R"([[0,0,0], [0,0,0,1], [1,1,1], 4])", "invalid length 4, expected fewer elements in array"},
        {R"({"position": [0, 0], "rotation": [0,0,0,1], "scale": [1,1,1]})",
         "invalid length 2, expected an array of length 3"},
        {R"({"position": [0,0,0], "rotation": [0, 0, 0, 1, 0], "scale": [1,1,1]})",
         "invalid length 5, expected fewer elements in array"},
        {R"({"position": null, "rotation": [0,0,0,1], "scale": [1,1,1]})",
         "invalid type: null, expected an array of length 3"},
        {R"({"position": [0,0,0], "rotation": "q", "scale": [1,1,1]})",
         "invalid type: string \"q\", expected an array of length 4"},
        {R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [1,null,1]})", "invalid type: null, expected f64"},
        {R"("x")", "invalid type: string \"x\", expected struct Transform"},
        {R"(null)", "invalid type: null, expected struct Transform"},
    };
    for (const auto& c : cases) EXPECT_EQ(strict_direct(c.json), c.outcome) << c.json;
}

TEST(StrictTransform, BufferedPath) {
    // Too few elements read as on the direct path, but too many name the wanted count: "expected 3
    // elements in sequence". Surplus elements are counted without being type-checked, so [0, 0, 0,
    // "x"] reports length 4 and not a bad string.
    const RecordCase cases[] = {
        {R"({"position": [0,0,0], "rotation": [0,0,0], "scale": [1,1,1]})",
         "invalid length 3, expected an array of length 4"},
        {R"({"position": [0,0,0,0], "rotation": [0,0,0,1], "scale": [1,1,1]})",
         "invalid length 4, expected 3 elements in sequence"},
        {R"({"position": [0,0,0], "rotation": [0,0,0,1,0], "scale": [1,1,1]})",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"position": {"x": 0, "y": 0, "z": 0}, "rotation": [0,0,0,1], "scale": [1,1,1]})",
         "invalid type: map, expected an array of length 3"},
        {R"({"position": [0, "1", 0], "rotation": [0,0,0,1], "scale": [1,1,1]})",
         "invalid type: string \"1\", expected f64"},
        {R"({"position": [0, 0, 0, "x"], "rotation": [0,0,0,1], "scale": [1,1,1]})",
         "invalid length 4, expected 3 elements in sequence"},
        {R"([[0,0,0], [0,0,0,1], [1,1,1], {}])", "invalid length 4, expected 3 elements in sequence"},
        {R"([[0,0,0], [0,0,0,1]])", "invalid length 2, expected struct Transform with 3 elements"},
        {R"({"scale": [1,1,1]})", "missing field `position`"},
        {R"(null)", "invalid type: null, expected struct Transform"},
        {R"("t")", "invalid type: string \"t\", expected struct Transform"},
    };
    for (const auto& c : cases) EXPECT_EQ(strict_buffered(c.json), c.outcome) << c.json;
}

TEST(StrictTransform, ValuesAreTakenAsGiven) {
    auto t = read_transform_value(parse(R"({"position": [1, -2, 3], "rotation": [0, 0, 0, 5], "scale": [0, 0, 0]})"));
    // Stops the test here on a failed read, before the dereferences below.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->position, (runtime_core::Vec3{1.0, -2.0, 3.0}));
    // No normalisation and no scale floor on the strict path.
    EXPECT_EQ(t->rotation, (runtime_core::Quat{0.0, 0.0, 0.0, 5.0}));
    EXPECT_EQ(t->scale, (runtime_core::Vec3{0.0, 0.0, 0.0}));
    // The array form carries no names, so the order position, rotation, scale is part of the
    // format.
    auto a = read_transform_value(parse(R"([[0, 0, 0], [0, 0, 0, 1], [1, 1, 1]])"));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, Transform::identity());
}

TEST(StrictTransform, WrittenFormReadsBack) {
    // Compared with exact equality, so fractions such as 0.6 and a large whole number such as 1e16
    // must come back unchanged.
    const Transform t{{1.5, -2.0, 1e16}, {0.0, 0.6, 0.0, 0.8}, {2.0, 2.0, 0.5}};
    auto back = read_transform_value(runtime_core::write_transform(t));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
}

TEST(StrictTransform, KeyIdentification) {
    // The indices match the element order of the array form.
    EXPECT_EQ(identify_transform_field("position"), 0u);
    EXPECT_EQ(identify_transform_field("rotation"), 1u);
    EXPECT_EQ(identify_transform_field("scale"), 2u);
    // Only an exact name matches: a capital, a trailing space, an empty key or a prefix gives no
    // index.
    for (std::string_view other : {"Position", "scale ", "", "rot", "translation"}) {
        EXPECT_FALSE(identify_transform_field(other).has_value()) << other;
    }
}

TEST(PoseTransform, Cases) {
    // The third element, tracked, may be left out, yet the message for a too-short array still
    // says 3 elements. Two elements pass, one fails, and a fourth is rejected.
    const RecordCase cases[] = {
        {R"([[0,0,0], [0,0,0,1]])", "ok"},
        {R"([[0,0,0], [0,0,0,1], true])", "ok"},
        {R"([[0,0,0]])", "invalid length 1, expected struct PoseTransform with 3 elements"},
        {R"([])", "invalid length 0, expected struct PoseTransform with 3 elements"},
        {R"([[0,0,0], [0,0,0,1], true, 1])", "invalid length 4, expected 3 elements in sequence"},
        {R"({"position": [0,0,0], "rotation": [0,0,0,1], "tracked": "yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"rotation": [0,0,0,1]})", "missing field `position`"},
        {R"({"position": [0,0,0]})", "missing field `rotation`"},
        {R"(5)", "invalid type: integer `5`, expected struct PoseTransform"},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read_pose_transform(InputValue::buffered(v))), c.outcome) << c.json;
    }
    const Json pose = parse(R"({"position": [1,2,3], "rotation": [0,0,0,1], "tracked": false})");
    EXPECT_EQ(read_pose_transform(InputValue::buffered(pose)), (PoseTransform{{1, 2, 3}, {0, 0, 0, 1}, false}));
    // An explicit null for tracked reads as nullopt, which is distinct from false.
    const Json untracked = parse(R"([[1,2,3], [0,0,0,1], null])");
    EXPECT_EQ(read_pose_transform(InputValue::buffered(untracked)),
              (PoseTransform{{1, 2, 3}, {0, 0, 0, 1}, std::nullopt}));
}

TEST(Scalar, VariantsInOrder) {
    // The parsed document is destroyed when this lambda returns, so the Scalar it hands back must
    // own its string.
    const auto read = [](const char* json) {
        const Json v = parse(json);
        return read_scalar(InputValue::buffered(v));
    };
    EXPECT_EQ(read("3"), Scalar(3.0));
    EXPECT_EQ(read("-2"), Scalar(-2.0));
    EXPECT_EQ(read("2.5"), Scalar(2.5));
    EXPECT_EQ(read(R"("3")"), Scalar(std::string("3")));
    EXPECT_EQ(read("true"), Scalar(true));
    // This is 2^64 - 1, beyond the signed 64-bit range. It must still land in the number variant,
    // where double rounds it to 2^64.
    EXPECT_EQ(read("18446744073709551615"), Scalar(18446744073709551615.0));
    for (const char* bad : {"null", "[1]", "{}"}) {
        EXPECT_EQ(outcome(read(bad)), "data did not match any variant of untagged enum Scalar") << bad;
    }
}

TEST(StateSet, Cases) {
    // A scope may be a bare string or a one-key object holding null, and an empty key string is
    // allowed. A missing value and a null value fail differently: the first is a missing field,
    // the second reaches the Scalar reader and matches no variant.
    const RecordCase cases[] = {
        {R"({"scope": "session", "key": "k", "value": 1})", "ok"},
        {R"({"scope": {"scene": null}, "key": "", "value": "v"})", "ok"},
        {R"({"scope": "session", "key": "k"})", "missing field `value`"},
        {R"({"scope": "session", "key": "k", "value": null})",
         "data did not match any variant of untagged enum Scalar"},
        {R"({"scope": "session", "key": null, "value": 1})", "invalid type: null, expected a string"},
        {R"(["session", "k", 1, 2])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["session", "k"])", "invalid length 2, expected struct StateSet with 3 elements"},
        {R"({"scope": "world", "key": "k", "value": 1})", "unknown variant `world`, expected `session` or `scene`"},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read_state_set(InputValue::buffered(v))), c.outcome) << c.json;
    }
    const Json v = parse(R"(["scene", "door", true])");
    EXPECT_EQ(read_state_set(InputValue::buffered(v)), (StateSet{StateScope::Scene, "door", Scalar(true)}));
}

}  // namespace
}  // namespace corvalen::protocol
