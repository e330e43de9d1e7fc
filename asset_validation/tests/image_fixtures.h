/*
 * Encodes images in memory with libpng, libjpeg and libwebp and returns each file as a byte
 * string; the GIF is a fixed byte sequence. The functions do not depend on each other's results
 * and keep no state between calls. The caller chooses dimensions and encoding variants, while the
 * pixels are simple filler.
 */
#pragma once
// Small encoders that make the image fixtures of the tests at run time.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace corvalen::asset_validation::testing {

// libpng hands back the pointer given to png_set_write_fn, here the output string, and calls this
// for each piece of the file.
inline void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
inline void png_flush_nothing(png_structp) {}

// A PNG of the given size whose pixels are a simple gradient. Rows are
// written one at a time, so even a large fixture needs one row of memory.
inline std::string make_png(std::uint32_t width, std::uint32_t height, int bit_depth = 8,
                            int color_type = PNG_COLOR_TYPE_RGBA, bool interlaced = false) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back here, so a failure frees both structs and reaches
    // the test as an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png fixture");
    }
    png_set_write_fn(png, &out, png_append, png_flush_nothing);
    // Raises libpng's own width and height limits to the largest the format allows. This comes
    // before png_set_IHDR, which checks them.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, width, height, bit_depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette file must carry its colours before its pixels. With two entries, 1-bit samples
    // cannot point past the end.
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
        png_set_PLTE(png, info, palette, 2);
    }
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    // One row serves for the whole image: its first 64 bytes count up from 0 and the rest stay
    // zero.
    std::vector<unsigned char> row(png_get_rowbytes(png, info), 0);
    for (std::size_t i = 0; i < row.size() && i < 64; ++i) {
        row[i] = static_cast<unsigned char>(i);
    }
    // Gives 7 for Adam7 and 1 otherwise. libpng picks the pixels of each pass itself, so full rows
    // are passed every time.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) {
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline std::string make_jpeg(std::uint32_t width, std::uint32_t height, bool progressive = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer. Pointer and size are final only after
    // jpeg_finish_compress, and the caller has to free the memory.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set first; quality and
    // progression then adjust the defaults.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t{width} * 3);
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<unsigned char>(i * 7);
    }
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height) {
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

inline std::string make_webp(int width, int height, bool lossless = false) {
    // All four channels are 200, alpha included, so the image is not opaque. Widening the width
    // first keeps the product out of int.
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 200);
    std::uint8_t* output = nullptr;
    std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &output)
                                : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 75.0f, &output);
    std::string out(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return out;
}

// The smallest GIF: one white pixel.
inline std::string make_gif() {
    static const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
        0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0, 0x3b};
    // The length is passed because the data contains zero bytes.
    return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

}  // namespace corvalen::asset_validation::testing
