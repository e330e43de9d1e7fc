#include "mcp/text_support.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "corvalen/protocol/utf8.h"

namespace corvalen::local_authoring::mcp_detail {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// One scalar value at `pos`; an ill-formed byte reads as itself, length 1.
Decoded decode_at(std::string_view text, std::size_t pos) {
    const std::size_t n = utf8_sequence_length(text, pos);
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (n <= 1) return {b0, 1};
    char32_t cp = b0 & (0xFF >> (n + 1));
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return {cp, n};
}

// White space as Unicode's White_Space property lists it.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string truncate_to_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < count && pos < text.size(); ++chars) pos += decode_at(text, pos).length;
    return std::string(text.substr(0, pos));
}

std::expected<std::string, LocalApiError> read_text_argument(const Json& value, std::string_view key,
                                                             std::size_t max_chars) {
    auto refuse = [&] {
        return std::unexpected(invalid_request_error(std::string(key) + "は1〜" + std::to_string(max_chars) +
                                                     "文字で指定してください。"));
    };
    if (!value.is_object()) return refuse();
    const auto it = value.find(std::string(key));
    if (it == value.end() || !it->is_string()) return refuse();
    const auto& text = it->get_ref<const std::string&>();

    std::vector<Decoded> chars;
    std::vector<std::size_t> offsets;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = decode_at(text, pos);
        chars.push_back(d);
        offsets.push_back(pos);
        pos += d.length;
    }
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_unicode_space(chars[first].code_point)) ++first;
    while (last > first && is_unicode_space(chars[last - 1].code_point)) --last;
    if (last == first || last - first > max_chars) return refuse();
    for (std::size_t i = first; i < last; ++i) {
        if (is_control(chars[i].code_point)) return refuse();
    }
    const std::size_t begin = offsets[first];
    const std::size_t end = offsets[last - 1] + chars[last - 1].length;
    return text.substr(begin, end - begin);
}

LocalApiError io_error_from_errno(int error_number) {
    return api_error("io_error", std::generic_category().message(error_number));
}

}  // namespace corvalen::local_authoring::mcp_detail
