#include "json_access.h"

namespace corvalen::validation::detail {

const Json& null_json() {
    static const Json null_value;
    return null_value;
}

bool is_size3(const Json& value, double high) {
    if (!value.is_array() || value.size() != 3) return false;
    for (const auto& entry : value) {
        if (!is_positive_size(entry, high)) return false;
    }
    return true;
}

std::string format_number(double value) {
    std::string out;
    append_json_float(out, value);
    if (out.size() > 2 && out.ends_with(".0")) out.resize(out.size() - 2);
    return out;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace corvalen::validation::detail
