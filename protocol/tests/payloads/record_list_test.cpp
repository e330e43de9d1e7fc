/*
 * Checks that a JSON array becomes a vector of records in the same order, that a faulty element
 * fails the whole read, and that memory reserved in advance stays bounded. The tests parse literal
 * text into a Json value, wrap it in an InputValue and look either at the records or at the text
 * from `outcome`, which is "ok" on success and the error message otherwise. The same reading is
 * reached three ways: through a reader function given as an argument, through the named character
 * sheet lists, and through a list field in a record layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/test_support.h"
#include "corvalen/protocol/character_sheet_lists.h"
#include "corvalen/protocol/object_edits.h"
#include "corvalen/protocol/record_list.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

ReadResult<std::vector<ObjectTarget>> read_targets(const InputValue& v) {
    return read_record_list(v, &read_object_target);
}

TEST(RecordList, ElementsInOrderOnBothPaths) {
    const Json v = parse(R"([{"target_object_id": "a"}, ["b", true], {"target_object_id": "a"}])");
    // The buffered and the direct input must give identical records, so one set of assertions runs
    // on both. The second element uses the positional form, where `["b", true]` fills
    // target_object_id and then force_release.
    for (const InputValue& in : {InputValue::buffered(v), InputValue::direct(v)}) {
        auto r = read_targets(in);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 3u);
        EXPECT_EQ((*r)[0].target_object_id, "a");
        EXPECT_EQ((*r)[1].target_object_id, "b");
        EXPECT_EQ((*r)[1].force_release, true);
        // Equal elements all remain, in their places.
        EXPECT_EQ((*r)[2], (*r)[0]);
    }
}

// An element's error comes out unchanged, with no index or prefix. In the second case element 1
// lacks its id and element 2 has a wrong type, yet only the missing field is reported; the third
// case swaps the two faults and the type error wins.
TEST(RecordList, FirstFaultyElementIsTheWholeError) {
    struct Case {
        const char* json;
        const char* outcome;
    };
    const Case cases[] = {
        {R"([])", "ok"},
        {R"([{"target_object_id": "a"}, {}, {"target_object_id": 5}])", "missing field `target_object_id`"},
        {R"([{"target_object_id": 5}, {}])", "invalid type: integer `5`, expected a string"},
        {R"({"target_object_id": "a"})", "invalid type: map, expected a sequence"},
        {R"(null)", "invalid type: null, expected a sequence"},
        {R"("a")", "invalid type: string \"a\", expected a sequence"},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read_targets(InputValue::buffered(v))), c.outcome) << c.json;
    }
}

TEST(RecordList, AdvanceReservationIsCapped) {
    struct Big {
        char bytes[4096];
    };
    EXPECT_EQ(kind::list_reserve_count<Big>(10), 10u);
    EXPECT_EQ(kind::list_reserve_count<Big>(256), 256u);
    EXPECT_EQ(kind::list_reserve_count<Big>(257), 256u);
    // The shift starts from std::size_t because an int cannot be shifted by 40 bits. The three
    // capped results agree: 256 records of 4096 bytes are 1,048,576 bytes, and a larger requested
    // count does not raise that.
    EXPECT_EQ(kind::list_reserve_count<Big>(std::size_t{1} << 40), 256u);
    struct Huge {
        char bytes[kind::kMaxListReserveBytes * 2];
    };
    // A record larger than the cap still reserves one element.
    EXPECT_EQ(kind::list_reserve_count<Huge>(5), 1u);

    // A long list still reads whole beyond the reservation.
    Json many = Json::array();
    for (int i = 0; i < 40000; ++i) many.push_back(Json::array({"x"}));
    auto r = read_targets(InputValue::buffered(many));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 40000u);
}

TEST(RecordList, CharacterSheetLists) {
    const Json empty = parse("[]");
    // An empty array is a valid list of zero records for each of these four readers.
    EXPECT_EQ(read_expression_list(InputValue::buffered(empty))->size(), 0u);
    EXPECT_EQ(read_status_field_list(InputValue::buffered(empty))->size(), 0u);
    EXPECT_EQ(read_palette_entry_list(InputValue::buffered(empty))->size(), 0u);
    EXPECT_EQ(read_parameter_field_list(InputValue::buffered(empty))->size(), 0u);

    const Json expressions = parse(R"([{"id": "smile"}, ["angry", "怒り"], {"id": "smile"}])");
    auto e = read_expression_list(InputValue::buffered(expressions));
    ASSERT_TRUE(e) << e.error().message;
    ASSERT_EQ(e->size(), 3u);
    EXPECT_EQ((*e)[1].name, "怒り");
    EXPECT_EQ((*e)[2], (*e)[0]);
    // Element 1 has a name but no id, and element 2 has an id of the wrong type; the earlier
    // element decides the message.
    const Json bad = parse(R"([{"id": "smile"}, {"name": "x"}, {"id": 3}])");
    EXPECT_EQ(outcome(read_expression_list(InputValue::buffered(bad))), "missing field `id`");
    const Json params = parse(R"([{"name": "職業", "value": "探偵"}, {"name": "x"}])");
    EXPECT_EQ(outcome(read_parameter_field_list(InputValue::buffered(params))), "missing field `value`");
    // The parsed temporary lives until the end of the full expression, so it is still there while
    // the reader and `outcome` run.
    EXPECT_EQ(outcome(read_palette_entry_list(InputValue::buffered(parse("{}")))),
              "invalid type: map, expected a sequence");
}

struct Holder {
    std::vector<ObjectTarget> targets;
};
// The element reader is a template argument of the field kind, so the layout stays constexpr and
// needs no reader object at run time.
constexpr auto kHolderLayout =
    record<Holder>("Holder", field<kind::RecordList<&read_object_target>>("targets", &Holder::targets));

TEST(RecordList, AsARecordField) {
    const Json ok = parse(R"({"targets": [["a"], ["b"]]})");
    auto r = read_record(InputValue::buffered(ok), kHolderLayout);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->targets.size(), 2u);
    // Null does not count as an empty or absent list here; the field reports the same error as the
    // list read on its own.
    const Json bad = parse(R"({"targets": null})");
    EXPECT_EQ(outcome(read_record(InputValue::buffered(bad), kHolderLayout)),
              "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace corvalen::protocol
