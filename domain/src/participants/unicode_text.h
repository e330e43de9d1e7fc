#pragma once
// Scalar-value reading and white-space trimming for the participant rules'
// texts (display names, voice channel names).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvalen/protocol/utf8.h"

namespace corvalen::domain::detail {

// The code point of the well-formed sequence at text[pos], `length` bytes.
inline char32_t decode_scalar(std::string_view text, std::size_t pos, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    if (length == 1) return byte(0);
    char32_t code = byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// `text` without Unicode white space at either end. A byte that starts no
// well-formed sequence ends the trimming on its side: it is no white space.
inline std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = utf8_sequence_length(text, begin);
        if (length == 0 || !is_white_space(decode_scalar(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence: at most 4 bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = utf8_sequence_length(text, start);
        if (length != end - start || !is_white_space(decode_scalar(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace corvalen::domain::detail
