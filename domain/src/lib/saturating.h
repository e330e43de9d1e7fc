#pragma once
// Signed 64-bit millisecond arithmetic that stops at the ends of the range
// instead of overflowing: times come from outside input, so any sum or
// difference of two of them may not fit.

#include <cstdint>
#include <limits>

namespace corvalen::domain::detail {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace corvalen::domain::detail
