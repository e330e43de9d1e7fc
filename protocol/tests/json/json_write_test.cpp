/*
 * Pins the text written for JSON values byte for byte, and the two ways of comparing values.
 * Single floats come first, then whole values written compact and indented, then JsonWriter, which
 * builds a text call by call and takes in whole values or ready text on the way. Some cases send
 * written text back through the parser, so writing and reading are held to each other. The tests
 * share no state, and no order between them matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen {
namespace {

// append_json_float adds to a string the caller owns, so it gets an empty one here and the result
// is the number's text alone.
std::string float_text(double d) {
    std::string out;
    append_json_float(out, d);
    return out;
}

TEST(JsonFloat, ShortestRoundTripForms) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows stand on both sides of the change to exponent form: 1e-5 is still spelled 0.00001
    // while 1e-6 is not, and 1e15 is spelled out while 1e16 becomes 1e+16. Whole numbers keep a
    // ".0" so that they read back as floats and not as integers. NaN and the infinities have no
    // JSON spelling and become null.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {2.0, "2.0"},
        {100.0, "100.0"},
        {-3.25, "-3.25"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.5e-7, "1.5e-7"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1.5e15, "1500000000000000.0"},
        {1e16, "1e+16"},
        {1.2345e16, "1.2345e+16"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(JsonFloat, TextReadsBackAsTheSameValue) {
    for (double d : {0.1, 1.0 / 3.0, 6.02214076e23, 9.999999999999999e15, 1e-5, 2.5e-6}) {
        auto v = parse_json_value(float_text(d));
        ASSERT_TRUE(v.has_value());
        // The comparison is exact, with no tolerance: a text that lost even the last bit of 1.0 /
        // 3.0 would fail.
        EXPECT_EQ(v->get<double>(), d);
    }
}

TEST(JsonCompact, KeysInByteOrderAndNoWhitespace) {
    // Byte order puts capitals before small letters: "M" is 0x4D and "a" is 0x61, so "Mid" comes
    // first.
    Json v = {{"zeta", 1}, {"alpha", {1.0, -2, "x", nullptr, true}}, {"Mid", Json::object()}};
    EXPECT_EQ(to_compact_json(v), R"({"Mid":{},"alpha":[1.0,-2,"x",null,true],"zeta":1})");
}

TEST(JsonCompact, StringEscapes) {
    Json v = std::string("q\"b\\n\n\x01\x1f/\xC3\xA9");
    EXPECT_EQ(to_compact_json(v), "\"q\\\"b\\\\n\\n\\u0001\\u001f/\xC3\xA9\"");
    // Plain text goes out in runs: what needs a look of its own at either
    // end of a run, or alone, or nowhere.
    const struct {
        // The last two rows hold broken UTF-8. A three-byte character cut after two bytes gives
        // two replacement characters, one for each byte. A lead byte followed by "(" gives one,
        // and the "(" is kept.
        std::string text;
        std::string json;
    } cases[] = {
        {"", "\"\""},
        {"plain text, no escape~\x7f", "\"plain text, no escape~\x7f\""},
        {"\tstarts", "\"\\tstarts\""},
        {"ends\\", "\"ends\\\\\""},
        {"\"", "\"\\\"\""},
        {"診断\r\n", "\"診断\\r\\n\""},
        {"cut \xE8\xA8", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC3(x", "\"\xEF\xBF\xBD(x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_compact_json(Json(c.text)), c.json) << c.text;
}

TEST(JsonCompact, InvalidUtf8IsReplacedSoTheTextParsesBack) {
    // 0xFF cannot occur in UTF-8. The letter after it in the literal must not be a hex digit, or
    // it would be taken as part of the escape.
    Json v = std::string("a\xFFz");
    const std::string text = to_compact_json(v);
    EXPECT_EQ(text, "\"a\xEF\xBF\xBDz\"");
    EXPECT_TRUE(parse_json_value(text).has_value());
}

TEST(JsonCompact, ParsedTextIsByteStable) {
    // This text is already in the writer's own form, with sorted keys and shortest floats, so it
    // must come back unchanged: 1 gains no ".0" and -0.0 keeps its sign.
    const char* text = R"({"a":[1,2.5,-3,1e+16],"b":{"c":null,"d":"e"},"f":-0.0})";
    auto v = parse_json_value(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(to_compact_json(*v), text);
}

TEST(JsonPretty, TwoSpaceIndent) {
    // The double braces make "d" an object; {"e", 1.5} alone would be an array of two. Empty
    // containers stay on one line.
    Json v = {{"b", {1, 2}}, {"a", Json::object()}, {"c", Json::array()}, {"d", {{"e", 1.5}}}};
    EXPECT_EQ(to_pretty_json(v),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"c\": [],\n"
              "  \"d\": {\n"
              "    \"e\": 1.5\n"
              "  }\n"
              "}");
}

TEST(JsonWriter, RecordKeepsDeclaredFieldOrder) {
    // Members come out in the order of the calls, but a whole value handed to value() has its own
    // keys sorted: z, a is written as a, z.
    JsonWriter w(JsonStyle::Compact);
    w.begin_object()
        .member("format_version", 1)
        .member("generation", 7)
        .key("world")
        .value(Json{{"z", 1}, {"a", 2}})
        .key("drafts")
        .begin_array()
        .end_array()
        .end_object();
    EXPECT_EQ(w.text(), R"({"format_version":1,"generation":7,"world":{"a":2,"z":1},"drafts":[]})");
}

TEST(JsonWriter, PrettyRecord) {
    JsonWriter w(JsonStyle::Pretty);
    w.begin_object().member("b", 1).key("a").begin_array().floating(2.0).end_array().end_object();
    EXPECT_EQ(w.text(), "{\n  \"b\": 1,\n  \"a\": [\n    2.0\n  ]\n}");
}

// The member written from elsewhere takes its key-order place whether the
// object holds a placeholder of that name or not: a caller that forgets the
// placeholder still gets the member, and one that holds it gets it once.
TEST(JsonWriter, ObjectWithWritesTheNamedMemberOnceInKeyOrder) {
    struct Case {
        const char* name;
        Json object;
        const char* member;
        const char* text;
    };
    // Names must match whole: "log" replaces the member "log" and leaves "logs" alone. Where the
    // name is not held, the new member may have to go before the first key, after the last one, or
    // into an object with no keys.
    const std::vector<Case> cases = {
        {"placeholder held", Json{{"a", 1}, {"state", nullptr}, {"z", 2}}, "state", R"({"a":1,"state":[7],"z":2})"},
        {"placeholder forgotten", Json{{"a", 1}, {"z", 2}}, "state", R"({"a":1,"state":[7],"z":2})"},
        {"member held with a value", Json{{"state", "old"}}, "state", R"({"state":[7]})"},
        {"first in key order", Json{{"b", 1}}, "a", R"({"a":[7],"b":1})"},
        {"last in key order", Json{{"b", 1}}, "c", R"({"b":1,"c":[7]})"},
        {"a name that is a prefix of a key", Json{{"log", 1}, {"logs", 2}}, "log", R"({"log":[7],"logs":2})"},
        {"an empty object", Json::object(), "log", R"({"log":[7]})"},
    };
    for (const auto& c : cases) {
        JsonWriter w(JsonStyle::Compact);
        // The callback writes the value and no key, as object_with writes the name itself.
        w.object_with(c.object, c.member, [](JsonWriter& out) { out.begin_array().value(7).end_array(); });
        EXPECT_EQ(w.text(), c.text) << c.name;
    }
}

// A kept text takes a value's place between members and elements as the
// value itself would.
TEST(JsonWriter, KeptTextStandsForItsValue) {
    const Json member = Json::parse(R"({"b": [1, 2.5], "a": "x"})");
    JsonWriter writer;
    writer.begin_object().key("k").json_text(to_compact_json(member)).key("l").begin_array();
    writer.json_text("0").json_text(to_compact_json(member)).end_array().end_object();
    EXPECT_EQ(writer.text(), R"({"k":{"a":"x","b":[1,2.5]},"l":[0,{"a":"x","b":[1,2.5]}]})");
}

TEST(JsonEqual, IntegersAndFloatsDiffer) {
    // `identical`: the same and, besides, every float the same bits, as a
    // cache of a value's text needs (0.0 and -0.0 are written apart).
    struct Case {
        Json a;
        Json b;
        bool equal;
        bool identical;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers compare by number, not by storage: 1u equals 1, but -1 differs from
    // 18446744073709551615u although their 64 bits are the same. NaN is the one row that is
    // identical without being equal, since a NaN compares unequal even to itself.
    const Case cases[] = {
        {Json(1), Json(1.0), false, false},
        {Json(1u), Json(1), true, true},
        {Json(-1), Json(18446744073709551615u), false, false},
        {Json(2.5), Json(2.5), true, true},
        {Json(0.0), Json(-0.0), true, false},
        {Json{{"a", {0.0}}}, Json{{"a", {-0.0}}}, true, false},
        {Json(nan), Json(nan), false, true},
        {Json{{"a", 1}}, Json{{"a", 1.0}}, false, false},
        {Json{{"a", {1, 2}}}, Json{{"a", {1u, 2u}}}, true, true},
        {Json{1, 2}, Json{1, 2, 3}, false, false},
        {Json{{"a", 1}}, Json{{"b", 1}}, false, false},
        {Json("x"), Json("x"), true, true},
        {Json(nullptr), Json(false), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
        EXPECT_EQ(json_identical(c.a, c.b), c.identical) << c.a.dump() << " vs " << c.b.dump();
    }
}

}  // namespace
}  // namespace corvalen
