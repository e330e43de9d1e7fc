/*
 * Checks how JSON payloads that edit scene objects are turned into records, and the exact error
 * text when they are refused. Most tests first run a table of JSON texts through one reader with
 * expect_cases, which compares the outcome with ok or an error message, and then read a valid text
 * and look at the fields. Both spellings of a record are covered: an object with named keys and an
 * array whose elements follow the field order. The last test checks the key lookups, whose indices
 * match those array positions. The tests share constants and helpers but no changing state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/object_edits.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// Both members are bare pointers that own nothing. Rows built with std::string and c_str() work
// only because such temporaries live until the end of the full expression, which here is the whole
// expect_cases call. Storing the rows in a variable first would leave those pointers dangling.
struct Case {
    const char* json;
    const char* outcome;
};

// A failed row is reported with its JSON text and the loop goes on, so one run shows all the rows
// that differ.
template <class Read>
void expect_cases(Read read, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read(InputValue::buffered(v))), c.outcome) << c.json;
    }
}

// The variant names in the order the error message lists them. A new, renamed or moved kind
// changes that message, and this text has to change with it.
constexpr const char* kKinds =
    "one of `group`, `mesh`, `light`, `audio`, `effect`, `collider`, `volume`, `spawn`, `socket`, `trigger`, "
    "`panel`, `character_entity`, `note`";

// Covers the rules that the records below share. In an object an unknown key such as extra is
// skipped, but in an array a surplus element is an error. A wrong type is reported before an
// absent field: force_release given as 7 produces the boolean error although target_object_id is
// not there either.
TEST(ObjectTarget, ReadingFrame) {
    // The two length errors are worded differently. Too few elements name the struct, as for the
    // empty array, while too many name only the expected count, as for three elements against 2.
    // One element is enough because force_release may be left out.
    expect_cases(read_object_target,
                 {
                     {R"({})", "missing field `target_object_id`"},
                     {R"({"force_release": 7})", "invalid type: integer `7`, expected a boolean"},
                     {R"({"target_object_id": "a", "extra": [1, {"x": 2}]})", "ok"},
                     {R"({"target_object_id": 5})", "invalid type: integer `5`, expected a string"},
                     {R"({"target_object_id": 1.5})", "invalid type: floating point `1.5`, expected a string"},
                     {R"({"target_object_id": null})", "invalid type: null, expected a string"},
                     {R"({"target_object_id": []})", "invalid type: sequence, expected a string"},
                     {R"({"target_object_id": "a", "force_release": "true"})",
                      "invalid type: string \"true\", expected a boolean"},
                     {R"([])", "invalid length 0, expected struct ObjectTarget with 2 elements"},
                     {R"(["a"])", "ok"},
                     {R"(["a", true, {}])", "invalid length 3, expected 2 elements in sequence"},
                     {R"(true)", "invalid type: boolean `true`, expected struct ObjectTarget"},
                     {R"(null)", "invalid type: null, expected struct ObjectTarget"},
                     {R"("x")", "invalid type: string \"x\", expected struct ObjectTarget"},
                     {R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected struct ObjectTarget"},
                 });
}

// Absent and null both read as nullopt, while an explicit false is kept as false. Giving the field
// a plain bool would lose that difference.
TEST(ObjectTarget, AbsentNullAndFalseStayApart) {
    auto read = [](const char* text) {
        const Json v = parse(text);
        return read_object_target(InputValue::buffered(v));
    };
    EXPECT_EQ(read(R"({"target_object_id": "a"})")->force_release, std::nullopt);
    EXPECT_EQ(read(R"({"target_object_id": "a", "force_release": null})")->force_release, std::nullopt);
    EXPECT_EQ(read(R"({"target_object_id": "a", "force_release": false})")->force_release, false);
    EXPECT_EQ(read(R"(["a", true])")->force_release, true);
}

// Only kind is required, which is why an array holding just note is accepted. A kind may also be
// written as an object with the variant as its key, but then the value must be empty: 1 is refused
// here, and null is accepted in ReadsEveryField.
TEST(InputObject, Fields) {
    expect_cases(read_input_object,
                 {
                     {R"({"kind": "tree"})", (std::string("unknown variant `tree`, expected ") + kKinds).c_str()},
                     {R"({"kind": {"mesh": 1}})", "invalid type: integer `1`, expected unit"},
                     {R"({"name": 5})", "invalid type: integer `5`, expected a string"},
                     {R"({"name": "n"})", "missing field `kind`"},
                     {R"({"kind": "mesh", "order": "first"})", "invalid type: string \"first\", expected f64"},
                     {R"({"kind": "mesh", "components": []})", "invalid type: sequence, expected a map"},
                     {R"({"kind": "mesh", "components": null})", "ok"},
                     {R"({"kind": "mesh", "transform": null})", "ok"},
                     {R"({"kind": "mesh", "transform": {"position": [0, 0, 0]}})", "missing field `rotation`"},
                     {R"([])", "invalid length 0, expected struct InputObject with 8 elements"},
                     {R"(["note"])", "ok"},
                     {R"(["note", null, null, null, null, null, null, null, 9])",
                      "invalid length 9, expected 8 elements in sequence"},
                 });
}

// Mixes the spellings in one text: kind as an object, transform as a nested array of position,
// rotation and scale, and keys out of field order.
TEST(InputObject, ReadsEveryField) {
    const Json v = parse(R"({"kind": {"mesh": null}, "id": "o1", "name": "", "parent_id": "root", "order": 2,
        "scene_id": "s1", "transform": [[1, 2, 3], [0, 0, 0, 1], [1, 1, 1]],
        "components": {"b": [1], "a": {"x": null}}})");
    auto r = read_input_object(InputValue::buffered(v));
    // The assertion leaves the test on a failed read, so the dereferences below are reached only
    // with a record in hand.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->kind, ObjectKind::Mesh);
    EXPECT_EQ(r->id, "o1");
    // An empty name is accepted and stays an empty string.
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->parent_id, "root");
    // The JSON integer 2 is accepted for the floating point field, whereas the string first was
    // refused above.
    EXPECT_EQ(r->order, 2.0);
    EXPECT_EQ(r->scene_id, "s1");
    ASSERT_TRUE(r->transform);
    EXPECT_EQ(r->transform->position, (runtime_core::Vec3{1.0, 2.0, 3.0}));
    ASSERT_TRUE(r->components);
    // The input lists b before a and the expected text a before b, so the comparison must not
    // depend on key order. The null under x has to survive as well.
    EXPECT_TRUE(json_equal(*r->components, parse(R"({"a": {"x": null}, "b": [1]})")));
}

// An error inside the nested object comes out unchanged, with no mention of the outer field. The
// misnamed key payload is skipped like any unknown key, so what gets reported is the absent
// object.
TEST(ObjectCreate, NestedObject) {
    expect_cases(read_object_create,
                 {
                     {R"({})", "missing field `object`"},
                     {R"({"payload": {"kind": "mesh"}})", "missing field `object`"},
                     {R"({"object": {"kind": "tree"}})",
                      (std::string("unknown variant `tree`, expected ") + kKinds).c_str()},
                     {R"({"object": null})", "invalid type: null, expected struct InputObject"},
                     {R"([])", "invalid length 0, expected struct ObjectCreate with 1 element"},
                     {R"([["spawn"], 2])", "invalid length 2, expected 1 element in sequence"},
                 });
    const Json v = parse(R"({"object": {"kind": "spawn"}})");
    auto r = read_object_create(InputValue::buffered(v));
    ASSERT_TRUE(r) << r.error().message;
    // Only kind is set, so the comparison also expects the remaining compared fields to keep their
    // defaults when the input leaves them out.
    InputObject expected;
    expected.kind = ObjectKind::Spawn;
    EXPECT_EQ(r->object, expected);
}

constexpr const char* kIdentity = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

// Joins before, the transform member and after into one JSON text. The first part must end where a
// member may start, after the opening brace or a comma, and the default last part closes the
// object.
std::string with_identity(const char* before, const char* after = "}") {
    return std::string(before) + R"("transform": )" + kIdentity + after;
}

// The transform comes last in the built texts, so a bad duration_ms or scope is met before it. A
// duration of -5 is an invalid value, because it is an integer out of range, while 2.0 is an
// invalid type even though it is whole. The scope must be one of two names, but easing takes any
// string.
TEST(ObjectTransform, Fields) {
    expect_cases(read_object_transform,
                 {
                     {R"({"target_object_id": "a"})", "missing field `transform`"},
                     {R"({})", "missing field `target_object_id`"},
                     {with_identity(R"({"target_object_id": "a", "duration_ms": -5, )").c_str(),
                      "invalid value: integer `-5`, expected u64"},
                     {with_identity(R"({"target_object_id": "a", "duration_ms": 2.0, )").c_str(),
                      "invalid type: floating point `2.0`, expected u64"},
                     {with_identity(R"({"target_object_id": "a", "scope": "world", )").c_str(),
                      "unknown variant `world`, expected `session` or `scene`"},
                     {with_identity(R"({"target_object_id": "a", "easing": "whatever-curve", )").c_str(), "ok"},
                     {R"({"target_object_id": "a", "transform": null})",
                      "invalid type: null, expected struct Transform"},
                     {R"(["a"])", "invalid length 1, expected struct ObjectTransform with 7 elements"},
                     {(std::string(R"(["a", )") + kIdentity + R"(, null, null, null, null, null, 8])").c_str(),
                      "invalid length 8, expected 7 elements in sequence"},
                     {(std::string(R"(["a", )") + kIdentity + "]").c_str(), "ok"},
                 });
    // The scope is written as an object whose value is an empty object, which is accepted as an
    // empty variant just as null is for kind.
    const Json v = parse(with_identity(R"({"target_object_id": "a", "scope": {"scene": {}}, "duration_ms": 250,
        "easing": "ease-in", "scene_id": "s", )"));
    auto r = read_object_transform(InputValue::buffered(v));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->scope, StateScope::Scene);
    EXPECT_EQ(r->duration_ms, 250u);
    EXPECT_EQ(r->easing, "ease-in");
    EXPECT_EQ(r->scene_id, "s");
    EXPECT_EQ(r->transform.scale, (runtime_core::Vec3{1.0, 1.0, 1.0}));
}

// Three fields are required and force_release is optional, so an array needs three or four
// elements. When several fields are absent the first in field order is named: with only value
// given, the error is about target_object_id and not component.
TEST(ObjectComponent, Fields) {
    expect_cases(read_object_component,
                 {
                     {R"({"target_object_id": "a", "component": "light"})", "missing field `value`"},
                     {R"({"target_object_id": "a", "value": 1})", "missing field `component`"},
                     {R"({"value": 1})", "missing field `target_object_id`"},
                     {R"(["a", "light"])", "invalid length 2, expected struct ObjectComponent with 4 elements"},
                     {R"(["a", "light", {"intensity": 2}])", "ok"},
                     {R"(["a", "light", 1, false, 5])", "invalid length 5, expected 4 elements in sequence"},
                 });
    // A null value counts as present. Treating null as absent, as the optional fields do, would
    // turn this text into the error for a missing value.
    const Json v = parse(R"({"target_object_id": "a", "component": "light", "value": null})");
    auto r = read_object_component(InputValue::buffered(v));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->value.is_null());
}

// The name must be there but may be empty. Two elements fill the required fields of the array
// form, and force_release may follow as the third.
TEST(ObjectRename, Fields) {
    expect_cases(read_object_rename,
                 {
                     {R"({})", "missing field `target_object_id`"},
                     {R"({"target_object_id": "a"})", "missing field `name`"},
                     {R"({"target_object_id": "a", "name": "", "extra": [1, 2]})", "ok"},
                     {R"(["a", "b"])", "ok"},
                     {R"(["a"])", "invalid length 1, expected struct ObjectRename with 3 elements"},
                     {R"(["a", "b", true, 1])", "invalid length 4, expected 3 elements in sequence"},
                     {R"({"target_object_id": "a", "name": "b", "force_release": 1})",
                      "invalid type: integer `1`, expected a boolean"},
                     {R"(null)", "invalid type: null, expected struct ObjectRename"},
                     {R"("a")", "invalid type: string \"a\", expected struct ObjectRename"},
                 });
}

// A null parent_id is refused and does not stand for having no parent. The order may be null or
// absent, but the string 1 and the boolean true are not converted to numbers.
TEST(ObjectParent, Fields) {
    expect_cases(read_object_parent,
                 {
                     {R"({"target_object_id": "a"})", "missing field `parent_id`"},
                     {R"({"target_object_id": "a", "parent_id": null})", "invalid type: null, expected a string"},
                     {R"({"target_object_id": "a", "parent_id": "p", "order": "1"})",
                      "invalid type: string \"1\", expected f64"},
                     {R"({"target_object_id": "a", "parent_id": "p", "order": true})",
                      "invalid type: boolean `true`, expected f64"},
                     {R"(["a", "p"])", "ok"},
                     {R"(["a"])", "invalid length 1, expected struct ObjectParent with 4 elements"},
                     {R"(["a", "p", 1, true, 5])", "invalid length 5, expected 4 elements in sequence"},
                     {R"({"target_object_id": "a", "parent_id": "p", "force_release": 0})",
                      "invalid type: integer `0`, expected a boolean"},
                     {R"(7)", "invalid type: integer `7`, expected struct ObjectParent"},
                 });
    auto read = [](const char* text) {
        const Json v = parse(text);
        auto r = read_object_parent(InputValue::buffered(v));
        EXPECT_TRUE(r) << text;
        // After a failed read the expectation above has already recorded the failure, and the
        // default record lets the remaining checks run without dereferencing an error.
        return r.value_or(ObjectParent{});
    };
    EXPECT_EQ(read(R"({"target_object_id": "a", "parent_id": "p", "order": 3})").order, 3.0);
    EXPECT_EQ(read(R"({"target_object_id": "a", "parent_id": "p", "order": -2})").order, -2.0);
    EXPECT_EQ(read(R"({"target_object_id": "a", "parent_id": "p", "order": null})").order, std::nullopt);
    // The null holds the third place, so that true lands in the fourth, force_release. Leaving it
    // out would offer true as the order.
    const ObjectParent flag_only = read(R"(["a", "p", null, true])");
    EXPECT_EQ(flag_only.order, std::nullopt);
    EXPECT_EQ(flag_only.force_release, true);
}

// Only target_object_id is required here; the scene may be left out or null.
TEST(ObjectScene, Fields) {
    expect_cases(read_object_scene,
                 {
                     {R"({})", "missing field `target_object_id`"},
                     {R"({"target_object_id": "a", "scene_id": 3})", "invalid type: integer `3`, expected a string"},
                     {R"([])", "invalid length 0, expected struct ObjectScene with 3 elements"},
                     {R"(["a", null, true, 4])", "invalid length 4, expected 3 elements in sequence"},
                     {R"({"target_object_id": "a", "force_release": 2})",
                      "invalid type: integer `2`, expected a boolean"},
                 });
    // Leaving the scene out, giving it as null and using the one-element array must all produce
    // this same record.
    ObjectScene common;
    common.target_object_id = "a";
    for (const char* text : {R"({"target_object_id": "a"})", R"({"target_object_id": "a", "scene_id": null})",
                             R"(["a"])"}) {
        const Json v = parse(text);
        auto r = read_object_scene(InputValue::buffered(v));
        // A failure here leaves the whole test, so the spellings after it are not tried.
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, common) << text;
    }
}

// The expected numbers are zero-based field positions, the same order the array forms use: order
// is 2 in ObjectParent and the third element of its array. The refused names differ from real keys
// by a capital, a trailing blank or an added s, and the empty name is refused too.
TEST(ObjectEditKeys, IdentificationIsExact) {
    EXPECT_EQ(identify_object_transform_field("scene_id"), 6u);
    EXPECT_EQ(identify_object_transform_field("Scene_id"), std::nullopt);
    EXPECT_EQ(identify_input_object_field("components"), 7u);
    EXPECT_EQ(identify_input_object_field("kind "), std::nullopt);
    EXPECT_EQ(identify_object_component_field("value"), 2u);
    EXPECT_EQ(identify_object_parent_field("order"), 2u);
    EXPECT_EQ(identify_object_parent_field(""), std::nullopt);
    EXPECT_EQ(identify_object_scene_field("force_release"), 2u);
    EXPECT_EQ(identify_object_rename_field("name"), 1u);
    EXPECT_EQ(identify_object_target_field("target_object_ids"), std::nullopt);
    EXPECT_EQ(identify_object_create_field("object"), 0u);
}

}  // namespace
}  // namespace corvalen::protocol
