#pragma once
// Image check: decides whether bytes are an acceptable PNG, JPEG or WebP
// image and describes it. Only the content decides; names and declared MIME
// types play no part.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation {

// Decoder limits. They are handed to the decoders before decoding starts, so
// a hostile header cannot make a decoder allocate beyond them.
inline constexpr std::uint32_t kMaxImageWidth = 8192;
inline constexpr std::uint32_t kMaxImageHeight = 8192;
// Bound of everything one decode may allocate (pixel rows included).
inline constexpr std::uint64_t kMaxImageAllocationBytes = 268'435'456;  // 256 MiB
// Bound of width x height x 4, the image's size as 8-bit RGBA.
inline constexpr std::uint64_t kMaxImageDecodedBytes = 268'435'456;  // 256 MiB

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A PNG decode for a caller with bounds of its own (the capture check holds
// images to 2048 pixels and 64 MiB).
struct PngDecodeLimits {
    std::uint32_t max_width = kMaxImageWidth;
    std::uint32_t max_height = kMaxImageHeight;
    std::uint64_t max_allocation_bytes = kMaxImageAllocationBytes;
};

// Decodes the whole PNG, every row, under `limits` and gives its size; none
// when the bytes are no PNG that decodes in full within them.
std::optional<ImageSize> decode_png_size(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits);

// A full PNG decode with what it needed: the most its allocations held at
// once and one decoded row. A decode does the same allocations whatever its
// limits until one is refused, so these settle whether the same bytes would
// also decode under narrower limits, without decoding them again.
struct DecodedPng {
    ImageSize size;
    std::uint64_t peak_allocation_bytes = 0;
    std::uint64_t row_bytes = 0;
};

std::optional<DecodedPng> decode_png_measured(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits);

// Whether decode_png_size under `limits` would succeed on the bytes that
// gave `decoded` (made under limits at least as wide).
bool decode_fits(const DecodedPng& decoded, const PngDecodeLimits& limits);

// Decodes the whole image under the limits above and returns
//   {"decoded_bytes": w*h*4, "height": h, "mime_type": "image/png" |
//    "image/jpeg" | "image/webp", "width": w}
// or an "invalid_request" AssetError. Pure and thread-safe; the bytes are only
// read and the decoded pixels are dropped at once.
std::expected<Json, AssetError> validate_image(std::span<const std::uint8_t> bytes);

inline std::expected<Json, AssetError> validate_image(std::string_view bytes) {
    return validate_image(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace corvalen::asset_validation
