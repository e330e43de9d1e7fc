// Handout inputs nested and flat, handout.create, and the publish and
// update payloads.
#include <gtest/gtest.h>

#include "corvalen/protocol/payloads_handout.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::outcome;
using testing::parse;

// This returns the record itself, for tests that look at values; the table tests need only the
// outcome text. The JSON is destroyed on return, so the record must not refer to it.
template <class Reader>
auto read_text(Reader reader, std::string_view json) {
    const Json v = parse(json);
    return reader(InputValue::buffered(v));
}

// The nested and the flat reading apply the same rules to the keys of an
// object; every row is checked against both.
constexpr testing::Case kObjectCases[] = {
    {R"({})", "ok"},
    {R"({"title": null})", "ok"},
    {R"({"asset_ids": []})", "ok"},
    {R"({"id": 1})", "invalid type: integer `1`, expected a string"},
    {R"({"title": false})", "invalid type: boolean `false`, expected a string"},
    {R"({"body": ["line 1", "line 2"]})", "invalid type: sequence, expected a string"},
    {R"({"asset_ids": "a1"})", "invalid type: string \"a1\", expected a sequence"},
    {R"({"asset_ids": ["a1", 3]})", "invalid type: integer `3`, expected a string"},
    {R"({"asset_ids": [null]})", "invalid type: null, expected a string"},
    {R"({"audience": null})", "ok"},
    {R"({"audience": {"scope": "gm"}})", "ok"},
    {R"({"audience": {}})", "missing field `scope`"},
    {R"({"audience": {"scope": "nobody"}})",
     "unknown variant `nobody`, expected one of `all`, `gm`, `owner`, `participants`, `everyone_except`"},
    {R"({"audience": "gm"})", "invalid type: string \"gm\", expected internally tagged enum Audience"},
    {R"({"Title": 5, "attachments": {}, "order": "x"})", "ok"},
    // Entry order decides: asset_ids sorts before title.
    {R"({"title": 1, "asset_ids": 2})", "invalid type: integer `2`, expected a sequence"},
};

// The table fixes what each key accepts. A whole field may be null, but an element of `asset_ids`
// may not: `[null]` fails because the element type is a plain string. Keys outside the table, such
// as `Title` and `order`, are skipped whatever they hold. The JSON text is added to each check, so
// a failure shows which row it came from.
TEST(HandoutInputReading, NestedObjectForm) {
    for (const auto& c : kObjectCases) {
        EXPECT_EQ(testing::read_outcome(read_handout_input, c.json), c.expected) << c.json;
    }
}

// The table holds objects only, because arrays are where the forms part: a nested handout may be
// an array, handout.create may not. A row added to the table is run through all three readers, so
// it must hold for each of them.
TEST(HandoutInputReading, FlatReadingAppliesTheSameRules) {
    for (const auto& c : kObjectCases) {
        EXPECT_EQ(testing::read_outcome(read_handout_input_flattened, c.json), c.expected) << c.json;
    }
    // The same rules again through handout.create, whose other keys form the
    // flat input.
    for (const auto& c : kObjectCases) {
        // No row has a `handout` key, so each key falls through to the flat input and its error
        // must arrive unchanged. A row with that key would break this loop's assumption.
        EXPECT_EQ(testing::read_outcome(read_handout_create, c.json), c.expected) << c.json;
    }
}

// A handout input may be an array, which CharacterInput does not allow. Its fields are all
// optional, so `[]` reads as an empty input and the sixth element, not a missing one, causes the
// length error.
TEST(HandoutInputReading, ArrayFormAndOtherValues) {
    expect_cases(read_handout_input, {
        {R"([])", "ok"},
        {R"(["h1", "Title", "Body"])", "ok"},
        {R"([null, null, null, null, null, "x"])", "invalid length 6, expected 5 elements in sequence"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"(null)", "invalid type: null, expected struct HandoutInput"},
        {R"("h1")", "invalid type: string \"h1\", expected struct HandoutInput"},
        {R"(true)", "invalid type: boolean `true`, expected struct HandoutInput"},
    });
    auto r = read_text(read_handout_input, R"(["h1", "Title", "Body"])");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (HandoutInput{"h1", "Title", "Body", std::nullopt, std::nullopt}));
}

TEST(HandoutInputReading, ValuesAsGiven) {
    // Nothing is tidied up while reading: the empty id stays an empty string and the title keeps
    // its spaces. Any trimming or check for emptiness is left to the code that uses the record.
    auto r = read_text(read_handout_input, R"({"id": "", "title": " T ", "asset_ids": [],
        "audience": {"scope": "participants", "participant_ids": ["p1"], "include_gm": false}})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->id, "");
    EXPECT_EQ(r->title, " T ");
    EXPECT_FALSE(r->body.has_value());
    // An empty list is a given value, unlike the absent body above, so an update can tell "no
    // assets" from "assets not mentioned".
    ASSERT_TRUE(r->asset_ids.has_value());
    EXPECT_TRUE(r->asset_ids->empty());
    ASSERT_TRUE(r->audience.has_value());
    EXPECT_EQ(*r->audience, (Audience{AudienceScope::Participants, {"p1"}, false}));

    auto nothing = read_text(read_handout_input, R"({"title": null})");
    ASSERT_TRUE(nothing.has_value());
    // A null title gives the same record as no keys at all.
    EXPECT_EQ(*nothing, HandoutInput{});
}

// These positions are also the places in the array form: in `["h1", "T", null, ["a"]]` the list
// stands at 3, the index of `asset_ids`. Moving a field changes both.
TEST(HandoutInputReading, KeyTable) {
    EXPECT_EQ(identify_handout_input_field("id"), 0u);
    EXPECT_EQ(identify_handout_input_field("title"), 1u);
    EXPECT_EQ(identify_handout_input_field("body"), 2u);
    EXPECT_EQ(identify_handout_input_field("asset_ids"), 3u);
    EXPECT_EQ(identify_handout_input_field("audience"), 4u);
    EXPECT_EQ(identify_handout_input_field("Title"), std::nullopt);
    EXPECT_EQ(identify_handout_input_field("attachments"), std::nullopt);
    // handout.create claims just `handout`. A `nullopt` for `title` is what hands that key on to
    // the flat input, where it has index 1.
    EXPECT_EQ(identify_handout_create_field("handout"), 0u);
    EXPECT_EQ(identify_handout_create_field("title"), std::nullopt);
    EXPECT_EQ(identify_handout_create_field(""), std::nullopt);
}

TEST(HandoutInputReading, RepeatedKeysOfAnEntryList) {
    const Json t = "t";
    const Json nil;
    // The first title is null and stores nothing, but the key has been seen, so the second is a
    // duplicate.
    const Entry two_titles[] = {{"title", &nil}, {"title", &t}};
    EXPECT_EQ(outcome(read_handout_input_flattened(InputValue::entries(two_titles, ReadPath::Buffered))),
              "duplicate field `title`");
    // The two nulls do not follow each other directly, and the flat `title` between them does not
    // hide the repeat.
    const Entry two_handouts[] = {{"handout", &nil}, {"title", &t}, {"handout", &nil}};
    EXPECT_EQ(outcome(read_handout_create(InputValue::entries(two_handouts, ReadPath::Buffered))),
              "duplicate field `handout`");
}

TEST(HandoutCreateReading, NestedAndFlat) {
    auto flat = read_text(read_handout_create, R"({"title": "T", "body": "B"})");
    ASSERT_TRUE(flat.has_value());
    EXPECT_FALSE(flat->handout.has_value());
    EXPECT_EQ(flat->flattened, (HandoutInput{std::nullopt, "T", "B", std::nullopt, std::nullopt}));

    // The nested handout is in array form with four of its five elements: null leaves the body
    // empty and the audience is absent. The flat title next to it is kept apart and does not
    // replace "T".
    auto nested = read_text(read_handout_create, R"({"handout": ["h1", "T", null, ["a"]], "title": "flat"})");
    ASSERT_TRUE(nested.has_value());
    ASSERT_TRUE(nested->handout.has_value());
    EXPECT_EQ(*nested->handout,
              (HandoutInput{"h1", "T", std::nullopt, std::vector<std::string>{"a"}, std::nullopt}));
    EXPECT_EQ(nested->flattened.title, "flat");

    auto null_handout = read_text(read_handout_create, R"({"handout": null})");
    ASSERT_TRUE(null_handout.has_value());
    EXPECT_EQ(*null_handout, HandoutCreate{});

    // In `[1, 2, 3, 4, 5, 6]` both the first element and the length are wrong. Elements are read
    // before the length is judged, so the message is about the 1. In the row with `body` and
    // `handout`, `body` sorts first and is faulty as well, but flat keys wait until the last
    // entry, so the nested 2 is reported.
    expect_cases(read_handout_create, {
        {R"([])", "invalid type: sequence, expected struct HandoutCreate"},
        {R"(null)", "invalid type: null, expected struct HandoutCreate"},
        {R"("h")", "invalid type: string \"h\", expected struct HandoutCreate"},
        {R"({"handout": 5})", "invalid type: integer `5`, expected struct HandoutInput"},
        {R"({"handout": [1, 2, 3, 4, 5, 6]})", "invalid type: integer `1`, expected a string"},
        // A failure inside `handout` comes first, wherever it stands.
        {R"({"body": 1, "handout": {"title": 2}})", "invalid type: integer `2`, expected a string"},
        {R"({"handout": {}, "title": 3})", "invalid type: integer `3`, expected a string"},
    });
}

TEST(HandoutPayloads, PublishAndUpdate) {
    // Only `handout_id` is required. `audience` sorts before it, so when both are faulty the
    // audience is reported, and a good audience still leaves the missing id to be found at the
    // end.
    expect_cases(read_handout_publish, {
        {R"(["h1"])", "ok"},
        {R"({"handout_id": "h1", "audience": null})", "ok"},
        {R"({"audience": {"scope": "all"}})", "missing field `handout_id`"},
        {R"({"audience": 1, "handout_id": 2})", "invalid type: integer `1`, expected internally tagged enum Audience"},
        {R"([])", "invalid length 0, expected struct HandoutPublish with 2 elements"},
        {R"(["h", null, 1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(7)", "invalid type: integer `7`, expected struct HandoutPublish"},
    });
    auto p = read_text(read_handout_publish, R"(["h1"])");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (HandoutPublish{"h1", std::nullopt}));

    // `changes` may be an empty array here, because it is a HandoutInput and that has an array
    // form; character.update refuses the same value. It may not be null or absent, so an update
    // that changes nothing still has to say so with `{}` or `[]`.
    expect_cases(read_handout_update, {
        {R"({"handout_id": "h", "changes": {}})", "ok"},
        {R"({"handout_id": "h", "changes": []})", "ok"},
        {R"({"handout_id": "h", "changes": null})", "invalid type: null, expected struct HandoutInput"},
        {R"({"handout_id": "h"})", "missing field `changes`"},
        {R"({"changes": {}})", "missing field `handout_id`"},
        {R"({"changes": {"id": 1}, "handout_id": 2})", "invalid type: integer `1`, expected a string"},
        {R"(["h"])", "invalid length 1, expected struct HandoutUpdate with 2 elements"},
        {R"(["h", {}, 1])", "invalid length 3, expected 2 elements in sequence"},
    });
    auto u = read_text(read_handout_update, R"({"handout_id": "h", "changes": {"body": "new"}})");
    ASSERT_TRUE(u.has_value());
    // Only the body is set. The other four fields stay `nullopt`, so the update does not look as
    // if it emptied them.
    EXPECT_EQ(u->changes, (HandoutInput{std::nullopt, std::nullopt, "new", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace corvalen::protocol
