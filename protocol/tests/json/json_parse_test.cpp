/*
 * Pins what the JSON readers accept, the values they build, and the description, line and column
 * they report on failure. Three kinds of reader are covered: the plain parser, the member readers
 * that give the keys of one object with the byte spans of their values, and a parser that also
 * notes repeated keys. They share the nesting limit kMaxJsonDepth, which is tested exactly at and
 * one past the limit using two text builders.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_repeats.h"

namespace corvalen {
namespace {

// A depth of 2 gives [[]]: the innermost array is empty, so the text holds nothing but nesting.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A depth of 2 gives {"a":{"a":1}}. The number at the bottom is needed for valid JSON and does not
// count as a level, since the text is accepted at exactly kMaxJsonDepth.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text.append(depth, '}');
    return text;
}

TEST(JsonParse, NumberKindsStayApart) {
    struct Case {
        const char* text;
        Json::value_t kind;
    };
    // The spelling picks the kind: a fraction or exponent makes a float, so 1e2 is one although it
    // is whole. Integers are unsigned up to 2^64-1 and signed down to -2^63; one step beyond
    // either end the value becomes a float instead of an error.
    const Case cases[] = {
        {"0", Json::value_t::number_unsigned},
        {"-0", Json::value_t::number_unsigned},
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"-1", Json::value_t::number_integer},
        {"-9223372036854775808", Json::value_t::number_integer},
        {"1.0", Json::value_t::number_float},
        {"1e2", Json::value_t::number_float},
        {"-0.0", Json::value_t::number_float},
        {"18446744073709551616", Json::value_t::number_float},
        {"-9223372036854775809", Json::value_t::number_float},
    };
    for (const auto& c : cases) {
        auto v = parse_json_value(c.text);
        // A fatal check, because the next line dereferences the result.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->type(), c.kind) << c.text;
    }
}

TEST(JsonParse, MinusZeroIntegerIsUnsignedZero) {
    auto v = parse_json_value("-0");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->get<std::uint64_t>(), 0u);
    EXPECT_EQ(to_compact_json(*v), "0");
}

TEST(JsonParse, RepeatedKeyKeepsLastValueAndKeysSortByBytes) {
    auto v = parse_json_value(R"({"b":1,"a":2,"b":3,"ab":4,"B":5})");
    ASSERT_TRUE(v.has_value());
    // The later 3 replaces the 1 under "b". By byte value "B" comes before the lower-case letters,
    // and "a" before the longer "ab".
    EXPECT_EQ(to_compact_json(*v), R"({"B":5,"a":2,"ab":4,"b":3})");
}

TEST(JsonParse, KeysSortByUnsignedBytes) {
    auto v = parse_json_value("{\"\xC3\xA9\":1,\"z\":2}");
    ASSERT_TRUE(v.has_value());
    // The key é starts with byte 0xC3, which is above "z" (0x7A) only when bytes compare as
    // unsigned; as signed chars it would be negative and sort first.
    EXPECT_EQ(to_compact_json(*v), "{\"z\":2,\"\xC3\xA9\":1}");
}

TEST(JsonParse, StringsAndEscapes) {
    auto v = parse_json_value(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->get<std::string>(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonParse, ErrorsCarryDescriptionAndPosition) {
    struct Case {
        std::string text;
        std::string description;
        std::size_t line;
        std::size_t column;
    };
    // Lines and columns count from 1, and a newline starts the next line at column 1. Text that
    // ends too early is reported one past its last byte, so three spaces give column 4. An
    // out-of-range number is reported where it starts: 1e999 gives column 1. A bad surrogate is
    // reported just after its escape, at column 8, and malformed UTF-8 at its first byte. ED A0 80
    // would encode a surrogate, which UTF-8 does not allow.
    const Case cases[] = {
        {"", "EOF while parsing a value", 1, 1},
        {"   ", "EOF while parsing a value", 1, 4},
        {"{\"a\":1} x", "trailing characters", 1, 9},
        {"[1,]", "trailing comma", 1, 4},
        {"{\"a\":1,}", "trailing comma", 1, 8},
        {"{1:2}", "key must be a string", 1, 2},
        {"{\"a\" 1}", "expected `:`", 1, 6},
        {"[1 2]", "expected `,` or `]`", 1, 4},
        {"{\"a\":1\n\"b\":2}", "expected `,` or `}`", 2, 1},
        {"tru", "EOF while parsing a value", 1, 4},
        {"trux", "expected ident", 1, 4},
        {"x", "expected value", 1, 1},
        {"01", "invalid number", 1, 2},
        {"1.", "EOF while parsing a value", 1, 3},
        {"1e999", "number out of range", 1, 1},
        {"\"abc", "EOF while parsing a string", 1, 5},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        {"\"\\x\"", "invalid escape", 1, 3},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape", 1, 8},
        {"\"\\ud800x\"", "unexpected end of hex escape", 1, 8},
        {"\"\xFF\"", "invalid unicode code point", 1, 2},
        {"\"\xED\xA0\x80\"", "invalid unicode code point", 1, 2},
        {"[", "EOF while parsing a list", 1, 2},
        {"{", "EOF while parsing an object", 1, 2},
    };
    for (const auto& c : cases) {
        auto v = parse_json_value(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().description, c.description) << c.text;
        EXPECT_EQ(v.error().line, c.line) << c.text;
        EXPECT_EQ(v.error().column, c.column) << c.text;
    }
}

// Too small is not an error, unlike too large: 1e-400 becomes a float zero, while 1e999 is refused
// as out of range.
TEST(JsonParse, TinyFloatsUnderflowToZero) {
    auto v = parse_json_value("1e-400");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->is_number_float());
    EXPECT_EQ(v->get<double>(), 0.0);
}

TEST(JsonParse, DepthLimitBothSides) {
    // The limit is inclusive: kMaxJsonDepth levels are accepted and one more is refused, for
    // arrays and objects alike.
    EXPECT_TRUE(parse_json_value(nested_arrays(kMaxJsonDepth)).has_value());
    EXPECT_TRUE(parse_json_value(nested_objects(kMaxJsonDepth)).has_value());

    for (const auto& text : {nested_arrays(kMaxJsonDepth + 1), nested_objects(kMaxJsonDepth + 1)}) {
        auto v = parse_json_value(text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().description, "recursion limit exceeded");
    }
}

// Regression: an unguarded reader built a value from 100 000 nested arrays,
// and copying or writing that value overflowed the stack.
TEST(JsonParse, HugeNestingIsRefusedWithoutCrashing) {
    auto v = parse_json_value(nested_arrays(100000));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().description, "recursion limit exceeded");
    // The error points at the first bracket past the limit, so the reader gives up there instead
    // of descending further.
    EXPECT_EQ(v.error().column, kMaxJsonDepth + 1);
}

TEST(JsonErrorText, WithAndWithoutPosition) {
    EXPECT_EQ(json_error_text({"expected value", 3, 14}), "expected value at line 3 column 14");
    EXPECT_EQ(json_error_text({"expected value", 0, 0}), "expected value");
}

}  // namespace
}  // namespace corvalen

namespace corvalen {
namespace {

TEST(JsonObjectMembers, KeysDecodedAndValueSpansExact) {
    const std::string text = " {\"a\" : [1, {\"x\":2}] ,\n\"\\u00e9\\n\":\"漢\",\"b\":null}\n";
    auto members = read_json_object_members(text);
    ASSERT_TRUE(members.has_value()) << json_error_text(members.error());
    ASSERT_EQ(members->size(), 3u);
    // Cuts a member's value out of the source by its byte offsets, the end being exclusive. The
    // expected spans have no surrounding space, and a string value keeps its quotes because the
    // span is raw text.
    const auto span = [&](std::size_t i) {
        const auto& m = (*members)[i];
        return text.substr(m.value_begin, m.value_end - m.value_begin);
    };
    EXPECT_EQ((*members)[0].key, "a");
    EXPECT_EQ(span(0), "[1, {\"x\":2}]");
    EXPECT_EQ((*members)[1].key, "é\n");
    EXPECT_EQ(span(1), "\"漢\"");
    EXPECT_EQ((*members)[2].key, "b");
    EXPECT_EQ(span(2), "null");
    ASSERT_TRUE(read_json_object_members("{}").has_value());
    EXPECT_TRUE(read_json_object_members(" { \t} ")->empty());
}

TEST(JsonObjectMembers, RefusesWhatIsNotOneObjectWithUniqueKeys) {
    struct Case {
        std::string text;
        std::string description;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"  ", "EOF while parsing a value"},
        {"[]", "expected an object"},
        {"null", "expected an object"},
        {"{} {}", "trailing characters"},
        {"{\"a\":1,\"a\":2}", "duplicate key"},
        {"{\"a\":1,\"\\u0061\":2}", "duplicate key"},
        {"{\"a\":1,}", "trailing comma"},
        {"{\"a\":1", "EOF while parsing an object"},
    };
    for (const auto& c : cases) {
        auto members = read_json_object_members(c.text);
        ASSERT_FALSE(members.has_value()) << c.text;
        EXPECT_EQ(members.error().description, c.description) << c.text;
    }
    // Repeated keys one level down are the value's own business.
    EXPECT_TRUE(read_json_object_members("{\"a\":{\"b\":1,\"b\":2}}").has_value());
}

TEST(JsonObjectMembers, ListingKeepsRepeatedKeysInTextOrder) {
    const std::string text = "{\"b\":1,\"a\":2,\"\\u0062\":3}";
    auto members = list_json_object_members(text);
    ASSERT_TRUE(members.has_value()) << json_error_text(members.error());
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].key, "b");
    EXPECT_EQ((*members)[1].key, "a");
    EXPECT_EQ((*members)[2].key, "b");
    EXPECT_EQ(text.substr((*members)[2].value_begin, 1), "3");
    EXPECT_EQ(list_json_object_members("[1]").error().description, "expected an object");
}

// The noting reader builds the value parse_json_value builds and fails
// where it fails, with its error; repeats are noted where they stand, an
// escaped spelling of a key counting as the key.
TEST(JsonParseNotingRepeats, SameValueAndErrorsAsTheParser) {
    using Path = std::vector<JsonPathStep>;
    std::vector<JsonRepeatedMember> repeats;
    // Expected notes: the object at index 0 repeats "a", giving path [0], and the object under "b"
    // at index 1 repeats "c", giving path [1, "b"]. The path leads to the object that holds the
    // repeat, and the key is kept beside it. In the value the last member wins, and the integer -0
    // is written as 0.
    auto v = parse_json_value_noting_repeats(R"([{"a":1,"\u0061":2},{"b":{"c":0,"c":-0}},"x"])", repeats);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(to_compact_json(*v), to_compact_json(*parse_json_value(R"([{"a":2},{"b":{"c":0}},"x"])")));
    EXPECT_EQ(repeats, (std::vector<JsonRepeatedMember>{{Path{std::size_t{0}}, "a"}, {Path{std::size_t{1}, "b"}, "c"}}));

    // The texts fail in different places: after a repeat has been met, after a complete value,
    // inside a number, and past the depth limit.
    for (const std::string& text : {std::string("{\"a\":1,\"a\":"), std::string("{\"a\":1,\"a\":2} x"),
                                    std::string("[1e999]"), nested_objects(kMaxJsonDepth + 1)}) {
        // The list starts with one entry to show that a failed parse adds nothing to it, even
        // where the text repeated a key before the error.
        std::vector<JsonRepeatedMember> kept{{Path{}, "kept"}};
        auto noted = parse_json_value_noting_repeats(text, kept);
        auto plain = parse_json_value(text);
        ASSERT_FALSE(noted.has_value()) << text;
        ASSERT_FALSE(plain.has_value()) << text;
        EXPECT_EQ(json_error_text(noted.error()), json_error_text(plain.error())) << text;
        EXPECT_EQ(kept.size(), 1u) << text;
    }
    EXPECT_TRUE(parse_json_value_noting_repeats(nested_objects(kMaxJsonDepth), repeats).has_value());
    // The list still held the two notes from the first call. A successful parse replaces them, so
    // a text without repeats leaves it empty.
    EXPECT_TRUE(repeats.empty());
}

TEST(JsonObjectMembers, DepthLimitBothSides) {
    // The outer object counts as the first level, so the member reader has the same limit as the
    // parser.
    EXPECT_TRUE(read_json_object_members(nested_objects(kMaxJsonDepth)).has_value());
    auto deep = read_json_object_members(nested_objects(kMaxJsonDepth + 1));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().description, "recursion limit exceeded");
}

}  // namespace
}  // namespace corvalen
