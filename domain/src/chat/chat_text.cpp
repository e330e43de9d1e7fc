/*
 * Trims Unicode white space from both ends of UTF-8 text without copying: the results are views
 * into the caller's text. The trims step by whole scalars, since one white space character can
 * take up to three bytes.
 */
#include "chat/chat_text.h"

namespace corvalen::domain {
namespace {

// Decodes the scalar at `pos` of valid UTF-8 and its length.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if (lead < 0xE0 && pos + 1 < text.size()) {
        length = 2;
        return ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    }
    if (lead < 0xF0 && pos + 2 < text.size()) {
        length = 3;
        // The ideographic space E3 80 80 gives 3 << 12, which is 0x3000.
        return ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    }
    if (pos + 3 < text.size()) {
        length = 4;
        return ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
               (byte(3) & 0x3Fu);
    }
    // A sequence cut off at the end gives U+FFFD, which is not white space, so trimming stops
    // there.
    length = 1;
    return 0xFFFD;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        if (!is_unicode_white_space(decode_at(text, pos, length))) break;
        pos += length;
    }
    return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Walks back over continuation bytes to the lead byte. For "a" followed by U+3000, start
        // goes from 3 to 1 and the text ends at 1.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
        std::size_t length = 1;
        if (!is_unicode_white_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace corvalen::domain
