/*
 * Supplies the shared null behind the JSON lookups, along with size, number formatting and UTF-8
 * text helpers. Trimming steps over whole UTF-8 sequences from either end and decodes each one
 * before testing it for white space. The text helpers rely on valid UTF-8 and do not check it.
 */
#include "json_access.h"

namespace corvalen::validation::detail {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The scalar value of one UTF-8 sequence (lead byte and its continuations).
char32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence.front());
    // The lead byte keeps only its payload bits and each continuation adds six: C2 A0 gives 0x02,
    // then (0x02 << 6) | 0x20 = U+00A0. The sequence must not be empty.
    char32_t value = lead < 0x80 ? lead : lead < 0xE0 ? (lead & 0x1F) : lead < 0xF0 ? (lead & 0x0F) : (lead & 0x07);
    for (const char c : sequence.substr(1)) value = (value << 6) | (static_cast<unsigned char>(c) & 0x3F);
    return value;
}

}  // namespace

const Json& null_json() {
    // Lookups return references to this object, so it has to outlive each call; a temporary would
    // dangle.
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

// The result is a view into the caller's buffer, which must outlive it.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = 1;
        while (length < text.size() && is_continuation(text[length])) ++length;
        if (!is_white_space(decode(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Steps back over continuation bytes to the lead byte, so a multi-byte space such as
        // U+3000 is removed whole.
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(text[start])) --start;
        if (!is_white_space(decode(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace corvalen::validation::detail
