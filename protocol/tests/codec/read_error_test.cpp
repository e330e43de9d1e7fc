/*
 * Pins the exact wording of reading errors, from the small pieces up to whole messages. The first
 * tests cover how a number, a JSON value, arbitrary text and a list of names are rendered. The
 * later ones check the message templates that put such pieces together, and the "expected ..."
 * phrases that fill their second half. The record tests compare complete messages, so a change of
 * wording in one of these helpers shows up there as well. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codec/test_support.h"
#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {
namespace {

using testing::parse;

TEST(ErrorFloatText, ShortestFormWithoutPlusSign) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows sit on both sides of each switch of notation: 0.00001 and 1e15 are still written
    // out, while 0.000001 and 1e16 take an exponent. Written-out whole numbers keep ".0", so they
    // can't be mistaken for integers, and negative zero keeps its sign.
    const Case cases[] = {
        {100.0, "100.0"},
        {2.0, "2.0"},
        {1.5, "1.5"},
        {1000.0, "1000.0"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e17, "1e17"},
        {1e20, "1e20"},
        {2.5e20, "2.5e20"},
        {2.5e300, "2.5e300"},
        {1.5e-7, "1.5e-7"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-1e16, "-1e16"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_float_text(c.value), c.text) << c.text;
}

TEST(DescribeJson, EveryKind) {
    struct Case {
        const char* json;
        const char* description;
    };
    // The two long integers are the largest unsigned and the smallest signed 64-bit values, which
    // must not pass through a double on the way. 1e3 is whole but was written as a float, so it
    // stays one. Containers are named by kind alone, without their contents.
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"2.0", "floating point `2.0`"},
        {"1e3", "floating point `1000.0`"},
        {"1e16", "floating point `1e16`"},
        {"\"x\"", "string \"x\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_json(parse(c.json)), c.description) << c.json;
}

TEST(EscapeForError, ControlsQuotesAndUnprintables) {
    // The input is a std::string rather than a C string so that it can hold a zero byte; that row
    // passes its length of 5 for the same reason.
    struct Case {
        std::string text;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a\"b\n", "a\\\"b\\n"},
        {"back\\slash", "back\\\\slash"},
        {"\t\r", "\\t\\r"},
        {std::string("nul\0x", 5), "nul\\0x"},
        {"\x01", "\\u{1}"},
        {"\x1f", "\\u{1f}"},
        {"\x7f", "\\u{7f}"},
        {"a b", "a b"},
        {"日本語のテキスト", "日本語のテキスト"},
        {"😀", "😀"},
        {"\u00e9", "\u00e9"},
        {"\u3000", "\\u{3000}"},          // ideographic space is a separator
        {"\u00a0", "\\u{a0}"},            // no-break space
        {"\u0085", "\\u{85}"},            // C1 control
        {"e\u0301", "e\\u{301}"},         // combining acute accent
        {"か\u3099", "か\\u{3099}"},      // combining voiced sound mark
        {"\u200d", "\\u{200d}"},          // zero width joiner (format)
        {"\u00ad", "\\u{ad}"},            // soft hyphen (format)
        {"\u2028", "\\u{2028}"},          // line separator
        {"\ue000", "\\u{e000}"},          // private use
        {"\ufe0f", "\\u{fe0f}"},          // variation selector
        {"\xff", "\xEF\xBF\xBD"},         // not UTF-8 at all
    };
    for (const auto& c : cases) EXPECT_EQ(escape_for_error(c.text), c.escaped) << c.text;
}

TEST(LossyUtf8, OneReplacementPerMaximalIllFormedSubsequence) {
    EXPECT_EQ(lossy_utf8("abc"), "abc");
    // The literal is split because a hex escape takes in every hex digit that follows: "\xffb"
    // would be read as a single escape.
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    // E2 82 is the start of a three-byte sequence cut short: one replacement.
    EXPECT_EQ(lossy_utf8("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
    // C0 can never start a sequence: each byte is replaced alone.
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // ED A0 would be a surrogate: ED alone is the maximal subpart.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // The first three bytes of a four-byte sequence form one valid beginning, so they share one
    // replacement, unlike the three bytes above that get one each.
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_EQ(lossy_utf8("日本"), "日本");
}

// The wording depends on the count: a single name stands bare, two are joined by "or", and from
// three on the list is introduced by "one of".
TEST(NameList, OneTwoAndMany) {
    const std::string_view one[] = {"gm"};
    const std::string_view two[] = {"edit", "grab"};
    const std::string_view three[] = {"set", "add", "max"};
    EXPECT_EQ(name_list(one), "`gm`");
    EXPECT_EQ(name_list(two), "`edit` or `grab`");
    EXPECT_EQ(name_list(three), "one of `set`, `add`, `max`");
}

TEST(Templates, ExactTexts) {
    const std::string_view two[] = {"automation_id", "confirmed"};
    EXPECT_EQ(invalid_type_json(parse("5"), kExpectString).message, "invalid type: integer `5`, expected a string");
    // This template takes a ready description instead of a JSON value, so it can say "map" where
    // the fault lies in the number of keys and not in the type.
    EXPECT_EQ(invalid_value_described("map", kExpectSingleKeyMap).message,
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(invalid_length(3, expect_elements_in_sequence(2)).message,
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(unknown_variant("lock", std::span<const std::string_view>(two, 2)).message,
              "unknown variant `lock`, expected `automation_id` or `confirmed`");
    // An empty list of names changes the ending of the sentence, since "expected" would have
    // nothing after it.
    EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
    EXPECT_EQ(unknown_field("x", two).message, "unknown field `x`, expected `automation_id` or `confirmed`");
    EXPECT_EQ(unknown_field("x", {}).message, "unknown field `x`, there are no fields");
    // The name comes from input and may not be UTF-8. The bad byte is replaced, so the message
    // itself stays valid text.
    EXPECT_EQ(unknown_field("a\xff", two).message,
              "unknown field `a\xEF\xBF\xBD`, expected `automation_id` or `confirmed`");
    EXPECT_EQ(missing_field("scope").message, "missing field `scope`");
    EXPECT_EQ(duplicate_field("scope").message, "duplicate field `scope`");
    EXPECT_EQ(untagged_no_match("Scalar").message, "data did not match any variant of untagged enum Scalar");
}

TEST(Templates, ExpectedTexts) {
    EXPECT_EQ(expect_struct("MotionPlay"), "struct MotionPlay");
    EXPECT_EQ(expect_struct_with("TimerRef", 1), "struct TimerRef with 1 element");
    EXPECT_EQ(expect_struct_with("Transform", 3), "struct Transform with 3 elements");
    EXPECT_EQ(expect_struct_variant("Audience", "Participants"), "struct variant Audience::Participants");
    EXPECT_EQ(expect_struct_variant_with("Audience", "EveryoneExcept", 2),
              "struct variant Audience::EveryoneExcept with 2 elements");
    EXPECT_EQ(expect_internally_tagged("EditOperation"), "internally tagged enum EditOperation");
    // The argument is the number of variants, so the upper bound is exclusive: with 28 variants
    // the last index is 27.
    EXPECT_EQ(expect_variant_index(28), "variant index 0 <= i < 28");
    EXPECT_EQ(expect_elements_in_sequence(1), "1 element in sequence");
    // Only a count of one takes the singular; zero is plural.
    EXPECT_EQ(expect_elements_in_sequence(0), "0 elements in sequence");
    EXPECT_EQ(expect_array_of_length(4), "an array of length 4");
}

}  // namespace
}  // namespace corvalen::protocol
