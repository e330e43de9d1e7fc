#pragma once
// Lookups and number tests shared by the rules of this module.
//
// Lookup convention: looking a key up yields the member when the value is an
// object holding the key and null otherwise, so chained lookups never fail.
// "Present" means the key exists whatever its value (null included);
// "non-null" means present with a value other than null.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::validation::detail {

const Json& null_json();

inline const Json& lookup(const Json& value, std::string_view key) {
    if (!value.is_object()) return null_json();
    const auto it = value.find(key);
    return it == value.end() ? null_json() : *it;
}

inline bool is_present(const Json& value, std::string_view key) {
    return value.is_object() && value.find(key) != value.end();
}

inline bool is_non_null(const Json& value, std::string_view key) {
    return !lookup(value, key).is_null();
}

inline bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

inline bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// Any JSON number, taken as a double.
inline double number_of(const Json& value) { return value.get<double>(); }

// A finite number x with low <= x <= high. Negative zero compares equal to 0.
inline bool is_number_within(const Json& value, double low, double high) {
    if (!value.is_number()) return false;
    const double x = number_of(value);
    return std::isfinite(x) && x >= low && x <= high;
}

// A finite number x with 0 < x <= high (0 and -0 are refused).
inline bool is_positive_size(const Json& value, double high) {
    if (!value.is_number()) return false;
    const double x = number_of(value);
    return std::isfinite(x) && x > 0 && x <= high;
}

// An array of exactly three positive sizes of at most `high`.
bool is_size3(const Json& value, double high);

// A non-negative JSON integer stored as an integer (1.0 is refused).
inline bool is_non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) return true;
    return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// A text whose UTF-8 length is 1 to 200 bytes: the form of an asset id that
// material, background and image-link rules accept.
inline constexpr std::size_t kMaxAssetIdBytes = 200;
inline bool is_asset_id_text(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= kMaxAssetIdBytes;
}

// Shortest decimal text that reads back as the same double, without a
// trailing ".0": 10, 0.1, -360.
std::string format_number(double value);

// Number of Unicode scalar values: bytes that do not continue a sequence.
std::size_t count_scalars(std::string_view text);

// The text without Unicode White_Space at either end (tab to carriage return,
// space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). The text is valid UTF-8: the JSON reader checked it.
std::string_view trim_white_space(std::string_view text);

inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace corvalen::validation::detail
