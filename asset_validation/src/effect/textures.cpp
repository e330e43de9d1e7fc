/*
 * Checks single texture files and keeps the running sum of their decoded sizes.
 * validate_effect_textures asks the supplied image check for metadata, compares the file extension
 * with the reported type, and then lets add_decoded_texture_bytes charge the size to the caller's
 * total. Effekseer textures use that last step directly.
 */
#include "effect/textures.h"

#include <algorithm>
#include <string>

namespace corvalen::asset_validation::effect {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool extension_matches(std::string_view extension, std::string_view mime_type) {
    if (extension == "png") {
        return mime_type == "image/png";
    }
    if (extension == "jpg" || extension == "jpeg") {
        return mime_type == "image/jpeg";
    }
    if (extension == "webp") {
        return mime_type == "image/webp";
    }
    return false;
}

}  // namespace

std::expected<void, AssetError> add_decoded_texture_bytes(const Json& image_metadata, std::uint64_t& total) {
    // Starts above the limit, so metadata with a missing, negative or fractional size is refused
    // instead of counting as 0.
    std::uint64_t decoded = kMaxDecodedTextureBytes + 1;
    if (image_metadata.is_object() && image_metadata.contains("decoded_bytes")) {
        const Json& value = image_metadata["decoded_bytes"];
        if (value.is_number_unsigned()) {
            decoded = value.get<std::uint64_t>();
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            decoded = static_cast<std::uint64_t>(value.get<std::int64_t>());
        }
    }
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow in
    // total + decoded. With 200 MiB of the 256 counted, 56 more pass and 57 fail; a refusal leaves
    // `total` unchanged.
    if (decoded > kMaxDecodedTextureBytes || total > kMaxDecodedTextureBytes - decoded) {
        return std::unexpected(effect_package_error("テクスチャの展開合計は256MiBまでです。"));
    }
    total += decoded;
    return {};
}

std::expected<void, AssetError> validate_effect_textures(std::string_view name, ByteView bytes, std::uint64_t& total,
                                                         ImageCheck check_image) {
    auto metadata = check_image(bytes);
    if (!metadata) {
        return std::unexpected(metadata.error());
    }
    const std::size_t dot = name.rfind('.');
    // "art/Noise.PNG" yields "png". Without a dot the whole name is taken as the extension.
    const std::string extension = lower_ascii(dot == std::string_view::npos ? name : name.substr(dot + 1));
    const Json* mime_type = metadata->is_object() && metadata->contains("mime_type") ? &(*metadata)["mime_type"]
                                                                                      : nullptr;
    if (mime_type == nullptr || !mime_type->is_string() ||
        !extension_matches(extension, mime_type->get_ref<const std::string&>())) {
        return std::unexpected(
            effect_package_error("テクスチャは拡張子と内容が一致するPNG/JPEG/WebPにしてください。"));
    }
    // Charged last, so a file with the wrong extension adds nothing to the total.
    return add_decoded_texture_bytes(*metadata, total);
}

}  // namespace corvalen::asset_validation::effect
