#pragma once
// Every reading error of the protocol codec is one line built here, from one
// of a small set of templates. Readers never format messages themselves: they
// call these functions, so the texts (which are the wire contract) live in one
// place. Messages carry no path and no position; an error raised deep inside a
// nested value reads exactly as if that value had been read alone.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

class InputValue;

struct ReadError {
    std::string message;
    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// ---- Descriptions of the value found ("null", "integer `5`", "string \"x\"", "map") ----

std::string describe_value(const InputValue& value);
std::string describe_json(const Json& value);
// "floating point" numbers in error texts: shortest round trip, plain from
// 1e-5 up to (not including) 1e16, otherwise "1e16" / "1.5e-7" with no plus
// sign. This differs from JSON output on purpose.
std::string error_float_text(double value);
// The body of a string description: the text between double quotes, with
// \" \\ \n \r \t \0 and \u{hex} for other controls, unprintable characters and
// combining marks; everything else, Japanese included, unchanged.
std::string escape_for_error(std::string_view text);

// ---- Name lists: "`a`", "`a` or `b`", "one of `a`, `b`, `c`" ----

std::string name_list(std::span<const std::string_view> names);

// ---- The templates ----

ReadError invalid_type(const InputValue& found, std::string_view expected);
ReadError invalid_type_json(const Json& found, std::string_view expected);
ReadError invalid_type_described(std::string_view description, std::string_view expected);
ReadError invalid_value(const InputValue& found, std::string_view expected);
ReadError invalid_value_described(std::string_view description, std::string_view expected);
ReadError invalid_length(std::size_t count, std::string_view expected);
// "unknown variant `{}`, expected {}" or "..., there are no variants".
ReadError unknown_variant(std::string_view tag, std::span<const std::string_view> names);
// "unknown field `{}`, expected {}" or "..., there are no fields". A key that
// is not valid UTF-8 is shown with U+FFFD for each ill-formed sequence.
ReadError unknown_field(std::string_view key, std::span<const std::string_view> keys);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError untagged_no_match(std::string_view union_name);
// A value nested deeper than a reader follows (values built in code; parsed
// text is bounded by the JSON layer first): "recursion limit exceeded".
ReadError recursion_limit_exceeded();

// ---- Expected texts (the last insertion of invalid type/value/length) ----

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectStringOrMap = "string or map";
inline constexpr std::string_view kExpectSingleKeyMap = "map with a single key";
inline constexpr std::string_view kExpectUnit = "unit";
inline constexpr std::string_view kExpectVariantIdentifier = "variant identifier";
inline constexpr std::string_view kExpectFieldIdentifier = "field identifier";
// A list read on the direct path holds more elements than were taken.
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

// "an array of length 3"
std::string expect_array_of_length(std::size_t n);
// "struct Name"
std::string expect_struct(std::string_view name);
// "struct Name with N elements" ("1 element")
std::string expect_struct_with(std::string_view name, std::size_t fields);
// "struct variant Union::Variant"
std::string expect_struct_variant(std::string_view union_name, std::string_view variant);
// "struct variant Union::Variant with N elements"
std::string expect_struct_variant_with(std::string_view union_name, std::string_view variant,
                                       std::size_t fields);
// "internally tagged enum Name"
std::string expect_internally_tagged(std::string_view union_name);
// "variant index 0 <= i < N"
std::string expect_variant_index(std::size_t variants);
// "N elements in sequence" ("1 element in sequence")
std::string expect_elements_in_sequence(std::size_t taken);

// Replaces each maximal ill-formed UTF-8 subsequence with one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvalen::protocol
