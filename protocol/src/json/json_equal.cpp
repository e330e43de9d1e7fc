/*
 * Compares two Json trees in one recursive walk, with the treatment of floats chosen at compile
 * time. Integers are matched by value whichever way they are stored, and containers are compared
 * in step, member by member. An integer never equals a float here, so 1 and 1.0 differ.
 */
#include "corvalen/protocol/json.h"

#include <bit>
#include <cstdint>

namespace corvalen {
namespace {

bool is_integer(const Json& v) {
    return v.is_number_unsigned() || v.is_number_integer();
}

bool integers_equal(const Json& a, const Json& b) {
    // Both kinds can hold non-negative values (a value built in code from an
    // int is signed), so compare the mathematical value.
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        const auto sv = s.get<std::int64_t>();
        // The sign is tested first, because casting -1 to unsigned gives 18446744073709551615,
        // which would then equal that unsigned value.
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

enum class Floats : bool { ByValue, ByBits };

template <Floats floats>
bool equal(const Json& a, const Json& b) {
    if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            auto ib = b.begin();
            // Both iterators advance together, which relies on equal objects listing their keys in
            // the same order; the size check keeps ib within b.
            for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
                if (ia.key() != ib.key() || !equal<floats>(*ia, *ib)) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!equal<floats>(a[i], b[i])) return false;
            }
            return true;
        }
        case Json::value_t::number_float:
            if constexpr (floats == Floats::ByBits) {
                // By bits, 0.0 and -0.0 differ and a NaN equals the same NaN pattern; by value
                // both answers are reversed.
                return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
            } else {
                return a.get<double>() == b.get<double>();
            }
        default: return a == b;
    }
}

}  // namespace

bool json_equal(const Json& a, const Json& b) { return equal<Floats::ByValue>(a, b); }

bool json_identical(const Json& a, const Json& b) { return equal<Floats::ByBits>(a, b); }

}  // namespace corvalen
