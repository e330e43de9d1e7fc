#include "corvalen/protocol/json.h"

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
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
    if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            auto ib = b.begin();
            for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
                if (ia.key() != ib.key() || !json_equal(*ia, *ib)) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!json_equal(a[i], b[i])) return false;
            }
            return true;
        }
        case Json::value_t::number_float: return a.get<double>() == b.get<double>();
        default: return a == b;
    }
}

}  // namespace corvalen
