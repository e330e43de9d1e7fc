#pragma once
// A valid PNG of any size for tests that need a picture but not its pixels:
// a grey RGB image, compressed and check-summed with zlib.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvalen::local_authoring::testing {

namespace grey_png_detail {

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace grey_png_detail

// A grey RGB PNG of the given size.
inline std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height) {
    using grey_png_detail::put_be32;
    using grey_png_detail::put_chunk;
    std::vector<std::uint8_t> raw;
    raw.reserve(std::size_t{height} * (1 + std::size_t{width} * 3));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), std::size_t{width} * 3, 0x80);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1);
    packed.resize(packed_size);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace corvalen::local_authoring::testing
