// Values crossing between Lua and JSON, seen through the script API: what a
// script hands to emit.event arrives as JSON, what event.payload returns is
// made from JSON.
#include <gtest/gtest.h>

#include <string>

#include "automation_fixture.h"

namespace corvalen::automation {
namespace {

using testing::emitted_value;
using testing::is_raised;
using testing::json;
using testing::LuaCall;
using testing::run_script;
using testing::script_entry;

// `depth` tables, each holding the next under the key "t" (Lua) or 1.
std::string nested_tables(int depth) {
    // Wrapped in a function that is called at once, so it can stand wherever an expression is
    // wanted. The loop starts at 2 because the innermost {} already counts: depth 3 runs twice and
    // gives {{{}}}.
    return "(function() local t = {} for i = 2, " + std::to_string(depth) + " do t = {t} end return t end)()";
}

// Counts like nested_tables, the innermost empty object being the first level: depth 3 gives
// {"a":{"a":{}}}.
Json nested_json_objects(int depth) {
    Json value = Json::object();
    for (int i = 1; i < depth; ++i) value = Json::object({{"a", std::move(value)}});
    return value;
}

TEST(LuaToJson, ValuesConvertByTheirLuaType) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    // The less obvious rules: infinities and NaN have no JSON form and become null, a sequence
    // drops its named keys (x = 4 is lost), a hole becomes null, and an empty table is an object.
    // A table reached twice without a cycle is written out twice.
    const Case cases[] = {
        {"nil", "null"},
        {"true", "true"},
        {"2", "2"},
        {"-3", "-3"},
        {"math.maxinteger", "9223372036854775807"},
        {"2.0", "2.0"},
        {"-0.5", "-0.5"},
        {"math.huge", "null"},
        {"-math.huge", "null"},
        {"0/0", "null"},
        {"'テキスト'", R"("テキスト")"},
        {"{}", "{}"},
        {"{1, 2, 3, x = 4}", "[1,2,3]"},
        {"{1, nil, 3}", "[1,null,3]"},
        {"{a = {b = {true}}}", R"({"a":{"b":[true]}})"},
        {"(function() local s = {1} return {a = s, b = s} end)()", R"({"a":[1],"b":[1]})"},
        {"event.payload()", "null"},
    };
    for (const Case& c : cases) {
        auto value = emitted_value(c.expression);
        ASSERT_TRUE(value.has_value()) << c.expression << ": " << value.error();
        EXPECT_EQ(to_compact_json(*value), c.expected) << c.expression;
    }
    // Integers and floats stay apart.
    EXPECT_TRUE(emitted_value("2")->is_number_unsigned());
    EXPECT_TRUE(emitted_value("-3")->is_number_integer());
    EXPECT_TRUE(emitted_value("2.0")->is_number_float());
}

TEST(LuaToJson, RefusalsNameTheirReason) {
    struct Case {
        // A std::string because nested_tables builds its text at run time; a const char* into that
        // temporary would dangle.
        std::string expression;
        const char* reason;
    };
    // A cycle is caught through a named key and through an array element. A lone integer key does
    // not make an array, so {[5] = 1} is refused as an object with a bad key, while {1, nil, 3}
    // converts. The key message names what was found: an empty table reads as a map, {1} as a
    // sequence, and a string that is not valid UTF-8 as a byte array.
    const Case cases[] = {
        {"(function() local t = {} t.x = t return t end)()", "recursive table detected"},
        {"(function() local t = {} t[1] = {t} return t end)()", "recursive table detected"},
        {nested_tables(129), "recursion limit exceeded"},
        {"{f = function() end}", "unsupported value type `function`"},
        {"'\\xff'", "invalid type: byte array, expected any valid JSON value"},
        {"{[0] = 1}", "invalid type: integer `0`, expected a string key"},
        {"{[5] = 1}", "invalid type: integer `5`, expected a string key"},
        {"{[1.5] = 1}", "invalid type: floating point `1.5`, expected a string key"},
        {"{[true] = 1}", "invalid type: boolean `true`, expected a string key"},
        {"{['\\xff'] = 1}", "invalid type: byte array, expected a string key"},
        {"{[{}] = 1}", "invalid type: map, expected a string key"},
        {"{[{1}] = 1}", "invalid type: sequence, expected a string key"},
        {"{[event.payload()] = 1}", "invalid type: Option value, expected a string key"},
        {"{[function() end] = 1}", "unsupported value type `function`"},
    };
    for (const Case& c : cases) {
        // is_raised gets the full text, so the prefix that marks this direction is checked with
        // each reason.
        EXPECT_TRUE(is_raised(emitted_value(c.expression), std::string("deserialize error: ") + c.reason))
            << c.expression;
    }
}

TEST(LuaToJson, NestingLimitFromBothSides) {
    auto deepest = emitted_value(nested_tables(128));
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    int depth = 1;  // the innermost table is empty: an object
    // Follows the first element down and adds one per array: 127 arrays around the object make
    // 128.
    for (const Json* v = &*deepest; v->is_array(); v = &(*v)[0]) ++depth;
    EXPECT_EQ(depth, 128);
    EXPECT_TRUE(is_raised(emitted_value(nested_tables(129)), "deserialize error: recursion limit exceeded"));
}

// A table reached through many branches converts once per branch; the JSON
// it stands for is held to the state's memory limit instead of growing
// without bound.
TEST(LuaToJson, SharedSubtablesCannotBlowUpTheResult) {
    // A narrowed memory limit keeps the test quick; the bound is the same.
    LuaCall run{script_entry("local t = {} for i = 1, 60 do t = {t, t} end emit.event(t)")};
    run.limits.memory = 1024 * 1024;
    auto ran = run.go();
    ASSERT_FALSE(ran.has_value());
    // The failure has the wording of a Lua memory error, not that of a conversion error.
    EXPECT_EQ(ran.error(), "memory error: not enough memory");
    // The same shape with 8 rounds has 2^8 = 256 innermost objects and converts, so sharing alone
    // is no reason to refuse.
    auto small = emitted_value("(function() local t = {} for i = 1, 8 do t = {t, t} end return t end)()");
    ASSERT_TRUE(small.has_value()) << small.error();
}

TEST(JsonToLua, ValuesArriveWithTheirKinds) {
    struct Case {
        const char* payload;
        const char* expression;
        const char* expected;  // compact JSON of what the expression gives back
    };
    // 18446744073709551615 is above math.maxinteger and so arrives as a float, while
    // 9223372036854775807 still fits an integer. JSON null is a userdata value and not nil, which
    // keeps its place in an array. An empty array comes back as [] and not {}, and its metatable
    // shows only as false. Every call of event.payload() builds new tables, so two results are
    // never equal.
    const Case cases[] = {
        {"18446744073709551615", "math.type(event.payload())", R"("float")"},
        {"9223372036854775807", "math.type(event.payload())", R"("integer")"},
        {"-1", "math.type(event.payload())", R"("integer")"},
        {"2.0", "math.type(event.payload())", R"("float")"},
        {"null", "type(event.payload())", R"("userdata")"},
        {"null", "event.payload() ~= nil", "true"},
        {"[1, null, 3]", "event.payload()", "[1,null,3]"},
        {"[1, null, 3]", "type(event.payload()[2])", R"("userdata")"},
        {"[]", "event.payload()", "[]"},
        {"[]", "getmetatable(event.payload())", "false"},
        {"{}", "event.payload()", "{}"},
        {R"({"a": [], "b": {"c": "ü"}})", "event.payload()", R"({"a":[],"b":{"c":"ü"}})"},
        {"[[1]]", "event.payload() ~= event.payload()", "true"},
    };
    for (const Case& c : cases) {
        // The payload text is parsed first, then handed to the script as its event payload.
        auto value = emitted_value(c.expression, json(c.payload));
        ASSERT_TRUE(value.has_value()) << c.payload << " / " << c.expression << ": " << value.error();
        EXPECT_EQ(to_compact_json(*value), c.expected) << c.payload << " / " << c.expression;
    }
}

TEST(JsonToLua, TheArrayMarkerCannotBeChangedOrCopied) {
    // Removing the metatable would turn the empty array into a plain empty table, which converts
    // to {}.
    LuaCall run{script_entry("setmetatable(event.payload(), nil)")};
    run.event["payload"] = Json::array();
    auto ran = run.go();
    ASSERT_FALSE(ran.has_value());
    // Searched for inside the error, because the text around the phrase is not what this test is
    // about.
    EXPECT_NE(ran.error().find("cannot change a protected metatable"), std::string::npos) << ran.error();
    // A table of the script's own with getmetatable's answer is no array.
    EXPECT_EQ(to_compact_json(*emitted_value("setmetatable({}, {__metatable = false})")), "{}");
}

TEST(JsonToLua, NestingLimitFromBothSides) {
    auto deepest = emitted_value("event.payload()", nested_json_objects(128));
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    EXPECT_TRUE(json_equal(*deepest, nested_json_objects(128)));
    // This direction says "serialize"; values coming from Lua say "deserialize".
    EXPECT_TRUE(is_raised(emitted_value("event.payload()", nested_json_objects(129)),
                          "serialize error: recursion limit exceeded"));
    Json arrays = Json::array();
    // One array exists before the loop and 128 rounds wrap it, giving 129, one past the limit.
    // Objects and arrays are held to the same depth.
    for (int i = 1; i < 129; ++i) arrays = Json::array({std::move(arrays)});
    EXPECT_TRUE(is_raised(emitted_value("event.payload()", arrays), "serialize error: recursion limit exceeded"));
}

TEST(StringArguments, NumbersReadAsTheirText) {
    struct Case {
        const char* expression;
        const char* text;
    };
    // Whole floats keep a ".0", so 2.0 and 2 read differently, and negative zero keeps its sign.
    // The texts agree with 15 significant digits where those read back exactly and 17 otherwise:
    // 1e15 fits and prints as 1e+15, while 2^53 has 16 digits and is written in full.
    const Case cases[] = {
        {"42", "42"},
        {"-7", "-7"},
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"-0.0", "-0.0"},
        {"100.0", "100.0"},
        {"0.1", "0.1"},
        {"1e15", "1e+15"},
        {"2^53", "9007199254740992.0"},
        {"1/3", "0.33333333333333331"},
        {"math.huge", "inf"},
        {"-math.huge", "-inf"},
        {"math.mininteger", "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        auto ran = run_script(std::string("emit.log(") + c.expression + ")");
        ASSERT_TRUE(ran.has_value()) << c.expression << ": " << ran.error();
        // Asserted before logs[0] is read, which would be out of bounds for an empty list.
        ASSERT_EQ(ran->logs.size(), 1u);
        EXPECT_EQ(ran->logs[0]["message"], c.text) << c.expression;
    }
}

TEST(StringArguments, RefusalsNameThePositionAndTheCause) {
    struct Case {
        const char* call;
        const char* text;
    };
    // Positions count from 1 and a missing argument reads as nil. The byte index counts from 0, so
    // after 'abc' it is 3. A sequence cut off by the end of the string is "incomplete"; one broken
    // by a wrong byte reports how many bytes were good: f0 90 80 before 'A' gives 3, while e0 80
    // and ed a0 fail at their second byte and give 1. The doubled backslashes leave the escapes to
    // Lua, whose \x takes exactly two digits, so the A stays a letter.
    const Case cases[] = {
        {"emit.log(true)", "bad argument #1: error converting Lua boolean to String (expected string or number)"},
        {"emit.log()", "bad argument #1: error converting Lua nil to String (expected string or number)"},
        {"emit.log({})", "bad argument #1: error converting Lua table to String (expected string or number)"},
        {"emit.log(emit.log)", "bad argument #1: error converting Lua function to String (expected string or number)"},
        {"emit.log(event.payload())",
         "bad argument #1: error converting Lua lightuserdata to String (expected string or number)"},
        {"emit.log('abc\\xff')",
         "bad argument #1: error converting Lua string to String (invalid utf-8 sequence of 1 bytes from index 3)"},
        {"emit.log('abc\\xe3\\x81')",
         "bad argument #1: error converting Lua string to String (incomplete utf-8 byte sequence from index 3)"},
        {"emit.log('\\xe0\\x80\\x80')",
         "bad argument #1: error converting Lua string to String (invalid utf-8 sequence of 1 bytes from index 0)"},
        {"emit.log('ab\\xf0\\x90\\x80A')",
         "bad argument #1: error converting Lua string to String (invalid utf-8 sequence of 3 bytes from index 2)"},
        {"emit.log('\\xed\\xa0\\x80')",
         "bad argument #1: error converting Lua string to String (invalid utf-8 sequence of 1 bytes from index 0)"},
        {"state.get('session', true)",
         "bad argument #2: error converting Lua boolean to String (expected string or number)"},
        {"state.get(nil, 'x')", "bad argument #1: error converting Lua nil to String (expected string or number)"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(is_raised(run_script(c.call), c.text)) << c.call;
    }
}

}  // namespace
}  // namespace corvalen::automation
