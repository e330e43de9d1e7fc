#pragma once
// Reading members of JSON values that may have any shape: looking into
// anything that is not an object finds nothing.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::detail {

// The member, or nullptr when `value` is no object or lacks it.
inline const Json* find_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The member, or null; a missing member compares as null.
inline const Json& member_or_null(const Json& value, std::string_view key) {
    static const Json null_value = nullptr;
    const Json* member = find_member(value, key);
    return member == nullptr ? null_value : *member;
}

// The member's text, when it is one.
inline const std::string* text_member(const Json& value, std::string_view key) {
    const Json* member = find_member(value, key);
    return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

inline bool is_text_equal(const Json& value, std::string_view expected) {
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// A JSON integer of either kind that is not negative (never a float, even a
// whole one).
inline std::optional<std::uint64_t> non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// The counter after `previous`: one more when it is a non-negative integer
// (held at the largest value rather than wrapping to 0, which would make an
// old revision current again), otherwise 1.
inline std::uint64_t next_counter(const Json& previous) {
    const auto n = non_negative_integer(previous);
    if (!n) return 1;
    return *n == std::numeric_limits<std::uint64_t>::max() ? *n : *n + 1;
}

}  // namespace corvalen::local_authoring::detail
