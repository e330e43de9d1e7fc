// Character sheet records, the flat character fields, character inputs
// nested and flat, and the character command payloads.
#include <gtest/gtest.h>

#include "corvalen/protocol/payloads_character.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::outcome;
using testing::parse;

// The caller owns the parsed document, so it lives on after the call and a test can compare a
// result with it, as ValuesAsGiven does with `holder["avatar_config"]`. Each call overwrites the
// holder, so comparisons with one document must be done before the next call.
ReadResult<CharacterInput> input_of(std::string_view json, Json& holder) {
    holder = parse(json);
    return read_character_input(InputValue::buffered(holder));
}

// Only `id` is required, and it is the first array element, so `["smile"]` reads and the two
// absent trailing elements count as not given. The two length errors differ in wording: too few
// elements names the struct and its full size, too many names just the number of elements. A row
// marked "ok" says no more than that the read succeeded, which is why the values are checked
// separately below.
TEST(CharacterSheetRecords, Expression) {
    expect_cases(read_expression, {
        {R"({"id": "smile"})", "ok"},
        {R"({"name": "Smile"})", "missing field `id`"},
        {R"([])", "invalid length 0, expected struct Expression with 3 elements"},
        {R"(["smile"])", "ok"},
        {R"(["smile", "Smile", "a1", 4])", "invalid length 4, expected 3 elements in sequence"},
        {R"("smile")", "invalid type: string \"smile\", expected struct Expression"},
        {R"({"id": "s", "portrait_asset_id": 3})", "invalid type: integer `3`, expected a string"},
    });
    // Keys match by exact case. `Name` is an unknown key and its "x" is dropped, while `name` is
    // known and its null reads as not given, so both end in an empty name.
    const Json v = parse(R"({"id": "smile", "Name": "x", "name": null})");
    auto r = read_expression(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Expression{"smile", std::nullopt, std::nullopt}));
}

// No field is required here, so an empty object and an empty array both give an empty record. A
// bare null is still refused: null may stand for an optional field, not for the record itself.
TEST(CharacterSheetRecords, PaletteEntry) {
    expect_cases(read_palette_entry, {
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"({"kind": ""})", "ok"},
        {R"(["a", "b", "c", "d", "e", "f"])", "invalid length 6, expected 5 elements in sequence"},
        {R"(null)", "invalid type: null, expected struct PaletteEntry"},
        {R"({"label": true})", "invalid type: boolean `true`, expected a string"},
    });
    // Four of the five elements are given and fill the fields in declaration order. Comparing the
    // whole record also checks that the fifth stays `nullopt` and does not become an empty string.
    const Json v = parse(R"(["p1", "Attack", "2d6", "any text"])");
    auto r = read_palette_entry(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (PaletteEntry{"p1", "Attack", "2d6", "any text", std::nullopt}));
}

// `name` and `value` are required. Missing fields are looked for after the entries, in field
// order, so `{}` reports `name` although `value` is absent too. A null `value` is a type error and
// not a missing field, because the key was there. For the short array `["HP"]` the message speaks
// of 6 elements, the full size, although two are enough.
TEST(CharacterSheetRecords, StatusField) {
    expect_cases(read_status_field, {
        {R"({"id": "dex", "name": "DEX", "value": 16})", "ok"},
        {R"({})", "missing field `name`"},
        {R"({"name": "HP"})", "missing field `value`"},
        {R"({"name": "HP", "value": null})", "invalid type: null, expected f64"},
        {R"({"name": "HP", "value": "16"})", "invalid type: string \"16\", expected f64"},
        {R"({"name": "HP", "value": 1, "constraints": []})", "invalid type: sequence, expected a map"},
        {R"({"name": "HP", "value": 1, "constraints": 3})", "invalid type: integer `3`, expected a map"},
        {R"({"name": "HP", "value": 1, "private": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"name": "HP", "value": 1, "max": null, "constraints": null, "private": null})", "ok"},
        {R"(["HP"])", "invalid length 1, expected struct StatusField with 6 elements"},
        {R"(["HP", 3, null, null, null, null, 7])", "invalid length 7, expected 6 elements in sequence"},
    });
    // `constraints` is held as free-form JSON: it must be a map, but its contents are not checked,
    // so the unknown `note` with its nested null has to come back unchanged. The integers -4 and
    // 10 are read into floating point fields.
    const Json v = parse(R"({"name": "HP", "value": -4, "max": 10,
                             "constraints": {"min": 0, "max": 10, "note": [1, {"a": null}]}})");
    auto r = read_status_field(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value, -4.0);
    EXPECT_EQ(r->max, 10.0);
    ASSERT_TRUE(r->constraints.has_value());
    EXPECT_TRUE(json_equal(*r->constraints, v["constraints"]));
    // The JSON key is `private`, a C++ keyword, so the member has another name. An absent key
    // leaves it empty, which is not the same as false.
    EXPECT_FALSE(r->is_private.has_value());

    // The two required fields stand first in the array order, so a pair is a complete status. The
    // first element is the name here, whereas in an Expression it is the id; reordering the fields
    // would change what existing arrays mean.
    const Json pair = parse(R"(["HP", 2.5])");
    auto p = read_status_field(InputValue::buffered(pair));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->name, "HP");
    EXPECT_EQ(p->value, 2.5);
    EXPECT_FALSE(p->id.has_value());
}

// A parameter's value is text and nothing is converted to it: 3 and false are refused, where a
// status would take the 3 as a number. The last row has acceptable values in its first four
// places, so the fifth element is its one fault and the length error is what gets reported.
TEST(CharacterSheetRecords, ParameterField) {
    expect_cases(read_parameter_field, {
        {R"({"name": "job", "value": "mage"})", "ok"},
        {R"({"value": "mage"})", "missing field `name`"},
        {R"({"name": "job"})", "missing field `value`"},
        {R"({"name": "job", "value": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"name": "job", "value": false})", "invalid type: boolean `false`, expected a string"},
        {R"({"name": "job", "value": "m", "private": null})", "ok"},
        {R"(["job"])", "invalid length 1, expected struct ParameterField with 4 elements"},
        {R"(["job", "m", "id", true, 5])", "invalid length 5, expected 4 elements in sequence"},
    });
}

// The rows follow the order of the key table checked in KeyTable, from `name` at 0 to
// `secret_profile` at 21, so a field without a row is easy to spot. Errors inside nested records
// come out unchanged, with no path to the field: `{"statuses": [{"value": 1}]}` says just that
// `name` is missing. Keys that are not in the table are skipped with their values unread, so
// `"Name": 5` does no harm.
TEST(CharacterFields, EveryFieldByItsForm) {
    // For `source_revision` the JSON kind counts before the range. 7.0 is floating point and has
    // the wrong type although it is whole; -1 is an integer, so it has the right type but an
    // invalid value. 18446744073709551616 is 2^64, one more than a u64 can hold, so it arrives as
    // a floating point number and is reported as one. In `private_fields` a variant may be a
    // string or a map with one key, and `name` is the only variant.
    expect_cases(read_character_input, {
        {R"({})", "ok"},
        {R"({"name": null, "listed": null})", "ok"},
        {R"({"name": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"kind": []})", "invalid type: sequence, expected a string"},
        {R"({"statuses": {}})", "invalid type: map, expected a sequence"},
        {R"({"statuses": [{"value": 1}]})", "missing field `name`"},
        {R"({"parameters": [{"name": "a", "value": 1}]})", "invalid type: integer `1`, expected a string"},
        {R"({"palette": [[1]]})", "invalid type: integer `1`, expected a string"},
        {R"({"sort_status_id": 2})", "invalid type: integer `2`, expected a string"},
        {R"({"order": "1"})", "invalid type: string \"1\", expected f64"},
        {R"({"profile": false})", "invalid type: boolean `false`, expected a string"},
        {R"({"portrait_asset_id": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"avatar_asset_id": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"avatar_set_id": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"avatar_config": []})", "invalid type: sequence, expected a map"},
        {R"({"sheet_url": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"expressions": [{}]})", "missing field `id`"},
        {R"({"dice_system": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"source_template_id": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"source_revision": 7.0})", "invalid type: floating point `7.0`, expected u64"},
        {R"({"source_revision": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"source_revision": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"listed": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"stowed": 0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"hud_status_ids": "hp"})", "invalid type: string \"hp\", expected a sequence"},
        {R"({"hud_status_ids": ["hp", 2]})", "invalid type: integer `2`, expected a string"},
        {R"({"private_fields": ["name"]})", "ok"},
        {R"({"private_fields": [{"name": {}}]})", "ok"},
        {R"({"private_fields": ["profile"]})", "unknown variant `profile`, expected `name`"},
        {R"({"secret_profile": 1})", "invalid type: integer `1`, expected a string"},
        // The first faulty key in the object's order is reported.
        {R"({"stowed": 1, "kind": 2})", "invalid type: integer `2`, expected a string"},
        {R"({"Name": 5, "unknown": [1], "name": "ok"})", "ok"},
    });
}

TEST(CharacterFields, ValuesAsGiven) {
    Json holder;
    auto r = input_of(R"({"id": "c1", "name": "Alice", "order": 3, "source_revision": 7, "statuses": [],
                          "avatar_config": {"a": [1, null, {"b": {}}]}, "listed": false,
                          "hud_status_ids": ["hp", "mp"], "private_fields": ["name"], "Name": "ignored"})",
                     holder);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->id, "c1");
    const CharacterFields& f = r->fields;
    // The document also holds `Name` with "ignored", so this checks that the differently cased key
    // does not replace the real one.
    EXPECT_EQ(f.name, "Alice");
    // `order` and `source_revision` are both written as integers, but the first is stored as a
    // double and the second as an unsigned integer.
    EXPECT_EQ(f.order, 3.0);
    EXPECT_EQ(f.source_revision, 7u);
    // A given but empty list is present with no elements, while `parameters`, which is absent, has
    // no value at all. Code that applies changes needs this difference to tell "no statuses" from
    // "statuses not mentioned".
    ASSERT_TRUE(f.statuses.has_value());
    EXPECT_TRUE(f.statuses->empty());
    EXPECT_FALSE(f.parameters.has_value());
    ASSERT_TRUE(f.avatar_config.has_value());
    EXPECT_TRUE(json_equal(*f.avatar_config, holder["avatar_config"]));
    // An empty optional never equals false, so this passes only if the given false was kept; the
    // absent `stowed` has no value.
    EXPECT_EQ(f.listed, false);
    EXPECT_FALSE(f.stowed.has_value());
    EXPECT_EQ(f.hud_status_ids, (std::vector<std::string>{"hp", "mp"}));
    EXPECT_EQ(f.private_fields, (std::vector<CharacterPrivateField>{CharacterPrivateField::Name}));
    EXPECT_FALSE(f.kind.has_value());

    // This replaces the document in `holder`, so the comparison with `avatar_config` has to stand
    // above it.
    auto half = input_of(R"({"order": 2.5})", holder);
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(half->fields.order, 2.5);
}

// After reading, an explicit null and an absent key look the same. Code that uses the record
// therefore cannot take null as a request to clear a field; an empty string or an empty list does
// stay visible as a given value.
TEST(CharacterFields, EmptyAndNullReadAlike) {
    Json holder;
    auto empty = input_of("{}", holder);
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->id.has_value());
    EXPECT_FALSE(empty->fields.name.has_value());
    EXPECT_FALSE(empty->fields.listed.has_value());
    auto nulls = input_of(R"({"id": null, "name": null, "listed": null})", holder);
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->id.has_value());
    EXPECT_FALSE(nulls->fields.name.has_value());
    EXPECT_FALSE(nulls->fields.listed.has_value());
}

// The identifiers return a key's position in its table, or `nullopt` for a key the table does not
// know. A field added in the middle moves the positions after it, so the numbers here have to move
// with it. `id` is not one of the 22 shared fields; it belongs to CharacterInput alone.
TEST(CharacterFields, KeyTable) {
    ASSERT_EQ(character_field_names().size(), 22u);
    EXPECT_EQ(identify_character_fields_field("name"), 0u);
    EXPECT_EQ(identify_character_fields_field("sort_status_id"), 5u);
    EXPECT_EQ(identify_character_fields_field("avatar_config"), 11u);
    EXPECT_EQ(identify_character_fields_field("source_revision"), 16u);
    EXPECT_EQ(identify_character_fields_field("secret_profile"), 21u);
    EXPECT_EQ(identify_character_fields_field("Name"), std::nullopt);
    EXPECT_EQ(identify_character_fields_field("id"), std::nullopt);
    EXPECT_EQ(identify_character_fields_field(""), std::nullopt);
    // CharacterInput puts `id` at 0 in front of the shared fields, so each of them moves up by
    // one: `secret_profile` is 21 in the table of the fields and 22 here.
    EXPECT_EQ(identify_character_input_field("id"), 0u);
    EXPECT_EQ(identify_character_input_field("secret_profile"), 22u);
    // `character` is the one key that character.create knows itself. `name` is unknown at this
    // level, and that is what leaves it to the flat input.
    EXPECT_EQ(identify_character_create_field("character"), 0u);
    EXPECT_EQ(identify_character_create_field("name"), std::nullopt);
    EXPECT_EQ(identify_character_create_field(""), std::nullopt);
}

// Unlike the sheet records, this input has no array form: `["c1"]` is refused although its element
// would suit the id, and the message gives no element count. In the last group `avatar_config`
// alone would have said "expected a map", so "expected a string" shows that the id was judged
// first.
TEST(CharacterInputReading, OnlyAnObject) {
    expect_cases(read_character_input, {
        {R"([])", "invalid type: sequence, expected struct CharacterInput"},
        {R"(["c1"])", "invalid type: sequence, expected struct CharacterInput"},
        {R"(null)", "invalid type: null, expected struct CharacterInput"},
        {R"(3)", "invalid type: integer `3`, expected struct CharacterInput"},
        {R"({"id": 3})", "invalid type: integer `3`, expected a string"},
    });
    // The id is read as it is met, the fields only after the last entry: a
    // bad id wins over a bad field that sorts before it.
    expect_cases(read_character_input, {
        {R"({"avatar_config": 5, "id": 5})", "invalid type: integer `5`, expected a string"},
    });
}

TEST(CharacterInputReading, DirectPathFromATemplateEntry) {
    // A status in array form is allowed inside the object. Its fourth element is `max`, so the
    // second 5 is the one checked below, and the null before it leaves an optional field empty.
    const Json entry = parse(R"({"id": "t1", "name": "Goblin", "statuses": [["HP", 5, null, 5, null, null]],
                                 "private_fields": [{"name": {}}]})");
    auto r = read_character_input_value(entry);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->id, "t1");
    ASSERT_TRUE(r->fields.statuses.has_value());
    ASSERT_EQ(r->fields.statuses->size(), 1u);
    EXPECT_EQ((*r->fields.statuses)[0].max, 5.0);
    // The same texts as the buffered reading.
    for (std::string_view text : {"null", "[]", R"({"source_revision": 7.0})",
                                  R"({"statuses": [["HP", 1, null, null, null, null, 1]]})"}) {
        // Both readers get the same document and must agree on the whole outcome, error text
        // included. The inputs cover a wrong outer kind, a wrong number kind, and a status with
        // seven elements instead of six.
        const Json v = parse(text);
        EXPECT_EQ(outcome(read_character_input_value(v)), outcome(read_character_input(InputValue::buffered(v))))
            << text;
    }
    // The loop only compares the two readers with each other and would pass if both changed their
    // wording, so one text is written out here.
    EXPECT_EQ(outcome(read_character_input_value(parse("[1]"))),
              "invalid type: sequence, expected struct CharacterInput");
}

// The entries are built by hand so that a key can stand twice. They hold pointers to the values,
// so `a` and `nil` have to outlive them. In the first list another key stands between the two ids,
// which shows that a repeat need not follow directly.
TEST(CharacterInputReading, RepeatedKeysOfAnEntryList) {
    const Json a = "a";
    const Json nil;
    const Entry two_ids[] = {{"id", &a}, {"name", &a}, {"id", &a}};
    EXPECT_EQ(outcome(read_character_input(InputValue::entries(two_ids, ReadPath::Buffered))),
              "duplicate field `id`");
    // The first `name` is null and leaves the field empty, yet the second is still a duplicate.
    // What counts is that the key was seen, so a check for a value already stored would miss this
    // case.
    const Entry two_names[] = {{"name", &nil}, {"name", &a}};
    EXPECT_EQ(outcome(read_character_input(InputValue::entries(two_names, ReadPath::Buffered))),
              "duplicate field `name`");
    // The same holds for `character`: two nulls give no nested input, but the key is still
    // repeated.
    const Entry two_characters[] = {{"character", &nil}, {"character", &nil}};
    EXPECT_EQ(outcome(read_character_create(InputValue::entries(two_characters, ReadPath::Buffered))),
              "duplicate field `character`");
}

TEST(CharacterCreateReading, NestedAndFlatInputs) {
    const Json only_nested = parse(R"({"character": {"id": "c1", "name": "Alice"}})");
    auto r = read_character_create(InputValue::buffered(only_nested));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->character.has_value());
    EXPECT_EQ(r->character->id, "c1");
    EXPECT_EQ(r->character->fields.name, "Alice");
    // `flattened` is a plain member and exists even when nothing was written flat. Its fields are
    // then empty, so whether `character` has a value is what tells the nested form from the flat
    // one.
    EXPECT_FALSE(r->flattened.id.has_value());
    EXPECT_FALSE(r->flattened.fields.name.has_value());

    // `parent_id` and `force_release` are fields of neither input. They are dropped, whatever the
    // type of their values.
    const Json only_flat = parse(R"({"name": "Bob", "kind": "npc", "parent_id": 3, "force_release": "x"})");
    r = read_character_create(InputValue::buffered(only_flat));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->character.has_value());
    EXPECT_EQ(r->flattened.fields.name, "Bob");
    EXPECT_EQ(r->flattened.fields.kind, "npc");

    // With both forms present nothing is merged: each side keeps its own name, and the nested
    // input does not take over the id from the top level.
    const Json both = parse(R"({"character": {"name": "A"}, "id": "top", "name": "B"})");
    r = read_character_create(InputValue::buffered(both));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->character.has_value());
    EXPECT_EQ(r->character->fields.name, "A");
    EXPECT_FALSE(r->character->id.has_value());  // a top-level id is the flat input's
    EXPECT_EQ(r->flattened.id, "top");
    EXPECT_EQ(r->flattened.fields.name, "B");

    // A null `character` counts as not given, so the payload is read as a flat one and not
    // refused.
    const Json null_character = parse(R"({"character": null, "name": "C"})");
    r = read_character_create(InputValue::buffered(null_character));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->character.has_value());
    EXPECT_EQ(r->flattened.fields.name, "C");
}

// `character` is read when its key is met, the flat keys only after the last entry. In
// `{"character": {"order": "x"}, "avatar_config": 1}` the key `avatar_config` sorts first and is
// faulty too, yet the error about "x" is reported. The flat error "top" shows only once the nested
// input has been read without failure, as in the last row.
TEST(CharacterCreateReading, Errors) {
    expect_cases(read_character_create, {
        {R"([])", "invalid type: sequence, expected struct CharacterCreate"},
        {R"("x")", "invalid type: string \"x\", expected struct CharacterCreate"},
        {R"(null)", "invalid type: null, expected struct CharacterCreate"},
        {R"({"character": []})", "invalid type: sequence, expected struct CharacterInput"},
        {R"({"character": 1})", "invalid type: integer `1`, expected struct CharacterInput"},
        {R"({"id": 4})", "invalid type: integer `4`, expected a string"},
        // A failure inside `character` comes first, wherever it stands.
        {R"({"character": {"order": "x"}, "avatar_config": 1})", "invalid type: string \"x\", expected f64"},
        {R"({"order": "top", "character": {"order": "inner"}})", "invalid type: string \"inner\", expected f64"},
        {R"({"character": {}, "order": "top"})", "invalid type: string \"top\", expected f64"},
    });
}

TEST(CharacterPayloads, ReleaseRefAndBody) {
    // The single field is optional, so an empty object, an empty array and `[null]` all read. A
    // body that is given must be complete: a position without a rotation fails, while an unknown
    // key such as `tracked` is skipped.
    expect_cases(read_character_release, {
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"([null])", "ok"},
        {R"([null, null])", "invalid length 2, expected 1 element in sequence"},
        {R"(null)", "invalid type: null, expected struct CharacterRelease"},
        {R"({"body": 1})", "invalid type: integer `1`, expected struct PoseTransform"},
        {R"({"body": {"position": [0, 0, 0]}})", "missing field `rotation`"},
        {R"({"body": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "tracked": true}})", "ok"},
    });
    expect_cases(read_character_ref, {
        {R"({"character_id": "c", "x": {"any": [1]}})", "ok"},
        {R"(["c"])", "ok"},
        {R"([])", "invalid length 0, expected struct CharacterRef with 1 element"},
        {R"(["c", "d"])", "invalid length 2, expected 1 element in sequence"},
        {R"({})", "missing field `character_id`"},
    });
    // In the last row the body is itself an array, `[[0, 0, 0]]`: a pose with one element, its
    // position. That is why the message counts 1 against the 3 elements of PoseTransform and not
    // the three coordinates.
    expect_cases(read_character_body_command, {
        {R"({"character_id": "c"})", "ok"},
        {R"(["c", {"position": [1, 2, 3], "rotation": [0, 0, 0, 1]}])", "ok"},
        {R"([])", "invalid length 0, expected struct CharacterBodyCommand with 2 elements"},
        {R"(["c", null, 1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"body": [[0, 0, 0]], "character_id": "c"})",
         "invalid length 1, expected struct PoseTransform with 3 elements"},
    });
    const Json v = parse(R"({"character_id": "c"})");
    auto r = read_character_body_command(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->body.has_value());
}

// Objects are read in sorted key order and arrays by position, so the same two faults give
// different errors. In `{"character_id": 5, "changes": []}` the key `changes` sorts first and is
// reported; in `[5, []]` the 5 comes first. `changes` is required, so null is refused here,
// whereas character.create accepts a null `character`.
TEST(CharacterPayloads, Update) {
    expect_cases(read_character_update, {
        {R"({"character_id": "c", "changes": {"name": "n"}})", "ok"},
        {R"({"character_id": 5, "changes": []})", "invalid type: sequence, expected struct CharacterInput"},
        {R"([5, []])", "invalid type: integer `5`, expected a string"},
        {R"({"character_id": "c", "changes": null})", "invalid type: null, expected struct CharacterInput"},
        {R"({"character_id": "c"})", "missing field `changes`"},
        {R"({"changes": {}})", "missing field `character_id`"},
        {R"(["c"])", "invalid length 1, expected struct CharacterUpdate with 2 elements"},
        {R"(["c", {}, 1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"character_id": "c", "changes": {"listed": 1}})", "invalid type: integer `1`, expected a boolean"},
    });
    // The outer record may be an array, but the changes inside it must be an object. The `id`
    // within the changes is a field of its own, kept next to `character_id`.
    const Json v = parse(R"(["c", {"id": "c", "stowed": true}])");
    auto r = read_character_update(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->character_id, "c");
    EXPECT_EQ(r->changes.id, "c");
    EXPECT_EQ(r->changes.fields.stowed, true);
}

// `mode` is optional and its variants match by exact case. It may be a string or a map such as
// `{"max": null}`, but not a number. Type and variant errors come before missing fields:
// `{"status_id": 5, "mode": "SET"}` has no `character_id`, yet the message is about SET, because
// `mode` sorts before `status_id` and absent keys are looked for last.
TEST(CharacterPayloads, Status) {
    expect_cases(read_character_status, {
        {R"({"character_id": "c", "status_id": "hp", "value": 3})", "ok"},
        {R"({"character_id": "c", "status_id": "hp", "value": true})",
         "invalid type: boolean `true`, expected f64"},
        {R"({"character_id": "c", "status_id": "hp", "value": 1, "mode": "SET"})",
         "unknown variant `SET`, expected one of `set`, `add`, `max`"},
        {R"({"character_id": "c", "status_id": "hp", "value": 1, "mode": 2})",
         "invalid type: integer `2`, expected string or map"},
        {R"({"character_id": "c", "status_id": "hp", "value": 1, "mode": {"max": null}})", "ok"},
        {R"(["c", "hp", -2])", "ok"},
        {R"(["c", "hp"])", "invalid length 2, expected struct CharacterStatus with 4 elements"},
        {R"(["c", "hp", 1, "add", 0])", "invalid length 5, expected 4 elements in sequence"},
        {R"({"value": 1})", "missing field `character_id`"},
        {R"({"character_id": "c", "value": 1})", "missing field `status_id`"},
        {R"({"character_id": "c", "status_id": "s"})", "missing field `value`"},
        {R"({"status_id": 5, "mode": "SET"})", "unknown variant `SET`, expected one of `set`, `add`, `max`"},
        {R"({"character_id": 5})", "invalid type: integer `5`, expected a string"},
    });
    // The row above shows only that the map form is accepted; this checks that its key selects the
    // mode.
    const Json v = parse(R"({"character_id": "c", "status_id": "hp", "value": 3, "mode": {"max": null}})");
    auto r = read_character_status(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value, 3.0);
    EXPECT_EQ(r->mode, StatusMode::Max);
}

TEST(CharacterPayloads, AvatarPlace) {
    // Two coordinates and four fail with different texts: too few names an array of length 3, too
    // many names 3 elements. The last row has the same text as the four coordinates, but there the
    // 3 are the fields of the payload itself.
    expect_cases(read_character_avatar_place, {
        {R"({"character_id": "c", "position": null})", "ok"},
        {R"({"character_id": "c", "position": [1, 2]})", "invalid length 2, expected an array of length 3"},
        {R"({"character_id": "c", "position": [1, 2, 3, 4]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"character_id": "c", "rotation": [0, 0, true, 1]})", "invalid type: boolean `true`, expected f64"},
        {R"(["c"])", "ok"},
        {R"([])", "invalid length 0, expected struct CharacterAvatarPlace with 3 elements"},
        {R"(["c", null, null, 1])", "invalid length 4, expected 3 elements in sequence"},
    });
    // Numbers are kept as given: the rotation `[0, 0, 0, 2]` does not have length one and is
    // neither refused nor scaled. Code that needs a unit rotation has to see to that itself.
    const Json v = parse(R"({"character_id": "c", "position": [1, -2, 0.5], "rotation": [0, 0, 0, 2]})");
    auto r = read_character_avatar_place(InputValue::buffered(v));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->position, (std::array<double, 3>{1.0, -2.0, 0.5}));
    EXPECT_EQ(r->rotation, (std::array<double, 4>{0.0, 0.0, 0.0, 2.0}));
}

}  // namespace
}  // namespace corvalen::protocol
