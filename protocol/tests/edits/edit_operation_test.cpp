/*
 * Checks the reader for edit operations, whose tag sits beside the fields of its payload, or comes
 * first when the operation is written as an array. The tag, given as text or as an index, selects
 * the payload record, and whatever remains is handed to that record's reader. After the tests of
 * tag handling come tables for the individual payload records, which are read on the buffered path
 * through their own functions.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/edit_operation.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::outcome;
using testing::parse;

// The 24 tags stand in index order, so `document.set_initial_scene` is 0 and
// `character_template.delete` is 23. Inserting a tag in the middle would shift the index of those
// after it and break input that uses numbers.
constexpr const char* kAllTags =
    "one of `document.set_initial_scene`, `document.set_model_lod`, `object.create`, `object.set_transform`, "
    "`object.set_component`, `object.rename`, `object.reparent`, `object.set_scene`, `object.delete`, "
    "`object.duplicate`, `collection.upsert`, `collection.delete`, `scene.upsert`, `scene.delete`, "
    "`handout.upsert`, `handout.delete`, `automation.upsert`, `automation.delete`, `lua.upsert`, `lua.delete`, "
    "`cutin.upsert`, `cutin.delete`, `character_template.upsert`, `character_template.delete`";

// Returns a value, so a fatal ASSERT cannot be used in it. A failed read is recorded and a default
// operation returned, after which the calling test goes on with that default.
EditOperation read_ok(std::string_view json) {
    const Json v = parse(json);
    auto op = read_edit_operation(InputValue::buffered(v));
    // The error is asked for only when there is one, because calling error() on a successful
    // result is not allowed.
    EXPECT_TRUE(op.has_value()) << json << ": " << (op ? "" : op.error().message);
    return op ? std::move(*op) : EditOperation{};
}

TEST(EditOperation, TagByTextOrIndexSelectsTheRow) {
    const EditOperation by_text = read_ok(R"({"type": "object.delete", "target_object_id": "o1"})");
    EXPECT_EQ(by_text.type, EditOperationType::ObjectDelete);
    ASSERT_TRUE(std::holds_alternative<ObjectTarget>(by_text.payload));
    EXPECT_EQ(std::get<ObjectTarget>(by_text.payload).target_object_id, "o1");
    // Index 8 and the array form must give a record equal to the text form, leaving no trace of
    // how the tag was written.
    EXPECT_EQ(read_ok(R"({"type": 8, "target_object_id": "o1"})"), by_text);
    EXPECT_EQ(read_ok(R"(["object.delete", "o1"])"), by_text);

    // The tag comes after the field here, so the reader must not depend on `type` being the first
    // key.
    const EditOperation dup = read_ok(R"({"target_object_id": "o1", "type": "object.duplicate"})");
    EXPECT_EQ(dup.type, EditOperationType::ObjectDuplicate);
    // Delete and duplicate carry the same payload, which leaves `type` as the one thing that
    // distinguishes the two operations.
    EXPECT_EQ(std::get<ObjectTarget>(dup.payload), std::get<ObjectTarget>(by_text.payload));

    const EditOperation legacy = read_ok(R"({"type": "scene.upsert", "scene_id": "s1"})");
    EXPECT_EQ(legacy.type, EditOperationType::SceneUpsert);
    EXPECT_EQ(std::get<LegacyEdit>(legacy.payload).scene_id, "s1");

    const EditOperation rename = read_ok(R"(["object.rename", "o1", "扉"])");
    EXPECT_EQ(rename.type, EditOperationType::ObjectRename);
    EXPECT_EQ(std::get<ObjectRename>(rename.payload).name, "扉");
}

TEST(EditOperation, EveryTagReachesItsOwnReader) {
    // Each tag with an empty object: the required field named is the first of
    // that tag's record (records without required fields read).
    const char* first_required[] = {
        "missing field `scene_id`",         "missing field `base_asset_id`",    "missing field `object`",
        "missing field `target_object_id`", "missing field `target_object_id`", "missing field `target_object_id`",
        "missing field `target_object_id`", "missing field `target_object_id`", "missing field `target_object_id`",
        "missing field `target_object_id`", "missing field `collection`",       "missing field `collection`",
    };
    // Runs each tag twice, as text and as number. For i = 8 the inputs are `{"type":
    // "object.delete"}` and `{"type": 8}`, and both must report `target_object_id` as missing.
    for (std::size_t i = 0; i < kEditOperationTags.size(); ++i) {
        // The first 12 tags have a required field; from index 12 on, the tags lead to a record
        // without one, so an otherwise empty object reads. The comparison also keeps the lookup
        // inside the 12-element array.
        const std::string expected = i < 12 ? first_required[i] : "ok";
        const std::string tagged = R"({"type": ")" + std::string(kEditOperationTags[i]) + R"("})";
        const std::string indexed = R"({"type": )" + std::to_string(i) + "}";
        EXPECT_EQ(testing::read_outcome(&read_edit_operation, tagged), expected) << tagged;
        EXPECT_EQ(testing::read_outcome(&read_edit_operation, indexed), expected) << indexed;
        auto op = identify_edit_operation_tag(kEditOperationTags[i]);
        ASSERT_TRUE(op.has_value());
        // Enumerator values must equal the positions in the tag table, because the numeric form
        // depends on it; the next line closes the circle from enumerator back to text.
        EXPECT_EQ(static_cast<std::size_t>(*op), i);
        EXPECT_EQ(edit_operation_tag(*op), kEditOperationTags[i]);
    }
}

TEST(EditOperation, ShapeAndTagErrors) {
    const std::string unknown = std::string("unknown variant `object.move`, expected ") + kAllTags;
    const std::string upper = std::string("unknown variant `Object.Delete`, expected ") + kAllTags;
    // An index has to be a non-negative integer: 24 is out of range, but -1 and 1.0 are refused by
    // type. A one-key object is no tag here, although it is one for draft operations. Fields
    // nested under a `payload` key are not found, hence the missing `object`. In array form the
    // tag is not counted, so `["object.delete"]` has length 0 and `[8, "o1", true, 3]` has length
    // 3.
    expect_cases(&read_edit_operation,
                 {
                     {R"({"type": 24})", "invalid value: integer `24`, expected variant index 0 <= i < 24"},
                     {R"({"type": -1})", "invalid type: integer `-1`, expected variant identifier"},
                     {R"({"type": null})", "invalid type: null, expected variant identifier"},
                     {R"({"type": 1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
                     {R"({"type": {"object.delete": null}})", "invalid type: map, expected variant identifier"},
                     {R"({"type": "object.move"})", unknown},
                     {R"({"type": "Object.Delete", "target_object_id": "o"})", upper},
                     {R"({"target_object_id": 5})", "missing field `type`"},
                     {R"({"type": "object.delete"})", "missing field `target_object_id`"},
                     // A tag error comes before any payload error, whatever the key order.
                     {R"({"a": 1, "target_object_id": 5, "type": "nope"})",
                      std::string("unknown variant `nope`, expected ") + kAllTags},
                     {R"({"type": "object.create", "payload": {"object": {"kind": "group"}}})",
                      "missing field `object`"},
                     {R"(["object.delete"])", "invalid length 0, expected struct ObjectTarget with 2 elements"},
                     {R"([])", "missing field `type`"},
                     // The payload is what follows the tag.
                     {R"([8, "o1", true, 3])", "invalid length 3, expected 2 elements in sequence"},
                     {R"("object.delete")",
                      "invalid type: string \"object.delete\", expected internally tagged enum EditOperation"},
                     {R"(3)", "invalid type: integer `3`, expected internally tagged enum EditOperation"},
                     {R"(null)", "invalid type: null, expected internally tagged enum EditOperation"},
                     {R"(true)", "invalid type: boolean `true`, expected internally tagged enum EditOperation"},
                 });
}

TEST(EditOperation, TagIdentification) {
    // 23 and 24 sit on either side of the limit, the last valid index and the first invalid one.
    EXPECT_EQ(identify_edit_operation_index(23), EditOperationType::CharacterTemplateDelete);
    EXPECT_EQ(outcome(identify_edit_operation_index(24)),
              "invalid value: integer `24`, expected variant index 0 <= i < 24");
    EXPECT_EQ(identify_edit_operation_tag_bytes("lua.upsert"), EditOperationType::LuaUpsert);
    // The stray byte 0xFF is replaced by U+FFFD in the message, and the tag is reported as unknown
    // instead of being cut short.
    EXPECT_EQ(outcome(identify_edit_operation_tag_bytes("lua\xff")),
              std::string("unknown variant `lua\xEF\xBF\xBD`, expected ") + kAllTags);
    // A draft operation tag is not an edit operation tag; the two sets are looked up separately.
    EXPECT_EQ(outcome(identify_edit_operation_tag("edit.batch")),
              std::string("unknown variant `edit.batch`, expected ") + kAllTags);
}

TEST(EditOperation, ListStopsAtTheFirstFault) {
    // In the second row the first operation is complete, so the fault comes from the second. That
    // one lacks both its target and its name, and the target is reported because it is the earlier
    // field. An empty list is valid.
    expect_cases(&read_edit_operation_list,
                 {
                     {R"([])", "ok"},
                     {R"([{"type": "object.delete", "target_object_id": "a"}, {"type": "object.rename"}])",
                      "missing field `target_object_id`"},
                     {R"({"type": "object.delete"})", "invalid type: map, expected a sequence"},
                 });
}

TEST(DocumentInitialScene, Forms) {
    // Unknown keys in the object form are ignored, but a surplus array element is an error, since
    // an array gives the reader no name by which to pass over it. The count in the message is
    // singular for a record with one field.
    expect_cases(&read_document_initial_scene,
                 {
                     {R"({"scene_id": "s1", "other": 1})", "ok"},
                     {R"(["s1"])", "ok"},
                     {R"([])", "invalid length 0, expected struct DocumentInitialScene with 1 element"},
                     {R"(["s1", "s2"])", "invalid length 2, expected 1 element in sequence"},
                     {R"({"scene_id": null})", "invalid type: null, expected a string"},
                     {R"({})", "missing field `scene_id`"},
                     {R"("s1")", "invalid type: string \"s1\", expected struct DocumentInitialScene"},
                 });
}

TEST(DocumentModelLod, Forms) {
    // The levels must be given but may be empty; null does not stand for an empty list. Levels are
    // read in order, so in the row with three of them the second stops the read with its missing
    // `asset_id`. The array form applies inside the list too, where `["m", 0.2, 1]` has one
    // element too many.
    expect_cases(&read_document_model_lod,
                 {
                     {R"({"base_asset_id": "near", "levels": []})", "ok"},
                     {R"({"base_asset_id": "near", "levels": null})", "invalid type: null, expected a sequence"},
                     {R"({"base_asset_id": "near", "levels": {}})", "invalid type: map, expected a sequence"},
                     {R"({"base_asset_id": "near"})", "missing field `levels`"},
                     {R"({})", "missing field `base_asset_id`"},
                     {R"({"base_asset_id": "n", "levels": [{"asset_id": "m", "switch_below_screen_height": 0.2},)"
                      R"( {"switch_below_screen_height": 0.1}, ["f", 0.05]]})",
                      "missing field `asset_id`"},
                     {R"({"base_asset_id": "n", "levels": [{"asset_id": "m"}]})",
                      "missing field `switch_below_screen_height`"},
                     {R"({"base_asset_id": "n", "levels": [["m", "0.2"]]})",
                      "invalid type: string \"0.2\", expected f64"},
                     {R"({"base_asset_id": "n", "levels": [["m", 0.2, 1]]})",
                      "invalid length 3, expected 2 elements in sequence"},
                     {R"(["near"])", "invalid length 1, expected struct DocumentModelLod with 2 elements"},
                     {R"(["near", [], 1])", "invalid length 3, expected 2 elements in sequence"},
                 });
    // An object and an array in the same list must yield equal kinds of records in the order
    // given, with the integer 1 read as 1.0.
    const Json v = parse(R"({"base_asset_id": "n", "levels": [{"asset_id": "m", "switch_below_screen_height": 1},)"
                         R"( ["f", 0.05]]})");
    auto lod = read_document_model_lod(InputValue::buffered(v));
    ASSERT_TRUE(lod.has_value()) << lod.error().message;
    EXPECT_EQ(lod->levels, (std::vector<ModelLodLevel>{{"m", 1.0}, {"f", 0.05}}));
}

TEST(CollectionEdits, Upsert) {
    // Held apart from the table because two of its rows share this tail, one for wrong letter case
    // and one for an unknown name.
    constexpr const char* kCollections =
        "one of `scene_presets`, `handouts`, `automations`, `lua_scripts`, `cutins`, `character_templates`";
    // The collection is given as text or as a one-key object, and an integer index is refused. The
    // upsert itself may be an array, but its entity may not: `["handouts", []]` fails on the inner
    // array, while `["handouts", {}]` reads because an entity has no required keys. Faults deep
    // inside the entity, such as an unknown audience scope, come out with their own message.
    expect_cases(&read_collection_upsert,
                 {
                     {R"({"collection": "handouts", "entity": {"id": "h", "title": "t", "body": "b", "asset_ids": []}})",
                      "ok"},
                     {R"({"collection": "handouts", "entity": []})",
                      "invalid type: sequence, expected struct AuthoringResource"},
                     {R"(["handouts", []])", "invalid type: sequence, expected struct AuthoringResource"},
                     {R"(["handouts", {}])", "ok"},
                     {R"({"collection": "Handouts", "entity": {}})",
                      std::string("unknown variant `Handouts`, expected ") + kCollections},
                     {R"({"collection": "maps", "entity": {}})",
                      std::string("unknown variant `maps`, expected ") + kCollections},
                     {R"({"collection": 2, "entity": {}})", "invalid type: integer `2`, expected string or map"},
                     {R"({"collection": {"cutins": {}}, "entity": {}})", "ok"},
                     {R"({"collection": {"cutins": null, "handouts": null}, "entity": {}})",
                      "invalid value: map, expected map with a single key"},
                     {R"({"collection": "handouts", "entity": {"audience": {"scope": "nobody"}}})",
                      "unknown variant `nobody`, expected one of `all`, `gm`, `owner`, `participants`, "
                      "`everyone_except`"},
                     {R"({"entity": {}})", "missing field `collection`"},
                     {R"({})", "missing field `collection`"},
                     {R"({"collection": "cutins"})", "missing field `entity`"},
                     {R"(["cutins"])", "invalid length 1, expected struct CollectionUpsert with 2 elements"},
                     {R"(["cutins", {}, {}])", "invalid length 3, expected 2 elements in sequence"},
                 });
    const Json v = parse(R"({"collection": "handouts", "entity": {"id": "h", "asset_ids": ["a"]}})");
    auto up = read_collection_upsert(InputValue::buffered(v));
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->collection, Collection::Handouts);
    EXPECT_EQ(up->entity.id, "h");
    // The entity is not checked against its collection: `asset_ids` is no field of the shared
    // record and is kept in `extra`, so its data is not lost.
    EXPECT_TRUE(json_equal(up->entity.extra, parse(R"({"asset_ids": ["a"]})")));
}

TEST(CollectionEdits, Delete) {
    // Both fields are required and `collection` comes first in the array form. The id must be a
    // string, so the integer 1 is refused rather than converted.
    expect_cases(&read_collection_delete,
                 {
                     {R"({"collection": "lua_scripts", "id": "main"})", "ok"},
                     {R"(["lua_scripts", "main"])", "ok"},
                     {R"(["lua_scripts", "main", 1])", "invalid length 3, expected 2 elements in sequence"},
                     {R"(["lua_scripts"])", "invalid length 1, expected struct CollectionDelete with 2 elements"},
                     {R"({"id": "main"})", "missing field `collection`"},
                     {R"({"collection": "cutins"})", "missing field `id`"},
                     {R"({"collection": "cutins", "id": 1})", "invalid type: integer `1`, expected a string"},
                     {R"(1)", "invalid type: integer `1`, expected struct CollectionDelete"},
                 });
}

TEST(LegacyEdit, Forms) {
    // None of the seven fields is required, so an empty object, an empty array and seven nulls all
    // read, and the limit shows up at an eighth element. `value` may be null, but when it is given
    // it must be an object, as the record behind it has no array form.
    expect_cases(&read_legacy_edit,
                 {
                     {R"({})", "ok"},
                     {R"([])", "ok"},
                     {R"({"value": "x"})", "invalid type: string \"x\", expected struct AuthoringResource"},
                     {R"({"value": []})", "invalid type: sequence, expected struct AuthoringResource"},
                     {R"({"scene_id": 4})", "invalid type: integer `4`, expected a string"},
                     {R"({"scene_id": null, "value": null})", "ok"},
                     {R"([null, null, null, null, null, null, null])", "ok"},
                     {R"([null, null, null, null, null, null, null, null])",
                      "invalid length 8, expected 7 elements in sequence"},
                     {R"("s1")", "invalid type: string \"s1\", expected struct LegacyEdit"},
                 });
    // Goes through the full operation reader, so the tag, the id beside it and the nested value
    // are checked together. `handout_id` and the `id` inside the value are separate fields that
    // happen to match here.
    const EditOperation op = read_ok(
        R"({"type": "handout.upsert", "handout_id": "h1", "value": {"id": "h1", "title": "t", "body": "b",)"
        R"( "asset_ids": ["a"], "audience": {"scope": "all"}, "order": 2}})");
    EXPECT_EQ(op.type, EditOperationType::HandoutUpsert);
    const auto& edit = std::get<LegacyEdit>(op.payload);
    EXPECT_EQ(edit.handout_id, "h1");
    ASSERT_TRUE(edit.value.has_value());
    EXPECT_EQ(edit.value->title, "t");
    EXPECT_EQ(edit.value->order, 2.0);
    EXPECT_TRUE(json_equal(edit.value->extra, parse(R"({"asset_ids": ["a"]})")));
    // An id that was not sent stays unset, even though the same record serves the scene tags as
    // well.
    EXPECT_FALSE(edit.scene_id.has_value());
}

TEST(EditKeys, Identification) {
    // `value` comes first and `character_id` last, at 6 of seven fields. An array therefore starts
    // with the value and needs nulls in the places before a later id.
    EXPECT_EQ(identify_legacy_edit_field("value"), 0u);
    EXPECT_EQ(identify_legacy_edit_field("character_id"), 6u);
    EXPECT_EQ(identify_legacy_edit_field("Value"), std::nullopt);
    // The entity and the id both stand at position 1, after the collection, which agrees with the
    // array forms used above.
    EXPECT_EQ(identify_collection_upsert_field("entity"), 1u);
    EXPECT_EQ(identify_collection_delete_field("id"), 1u);
    EXPECT_EQ(identify_document_model_lod_field("levels"), 1u);
    EXPECT_EQ(identify_document_initial_scene_field("scene_id"), 0u);
    EXPECT_EQ(identify_document_initial_scene_field(""), std::nullopt);
}

}  // namespace
}  // namespace corvalen::protocol
