// Image check. Each decoder gets the dimension limits and an allocation
// budget before it decodes anything; the pixels are decoded row by row into
// one reused row buffer, so a call needs little more than one row and the
// decoder's own working memory, while the budget still refuses every image
// whose full decoded form would not fit.
//
// libpng and libjpeg report fatal errors through longjmp. The functions that
// call setjmp keep no C++ object with a destructor in their frame, and every
// buffer they touch belongs to their caller.

#include "corvalen/asset_validation/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <optional>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

namespace corvalen::asset_validation {
namespace {

// The refusal for a signature that cannot be read. The bytes are already in
// memory, so reading the first 16 of them cannot fail and this message is
// never given; it stays for a reader over a stream.
[[maybe_unused]] constexpr const char* kUnreadableSignatureMessage = "画像形式を確認できません。";
constexpr const char* kUnsupportedFormatMessage = "PNG/JPEG/WebP画像を指定してください。";
constexpr const char* kDecodeFailedMessage = "画像が破損しているか、寸法・展開容量の上限を超えています。";
constexpr const char* kDecodedTooLargeMessage = "画像の展開容量が上限を超えています。";

// A progressive JPEG may hold any number of scans, each a full pass over the
// coefficients; a crafted file with thousands of tiny scans costs minutes of
// CPU. Real encoders write about ten.
constexpr int kMaxJpegScans = 500;

enum class ImageFormat {
    Png,
    Jpeg,
    Gif,
    WebP,
    Tiff,
    Dds,
    Bmp,
    Ico,
    Hdr,
    Avif,
    OpenExr,
    Qoi,
    Pnm,
    Farbfeld,
    Unknown,
};

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view sig) {
    if (bytes.size() < offset + sig.size()) {
        return false;
    }
    return std::memcmp(bytes.data() + offset, sig.data(), sig.size()) == 0;
}

// Signatures of the formats an author might plausibly upload, in the order
// they are tried. Only PNG, JPEG and WebP are accepted; naming the others
// keeps a GIF or a TIFF from ever reaching a decoder by accident.
ImageFormat detect_format(std::span<const std::uint8_t> all) {
    const auto head = all.first(std::min<std::size_t>(all.size(), 16));
    using namespace std::string_view_literals;
    if (starts_with(head, 0, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
    if (starts_with(head, 0, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
    if (starts_with(head, 0, "GIF89a"sv) || starts_with(head, 0, "GIF87a"sv)) return ImageFormat::Gif;
    if (starts_with(head, 0, "RIFF"sv) && starts_with(head, 8, "WEBP"sv)) return ImageFormat::WebP;
    if (starts_with(head, 0, "II*\0"sv) || starts_with(head, 0, "MM\0*"sv)) return ImageFormat::Tiff;
    if (starts_with(head, 0, "DDS "sv)) return ImageFormat::Dds;
    if (starts_with(head, 0, "BM"sv)) return ImageFormat::Bmp;
    if (starts_with(head, 0, "\0\0\1\0"sv)) return ImageFormat::Ico;
    if (starts_with(head, 0, "#?RADIANCE"sv) || starts_with(head, 0, "#?RGBE"sv)) return ImageFormat::Hdr;
    if (starts_with(head, 4, "ftypavif"sv)) return ImageFormat::Avif;
    if (starts_with(head, 0, "\x76\x2f\x31\x01"sv)) return ImageFormat::OpenExr;
    if (starts_with(head, 0, "qoif"sv)) return ImageFormat::Qoi;
    if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return ImageFormat::Pnm;
    if (starts_with(head, 0, "farbfeld"sv)) return ImageFormat::Farbfeld;
    return ImageFormat::Unknown;
}

using Dimensions = ImageSize;

// Charges a decoder's working allocations against the budget of one decode.
struct Budget {
    std::uint64_t used = 0;
    std::uint64_t limit = kMaxImageAllocationBytes;
    std::uint64_t peak = 0;

    bool reserve(std::uint64_t bytes) {
        if (bytes > limit - used) {
            return false;
        }
        used += bytes;
        peak = std::max(peak, used);
        return true;
    }
};

// ---- PNG ------------------------------------------------------------------

struct PngInput {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

struct PngState {
    PngInput input;
    Budget budget;
    std::uint32_t max_width = kMaxImageWidth;
    std::uint32_t max_height = kMaxImageHeight;
};

void png_read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (length > state->input.bytes.size() - state->input.offset) {
        png_error(png, "truncated");
    }
    std::memcpy(out, state->input.bytes.data() + state->input.offset, length);
    state->input.offset += length;
}

void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_ignore_warning(png_structp, png_const_charp) {}

// libpng's own working memory comes out of the same budget. Each block keeps
// its size in front so the free function can give it back.
png_voidp png_budget_malloc(png_structp png, png_alloc_size_t size) {
    auto* state = static_cast<PngState*>(png_get_mem_ptr(png));
    constexpr std::size_t header = alignof(std::max_align_t);
    if (state == nullptr || size > state->budget.limit || !state->budget.reserve(size + header)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (block == nullptr) {
        state->budget.used -= size + header;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + header;
}

void png_budget_free(png_structp png, png_voidp ptr) {
    if (ptr == nullptr) {
        return;
    }
    constexpr std::size_t header = alignof(std::max_align_t);
    auto* block = static_cast<unsigned char*>(ptr) - header;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    if (auto* state = static_cast<PngState*>(png_get_mem_ptr(png))) {
        state->budget.used -= size + header;
    }
    std::free(block);
}

// Reads the header, applies the transformations a full decoder applies
// (palette and low bit depths expanded to 8-bit samples, tRNS to alpha) and
// decodes every row. No C++ object with a destructor lives in this frame.
bool png_decode_rows(png_structp png, png_infop info, const PngState* state, std::vector<unsigned char>* row,
                     DecodedPng* decoded) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_user_limits(png, state->max_width, state->max_height);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    png_set_expand(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::uint64_t rowbytes = png_get_rowbytes(png, info);
    // The decoded picture is held to the budget in full, as a decoder
    // producing it whole would allocate it (16-bit samples stay 16-bit), even
    // though this check only ever holds one row of it.
    if (rowbytes == 0 || rowbytes > state->budget.limit / height) {
        return false;
    }
    row->resize(rowbytes);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row->data(), nullptr);
        }
    }
    decoded->size.width = width;
    decoded->size.height = height;
    decoded->row_bytes = rowbytes;
    return true;
}

std::optional<DecodedPng> decode_png_rows(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits) {
    PngState state{PngInput{bytes, 0}, Budget{0, limits.max_allocation_bytes}, limits.max_width, limits.max_height};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore_warning,
                                               &state, png_budget_malloc, png_budget_free);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &state, png_read_from_memory);
    std::vector<unsigned char> row;
    DecodedPng decoded;
    const bool ok = png_decode_rows(png, info, &state, &row, &decoded);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        return std::nullopt;
    }
    decoded.peak_allocation_bytes = state.budget.peak;
    return decoded;
}

std::optional<Dimensions> decode_png(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits) {
    auto decoded = decode_png_rows(bytes, limits);
    if (!decoded) return std::nullopt;
    return decoded->size;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings about missing or corrupt entropy-coded data mean the decoder
// filled in pixels it never read: the file cannot be decoded in full.
// Harmless oddities (extra bytes between markers, unknown markers) pass.
void jpeg_message(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return;
    }
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            jpeg_fail(cinfo);
            break;
        default:
            break;
    }
}

void jpeg_limit_scans(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->is_decompressor && dinfo->input_scan_number > kMaxJpegScans) {
        jpeg_fail(cinfo);
    }
}

bool jpeg_decode_rows(jpeg_decompress_struct* cinfo, JpegErrorManager* err, std::span<const std::uint8_t> bytes,
                      std::vector<unsigned char>* row, Dimensions* dims) {
    if (setjmp(err->jump)) {
        return false;
    }
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Bounds the coefficient buffers of progressive and multi-scan files;
    // over it libjpeg would need a backing store, which this build refuses.
    cinfo->mem->max_memory_to_use = static_cast<long>(kMaxImageAllocationBytes);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    if (cinfo->image_width == 0 || cinfo->image_height == 0 || cinfo->image_width > kMaxImageWidth ||
        cinfo->image_height > kMaxImageHeight) {
        return false;
    }
    jpeg_calc_output_dimensions(cinfo);
    const std::uint64_t rowbytes = std::uint64_t{cinfo->output_width} * cinfo->output_components;
    if (rowbytes * cinfo->output_height > kMaxImageAllocationBytes) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    row->resize(rowbytes);
    JSAMPROW rows[1] = {row->data()};
    while (cinfo->output_scanline < cinfo->output_height) {
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) {
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    dims->width = cinfo->image_width;
    dims->height = cinfo->image_height;
    return true;
}

std::optional<Dimensions> decode_jpeg(std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpeg_fail;
    err.base.emit_message = jpeg_message;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpeg_limit_scans;
    std::vector<unsigned char> row;
    Dimensions dims;
    bool ok = false;
    if (!setjmp(err.jump)) {
        jpeg_create_decompress(&cinfo);
        cinfo.progress = &progress;
        ok = jpeg_decode_rows(&cinfo, &err, bytes, &row, &dims);
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        return std::nullopt;
    }
    return dims;
}

// ---- WebP -----------------------------------------------------------------

std::optional<Dimensions> decode_webp(std::span<const std::uint8_t> bytes) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return std::nullopt;
    }
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    const auto& features = config.input;
    if (features.width <= 0 || features.height <= 0 || features.width > static_cast<int>(kMaxImageWidth) ||
        features.height > static_cast<int>(kMaxImageHeight) || features.has_animation) {
        return std::nullopt;
    }
    const std::uint64_t stride = std::uint64_t(features.width) * 4;
    const std::uint64_t size = stride * std::uint64_t(features.height);
    if (size > kMaxImageAllocationBytes) {
        return std::nullopt;
    }
    // libwebp has no row callback, so the RGBA picture is decoded whole into
    // a buffer of ours; the check above keeps it inside the budget.
    std::vector<std::uint8_t> pixels;
    try {
        pixels.resize(size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = size;
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        return std::nullopt;
    }
    return Dimensions{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

}  // namespace

std::expected<Json, AssetError> validate_image(std::span<const std::uint8_t> bytes) {
    const ImageFormat format = detect_format(bytes);
    std::optional<Dimensions> dims;
    const char* mime_type = nullptr;
    switch (format) {
        case ImageFormat::Png:
            dims = decode_png(bytes, PngDecodeLimits{});
            mime_type = "image/png";
            break;
        case ImageFormat::Jpeg:
            dims = decode_jpeg(bytes);
            mime_type = "image/jpeg";
            break;
        case ImageFormat::WebP:
            dims = decode_webp(bytes);
            mime_type = "image/webp";
            break;
        default:
            return std::unexpected(invalid_request(kUnsupportedFormatMessage));
    }
    if (!dims) {
        return std::unexpected(invalid_request(kDecodeFailedMessage));
    }
    const std::uint64_t decoded_bytes = std::uint64_t{dims->width} * dims->height * 4;
    if (decoded_bytes > kMaxImageDecodedBytes) {
        return std::unexpected(invalid_request(kDecodedTooLargeMessage));
    }
    Json meta = Json::object();
    meta["width"] = dims->width;
    meta["height"] = dims->height;
    meta["mime_type"] = mime_type;
    meta["decoded_bytes"] = decoded_bytes;
    return meta;
}

std::optional<ImageSize> decode_png_size(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits) {
    return decode_png(bytes, limits);
}

std::optional<DecodedPng> decode_png_measured(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits) {
    return decode_png_rows(bytes, limits);
}

bool decode_fits(const DecodedPng& decoded, const PngDecodeLimits& limits) {
    const auto [width, height] = decoded.size;
    return width > 0 && height > 0 && width <= limits.max_width && height <= limits.max_height &&
           decoded.peak_allocation_bytes <= limits.max_allocation_bytes &&
           decoded.row_bytes <= limits.max_allocation_bytes / height;
}

}  // namespace corvalen::asset_validation
