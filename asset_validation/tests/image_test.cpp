/*
 * Tests validate_image, which either describes an image as JSON or refuses it with one of two
 * messages: one for content it does not recognise, one for a recognised format that is damaged or
 * too large. Fixtures are encoded at run time, then cut, altered or sized to sit on either side of
 * a limit, and go through two helpers that compare the whole answer. The last test covers the PNG
 * decoder's measurement, comparing its prediction with a real decode.
 */
#include "corvalen/asset_validation/image.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"

namespace corvalen::asset_validation {
namespace {

using testing::make_gif;
using testing::make_jpeg;
using testing::make_png;
using testing::make_webp;

constexpr const char* kNotSupported = "PNG/JPEG/WebP画像を指定してください。";
constexpr const char* kCorrupt = "画像が破損しているか、寸法・展開容量の上限を超えています。";

// The size is four bytes a pixel whatever the file stores: a 3 x 2 RGB image counts 24 bytes, not
// 18.
Json image_meta(std::uint64_t width, std::uint64_t height, const char* mime) {
    Json meta = Json::object();
    meta["width"] = width;
    meta["height"] = height;
    meta["mime_type"] = mime;
    meta["decoded_bytes"] = width * height * 4;
    return meta;
}

// Compares the whole object, so a missing or additional key fails too. ASSERT leaves the helper
// before a failed result is dereferenced.
void expect_meta(const std::string& bytes, std::uint64_t width, std::uint64_t height, const char* mime) {
    auto result = validate_image(bytes);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(json_equal(*result, image_meta(width, height, mime))) << to_compact_json(*result);
}

void expect_refused(const std::string& bytes, const char* message) {
    auto result = validate_image(bytes);
    ASSERT_FALSE(result.has_value()) << to_compact_json(*result);
    // Compares the complete error, so the code has to match as well as the text.
    EXPECT_EQ(result.error(), invalid_request(message));
}

TEST(ImageCheck, OnePixelPngIsDescribed) {
    auto result = validate_image(make_png(1, 1));
    ASSERT_TRUE(result.has_value());
    // Comparing text also fixes the key order and the way numbers are written, which expect_meta
    // leaves open.
    EXPECT_EQ(to_compact_json(*result), R"({"decoded_bytes":4,"height":1,"mime_type":"image/png","width":1})");
}

TEST(ImageCheck, AcceptedFormatsAndVariants) {
    expect_meta(make_png(3, 2, 8, PNG_COLOR_TYPE_RGB), 3, 2, "image/png");
    expect_meta(make_png(5, 7, 1, PNG_COLOR_TYPE_PALETTE), 5, 7, "image/png");
    // Interlaced and 16 bits a sample, yet still described with 9 x 9 x 4 = 324 decoded bytes.
    expect_meta(make_png(9, 9, 16, PNG_COLOR_TYPE_GRAY_ALPHA, true), 9, 9, "image/png");
    expect_meta(make_jpeg(17, 5), 17, 5, "image/jpeg");
    expect_meta(make_jpeg(40, 33, true), 40, 33, "image/jpeg");
    expect_meta(make_webp(6, 4), 6, 4, "image/webp");
    expect_meta(make_webp(6, 4, true), 6, 4, "image/webp");
}

TEST(ImageCheck, ContentDecidesTheMimeType) {
    // What an author calls "photo.png" with "image/png" is still a JPEG.
    expect_meta(make_jpeg(2, 2), 2, 2, "image/jpeg");
}

TEST(ImageCheck, OtherFormatsAreRefusedBeforeDecoding) {
    // An explicit length keeps the zero bytes at which a plain literal would end. The WAVE case
    // shares its RIFF container with WebP, so the first four bytes alone must not decide.
    const std::string cases[] = {
        make_gif(),
        "",
        "just some text, not an image",
        std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14),
        std::string("II*\0\x08\0\0\0", 8),
        std::string("MM\0*\0\0\0\x08", 8),
        "qoif\0\0\0\1\0\0\0\1\4\0",
        "P6\n1 1\n255\n\0\0\0",
        std::string("\x89PNG", 4),  // too short for the whole signature
        std::string("RIFF\0\0\0\0WAVE", 12),
    };
    for (const auto& bytes : cases) {
        expect_refused(bytes, kNotSupported);
    }
}

TEST(ImageCheck, TruncatedOrCorruptDataIsRefused) {
    const std::string png = make_png(64, 64);
    // The last 30 bytes are the 12-byte IEND chunk, the 4-byte checksum of the pixel data and 14
    // bytes of that data.
    expect_refused(png.substr(0, png.size() - 30), kCorrupt);
    // Signature (8) and IHDR chunk (25) are whole in 40 bytes, so the dimensions can be read but
    // no pixel can.
    expect_refused(png.substr(0, 40), kCorrupt);
    std::string bad_crc = png;
    // 8 signature bytes, 4 of length, 4 of type and 13 of data put offset 29 on the first byte of
    // the stored checksum; the header fields keep their values.
    bad_crc[29] ^= 0x01;  // inside IHDR, whose CRC no longer matches
    expect_refused(bad_crc, kCorrupt);

    const std::string jpeg = make_jpeg(64, 64);
    expect_refused(jpeg.substr(0, jpeg.size() / 2), kCorrupt);
    // Three bytes are enough to be recognised as JPEG, hence the message for damage and not the
    // one for unknown formats.
    expect_refused(jpeg.substr(0, 3), kCorrupt);
    const std::string progressive = make_jpeg(64, 64, true);
    // Half a progressive file can still hold a coarse version of the whole picture, and that must
    // not count as complete.
    expect_refused(progressive.substr(0, progressive.size() / 2), kCorrupt);

    const std::string webp = make_webp(64, 64);
    expect_refused(webp.substr(0, webp.size() / 2), kCorrupt);
    // Just the RIFF header with its WEBP mark: recognised, but without image data.
    expect_refused(webp.substr(0, 12), kCorrupt);
}

TEST(ImageCheck, DimensionLimitsFromBothSides) {
    // The literal 8192 beside the constant makes the test fail if the limit itself changes.
    expect_meta(make_png(kMaxImageWidth, 1), 8192, 1, "image/png");
    expect_meta(make_png(1, kMaxImageHeight), 1, 8192, "image/png");
    expect_refused(make_png(kMaxImageWidth + 1, 1), kCorrupt);
    expect_refused(make_png(1, kMaxImageHeight + 1), kCorrupt);

    expect_meta(make_jpeg(kMaxImageWidth, 8), 8192, 8, "image/jpeg");
    expect_refused(make_jpeg(kMaxImageWidth + 1, 8), kCorrupt);
    expect_refused(make_jpeg(8, kMaxImageHeight + 1), kCorrupt);

    expect_meta(make_webp(kMaxImageWidth, 2, true), 8192, 2, "image/webp");
    expect_refused(make_webp(kMaxImageWidth + 1, 2, true), kCorrupt);
}

TEST(ImageCheck, LargePngPassesWithItsDecodedSize) {
    auto result = validate_image(make_png(4096, 4096));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // 4096 x 4096 x 4 bytes.
    EXPECT_EQ((*result)["decoded_bytes"].get<std::uint64_t>(), 67'108'864u);
}

TEST(ImageCheck, AllocationBudgetCountsTheDecoderSampleSize) {
    // 16-bit RGBA needs 8 bytes a pixel: 8192 x 4096 is exactly the budget,
    // one row more is over it although width x height x 4 would pass.
    expect_meta(make_png(8192, 4096, 16, PNG_COLOR_TYPE_RGBA), 8192, 4096, "image/png");
    expect_refused(make_png(8192, 4097, 16, PNG_COLOR_TYPE_RGBA), kCorrupt);
    // Both sides are within the limits and four bytes a pixel would be 268,435,456, just the
    // budget; at eight bytes a pixel it is twice that.
    expect_refused(make_png(8192, 8192, 16, PNG_COLOR_TYPE_RGBA), kCorrupt);
}


// A measured decode under wide limits answers for narrower ones exactly as
// decoding again would: limits just at and just below what each fixture
// needs, on each of its three bounds.
TEST(PngDecodeMeasure, FitsAgreesWithDecodingAgain) {
    const std::string fixtures[] = {
        make_png(64, 48),
        make_png(300, 20, 16, PNG_COLOR_TYPE_RGBA),
        make_png(33, 17, 1, PNG_COLOR_TYPE_PALETTE),
        make_png(40, 40, 8, PNG_COLOR_TYPE_RGB, true),
    };
    const PngDecodeLimits wide{};
    for (const std::string& text : fixtures) {
        const std::span<const std::uint8_t> png(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        const auto measured = decode_png_measured(png, wide);
        ASSERT_TRUE(measured.has_value());
        // These values come from the measurement, so the limits below follow each fixture. The
        // smallest sides are 33 and 17, so subtracting one cannot wrap.
        const auto [width, height] = measured->size;
        ASSERT_EQ(decode_png_size(png, wide)->width, width);
        const std::uint64_t peak = measured->peak_allocation_bytes;
        const std::uint64_t rows = measured->row_bytes * height;
        // The allocation limit is tried at the measured peak and at the size of all rows, and one
        // byte below each, because either may be the larger.
        const PngDecodeLimits cases[] = {
            {width, height, wide.max_allocation_bytes},
            {width - 1, height, wide.max_allocation_bytes},
            {width, height - 1, wide.max_allocation_bytes},
            {width, height, peak},
            {width, height, peak - 1},
            {width, height, rows},
            {width, height, rows - 1},
            {width, height, std::max(peak, rows)},
        };
        for (const PngDecodeLimits& limits : cases) {
            // No verdict is written down here; the prediction only has to match what decoding
            // under the same limits does.
            EXPECT_EQ(decode_fits(*measured, limits), decode_png_size(png, limits).has_value())
                << width << "x" << height << " limits " << limits.max_width << "x" << limits.max_height << " "
                << limits.max_allocation_bytes;
        }
    }
}

}  // namespace
}  // namespace corvalen::asset_validation
