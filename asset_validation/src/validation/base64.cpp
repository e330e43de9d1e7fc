/*
 * Decodes padded base64 in the alphabet that ends with + and /, four characters at a time, and
 * gives an empty optional for text that is not the one canonical encoding of its bytes. Empty text
 * decodes to an empty list, which is not a failure.
 */
#include "corvalen/asset_validation/base64.h"

namespace corvalen::asset_validation {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group; elsewhere "=" reaches
            // value_of, gives -1 and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after "="
            v[k] = value_of(c);
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t triple = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 |
                                     std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
        out.push_back(static_cast<std::uint8_t>(triple >> 16));
        if (padding == 2) {
            // "TQ==" gives the triple 0x4D0000 and the byte 0x4D; "TR==" gives 0x4D1000 and is
            // refused here.
            if ((triple & 0xffff) != 0) return std::nullopt;  // non-zero trailing bits
        } else if (padding == 1) {
            out.push_back(static_cast<std::uint8_t>(triple >> 8));
            if ((triple & 0xff) != 0) return std::nullopt;
        } else {
            out.push_back(static_cast<std::uint8_t>(triple >> 8));
            out.push_back(static_cast<std::uint8_t>(triple));
        }
    }
    return out;
}

}  // namespace corvalen::asset_validation
