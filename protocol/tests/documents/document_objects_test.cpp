/*
 * Checks the readers for DocumentObject and ModelLodLevel, each of which accepts an object with
 * named keys or an array with values in field order. Inputs are mostly read on the direct path and
 * reduced to `ok` or an exact error message; a smaller table runs ModelLodLevel on the buffered
 * path, where surplus array elements are worded differently. The last test pins the field
 * positions that the key lookups return.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/document_objects.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// Rows built from pieces own their text.
struct Row {
    std::string json;
    // Either `ok` or the complete error message; the comparison is exact, so a change in wording
    // fails the row.
    std::string expected;
};

// Supplies the required transform, so that a row can vary one other member without tripping over a
// missing field.
constexpr const char* kTransform = R"({"position": [0,0,0], "rotation": [0,0,0,1], "scale": [1,1,1]})";

// The text in `members` goes straight after the transform, so it must be empty or begin with a
// comma: `, "order": 3` gives an object with four keys. The std::string conversion is needed
// because a string literal and a char pointer cannot be added.
std::string object_json(const std::string& members) {
    return R"({"id": "o1", "kind": "mesh", "transform": )" + std::string(kTransform) + members + "}";
}

std::string read_object(std::string_view json) { return outcome(read_document_object_value(parse(json))); }
std::string read_level(std::string_view json) { return outcome(read_model_lod_level_value(parse(json))); }

TEST(DocumentObject, RequiredFieldsAloneAndOptionalNullsReadAlike) {
    const Json bare = parse(object_json(""));
    // Null in each of the five optional fields must give the same record as leaving the keys out.
    const Json nulls = parse(
        object_json(R"(, "name": null, "parent_id": null, "order": null, "scene_id": null, "components": null)"));
    auto a = read_document_object_value(bare);
    auto b = read_document_object_value(nulls);
    ASSERT_TRUE(a.has_value()) << a.error().message;
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->id, "o1");
    EXPECT_EQ(a->kind, ObjectKind::Mesh);
    EXPECT_FALSE(a->name || a->parent_id || a->order || a->scene_id || a->components);
}

TEST(DocumentObject, FieldValues) {
    auto o = read_document_object_value(
        parse(object_json(R"(, "name": "机", "parent_id": "root", "order": 3, "scene_id": "s1",)"
                          R"( "components": {"material": {"color": "#fff"}, "weight": 2}, "ID": 1, "extra": [1, 2])")));
    // The unknown keys `ID` and `extra` do not stop the read. `ID` holds an integer, which would
    // be a type error if it were matched to `id`.
    ASSERT_TRUE(o.has_value()) << o.error().message;
    EXPECT_EQ(o->name, "机");
    EXPECT_EQ(o->parent_id, "root");
    ASSERT_TRUE(o->order.has_value());
    EXPECT_EQ(*o->order, 3.0);
    EXPECT_EQ(o->scene_id, "s1");
    ASSERT_TRUE(o->components.has_value());
    // Components stay as raw JSON, so nested members of differing shapes survive unchanged.
    EXPECT_TRUE(json_equal(*o->components, parse(R"({"material": {"color": "#fff"}, "weight": 2})")));
}

TEST(DocumentObject, ObjectFormErrors) {
    const std::string t = kTransform;
    // Missing fields are reported in the order id, kind, transform: an object with just a
    // transform names `id`. A wrong value wins over a missing field, so a null `id` gives a type
    // error although the transform is absent too. Kind is given as text or as a one-key object; an
    // integer index such as 2 is refused.
    const Row rows[] = {
        {object_json(R"(, "order": "3")"), "invalid type: string \"3\", expected f64"},
        {object_json(R"(, "components": [])"), "invalid type: sequence, expected a map"},
        {object_json(R"(, "components": 1)"), "invalid type: integer `1`, expected a map"},
        {object_json(R"(, "name": 5)"), "invalid type: integer `5`, expected a string"},
        {R"({"ID": "o1", "kind": "mesh", "transform": )" + t + "}", "missing field `id`"},
        {R"({"transform": )" + t + "}", "missing field `id`"},
        {R"({"id": "o1", "transform": )" + t + "}", "missing field `kind`"},
        {R"({"id": "o1", "kind": "mesh"})", "missing field `transform`"},
        {R"({"id": null, "kind": "mesh"})", "invalid type: null, expected a string"},
        {R"({"id": "o1", "kind": "boat"})",
         "unknown variant `boat`, expected one of `group`, `mesh`, `light`, `audio`, `effect`, `collider`, `volume`, "
         "`spawn`, `socket`, `trigger`, `panel`, `character_entity`, `note`"},
        {R"({"id": "o1", "kind": {"light": null}, "transform": )" + t + "}", "ok"},
        // A document is read on the direct path, where `{}` is no unit value.
        {R"({"id": "o1", "kind": {"light": {}}})", "invalid type: map, expected unit"},
        {R"({"id": "o1", "kind": {}})", "invalid value: map, expected map with a single key"},
        {R"({"id": "o1", "kind": 2})", "invalid type: integer `2`, expected string or map"},
        {R"({"id": "o1", "kind": "mesh", "transform": [[0,0,0], [0,0,0,1]]})",
         "invalid length 2, expected struct Transform with 3 elements"},
        {R"("o1")", "invalid type: string \"o1\", expected struct DocumentObject"},
        {R"(null)", "invalid type: null, expected struct DocumentObject"},
    };
    for (const auto& r : rows) EXPECT_EQ(read_object(r.json), r.expected) << r.json;
}

TEST(DocumentObject, ArrayForm) {
    const std::string t = "[[0,0,0], [0,0,0,1], [1,1,1]]";
    // The order is id, kind, transform, name, parent_id, order, scene_id, components. The first
    // three are required and the tail may be left off, so three elements read while two fail with
    // `invalid length 2`. Eight is the maximum; a ninth element is an error rather than being
    // ignored. In the last row the string "1" sits in the sixth place, which is `order`.
    const Row rows[] = {
        {R"(["o1", "group", )" + t + "]", "ok"},
        {R"(["o1", "group", )" + t + R"(, "n", "p", 1, "s", {}])", "ok"},
        {R"(["o1", "group", )" + t + R"(, null, null, null, null, null])", "ok"},
        {R"(["o1", "group", )" + t + R"(, "n", "p", 1, "s", {}, 9])",
         "invalid length 9, expected fewer elements in array"},
        {R"(["o1", "group"])", "invalid length 2, expected struct DocumentObject with 8 elements"},
        {R"([])", "invalid length 0, expected struct DocumentObject with 8 elements"},
        {R"(["o1", "group", )" + t + R"(, "n", "p", "1"])", "invalid type: string \"1\", expected f64"},
    };
    for (const auto& r : rows) EXPECT_EQ(read_object(r.json), r.expected) << r.json;
}

TEST(ModelLodLevel, DirectPath) {
    // Neither field is optional, so null is a type error here, and an empty object names
    // `asset_id`, the first of the two. In array form one element is too few and three are too
    // many.
    const Row rows[] = {
        {R"({"asset_id": "far.glb", "switch_below_screen_height": 0.05})", "ok"},
        {R"({"asset_id": "far.glb"})", "missing field `switch_below_screen_height`"},
        {R"({})", "missing field `asset_id`"},
        {R"({"asset_id": "far.glb", "switch_below_screen_height": null})", "invalid type: null, expected f64"},
        {R"({"asset_id": "far.glb", "switch_below_screen_height": "0.2"})",
         "invalid type: string \"0.2\", expected f64"},
        {R"({"asset_id": null, "switch_below_screen_height": 0.2})", "invalid type: null, expected a string"},
        {R"(["far.glb", 0.05])", "ok"},
        {R"(["far.glb"])", "invalid length 1, expected struct ModelLodLevel with 2 elements"},
        {R"(["far.glb", 0.05, 1])", "invalid length 3, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct ModelLodLevel"},
    };
    for (const auto& r : rows) EXPECT_EQ(read_level(r.json), r.expected) << r.json;
    // An integer literal is accepted for the f64 field and arrives as 1.0.
    auto level = read_model_lod_level_value(parse(R"({"asset_id": "a", "switch_below_screen_height": 1})"));
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(level->switch_below_screen_height, 1.0);
    auto pair = read_model_lod_level_value(parse(R"(["a", 0.05])"));
    ASSERT_TRUE(pair.has_value());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*pair, (ModelLodLevel{"a", 0.05}));
}

TEST(ModelLodLevel, BufferedPathCountsSurplusInSequence) {
    // The same three-element array fails on both paths, but the direct one says `expected fewer
    // elements in array` where this one states the count of 2.
    testing::expect_cases(&read_model_lod_level,
                          {
                              {R"(["far.glb", 0.05, 1])", "invalid length 3, expected 2 elements in sequence"},
                              {R"([])", "invalid length 0, expected struct ModelLodLevel with 2 elements"},
                              // The reader does not judge the range.
                              {R"({"asset_id": "a", "switch_below_screen_height": -1})", "ok"},
                              {R"({"asset_id": "a", "switch_below_screen_height": 5})", "ok"},
                          });
}

TEST(DocumentKeys, ExactAndCaseSensitive) {
    EXPECT_EQ(identify_document_object_field("id"), 0u);
    // Position 7 is the last of the eight fields and matches the place of components in the array
    // form.
    EXPECT_EQ(identify_document_object_field("components"), 7u);
    EXPECT_EQ(identify_document_object_field("ID"), std::nullopt);
    // A trailing space is enough to make the key unknown; names are not trimmed before the lookup.
    EXPECT_EQ(identify_document_object_field("order "), std::nullopt);
    EXPECT_EQ(identify_model_lod_level_field("switch_below_screen_height"), 1u);
    EXPECT_EQ(identify_model_lod_level_field("asset"), std::nullopt);
}

}  // namespace
}  // namespace corvalen::protocol
