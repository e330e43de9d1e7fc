#pragma once
// A stand-in for the image check: "png W H", "jpeg W H" or "webp W H" is an
// image of that type and size; anything else is refused as the image check
// refuses a non-image. It lets the package rules be tested with tiny
// entries, including sizes that would take real decoding hundreds of MiB.

#include <cstdio>
#include <string>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"
#include "effect/textures.h"

namespace corvalen::asset_validation::testing {

inline const std::string kFakeNotAnImage = "PNG/JPEG/WebP画像を指定してください。";

inline std::expected<Json, AssetError> fake_image_check(std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    char kind[8] = {};
    unsigned long long width = 0;
    unsigned long long height = 0;
    if (std::sscanf(text.c_str(), "%7s %llu %llu", kind, &width, &height) != 3) {
        return std::unexpected(invalid_request(kFakeNotAnImage));
    }
    const std::string type(kind);
    if (type != "png" && type != "jpeg" && type != "webp") {
        return std::unexpected(invalid_request(kFakeNotAnImage));
    }
    Json meta = Json::object();
    meta["mime_type"] = "image/" + type;
    meta["width"] = width;
    meta["height"] = height;
    meta["decoded_bytes"] = width * height * 4;
    return meta;
}

inline std::string fake_image(std::string_view type, unsigned width, unsigned height) {
    return std::string(type) + " " + std::to_string(width) + " " + std::to_string(height);
}

}  // namespace corvalen::asset_validation::testing
